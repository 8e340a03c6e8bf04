// Decides whether a message may go to an agent at once or must wait for the
// user: the global approval mode and the always-allowed rule codes (kept in
// "approval.json" in the data folder, mode 0600) and the pending approvals
// (in memory only). Thread-safe: one lock guards the mode, the codes and the
// pending approvals; the danger detection of a check runs outside it.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/date.hpp"
#include "base/folder_identity.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "commands/approval_mode.hpp"
#include "commands/danger_pattern.hpp"

namespace quorvane {

struct PendingApproval {
  std::string id;                  ///< "apv_" and an upper-case UUID (40 characters)
  std::string text;                ///< the message exactly as checked
  std::vector<DangerHit> reasons;  ///< never empty
  Date createdAt;
  std::optional<std::string> conversationID;

  bool operator==(const PendingApproval&) const = default;
};

/// Keys "id", "text", "reasons", "createdAt" (seconds since 2001) and,
/// when present, "conversationID".
OrderedJson to_json(const PendingApproval& approval);
Result<PendingApproval> decode_pending_approval(const Json& object);

class ApprovalGate {
 public:
  /// The result of `check`: allowed, or held with the approval just stored.
  struct Decision {
    std::optional<PendingApproval> pending;
    bool allowed() const { return !pending.has_value(); }
  };

  /// The result of `decide`.
  struct Resolution {
    std::string action;               ///< "deny", "approve" or "always_approve"
    std::optional<std::string> text;  ///< the held text; absent for "deny"
    std::vector<std::string> reasonCodes;
    std::optional<std::string> conversationID;

    bool operator==(const Resolution&) const = default;
  };

  struct Options {
    /// Where the mode and codes live; "approval.json" in the data folder when absent.
    std::optional<std::filesystem::path> file;
    /// The wall clock when absent. Test seam.
    std::function<Date()> now;
  };

  /// Loads the file: a missing, unreadable or malformed one means "safe"
  /// and no codes; codes that are not rule codes (or not texts) are
  /// dropped. A file that lost anything so, or could not be read, is kept
  /// beside it ("approval.json.corrupt-<unix ms>") before it is first
  /// rewritten.
  explicit ApprovalGate(Options options = {});
  ApprovalGate(const ApprovalGate&) = delete;
  ApprovalGate& operator=(const ApprovalGate&) = delete;

  ApprovalMode currentMode() const;
  /// Sets the global mode and rewrites the file. When the file cannot be
  /// written (or an unreadable one cannot be kept aside first) the mode in
  /// force stays as it was and the error says the mode could not be saved.
  Status setMode(ApprovalMode mode);
  /// `mode` when given, else the global mode: "auto" allows; "askAll" holds
  /// with the one reason {"ask_all", ""}; "safe" holds when a danger rule
  /// that is not always-allowed matches, with those hits as reasons.
  Decision check(const std::string& text, std::optional<ApprovalMode> mode,
                 const std::optional<std::string>& conversationID);
  /// Drops approvals at least 300 s old, then returns the rest, oldest first.
  std::vector<PendingApproval> pendingApprovals();
  /// Applies "deny", "approve" or "always_approve" (exact) to a pending
  /// approval and removes it; "always_approve" remembers its rule codes and
  /// rewrites the file; when the file cannot be written it allows no code,
  /// leaves the approval pending and answers none, with the reason in
  /// `not_saved` (when given). None for an unknown id, and none for any
  /// other action, which leaves the approval pending. `take`, then
  /// `settle` with true.
  std::optional<Resolution> decide(const std::string& id, const std::string& action,
                                   std::string* not_saved = nullptr);

  /// The first half of a decision whose held message must be saved before
  /// it counts. "deny" is decided at once, as `decide` does. "approve" and
  /// "always_approve" take the approval out of the list until `settle`;
  /// "always_approve" first writes the file with its codes added (refused
  /// as `decide` refuses it when that fails), but no check allows them
  /// before `settle` says the message was taken. None for an unknown id or
  /// action, or for an approval another decision has taken.
  std::optional<Resolution> take(const std::string& id, const std::string& action,
                                 std::string* not_saved = nullptr);
  /// Ends a decision `take` began: `done` allows its codes from now on (the
  /// file already holds them); otherwise the approval is pending again as
  /// it was, and the file is written again without the codes. Nothing for
  /// an id that no decision holds.
  void settle(const std::string& id, bool done);

 private:
  PendingApproval hold_locked(const std::string& text, std::vector<DangerHit> reasons,
                              const std::optional<std::string>& conversationID);
  /// Writes the mode, the codes and the codes of the decisions under way;
  /// an error when the file was not replaced (`stays`, when given: whether
  /// the new file is at the name all the same).
  Status persist_locked(bool* stays = nullptr);

  /// An approval taken out by `take`, with the codes its decision adds.
  struct Taken {
    PendingApproval approval;
    std::set<std::string> codes;
  };

  const std::filesystem::path file_;
  /// The file's folder, held from the load on: the file is written there,
  /// never in another folder made at its path, and not at all while the
  /// path names another folder or none (a folder moved back is written
  /// again).
  const FolderIdentity folder_;
  const std::function<Date()> now_;
  mutable std::mutex mu_;
  ApprovalMode mode_ = ApprovalMode::safe;                  // guarded by mu_
  std::set<std::string> always_allow_codes_;               // guarded by mu_
  std::map<std::string, PendingApproval> pending_;         // guarded by mu_
  std::map<std::string, Taken> taken_;                     // guarded by mu_
  bool keep_unreadable_file_ = false;                      // guarded by mu_
};

}  // namespace quorvane
