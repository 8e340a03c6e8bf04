// This computer's persistent identity towards the companion app: a device id
// ("qv_mac_" and 8 lower-case hexadecimal digits) and when it was made, kept
// in "device.json" in the data folder. Plain value. `load_or_create` is
// thread-safe and makes one identity per data folder whoever asks first,
// also when several threads or processes ask at once.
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

  /// Creates `directory` (mode 0700) when missing and reads
  /// `directory`/"device.json"; when it is missing, unreadable or lacks a
  /// text "deviceId" or a numeric "createdAt", makes a new identity, writes
  /// it (atomically; failures ignored) and returns it. A missing file is
  /// created only when still missing: a caller that loses that race gets the
  /// winner's identity. A non-empty file that holds no identity is kept beside it as
  /// "device.json.corrupt-<unix ms>" before it is replaced, and is not
  /// replaced when that copy cannot be made. Never fails.
  static DeviceIdentity load_or_create(const std::filesystem::path& directory);
  /// The same over "~/.quorvane".
  static DeviceIdentity load_or_create();

  /// {"deviceId","createdAt"} compact, createdAt in seconds since 2001.
  std::string encode() const;
  /// No value unless both keys are present with the right types.
  static std::optional<DeviceIdentity> decode(std::string_view text);
};

}  // namespace quorvane
