// The desktop's composition root: references to the backends, the
// background calls and the scheduler, plus the singleton instances QML
// reaches. Built by `main()` or by a test; `attachServices` stores it on a
// QML engine so the singleton registrations (`qml_singletons.hpp`) find it.
// Only this folder reads it: everything below gets what it uses through
// its constructor or, when QML creates it, its required properties.
// GUI thread only; the services must outlive the engine.
#pragma once

class QObject;
class QQmlEngine;

namespace quorvane::desktop {
class I18n;
class ProviderBackend;
}

namespace quorvane::desktop {

class BackgroundCalls;
class DesktopAppState;
class DesktopBackend;
class DesktopCoreObject;
class EnvCardStore;
class EnvironmentBackend;
class Scheduler;
class Shell;

struct DesktopServices {
  DesktopBackend* desktop = nullptr;
  EnvironmentBackend* environment = nullptr;
  BackgroundCalls* calls = nullptr;
  Scheduler* scheduler = nullptr;
  DesktopAppState* appState = nullptr;
  DesktopCoreObject* coreObject = nullptr;
  I18n* i18n = nullptr;
  /// The agents' provider configuration; read only through `calls`.
  ProviderBackend* providers = nullptr;
  /// The window and tray actions (QML singleton `Shell`).
  Shell* shell = nullptr;
  /// The environment card's process-wide store (subscribed to the events
  /// from the start).
  EnvCardStore* envCard = nullptr;
};

/// Makes `services` the record of `engine`; later calls replace it.
void attachServices(QQmlEngine& engine, DesktopServices& services);

/// Readies `engine` for the desktop's views, the same way for the program
/// and for every test: the module's import path, the image providers
/// ("image://icon/…") and `services` as the record the singletons
/// (`DesktopAppState`, `DesktopCore`, `I18n`, `Shell`, …) are made from.
/// An application engine resolves URLs without file selectors once its
/// first load has created its object (the views have no selector variants).
/// Call once per engine, before anything is loaded into it.
void setUpEngine(QQmlEngine& engine, DesktopServices& services);
/// The services attached to `object`'s engine (`object` may be the engine
/// itself); null when none were attached.
DesktopServices* servicesFor(const QObject* object);

}  // namespace quorvane::desktop
