// `required(pointer, what)`: the object a required pointer option names.
// A null there is a wiring fault of the program, not a runtime condition: it
// is logged as "<what> is required" and the process aborts. Stateless.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

#include "base/log.hpp"

namespace quorvane {

template <typename T>
T& required(T* pointer, std::string_view what) {
  if (pointer == nullptr) {
    log::error("core", std::string(what) + " is required");
    std::abort();
  }
  return *pointer;
}

}  // namespace quorvane
