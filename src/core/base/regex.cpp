/*
 * Wraps PCRE2 compile and match calls behind a shared, immutable compiled pattern. Each public
 * method goes through `run`, which creates its own match data and limits and folds PCRE2's return
 * codes into three outcomes. The methods differ in how they treat invalid UTF-8: some search a
 * repaired copy, one skips the check on the caller's word, and one lets PCRE2 reject the subject.
 */
#include "base/regex.hpp"

#include <pcre2.h>

#include "base/utf8.hpp"

namespace quorvane {

// Owns the compiled code and frees it when the last `Regex` sharing it goes; the free function
// accepts null.
struct Regex::Impl {
  pcre2_code* code = nullptr;
  std::uint32_t match_limit = 0;
  std::size_t jit_subject_limit = SIZE_MAX;
  ~Impl() { pcre2_code_free(code); }
};

Result<Regex> Regex::compile(std::string_view pattern, RegexOptions options) {
  std::uint32_t flags = PCRE2_UTF | PCRE2_UCP;
  if (options.caseless) flags |= PCRE2_CASELESS;
  if (options.multiline) flags |= PCRE2_MULTILINE;
  if (options.dotall) flags |= PCRE2_DOTALL;
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error,
                                   &offset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(error, buf, sizeof buf);
    return Result<Regex>::error("regex error at offset " + std::to_string(offset) + ": " +
                                reinterpret_cast<const char*>(buf));
  }
  // JIT is an optimisation; without it the interpreter still honours the limit.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  auto impl = std::make_shared<Impl>();
  impl->code = code;
  impl->match_limit = options.match_limit;
  impl->jit_subject_limit = options.jit_subject_limit;
  return Regex(std::move(impl));
}

MatchOutcome Regex::run(std::string_view subject, std::size_t start, Match* out, bool checked) const {
  // Sized from the pattern, so the offset vector has room for its capture groups.
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  pcre2_match_context* mc = pcre2_match_context_create(nullptr);
  if (md == nullptr || mc == nullptr) {
    pcre2_match_data_free(md);
    pcre2_match_context_free(mc);
    return MatchOutcome::error;
  }
  pcre2_set_match_limit(mc, impl_->match_limit);
  pcre2_set_depth_limit(mc, impl_->match_limit);
  // A subject of exactly the limit still uses the JIT; one byte more goes to the interpreter.
  std::uint32_t match_options = subject.size() > impl_->jit_subject_limit ? PCRE2_NO_JIT : 0;
  if (checked) match_options |= PCRE2_NO_UTF_CHECK;
  int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                       match_options, md, mc);
  MatchOutcome outcome;
  if (rc >= 0) {
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    if (out != nullptr) {
      // The first pair is the start and end of the whole match: 2 and 4 give offset 2, length 2.
      out->offset = ov[0];
      out->length = ov[1] - ov[0];
    }
    outcome = MatchOutcome::matched;
  } else if (rc == PCRE2_ERROR_NOMATCH) {
    outcome = MatchOutcome::no_match;
  } else {
    // Reached when a limit is hit and when PCRE2 finds invalid UTF-8 in an unchecked subject.
    outcome = MatchOutcome::error;
  }
  pcre2_match_data_free(md);
  pcre2_match_context_free(mc);
  return outcome;
}

MatchOutcome Regex::search(std::string_view subject) const {
  if (!utf8::is_valid(subject)) {
    // Searching a copy works here because no offsets into it are handed back.
    std::string clean = utf8::lossy(subject);
    return run(clean, 0, nullptr);
  }
  return run(subject, 0, nullptr);
}

MatchOutcome Regex::search_valid_utf8(std::string_view subject) const { return run(subject, 0, nullptr, true); }

std::optional<Match> Regex::first_match(std::string_view subject) const {
  Match m;
  // The subject is not repaired, as offsets must refer to the caller's bytes; invalid UTF-8
  // therefore yields no value.
  if (run(subject, 0, &m) == MatchOutcome::matched) return m;
  return std::nullopt;
}

std::string Regex::replace_all(std::string_view input, std::string_view replacement) const {
  std::string owned;
  std::string_view subject = input;
  if (!utf8::is_valid(subject)) {
    owned = utf8::lossy(subject);
    // `owned` must outlive `subject`, which now points into it. The result is built from the
    // repaired text even when nothing matches.
    subject = owned;
  }
  std::string out;
  out.reserve(subject.size());
  std::size_t pos = 0;
  // The end position is included so that an empty match there is replaced too.
  while (pos <= subject.size()) {
    Match m;
    // Passing a start offset instead of a cut-off subject lets lookbehind and anchors see the
    // earlier text. An error ends the loop like a missing match, and the rest is copied unchanged.
    if (run(subject, pos, &m) != MatchOutcome::matched) break;
    out.append(subject.substr(pos, m.offset - pos));
    out.append(replacement);
    std::size_t next = m.offset + m.length;
    if (m.length == 0) {
      // Step over one whole character after an empty match.
      if (next >= subject.size()) {
        pos = subject.size() + 1;
        break;
      }
      std::size_t step = 1;
      while (next + step < subject.size() && (static_cast<unsigned char>(subject[next + step]) & 0xC0) == 0x80) ++step;
      // Without this step the same empty match would repeat forever. Replacing `x*` with "-" in
      // "ab" gives "-a-b-".
      out.append(subject.substr(next, step));
      next += step;
    }
    pos = next;
  }
  if (pos < subject.size()) out.append(subject.substr(pos));
  return out;
}

}  // namespace quorvane
