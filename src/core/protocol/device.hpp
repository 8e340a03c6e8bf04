// The companion-app protocol's record of this computer (`Device`) with its
// enumerations `DevicePlatform` and `DeviceStatus`. Plain values: build, copy
// and encode on any thread.
#pragma once

#include <map>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "protocol/raw_enum.hpp"

namespace quorvane::protocol {

enum class DevicePlatform { macOS, windows, linux };
enum class DeviceStatus { online, offline, busy };

struct Device {
  std::string id;
  std::string name;
  DevicePlatform platform = DevicePlatform::linux;
  DeviceStatus status = DeviceStatus::online;
  std::map<std::string, std::string> metadata;  ///< always encoded, even when empty

  bool operator==(const Device&) const = default;
};

/// Keys "id", "name", "platform", "status", "metadata" in that order.
OrderedJson encode(const Device& device);
/// Fails on a missing key, a wrong JSON type or an unknown raw value
/// ("key not found: <key>", "type mismatch: <key>", "data corrupted: <key>").
Result<Device> decode_device(const Json& json);

}  // namespace quorvane::protocol

namespace quorvane {
template <>
struct RawEnum<protocol::DevicePlatform> {
  using E = protocol::DevicePlatform;
  static constexpr std::array<std::pair<E, std::string_view>, 3> entries{{
      {E::macOS, "macOS"},
      {E::windows, "Windows"},
      {E::linux, "Linux"},
  }};
};
template <>
struct RawEnum<protocol::DeviceStatus> {
  using E = protocol::DeviceStatus;
  static constexpr std::array<std::pair<E, std::string_view>, 3> entries{{
      {E::online, "online"},
      {E::offline, "offline"},
      {E::busy, "busy"},
  }};
};
}  // namespace quorvane
