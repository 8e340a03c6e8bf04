/*
 * Builds a shared mutex from one plain mutex, two condition variables and counters, with a
 * per-thread table of shared holds beside them. A writer announces itself before it waits, which
 * holds back first-time readers, and the last reader out wakes a writer. The table lets a thread
 * that already reads skip that wait.
 */
#include "base/writer_first_mutex.hpp"

#include <unordered_map>

namespace quorvane {

namespace {

/// The calling thread's shared holds, per mutex; a mutex without holds has no entry.
std::unordered_map<const WriterFirstMutex*, std::size_t>& own_holds() {
  thread_local std::unordered_map<const WriterFirstMutex*, std::size_t> holds;
  return holds;
}

}  // namespace

bool WriterFirstMutex::held_shared_here() const { return own_holds().count(this) != 0; }

void WriterFirstMutex::note_shared_here() { ++own_holds()[this]; }

void WriterFirstMutex::forget_shared_here() {
  auto& holds = own_holds();
  auto it = holds.find(this);
  // Erased at zero because held_shared_here tests for an entry, not its count.
  if (it != holds.end() && --it->second == 0) holds.erase(it);
}

void WriterFirstMutex::lock() {
  std::unique_lock<std::mutex> lock(mu_);
  ++writers_waiting_;
  writer_cv_.wait(lock, [this] { return !writer_ && readers_ == 0; });
  --writers_waiting_;
  writer_ = true;
}

bool WriterFirstMutex::try_lock() {
  std::lock_guard<std::mutex> lock(mu_);
  if (writer_ || readers_ != 0) return false;
  writer_ = true;
  return true;
}

void WriterFirstMutex::unlock() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    writer_ = false;
  }
  // The next writer first, when one waits; the readers otherwise.
  writer_cv_.notify_one();
  // Woken readers test again and go back to sleep while a writer waits.
  readers_cv_.notify_all();
}

void WriterFirstMutex::lock_shared() {
  const bool nested = held_shared_here();
  {
    std::unique_lock<std::mutex> lock(mu_);
    // A nested hold must not wait: the waiting writer needs readers_ at zero, which this thread's
    // outer hold prevents, so both would wait forever.
    if (!nested) readers_cv_.wait(lock, [this] { return !writer_ && writers_waiting_ == 0; });
    ++readers_;
  }
  note_shared_here();
}

bool WriterFirstMutex::try_lock_shared() {
  const bool nested = held_shared_here();
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!nested && (writer_ || writers_waiting_ != 0)) return false;
    ++readers_;
  }
  note_shared_here();
  return true;
}

void WriterFirstMutex::unlock_shared() {
  forget_shared_here();
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    --readers_;
    last = readers_ == 0;
  }
  if (last) writer_cv_.notify_one();
}

}  // namespace quorvane
