/*
 * Turns termination signals into a Qt signal by way of a pipe. The handler only writes the
 * signal's number to the pipe; a socket notifier wakes the event loop, and `drain` reads the bytes
 * and emits `quitRequested` there. The pipe's ends are process-wide, so one instance at a time can
 * hold them.
 */
#include "quit_signals.hpp"

#include <QSocketNotifier>
#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quorvane::desktop {
namespace {

constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's ends; -1 while no instance exists. Read by the handlers.
volatile sig_atomic_t writeEnd = -1;
int readEnd = -1;

void onQuitSignal(int number) {
  // The handler may interrupt code that is about to read errno, which write can change.
  const int saved = errno;
  const int fd = writeEnd;
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already holds a pending request; nothing is lost.
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
  if (readEnd >= 0) {
    error_ = QStringLiteral("another quit-signal watcher is active");
    return;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    error_ = QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return;
  }
  readEnd = fds[0];
  writeEnd = fds[1];
  // The pipe and notifier are ready before any handler is installed, so the first signal already
  // has somewhere to go.
  notifier_ = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::drain);

  struct sigaction action = {};
  action.sa_handler = onQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) {
    if (::sigaction(kSignals[i], &action, &previous_[i]) != 0) {
      error_ = QStringLiteral("sigaction: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
      return;
    }
    installed_[i] = true;
  }
  active_ = true;
}

QuitSignals::~QuitSignals() {
  for (int i = 0; i < 3; ++i) {
    if (installed_[i]) ::sigaction(kSignals[i], &previous_[i], nullptr);
  }
  // Null when the constructor gave up before taking the pipe; the ends may then belong to another
  // instance and must stay open.
  if (notifier_ == nullptr) return;
  delete notifier_;
  const int w = writeEnd;
  writeEnd = -1;
  ::close(w);
  ::close(readEnd);
  readEnd = -1;
}

void QuitSignals::drain() {
  unsigned char bytes[16];
  for (;;) {
    const ssize_t n = ::read(readEnd, bytes, sizeof bytes);
    // The pipe is non-blocking, so an empty one ends the loop with -1 rather than stalling the
    // event loop.
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) Q_EMIT quitRequested(bytes[i]);
  }
}

}  // namespace quorvane::desktop
