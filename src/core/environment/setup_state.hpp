// The first-run setup state in the user defaults: whether the setup was
// completed or skipped (each flag only ever goes from absent to true), and
// the last environment snapshot the setup wizard took. Keys:
// "quorvane.setup.completed", "quorvane.setup.skipped" (booleans) and
// "quorvane.setup.snapshot" (data holding the JSON of one `Snapshot`).
//
// Static functions with no state of their own; they use the store passed in
// (the standard user defaults unless a test passes its own) and may be
// called from any thread. Nothing here reports an error.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/user_defaults.hpp"
#include "environment/environment_status.hpp"

namespace quorvane {

namespace SetupState {

inline constexpr const char* kCompletedKey = "quorvane.setup.completed";
inline constexpr const char* kSkippedKey = "quorvane.setup.skipped";
inline constexpr const char* kSnapshotKey = "quorvane.setup.snapshot";

/// The last environment scan, as the setup wizard saved it.
struct Snapshot {
  std::optional<std::string> nodeVersion;
  std::optional<std::string> nodePath;
  std::optional<std::string> npmVersion;
  bool nvmDetected = false;
  std::vector<std::string> installedAgents;  ///< ids, in report order
  double checkedAtMs = 0;                    ///< ms since 1970, with its fraction

  /// Keys equal the field names; absent optionals are left out.
  OrderedJson encode() const;
  /// Fails when a required key is missing or of the wrong type.
  static Result<Snapshot> decode(const Json& j);
  bool operator==(const Snapshot&) const = default;
};

/// "quorvane.setup.completed"; false when absent.
bool is_completed(UserDefaults& defaults = UserDefaults::standard());
/// "quorvane.setup.skipped"; false when absent.
bool is_skipped(UserDefaults& defaults = UserDefaults::standard());
/// Stores true under "quorvane.setup.completed".
void mark_completed(UserDefaults& defaults = UserDefaults::standard());
/// Stores true under "quorvane.setup.skipped".
void mark_skipped(UserDefaults& defaults = UserDefaults::standard());
/// True exactly when neither flag is true (the skipped flag is read only
/// when the completed flag is false).
bool should_show_on_launch(UserDefaults& defaults = UserDefaults::standard());

/// Stores a snapshot of `report` taken now, replacing the earlier one.
void save_snapshot(const EnvironmentSetup::EnvironmentStatus& report,
                   UserDefaults& defaults = UserDefaults::standard());
/// The snapshot `save_snapshot` would store for `report` at `checked_at_ms`.
Snapshot make_snapshot(const EnvironmentSetup::EnvironmentStatus& report, double checked_at_ms);
/// The stored snapshot; nothing when none is stored or it does not decode.
std::optional<Snapshot> snapshot(UserDefaults& defaults = UserDefaults::standard());

}  // namespace SetupState

}  // namespace quorvane
