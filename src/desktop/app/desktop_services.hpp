// The desktop's composition root as seen by QML: a plain record of the
// process-wide objects that the C++ QML singletons hand out. `main()` or a
// test setup builds one, attaches it to its engine before loading any QML,
// and keeps it (and everything it points at) alive longer than the engine.
// GUI thread only.
#pragma once

class QObject;
class QQmlEngine;

namespace quorvane {

class I18n;
class ProviderBackend;
class BackgroundCalls;

struct DesktopServices {
  I18n* i18n = nullptr;
  /// The agents' provider configuration; read only through `calls`.
  ProviderBackend* providers = nullptr;
  /// Where blocking core calls run.
  BackgroundCalls* calls = nullptr;
};

/// Makes `services` the record of `engine`; later calls replace it.
void attachServices(QQmlEngine& engine, DesktopServices& services);
/// The record attached to `object`'s engine (`object` may be the engine
/// itself); null when none is attached.
DesktopServices* servicesFor(const QObject* object);

}  // namespace quorvane
