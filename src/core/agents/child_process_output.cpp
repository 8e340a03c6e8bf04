#include "agents/child_process_output.hpp"

#include <algorithm>
#include <cstring>

namespace quorvane {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

/// Length of the UTF-8 sequence that `lead` starts (1 for anything else).
std::size_t sequence_length(char lead) {
  auto b = static_cast<unsigned char>(lead);
  if (b >= 0xF0 && b <= 0xF7) return 4;
  if (b >= 0xE0) return b <= 0xEF ? 3 : 1;
  if (b >= 0xC0) return 2;
  return 1;
}

/// `text` without a UTF-8 sequence that its end cuts short.
std::string_view without_cut_end(std::string_view text) {
  std::size_t back = 0;
  while (back < 4 && back < text.size() && is_continuation(text[text.size() - 1 - back])) ++back;
  if (back == text.size()) return text;
  std::size_t lead = text.size() - 1 - back;
  if (sequence_length(text[lead]) > back + 1) return text.substr(0, lead);
  return text;
}

/// `text` without the continuation bytes of a sequence that began before it.
std::string_view without_cut_start(std::string_view text) {
  std::size_t skip = 0;
  while (skip < 3 && skip < text.size() && is_continuation(text[skip])) ++skip;
  return text.substr(skip);
}

/// Grows `s` so that `extra` more bytes fit, never beyond `limit` in all.
void reserve_within(std::string& s, std::size_t extra, std::size_t limit) {
  std::size_t needed = s.size() + extra;
  if (needed <= s.capacity()) return;
  s.reserve(std::min(std::max(needed, s.capacity() * 2), limit));
}

}  // namespace

ChildProcessOutput::ChildProcessOutput(std::size_t head_limit, std::size_t tail_limit)
    : head_limit_(head_limit), tail_limit_(tail_limit) {}

void ChildProcessOutput::append(std::string_view chunk) {
  total_ += chunk.size();
  std::size_t to_head = std::min(head_limit_ - head_.size(), chunk.size());
  if (to_head > 0) {
    reserve_within(head_, to_head, head_limit_);
    head_.append(chunk.substr(0, to_head));
    chunk.remove_prefix(to_head);
  }
  if (chunk.empty() || tail_limit_ == 0) return;
  if (chunk.size() >= tail_limit_) {
    // The chunk alone fills the tail: keep its last bytes.
    tail_.assign(chunk.substr(chunk.size() - tail_limit_));
    tail_next_ = 0;
    return;
  }
  if (tail_.size() < tail_limit_) {
    std::size_t to_tail = std::min(tail_limit_ - tail_.size(), chunk.size());
    reserve_within(tail_, to_tail, tail_limit_);
    tail_.append(chunk.substr(0, to_tail));
    chunk.remove_prefix(to_tail);
    tail_next_ = 0;
  }
  // The tail is full: overwrite its oldest bytes.
  while (!chunk.empty()) {
    std::size_t n = std::min(tail_limit_ - tail_next_, chunk.size());
    std::memcpy(tail_.data() + tail_next_, chunk.data(), n);
    tail_next_ = (tail_next_ + n) % tail_limit_;
    chunk.remove_prefix(n);
  }
}

std::string ChildProcessOutput::text() const {
  std::string tail;
  tail.reserve(tail_.size());
  tail.append(std::string_view(tail_).substr(tail_next_));
  tail.append(std::string_view(tail_).substr(0, tail_next_));
  if (dropped_bytes() == 0) return head_ + tail;
  std::string out(without_cut_end(head_));
  out += '\n';
  out += without_cut_start(tail);
  return out;
}

}  // namespace quorvane
