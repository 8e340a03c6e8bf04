// This computer's persistent identity towards the companion app: a device id
// ("qv_mac_" and 8 lower-case hexadecimal digits) and when it was made, kept
// in "device.json" in the data folder. Plain value; `load_or_create` has no
// lock (calls are rare; two racing first calls each make an id and the last
// write wins).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/date.hpp"

namespace quorvane {

struct DeviceIdentity {
  std::string device_id;
  Date created_at;

  /// Reads `directory`/"device.json"; when it is missing, unreadable or lacks
  /// a text "deviceId" or a numeric "createdAt", makes a new identity, writes
  /// it (atomically; failures ignored) and returns it. Never fails.
  static DeviceIdentity load_or_create(const std::filesystem::path& directory);
  /// The same over "~/.quorvane".
  static DeviceIdentity load_or_create();

  /// {"deviceId","createdAt"} compact, createdAt in seconds since 2001.
  std::string encode() const;
  /// No value unless both keys are present with the right types.
  static std::optional<DeviceIdentity> decode(std::string_view text);
};

}  // namespace quorvane
