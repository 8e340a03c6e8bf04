#include "commands/approval_gate.hpp"

#include <algorithm>

#include "base/files.hpp"
#include "base/folder_at_path.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/random.hpp"
#include "base/timings.hpp"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kModule = "approvals";

fs::path default_file() {
  auto data = paths::ensure_data_directory();
  return (data ? *data : paths::data_directory()) / "approval.json";
}

}  // namespace

OrderedJson to_json(const PendingApproval& approval) {
  OrderedJson j = OrderedJson::object();
  j["id"] = approval.id;
  j["text"] = approval.text;
  OrderedJson reasons = OrderedJson::array();
  for (const auto& r : approval.reasons) reasons.push_back(to_json(r));
  j["reasons"] = std::move(reasons);
  j["createdAt"] = approval.createdAt.reference_seconds;
  if (approval.conversationID) j["conversationID"] = *approval.conversationID;
  return j;
}

Result<PendingApproval> decode_pending_approval(const Json& object) {
  json::ObjectReader r(object);
  PendingApproval a;
  a.id = r.string("id");
  a.text = r.string("text");
  const Json* reasons = r.array("reasons");
  a.createdAt = r.reference_date("createdAt");
  a.conversationID = r.optional_string("conversationID");
  if (!r.ok()) return Result<PendingApproval>::error(r.error());
  for (const auto& item : *reasons) {
    auto hit = decode_danger_hit(item);
    if (!hit) return Result<PendingApproval>::error("reasons: " + hit.error());
    a.reasons.push_back(std::move(hit.value()));
  }
  return a;
}

ApprovalGate::ApprovalGate(Options options)
    : file_(options.file ? std::move(*options.file) : default_file()),
      folder_(file_.parent_path()),
      now_(std::move(options.now)) {
  auto bytes = files::read_if_exists(file_, keep_unreadable_file_);
  if (!bytes) {
    // Defaults for now; an unreadable file is not replaced before its bytes are kept.
    if (keep_unreadable_file_) log::warning(kModule, "approval settings unreadable; using defaults");
    return;
  }
  auto j = json::parse(*bytes);
  std::optional<ApprovalMode> mode;
  const Json* codes = nullptr;
  if (j) {
    json::ObjectReader r(*j);
    mode = r.enumeration<ApprovalMode>("mode", approval_mode_from_raw, ApprovalMode::safe);
    codes = r.array("alwaysAllowCodes");
    if (!r.ok()) mode.reset();
  }
  if (!mode) {
    // Defaults; the unreadable bytes are kept aside before the first write.
    keep_unreadable_file_ = true;
    log::warning(kModule, "approval settings unreadable; using defaults");
    return;
  }
  mode_ = *mode;
  const auto& known = DangerPattern::knownCodes();
  for (const auto& code : *codes) {
    if (code.is_string() && known.count(code.get<std::string>()) != 0) {
      always_allow_codes_.insert(code.get<std::string>());
    } else {
      // Dropped: the file's bytes are kept aside before the first write.
      keep_unreadable_file_ = true;
    }
  }
  if (keep_unreadable_file_) log::warning(kModule, "approval settings: skipped unknown always-allowed codes");
}

ApprovalMode ApprovalGate::currentMode() const {
  std::lock_guard lock(mu_);
  return mode_;
}

Status ApprovalGate::setMode(ApprovalMode mode) {
  std::lock_guard lock(mu_);
  const ApprovalMode before = mode_;
  mode_ = mode;
  bool stays = false;
  if (Status saved = persist_locked(&stays); !saved) {
    // The file could not be put back: the new mode is the one a restart
    // finds, so it is the one in force.
    if (stays) {
      log::error(kModule, "the approval mode stays changed: " + saved.message());
      return Status::ok();
    }
    // A mode that would not hold after a restart is not taken at all.
    mode_ = before;
    return Status::error("The approval mode could not be saved: " + saved.message());
  }
  return Status::ok();
}

PendingApproval ApprovalGate::hold_locked(const std::string& text, std::vector<DangerHit> reasons,
                                          const std::optional<std::string>& conversationID) {
  PendingApproval approval{
      .id = "apv_" + random::uuid(),
      .text = text,
      .reasons = std::move(reasons),
      .createdAt = now_ ? now_() : Date::now(),
      .conversationID = conversationID,
  };
  pending_.insert_or_assign(approval.id, approval);
  return approval;
}

ApprovalGate::Decision ApprovalGate::check(const std::string& text, std::optional<ApprovalMode> mode,
                                           const std::optional<std::string>& conversationID) {
  std::set<std::string> allowed;
  {
    std::lock_guard lock(mu_);
    ApprovalMode effective = mode.value_or(mode_);
    if (effective == ApprovalMode::auto_) return Decision{};
    if (effective == ApprovalMode::askAll) {
      return Decision{hold_locked(text, {DangerHit{"ask_all", ""}}, conversationID)};
    }
    allowed = always_allow_codes_;
  }
  // Detection may take a while on a large text; it needs no shared state.
  std::vector<DangerHit> hits = DangerPattern::detect(text);
  std::erase_if(hits, [&](const DangerHit& h) { return allowed.count(h.code) != 0; });
  if (hits.empty()) return Decision{};
  std::lock_guard lock(mu_);
  return Decision{hold_locked(text, std::move(hits), conversationID)};
}

std::vector<PendingApproval> ApprovalGate::pendingApprovals() {
  std::lock_guard lock(mu_);
  Date now = now_ ? now_() : Date::now();
  double ttl = static_cast<double>(timings().approval_ttl.count()) / 1000.0;
  Date cutoff = now.adding(-ttl);
  std::erase_if(pending_, [&](const auto& item) { return !(item.second.createdAt > cutoff); });
  std::vector<PendingApproval> out;
  out.reserve(pending_.size());
  for (const auto& [id, approval] : pending_) out.push_back(approval);
  std::stable_sort(out.begin(), out.end(),
                   [](const PendingApproval& a, const PendingApproval& b) { return a.createdAt < b.createdAt; });
  return out;
}

std::optional<ApprovalGate::Resolution> ApprovalGate::decide(const std::string& id, const std::string& action,
                                                             std::string* not_saved) {
  std::optional<Resolution> resolution = take(id, action, not_saved);
  if (resolution && resolution->action != "deny") settle(id, true);
  return resolution;
}

std::optional<ApprovalGate::Resolution> ApprovalGate::take(const std::string& id, const std::string& action,
                                                           std::string* not_saved) {
  std::lock_guard lock(mu_);
  auto it = pending_.find(id);
  if (it == pending_.end()) return std::nullopt;
  if (action != "deny" && action != "approve" && action != "always_approve") return std::nullopt;
  Resolution resolution;
  resolution.action = action;
  for (const auto& r : it->second.reasons) resolution.reasonCodes.push_back(r.code);
  resolution.conversationID = it->second.conversationID;
  if (action == "deny") {
    pending_.erase(it);
    return resolution;
  }
  resolution.text = it->second.text;
  Taken taken{std::move(it->second), {}};
  pending_.erase(it);
  if (action == "always_approve") {
    const auto& known = DangerPattern::knownCodes();
    for (const auto& code : resolution.reasonCodes) {
      if (known.count(code) != 0 && always_allow_codes_.count(code) == 0) taken.codes.insert(code);
    }
  }
  Taken& held = taken_.insert_or_assign(id, std::move(taken)).first->second;
  if (action == "always_approve") {
    // The codes are in the file before the message is taken: allowed only
    // once both are on disk; otherwise the approval is refused and stays
    // pending.
    bool stays = false;
    if (Status saved = persist_locked(&stays); !saved) {
      if (!stays) {
        pending_.insert_or_assign(id, std::move(held.approval));
        taken_.erase(id);
        log::warning(kModule, "refusing an approval whose codes cannot be saved: " + saved.message());
        if (not_saved != nullptr) *not_saved = "The always-approved codes could not be saved: " + saved.message();
        return std::nullopt;
      }
      // The file could not be put back: it holds the codes all the same.
      log::error(kModule, "the always-approved codes are in the file although its write failed: " + saved.message());
    }
  }
  return resolution;
}

void ApprovalGate::settle(const std::string& id, bool done) {
  std::lock_guard lock(mu_);
  auto it = taken_.find(id);
  if (it == taken_.end()) return;
  Taken taken = std::move(it->second);
  taken_.erase(it);
  if (done) {
    always_allow_codes_.insert(taken.codes.begin(), taken.codes.end());
    return;
  }
  pending_.insert_or_assign(id, std::move(taken.approval));
  if (taken.codes.empty()) return;
  // The file goes back to the codes in force (and those of decisions still
  // under way).
  bool stays = false;
  if (Status saved = persist_locked(&stays); !saved && !stays) {
    log::error(kModule, "the codes of a refused approval stay in the file until its next write: " + saved.message());
  }
}

Status ApprovalGate::persist_locked(bool* stays) {
  OrderedJson j = OrderedJson::object();
  j["mode"] = std::string(raw_value(mode_));
  OrderedJson codes = OrderedJson::array();
  // Decisions under way have their codes in the file before they count.
  std::set<std::string> written = always_allow_codes_;
  for (const auto& [id, taken] : taken_) written.insert(taken.codes.begin(), taken.codes.end());
  for (const auto& c : written) codes.push_back(c);
  j["alwaysAllowCodes"] = std::move(codes);
  // Nothing is written while the path names no folder or another one than
  // the one held (it may be another process's); once it is back, again.
  if (!at_its_path(folder_)) return Status::error(folder_.path().string() + " was removed or replaced");
  // What the load dropped is kept beside the file before it is replaced.
  return files::replace_keeping_unreadable(
      file_, json::dump(j), keep_unreadable_file_,
      files::WriteOptions{
          .new_file_mode = 0600, .keep_existing_mode = false, .folder = folder_.descriptor(), .new_file_stays = stays});
}

}  // namespace quorvane
