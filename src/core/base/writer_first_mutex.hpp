// A shared mutex whose exclusive side is never starved: once a thread asks
// for it, new shared holds wait until that thread has had its turn, so a
// stream of overlapping readers cannot keep a writer out. (The system's
// reader-writer lock, and with it `std::shared_mutex`, lets new readers in
// while a writer waits.) A thread that already holds it shared may take it
// shared again without waiting, so a nested shared hold never deadlocks
// against a waiting writer.
//
// Meets the standard's SharedMutex requirements: usable with
// `std::shared_lock`, `std::unique_lock` and `std::lock_guard`. Not
// recursive on the exclusive side.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace quorvane {

class WriterFirstMutex {
 public:
  WriterFirstMutex() = default;
  WriterFirstMutex(const WriterFirstMutex&) = delete;
  WriterFirstMutex& operator=(const WriterFirstMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

 private:
  /// Whether the calling thread holds this mutex shared already, and the
  /// count of its holds kept up.
  bool held_shared_here() const;
  void note_shared_here();
  void forget_shared_here();

  std::mutex mu_;
  std::condition_variable readers_cv_;  // shared holds waiting for the writers to pass
  std::condition_variable writer_cv_;   // a writer waiting for the shared holds to end
  std::size_t readers_ = 0;             // shared holds now; guarded by mu_
  std::size_t writers_waiting_ = 0;     // guarded by mu_
  bool writer_ = false;                 // held exclusively; guarded by mu_
};

}  // namespace quorvane
