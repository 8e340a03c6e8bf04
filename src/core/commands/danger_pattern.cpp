#include "commands/danger_pattern.hpp"

#include <array>
#include <optional>
#include <tuple>

#include "base/json_record.hpp"
#include "base/log.hpp"
#include "base/regex.hpp"
#include "base/utf8.hpp"

namespace quorvane {

namespace {

struct Rule {
  std::string_view code;
  std::string_view expression;
  std::string_view label;
};

// A command word stands alone when no ASCII letter, digit or underscore
// touches it: any other character beside it (white space, punctuation, a
// Chinese, Japanese or Korean character, an accented letter) parts it from
// its neighbour as a space does, so "请用sudo重启" holds "sudo" while
// "sudoers" and "visudo" do not. The Unicode word boundary (\b) would take
// every letter of every script as part of the word. The class is matched
// case-sensitively, so that letters which only fold to ASCII ones (the long
// s, the Kelvin sign) part words too.
#define WORD_START R"((?<!(?-i:[A-Za-z0-9_])))"
#define WORD_END R"((?!(?-i:[A-Za-z0-9_])))"

// Every rule is searched in one pass over the text whatever the text holds.
// Three rules are stored in an equivalent form that keeps their matches
// exactly but cannot rescan a line from each of its words; the plain form
// is given above each of them.
constexpr std::array<Rule, 11> kRules{{
    // rm\s+(-[a-zA-Z]*r[a-zA-Z]*f[a-zA-Z]*|-rf|-fr|--recursive\s+--force)\s+/(\s|$)
    // The option word must hold an "r" and a later "f": the first "r" is
    // found without backtracking, and only the first "f" after it is tried.
    // That search goes letter by letter, so an option word longer than the
    // match limit stops it and holds the text.
    {"rm_root",
     R"(rm\s+(?:-[a-qs-zA-QS-Z]*+r(?>[a-zA-Z]*?f)[a-zA-Z]*+|-rf|-fr|--recursive\s+--force)\s+/(?:\s|$))",
     "rm -rf /"},
    {"recursive_delete", R"(rm\s+(-rf|-fr|--recursive|-R))" WORD_END, "recursive delete"},
    // git\s+push WORD_END [^\n]*--force(?!-with-lease)
    // After "git push" the rest of its line is read once, up to the first
    // "--force" that is not "--force-with-lease". When there is none, the
    // search resumes at the end of that line ((*SKIP)): a later "git push"
    // on the same line can only see less of it. The one exception is a "git"
    // whose white space runs across the line break, so the line is left
    // just before such a "git".
    {"force_push",
     R"(git\s+push)" WORD_END
     R"((?:[^\n\-g]++|-(?!-force(?!-with-lease))|g(?!it[^\S\n]*\n))*+(*SKIP)--force(?!-with-lease))",
     "git push --force"},
    {"git_reset_hard", R"(git\s+reset\s+--hard)" WORD_END, "git reset --hard"},
    // (curl|wget) WORD_END [^\n]*\|\s*(sudo\s+)?(ba|z|fi)?sh WORD_END
    // Likewise: after "curl" or "wget" the rest of the line is read once, up
    // to the first "|" that feeds a shell, and the search resumes at the end
    // of a line that has none.
    {"pipe_to_shell",
     R"((?:curl|wget))" WORD_END
     R"((?:[^\n|]++|\|(?!\s*(?:sudo\s+)?(?:ba|z|fi)?sh)" WORD_END R"())*+)"
     R"((*SKIP)\|\s*(?:sudo\s+)?(?:ba|z|fi)?sh)" WORD_END,
     "curl | sh"},
    {"sudo", WORD_START "sudo" WORD_END, "sudo"},
    {"chmod_777", R"(chmod\s+(-R\s+)?0?777)" WORD_END, "chmod 777"},
    {"write_device", R"(>\s*/dev/)", "write to /dev/"},
    {"dd_disk", WORD_START R"(dd\s+if=)", "dd if="},
    {"drop_table", WORD_START R"(drop\s+table)" WORD_END, "DROP TABLE"},
    {"truncate_table", WORD_START R"(truncate\s+table)" WORD_END, "TRUNCATE TABLE"},
}};

#undef WORD_START
#undef WORD_END

// Backtracking steps one search may take from one starting point. No rule
// has to go back over what it has read, so even an 8 MiB message needs far
// fewer; a search that reaches the limit cannot clear its text, which is
// then held.
constexpr std::uint32_t kMatchLimit = 1'000'000;

struct CompiledRule {
  const Rule* rule;
  std::optional<Regex> regex;
};

const std::vector<CompiledRule>& compiled_rules() {
  static const std::vector<CompiledRule> rules = [] {
    std::vector<CompiledRule> out;
    for (const Rule& rule : kRules) {
      auto compiled = Regex::compile(rule.expression, RegexOptions{
          .caseless = true, .match_limit = kMatchLimit});
      if (!compiled) {
        log::error("approvals", "danger rule " + std::string(rule.code) + ": " + compiled.error());
        out.push_back({&rule, std::nullopt});
      } else {
        out.push_back({&rule, std::move(compiled.value())});
      }
    }
    return out;
  }();
  return rules;
}

const auto kHitFields = std::make_tuple(json::field("code", &DangerHit::code), json::field("detail", &DangerHit::detail));

}  // namespace

OrderedJson to_json(const DangerHit& hit) { return json::encode_record(hit, kHitFields); }

Result<DangerHit> decode_danger_hit(const Json& object) { return json::decode_record<DangerHit>(object, kHitFields); }

namespace DangerPattern {

std::vector<DangerHit> detect(std::string_view text) {
  // The text's UTF-8 is checked once for all rules, not by each of them:
  // they search it as it is when it is well-formed, else its copy with each
  // invalid sequence replaced, just as each rule's own search would.
  std::string replaced;
  std::string_view subject = text;
  if (!utf8::is_valid(text)) {
    replaced = utf8::lossy(text);
    subject = replaced;
  }
  std::vector<DangerHit> hits;
  for (const CompiledRule& c : compiled_rules()) {
    if (!c.regex) continue;
    MatchOutcome outcome = c.regex->search_valid_utf8(subject);
    if (outcome == MatchOutcome::no_match) continue;
    // An error (the match limit) cannot clear the text: hold it.
    hits.push_back({std::string(c.rule->code), std::string(c.rule->label)});
  }
  return hits;
}

const std::set<std::string>& knownCodes() {
  static const std::set<std::string> codes = [] {
    std::set<std::string> out;
    for (const Rule& rule : kRules) out.emplace(rule.code);
    return out;
  }();
  return codes;
}

}  // namespace DangerPattern

}  // namespace quorvane
