// SIGTERM, SIGINT and SIGHUP as a request to quit. The handlers only write
// the signal's number into a pipe (all a signal handler may safely do); a
// socket notifier on the pipe's other end turns it into `quitRequested` on
// the GUI thread, where the program quits the way its Quit action does.
// One instance per process at a time; GUI thread only. Destroying it puts
// the previous handlers back.
#pragma once

#include <QObject>

#include <csignal>
#include <memory>

class QSocketNotifier;

namespace quorvane::desktop {

class QuitSignals : public QObject {
  Q_OBJECT

 public:
  explicit QuitSignals(QObject* parent = nullptr);
  ~QuitSignals() override;

  /// False when the pipe or a handler could not be set up (`error()` says why);
  /// the signals then keep their default effect.
  bool active() const { return active_; }
  QString error() const { return error_; }

 Q_SIGNALS:
  /// A quit signal arrived; `number` is its number. Emitted once per signal.
  void quitRequested(int number);

 private:
  void drain();

  bool active_ = false;
  QString error_;
  QSocketNotifier* notifier_ = nullptr;
  struct sigaction previous_[3] = {};
  bool installed_[3] = {false, false, false};
};

}  // namespace quorvane::desktop
