// The eleven dangerous shell-command rules that a message text is matched
// against, and the record of one matched rule. Matching is case-insensitive
// and goes through PCRE2 with JIT and a match limit. Every rule reads the
// text in one pass, so any message up to the body limit is decided in well
// under a second; a rule whose search still hits the limit counts as
// matched, so a text that cannot be cleared is held rather than let through.
// Stateless; the compiled rules are immutable and shared by all threads.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace quorvane {

struct DangerHit {
  std::string code;    ///< the rule's code, e.g. "rm_root"
  std::string detail;  ///< the rule's label, e.g. "rm -rf /"

  bool operator==(const DangerHit&) const = default;
};

OrderedJson to_json(const DangerHit& hit);
/// Both keys are required.
Result<DangerHit> decode_danger_hit(const Json& object);

namespace DangerPattern {

/// The hits of `text`, in rule order, at most one per rule; empty when no
/// rule matches.
std::vector<DangerHit> detect(std::string_view text);
/// The eleven rule codes ("ask_all" is not one of them).
const std::set<std::string>& knownCodes();

}  // namespace DangerPattern

}  // namespace quorvane
