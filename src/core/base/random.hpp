// Identifiers and secrets from the system's CSPRNG (getrandom). Thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace quorvane::random {

/// Fills `out` with `size` random bytes; aborts the process if the kernel
/// cannot supply them (there is no safe fallback for secrets).
void fill(void* out, std::size_t size);
/// A version-4 UUID in upper-case text form ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").
std::string uuid();
/// `digits` lower-case hexadecimal digits.
std::string hex(std::size_t digits);
/// A uniform integer in [0, bound); bound must be > 0.
std::uint64_t uniform(std::uint64_t bound);

}  // namespace quorvane::random
