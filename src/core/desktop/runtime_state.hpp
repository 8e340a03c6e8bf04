// The desktop core's view of the agent service's health, with its raw values.
// Constants; share freely.
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "protocol/raw_enum.hpp"

namespace quorvane {

enum class RuntimeState {
  idle,      ///< not started, or stopped
  starting,  ///< the service thread runs and has not answered "online" yet
  online,    ///< the last status probe read "online"
  offline,   ///< no LAN address, or a probe failed outside the start phase
};

template <>
struct RawEnum<RuntimeState> {
  using E = RuntimeState;
  static constexpr std::array<std::pair<E, std::string_view>, 4> entries{{
      {E::idle, "idle"},
      {E::starting, "starting"},
      {E::online, "online"},
      {E::offline, "offline"},
  }};
};

}  // namespace quorvane
