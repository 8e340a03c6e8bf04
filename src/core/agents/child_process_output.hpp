// The output of a child program collected with a fixed memory bound: the
// first `head_limit` bytes and the last `tail_limit` bytes are kept, the
// bytes in between are counted and dropped as they arrive. A child that
// writes without end (a tool stuck in a loop, `yes`) therefore costs at most
// head plus tail, and what it printed last (an error message before it
// exited) is still there.
//
// A plain value; not thread-safe, fed by one reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane {

class ChildProcessOutput {
 public:
  /// What a collected stream keeps by default: the first 4 MiB and the last 256 KiB.
  static constexpr std::size_t kHeadBytes = std::size_t{4} << 20;
  static constexpr std::size_t kTailBytes = std::size_t{256} << 10;

  explicit ChildProcessOutput(std::size_t head_limit = kHeadBytes, std::size_t tail_limit = kTailBytes);

  /// Adds the next bytes of the stream.
  void append(std::string_view chunk);

  /// Every byte seen so far, kept or not.
  std::uint64_t total_bytes() const { return total_; }
  /// Bytes seen but not kept (zero while the stream fits head and tail).
  std::uint64_t dropped_bytes() const { return total_ - head_.size() - tail_.size(); }
  /// Bytes held now; never more than head limit plus tail limit.
  std::size_t kept_bytes() const { return head_.size() + tail_.size(); }

  /// The kept bytes in stream order. When bytes were dropped, the head and
  /// the tail are joined by one line break, a character cut in two at
  /// either edge is left out, so the two parts read as separate lines and
  /// no word is made up of the end of one and the start of the other.
  std::string text() const;

 private:
  std::size_t head_limit_;
  std::size_t tail_limit_;
  std::string head_;
  // The bytes past the head; once it holds `tail_limit_` bytes it is a ring
  // whose oldest byte (the next to be overwritten) is at `tail_next_`.
  std::string tail_;
  std::size_t tail_next_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace quorvane
