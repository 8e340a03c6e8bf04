// Whether this program was built with a sanitizer that keeps memory of its
// own (shadow memory, a quarantine of freed blocks): a process's peak
// resident size then says nothing about what the code under test keeps.
#pragma once

namespace quorvane::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerMemory = true;
#else
inline constexpr bool kSanitizerMemory = false;
#endif

}  // namespace quorvane::test
