#include "environment/setup_state.hpp"

#include <chrono>

namespace quorvane::SetupState {

OrderedJson Snapshot::encode() const {
  OrderedJson j = OrderedJson::object();
  if (nodeVersion) j["nodeVersion"] = *nodeVersion;
  if (nodePath) j["nodePath"] = *nodePath;
  if (npmVersion) j["npmVersion"] = *npmVersion;
  j["nvmDetected"] = nvmDetected;
  j["installedAgents"] = installedAgents;
  j["checkedAtMs"] = checkedAtMs;
  return j;
}

Result<Snapshot> Snapshot::decode(const Json& j) {
  json::ObjectReader r(j);
  Snapshot s;
  s.nodeVersion = r.optional_string("nodeVersion");
  s.nodePath = r.optional_string("nodePath");
  s.npmVersion = r.optional_string("npmVersion");
  s.nvmDetected = r.boolean("nvmDetected");
  const Json* agents = r.array("installedAgents");
  s.checkedAtMs = r.number("checkedAtMs");
  if (!r.ok()) return Result<Snapshot>::error(r.error());
  for (const Json& a : *agents) {
    if (!a.is_string()) return Result<Snapshot>::error("type mismatch: installedAgents");
    s.installedAgents.push_back(a.get<std::string>());
  }
  return s;
}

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
  double ms = std::chrono::duration<double, std::milli>(now).count();
  (void)defaults.set_data(kSnapshotKey, json::dump(make_snapshot(report, ms).encode()));
}

std::optional<Snapshot> snapshot(UserDefaults& defaults) {
  auto data = defaults.get_data(kSnapshotKey);
  if (!data) return std::nullopt;
  auto parsed = json::parse(*data);
  if (!parsed) return std::nullopt;
  auto s = Snapshot::decode(*parsed);
  if (!s) return std::nullopt;
  return std::move(*s);
}

}  // namespace quorvane::SetupState
