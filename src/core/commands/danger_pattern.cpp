#include "commands/danger_pattern.hpp"

#include <array>
#include <optional>

#include "base/log.hpp"
#include "base/regex.hpp"

namespace quorvane {

namespace {

struct Rule {
  std::string_view code;
  std::string_view expression;
  std::string_view label;
};

constexpr std::array<Rule, 11> kRules{{
    {"rm_root", R"(rm\s+(-[a-zA-Z]*r[a-zA-Z]*f[a-zA-Z]*|-rf|-fr|--recursive\s+--force)\s+/(\s|$))", "rm -rf /"},
    {"recursive_delete", R"(rm\s+(-rf|-fr|--recursive|-R)\b)", "recursive delete"},
    {"force_push", R"(git\s+push\b[^\n]*--force(?!-with-lease))", "git push --force"},
    {"git_reset_hard", R"(git\s+reset\s+--hard\b)", "git reset --hard"},
    {"pipe_to_shell", R"((curl|wget)\b[^\n]*\|\s*(sudo\s+)?(ba|z|fi)?sh\b)", "curl | sh"},
    {"sudo", R"(\bsudo\b)", "sudo"},
    {"chmod_777", R"(chmod\s+(-R\s+)?0?777\b)", "chmod 777"},
    {"write_device", R"(>\s*/dev/)", "write to /dev/"},
    {"dd_disk", R"(\bdd\s+if=)", "dd if="},
    {"drop_table", R"(\bdrop\s+table\b)", "DROP TABLE"},
    {"truncate_table", R"(\btruncate\s+table\b)", "TRUNCATE TABLE"},
}};

// Backtracking steps one search may take. Ordinary messages need a few
// thousand; a single huge line that keeps a rule backtracking stops here.
constexpr std::uint32_t kMatchLimit = 1'000'000;
// Longer texts are searched by the interpreter, which counts every
// backtracking step against the limit; the JIT does not, and a nested repeat
// over a long line could keep it busy for minutes.
constexpr std::size_t kJitSubjectLimit = 4096;

struct CompiledRule {
  const Rule* rule;
  std::optional<Regex> regex;
};

const std::vector<CompiledRule>& compiled_rules() {
  static const std::vector<CompiledRule> rules = [] {
    std::vector<CompiledRule> out;
    for (const Rule& rule : kRules) {
      auto compiled = Regex::compile(rule.expression, RegexOptions{
          .caseless = true, .match_limit = kMatchLimit, .jit_subject_limit = kJitSubjectLimit});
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

}  // namespace

OrderedJson to_json(const DangerHit& hit) {
  OrderedJson j = OrderedJson::object();
  j["code"] = hit.code;
  j["detail"] = hit.detail;
  return j;
}

Result<DangerHit> decode_danger_hit(const Json& object) {
  json::ObjectReader r(object);
  DangerHit hit{r.string("code"), r.string("detail")};
  if (!r.ok()) return Result<DangerHit>::error(r.error());
  return hit;
}

namespace DangerPattern {

std::vector<DangerHit> detect(std::string_view text) {
  std::vector<DangerHit> hits;
  for (const CompiledRule& c : compiled_rules()) {
    if (!c.regex) continue;
    MatchOutcome outcome = c.regex->search(text);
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
