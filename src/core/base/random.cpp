/*
 * Turns kernel random bytes into identifiers, hex text and bounded integers. `fill` is the one
 * source the other functions draw from, so its abort on failure means they have no error to
 * report.
 */
#include "base/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace quorvane::random {

void fill(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    ssize_t n = ::getrandom(p, size, 0);
    if (n < 0) {
      // A signal before any byte arrived is no failure; ask again.
      if (errno == EINTR) continue;
      std::fputs("quorvane: getrandom failed\n", stderr);
      std::abort();
    }
    // A call may deliver fewer bytes than asked, so the loop continues after those received.
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::string uuid() {
  unsigned char b[16];
  fill(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0F]);
  }
  return out;
}

std::string hex(std::size_t digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Rounds up: 5 digits need 3 bytes, and the last low nibble goes unused.
  std::string bytes((digits + 1) / 2, '\0');
  fill(bytes.data(), bytes.size());
  std::string out;
  out.reserve(digits);
  for (std::size_t i = 0; i < digits; ++i) {
    auto byte = static_cast<unsigned char>(bytes[i / 2]);
    out.push_back(kHex[i % 2 == 0 ? byte >> 4 : byte & 0x0F]);
  }
  return out;
}

std::uint64_t uniform(std::uint64_t bound) {
  if (bound <= 1) return 0;
  // Rejection sampling: draws below `limit` map uniformly onto [0, bound).
  std::uint64_t limit = UINT64_MAX - (UINT64_MAX % bound);
  for (;;) {
    std::uint64_t v;
    fill(&v, sizeof v);
    // For bound 10, `UINT64_MAX % 10` is 5, so the top six values are redrawn.
    if (v < limit) return v % bound;
  }
}

}  // namespace quorvane::random
