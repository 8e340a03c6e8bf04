// The parts guard's mutex: a writer that asks is never kept out by readers
// that keep coming, and a thread that already reads may read again while a
// writer waits.
#include "base/writer_first_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "support/wait.hpp"

namespace quorvane {
namespace {

/// Whether a shared hold can be had now, asked from a thread of its own
/// (the asking thread holds nothing).
bool other_thread_may_read(WriterFirstMutex& mu) {
  return std::async(std::launch::async, [&mu] {
           if (!mu.try_lock_shared()) return false;
           mu.unlock_shared();
           return true;
         }).get();
}

// A reader holds the mutex; a writer asks. From then on no new reader gets
// in before the writer has had its turn, while the first reader may read
// again (a nested hold); the writer gets in once the first reader is done.
TEST(WriterFirstMutex, AWaitingWriterGoesBeforeNewReaders) {
  WriterFirstMutex mu;
  mu.lock_shared();
  std::atomic<bool> writer_in{false};
  std::thread writer([&] {
    std::unique_lock<WriterFirstMutex> hold(mu);
    writer_in = true;
  });
  ASSERT_TRUE(test::eventually([&] { return !other_thread_may_read(mu); }))
      << "a reader got in while a writer waited";

  std::atomic<bool> writer_was_in{false};
  std::thread late_reader([&] {
    std::shared_lock<WriterFirstMutex> hold(mu);
    writer_was_in = writer_in.load();
  });

  ASSERT_TRUE(mu.try_lock_shared()) << "a nested hold waited for the writer";
  mu.unlock_shared();
  EXPECT_FALSE(writer_in.load());

  mu.unlock_shared();
  writer.join();
  late_reader.join();
  EXPECT_TRUE(writer_in.load());
  EXPECT_TRUE(writer_was_in.load()) << "the late reader went before the waiting writer";
  EXPECT_TRUE(other_thread_may_read(mu));
}

// Six threads whose shared holds overlap without a pause: a writer gets in
// while they are still going, many times over. The readers go on until the
// writes are done, however long that takes on a busy machine; only a writer
// kept out until they stop would see them run out (at a limit only such a
// hang meets).
TEST(WriterFirstMutex, OverlappingReadersNeverStarveAWriter) {
  WriterFirstMutex mu;
  constexpr int kReaders = 6;
  constexpr int kWrites = 50;
  const auto reads_end = test::wait_deadline();
  std::atomic<int> inside{0};
  std::atomic<bool> done{false};
  std::atomic<int> readers_left{kReaders};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      while (!done.load() && std::chrono::steady_clock::now() < reads_end) {
        std::shared_lock<WriterFirstMutex> hold(mu);
        inside.fetch_add(1);
        // Stays until another reader is in too (so that readers overlap),
        // for a bounded while.
        for (int spin = 0; spin < 1000 && inside.load() < 2 && !done.load(); ++spin) std::this_thread::yield();
        inside.fetch_sub(1);
      }
      readers_left.fetch_sub(1);
    });
  }
  int writes_while_reading = 0;
  for (int w = 0; w < kWrites; ++w) {
    std::unique_lock<WriterFirstMutex> hold(mu);
    EXPECT_EQ(inside.load(), 0);
    if (readers_left.load() == kReaders) ++writes_while_reading;
  }
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(writes_while_reading, kWrites) << "the writer waited for the readers to run out";
}

}  // namespace
}  // namespace quorvane
