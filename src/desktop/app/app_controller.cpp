/*
 * Ties the core's start and stop callbacks to the Qt event loop, each run at most once. A
 * zero-length timer set in the constructor does the start; aboutToQuit or a direct call does the
 * stop, which also cancels a start still waiting.
 */
#include "app_controller.hpp"

#include <QCoreApplication>
#include <QTimer>

#include "base/timings.hpp"

namespace quorvane::desktop {

AppController::AppController(QCoreApplication& app, std::function<void()> startCore, std::function<void()> stopCore,
                             QObject* parent)
    : QObject(parent), startCore_(std::move(startCore)), stopCore_(std::move(stopCore)) {
  QTimer::singleShot(0, this, [this] {
    if (started_ || stopped_) return;
    started_ = true;
    startCore_();
    Q_EMIT coreStarted();
  });
  connect(&app, &QCoreApplication::aboutToQuit, this, &AppController::shutdown);
}

void AppController::shutdown() {
  if (stopped_) return;
  // Set before the callback, so a nested call returns at once. The stop runs even if the start
  // never did.
  stopped_ = true;
  stopCore_();
  Q_EMIT coreStopped();
}

std::chrono::milliseconds quitLimit() {
  const Timings t = timings();
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.stop_request + t.agent_thread_join);
}

bool hasDisplay(const std::function<const char*(const char*)>& env) {
  for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
    const char* value = env(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

}  // namespace quorvane::desktop
