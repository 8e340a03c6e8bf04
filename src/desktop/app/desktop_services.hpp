// The desktop's composition root: references to the backends, the
// background calls and the scheduler, plus the singleton instances QML
// reaches. Built by `main()` or by a test; `attachServices` stores it on a
// QML engine so the singletons' `create` functions find it.
// GUI thread only; the services must outlive the engine.
#pragma once

class QObject;
class QQmlEngine;

namespace quorvane::desktop {

class BackgroundCalls;
class DesktopAppState;
class DesktopBackend;
class DesktopCoreObject;
class EnvironmentBackend;
class Scheduler;

struct DesktopServices {
  DesktopBackend* desktop = nullptr;
  EnvironmentBackend* environment = nullptr;
  BackgroundCalls* calls = nullptr;
  Scheduler* scheduler = nullptr;
  DesktopAppState* appState = nullptr;
  DesktopCoreObject* coreObject = nullptr;
};

/// Makes `services` the ones `servicesFor` finds for `engine`.
void attachServices(QQmlEngine& engine, DesktopServices& services);
/// The services attached to `engine` (a QQmlEngine, or an object created by
/// one); null when none were attached.
DesktopServices* servicesFor(QObject* engineOrObject);

}  // namespace quorvane::desktop
