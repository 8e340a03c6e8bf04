// Whether this program was built with a sanitizer that keeps memory of its
// own (shadow memory, a quarantine of freed blocks): a process's peak
// resident size then says nothing about what the code under test keeps.
// And what a child program of such a build needs to start with a library
// preloaded.
#pragma once

#include <cstdlib>
#include <map>
#include <string>

namespace quorvane::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerMemory = true;
#else
inline constexpr bool kSanitizerMemory = false;
#endif

/// The environment that preloads `library` into a child program. Under
/// AddressSanitizer the sanitizer's runtime then no longer comes first in
/// the child, which it works with all the same but refuses at start unless
/// told not to check.
inline std::map<std::string, std::string> preloading(const std::string& library) {
  std::map<std::string, std::string> env = {{"LD_PRELOAD", library}};
#if defined(__SANITIZE_ADDRESS__)
  const char* options = std::getenv("ASAN_OPTIONS");
  env["ASAN_OPTIONS"] = (options ? std::string(options) + ":" : std::string()) + "verify_asan_link_order=0";
#endif
  return env;
}

}  // namespace quorvane::test
