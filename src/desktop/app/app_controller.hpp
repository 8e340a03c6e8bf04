// The application's life cycle around the core: starts the core once, on
// the first turn of the event loop (after launching finished), and stops it
// once when the application is about to quit. Closing windows never quits
// the application (the core keeps serving the phone). GUI thread only.
#pragma once

#include <QObject>

#include <chrono>
#include <functional>

class QCoreApplication;

namespace quorvane::desktop {

class AppController : public QObject {
  Q_OBJECT

 public:
  /// `startCore` runs once from the event loop; `stopCore` runs once, from
  /// `shutdown()`, which the application's `aboutToQuit` calls.
  AppController(QCoreApplication& app, std::function<void()> startCore, std::function<void()> stopCore,
                QObject* parent = nullptr);

  /// Stops the core (once; later calls do nothing).
  void shutdown();
  bool started() const { return started_; }
  bool stopped() const { return stopped_; }

 Q_SIGNALS:
  void coreStarted();
  void coreStopped();

 private:
  std::function<void()> startCore_;
  std::function<void()> stopCore_;
  bool started_ = false;
  bool stopped_ = false;
};

/// How long a quit may take: the core's limits for its stop request and for
/// the end of its service thread. Everything quitting waits for shares it.
std::chrono::milliseconds quitLimit();

/// True when Qt can show a window: a platform was named (QT_QPA_PLATFORM),
/// or an X11 or Wayland display is set. `env` reads one variable (null when unset).
bool hasDisplay(const std::function<const char*(const char*)>& env);

}  // namespace quorvane::desktop
