// Running blocking core calls off the GUI thread and bringing their results
// back. `BackgroundCalls` runs a job on some worker thread; `QtPoolCalls`
// uses its own `QThreadPool` (threads start lazily). `offMain(calls, ctx,
// work, done)` runs `work()` there and then calls `done(result)` on the GUI
// thread through the Qt event loop; when `ctx` was destroyed in the meantime
// the result is dropped, so a result never reaches a destroyed object.
//
// `work` must capture only values and objects that outlive it (a backend),
// never a QObject. A `work` that throws is logged, and its call still ends:
// `done` receives the failed answer of the result type (`failedAnswer`: no
// value for a `std::optional`, the message for a `Result`). A result type
// without a failed form does not compile: its caller wraps the work in
// `orNothing`, so that every continuation runs whatever the call does.
//
// Reads and lanes never wait for each other's threads: the pool grows to
// as many threads as there are calls at once (not one per CPU), and a
// lane's jobs run on a thread of their own (`runApart`), never on a pool
// thread that a read is waiting for.
//
// Every hand-over between threads here goes through a mutex of ours (the
// job queue of `QtPoolCalls`, the results' `Inbox`), never through a functor
// that Qt carries across: Qt's own locks are invisible to a race checker,
// which would then see each job's captures and each result unordered.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRunnable>
#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/expected.hpp"
#include "bridge/inbox.hpp"
#include "request_generation.hpp"

namespace quorvane::desktop {

// A QObject only so that QML can hand it, typed, to the controllers that use
// it; it has no properties or signals. Create it on the GUI thread, where
// results are delivered; it must outlive every job it runs.
class BackgroundCalls : public QObject {
  Q_OBJECT

 public:
  virtual ~BackgroundCalls() = default;
  /// Runs `job` later on a thread other than the GUI thread.
  virtual void run(std::function<void()> job) = 0;
  /// Runs `job`, which may hold its thread for long (a lane emptying its
  /// queue), on a thread apart from the one `run` uses, so it never keeps a
  /// call of `run` waiting. By default the same as `run`.
  virtual void runApart(std::function<void()> job) { run(std::move(job)); }
  /// Runs `delivery` later on the GUI thread through the event loop, after
  /// the deliveries handed in before it; callable from any thread. Those
  /// not yet run when this object is destroyed are dropped.
  virtual void deliver(std::function<void()> delivery) { results_.post(std::move(delivery)); }

 private:
  Inbox results_;
};

/// Jobs on a private thread pool, taken in order from a queue of its own;
/// the pool starts a thread for each job that finds none free, whatever the
/// number of CPUs (up to `kMaxThreads`), so one slow call never holds back
/// another. `runApart` starts a thread of its own for its job. The destructor
/// waits for queued and running jobs of both kinds. `run`, `runApart` and the
/// waits are for the GUI thread; a job may call `run` too.
class QtPoolCalls final : public BackgroundCalls {
 public:
  /// More calls at once than the desktop ever makes (each repeating read
  /// has at most one out); beyond it, jobs wait for a free thread.
  static constexpr int kMaxThreads = 256;

  QtPoolCalls();
  ~QtPoolCalls() override;
  void run(std::function<void()> job) override;
  void runApart(std::function<void()> job) override;
  /// Waits until no job is queued or runs; for tests.
  void waitForDone();
  /// Waits at most `limit` for the queued and running jobs to end; true when
  /// none is left (a limit of zero or less checks once). Jobs still running
  /// after a false answer must be left alone: what they use may not be
  /// destroyed while they run.
  bool waitForDone(std::chrono::milliseconds limit);

 private:
  // The one task the pool is handed, once per queued job: each start takes
  // the oldest job. It carries no data of a job, so nothing of ours crosses
  // threads inside the pool; `owner` is set before the pool starts a thread.
  struct Runner final : QRunnable {
    explicit Runner(QtPoolCalls* o) : owner(o) { setAutoDelete(false); }
    void run() override { owner->runOne(); }
    QtPoolCalls* owner;
  };

  void runOne();
  bool idle() const { return jobs_.empty() && running_ == 0; }  // REQUIRES: mu_ held

  std::mutex mu_;
  std::condition_variable idle_;                // notified under mu_ when idle() turns true
  std::deque<std::function<void()>> jobs_;      // guarded by mu_
  int running_ = 0;                             // guarded by mu_; pool and apart jobs
  // The threads of `runApart`, each with its flag set (under mu_) once its
  // job has ended; ended ones are joined when the next one starts and all
  // of them by the destructor.
  std::deque<std::pair<std::thread, std::shared_ptr<bool>>> apart_;  // GUI thread only
  Runner runner_{this};
  QThreadPool pool_;  // last: destroyed (and waited for) first
};

/// Jobs that must run one after another, in the order they were handed in,
/// on the worker threads of a `BackgroundCalls`: a job starts only once the
/// one before it has ended, while other background calls go on beside them.
/// For the operations that move the core's focus (the open conversation, the
/// active agent), so that the core ends on the user's last choice.
///
/// The queue is ours, under our own mutex; the worker job that empties it
/// runs apart from the other calls (`BackgroundCalls::runApart`) and holds
/// only the queue's shared state, so it may outlive the lane. `run` is for
/// the GUI thread; the `BackgroundCalls` must outlive every job.
class SerialLane {
 public:
  explicit SerialLane(BackgroundCalls& calls);
  SerialLane(const SerialLane&) = delete;
  SerialLane& operator=(const SerialLane&) = delete;

  /// Queues `job` behind the lane's earlier jobs. When the `BackgroundCalls`
  /// throws while starting the lane's worker job, that passes to the caller
  /// and `job` stays queued: the next `run` starts a worker job for both.
  void run(std::function<void()> job);
  BackgroundCalls& calls() const { return calls_; }

 private:
  struct Queue {
    std::mutex mu;
    std::deque<std::function<void()>> jobs;  // guarded by mu
    bool draining = false;                   // guarded by mu: a worker job is emptying `jobs`
  };
  static void drain(Queue& queue);

  BackgroundCalls& calls_;
  std::shared_ptr<Queue> queue_;
};

/// Lets a repeating refresh skip its tick while the call of its previous
/// tick still runs: each tick asks for a token and, when it gets one, keeps
/// it in the continuation that ends its call. While that token lives (its
/// call runs, or its answer waits to be applied), no new token is given, so
/// a slow call never has newer ones piled behind it that make its answer
/// stale. GUI thread only; the token itself may end on any thread.
class TickGate {
 public:
  using Token = std::shared_ptr<const void>;
  /// A token for a new call, or none while the previous one is alive.
  Token enter() {
    if (!last_.expired()) return nullptr;
    Token token = std::make_shared<const char>('\0');
    last_ = token;
    return token;
  }

 private:
  std::weak_ptr<const void> last_;
};

namespace detail {
void logDroppedJob(const char* what);

/// Runs `job`; an exception it throws is logged and its text returned (none:
/// it did not throw), so it ends neither a worker thread nor the jobs queued
/// behind it. The one place where a job's throw is caught.
template <typename Job>
std::optional<std::string> runCaught(Job&& job) {
  try {
    std::forward<Job>(job)();
    return std::nullopt;
  } catch (const std::exception& e) {
    logDroppedJob(e.what());
    return std::string(e.what());
  } catch (...) {
    logDroppedJob("unknown exception");
    return std::string("unknown exception");
  }
}

/// `runCaught` as a flag: true when `job` ran without throwing.
template <typename Job>
bool runLogged(Job&& job) {
  return !runCaught(std::forward<Job>(job)).has_value();
}

/// `work` whose throw is logged and turned into no result, for a caller
/// whose continuation must run whether the call answered or not.
template <typename Work>
auto orNothing(Work work) {
  using R = std::invoke_result_t<Work&>;
  return [work = std::move(work)]() mutable {
    std::optional<R> result;
    runLogged([&] { result.emplace(work()); });
    return result;
  };
}

template <typename R>
struct FailedAnswer {
  static constexpr bool exists = false;
};
template <typename T>
struct FailedAnswer<std::optional<T>> {
  static constexpr bool exists = true;
  static std::optional<T> make(const std::string&) { return std::nullopt; }
};
template <typename T>
struct FailedAnswer<Expected<T, std::string>> {
  static constexpr bool exists = true;
  static Expected<T, std::string> make(const std::string& what) { return Expected<T, std::string>::error(what); }
};

/// What the continuation of a call that threw receives: its failed answer.
template <typename R>
  requires FailedAnswer<R>::exists
R failedAnswer(const std::string& what) {
  return FailedAnswer<R>::make(what);
}

/// The worker half of `offMain`: runs `work`, then hands `done(result)` to
/// the GUI thread unless `guard`'s object is gone by then. A `work` that
/// throws hands over its failed answer.
template <typename Work, typename Done>
std::function<void()> offMainJob(BackgroundCalls& calls, QPointer<QObject> guard, Work work, Done done) {
  using R = std::invoke_result_t<Work&>;
  static_assert(FailedAnswer<R>::exists,
                "a call whose result has no failed form could end without its continuation: wrap it in orNothing");
  return [&calls, guard, work = std::move(work), done = std::move(done)]() mutable {
    std::shared_ptr<R> result;
    if (std::optional<std::string> thrown = runCaught([&] { result = std::make_shared<R>(work()); })) {
      result = std::make_shared<R>(failedAnswer<R>(*thrown));
    }
    // The guard is checked on the GUI thread, where stores are destroyed.
    calls.deliver([guard, done = std::move(done), result]() mutable {
      if (guard) done(std::move(*result));
    });
  };
}
}  // namespace detail

template <typename Work, typename Done>
void offMain(BackgroundCalls& calls, QObject* ctx, Work work, Done done) {
  calls.run(detail::offMainJob(calls, QPointer<QObject>(ctx), std::move(work), std::move(done)));
}

/// `offMain` whose `work` runs in `lane`, after the lane's earlier jobs.
/// Answers come back in the lane's order too.
template <typename Work, typename Done>
void offMainInLane(SerialLane& lane, QObject* ctx, Work work, Done done) {
  lane.run(detail::offMainJob(lane.calls(), QPointer<QObject>(ctx), std::move(work), std::move(done)));
}

/// The newest-answer pattern for one slot of state: takes a ticket on
/// `slot`, runs `work` off the GUI thread, and back on it calls
/// `apply(result)` only when no newer request on `slot` started meanwhile
/// and the call did not throw, then `then()` (when given) in every case.
/// `slot` must belong to `ctx` (nothing runs once `ctx` is gone).
template <typename Work, typename Apply>
void offMainNewest(BackgroundCalls& calls, QObject* ctx, ResultSlot& slot, Work work, Apply apply,
                   std::function<void()> then = {}) {
  using R = std::invoke_result_t<Work&>;
  const std::uint64_t ticket = slot.begin();
  offMain(calls, ctx, detail::orNothing(std::move(work)),
          [&slot, ticket, apply = std::move(apply), then = std::move(then)](std::optional<R> result) mutable {
            if (result && slot.isCurrent(ticket)) {
              slot.markApplied(ticket);
              apply(std::move(*result));
            }
            if (then) then();
          });
}

}  // namespace quorvane::desktop
