// Regular expressions through PCRE2 with UTF and Unicode properties, JIT where
// available and a match limit, so adversarial input is decided in bounded
// time. A compiled `Regex` is immutable and may be shared across threads
// (each call uses its own match data).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quorvane {

struct RegexOptions {
  bool caseless = false;
  bool multiline = false;
  bool dotall = false;
  /// PCRE2 match limit (backtracking steps); hitting it is `MatchOutcome::error`.
  std::uint32_t match_limit = 1'000'000;
  /// Subjects longer than this many bytes are matched by the interpreter
  /// instead of the JIT. The JIT does not count the backtracking of a simple
  /// repeat against `match_limit`, so a nested repeat over a long subject
  /// can run for minutes there; the interpreter counts every step.
  std::size_t jit_subject_limit = SIZE_MAX;
};

enum class MatchOutcome { matched, no_match, error };

struct Match {
  std::size_t offset = 0;  ///< byte offset of the whole match
  std::size_t length = 0;  ///< byte length of the whole match
};

class Regex {
 public:
  /// Compiles `pattern`; the error says where compilation failed.
  static Result<Regex> compile(std::string_view pattern, RegexOptions options = {});

  /// Whether `subject` contains a match. Invalid UTF-8 in the subject is
  /// matched as if replaced (the subject is checked by PCRE2 and, when
  /// invalid, a lossy copy is searched).
  MatchOutcome search(std::string_view subject) const;
  /// `search` of a subject the caller has found to be well-formed UTF-8
  /// (`utf8::is_valid`, or made by `utf8::lossy`), which is not checked
  /// again: for many expressions over one long text. Anything else in
  /// `subject` is undefined behaviour.
  MatchOutcome search_valid_utf8(std::string_view subject) const;
  /// The first match, or no value (also on error; see `search` to tell them apart).
  std::optional<Match> first_match(std::string_view subject) const;
  /// Replaces every match with `replacement` taken literally (no group references).
  std::string replace_all(std::string_view subject, std::string_view replacement) const;

 private:
  struct Impl;
  explicit Regex(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  MatchOutcome run(std::string_view subject, std::size_t start, Match* out, bool checked = false) const;
  std::shared_ptr<const Impl> impl_;
};

}  // namespace quorvane
