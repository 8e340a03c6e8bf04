/*
 * Reduces an environment report to a small snapshot and keeps it, beside the two setup flags, in
 * the defaults store the caller passes. Saving runs through make_snapshot and encode to JSON text,
 * and loading runs back through decode. The results of writes are dropped, so a caller cannot tell
 * a failed save from a good one.
 */
#include "environment/setup_state.hpp"

#include <chrono>
#include <tuple>

#include "base/json_record.hpp"

namespace quorvane::SetupState {

namespace {

// Encoding and decoding share this table, so their keys cannot drift apart. Renaming a required
// key such as "checkedAtMs" makes snapshot() return nothing for data saved earlier.
const auto kSnapshotFields = std::make_tuple(
    json::field("nodeVersion", &Snapshot::nodeVersion), json::field("nodePath", &Snapshot::nodePath),
    json::field("npmVersion", &Snapshot::npmVersion), json::field("nvmDetected", &Snapshot::nvmDetected),
    json::field("installedAgents", &Snapshot::installedAgents), json::field("checkedAtMs", &Snapshot::checkedAtMs));

}  // namespace

OrderedJson Snapshot::encode() const { return json::encode_record(*this, kSnapshotFields); }

Result<Snapshot> Snapshot::decode(const Json& j) { return json::decode_record<Snapshot>(j, kSnapshotFields); }

bool is_completed(UserDefaults& defaults) { return defaults.get_bool(kCompletedKey); }

bool is_skipped(UserDefaults& defaults) { return defaults.get_bool(kSkippedKey); }

void mark_completed(UserDefaults& defaults) { (void)defaults.set_bool(kCompletedKey, true); }

void mark_skipped(UserDefaults& defaults) { (void)defaults.set_bool(kSkippedKey, true); }

bool should_show_on_launch(UserDefaults& defaults) {
  if (is_completed(defaults)) return false;
  return !is_skipped(defaults);
}

Snapshot make_snapshot(const EnvironmentSetup::EnvironmentStatus& report, double checked_at_ms) {
  Snapshot s;
  // A tool that is not installed leaves its optionals unset, whatever version text the report
  // carries.
  if (report.node.installed) {
    s.nodeVersion = report.node.version;
    s.nodePath = report.node.path;
  }
  if (report.npm.installed) s.npmVersion = report.npm.version;
  s.nvmDetected = report.nvm.installed;
  for (const auto& a : report.agents) {
    if (a.installed) s.installedAgents.push_back(a.id);
  }
  s.checkedAtMs = checked_at_ms;
  return s;
}

void save_snapshot(const EnvironmentSetup::EnvironmentStatus& report, UserDefaults& defaults) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  // The double keeps the part below a millisecond: 1500 microseconds become 1.5.
  double ms = std::chrono::duration<double, std::milli>(now).count();
  (void)defaults.set_data(kSnapshotKey, json::dump(make_snapshot(report, ms).encode()));
}

std::optional<Snapshot> snapshot(UserDefaults& defaults) {
  auto data = defaults.get_data(kSnapshotKey);
  if (!data) return std::nullopt;
  auto s = json::parse_record<Snapshot>(*data, "not JSON");
  if (!s) return std::nullopt;
  return std::move(*s);
}

}  // namespace quorvane::SetupState
