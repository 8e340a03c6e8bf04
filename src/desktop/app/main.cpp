// quorvane-desktop: wires the core, the backends, the state store and the
// QML engine together and runs the event loop.
#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/app_controller.hpp"
#include "app/desktop_core_object.hpp"
#include "app/desktop_event_bridge.hpp"
#include "app/desktop_services.hpp"
#include "app/qt_main_executor.hpp"
#include "base/main_executor.hpp"
#include "desktop/desktop_commands.hpp"
#include "desktop/desktop_core.hpp"
#include "setup/env_card_store.hpp"
#include "state/background_calls.hpp"
#include "state/core_desktop_backend.hpp"
#include "state/core_environment_backend.hpp"
#include "state/core_provider_backend.hpp"
#include "state/desktop_app_state.hpp"
#include "state/scheduler.hpp"

Q_IMPORT_QML_PLUGIN(Quorvane_DesktopPlugin)

int main(int argc, char** argv) {
  using namespace quorvane;
  using namespace quorvane::desktop;

  if (!hasDisplay([](const char* name) { return std::getenv(name); })) {
    std::fprintf(stderr,
                 "quorvane-desktop: no display is available (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                 "Run `quorvane start` to run the agent service without a window.\n");
    return 2;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quorvane"));
  QApplication::setQuitOnLastWindowClosed(false);
  QQuickStyle::setStyle(QStringLiteral("Basic"));

  // Core callbacks reach Qt objects only through the GUI thread's event loop.
  QObject mainTarget;
  auto executor = std::make_shared<QtMainExecutor>(&mainTarget);
  set_main_executor(executor);

  DesktopCore& core = DesktopCore::shared();
  core.set_on_quit_requested([] { QCoreApplication::quit(); });

  CoreDesktopBackend desktopBackend(DesktopCommands::shared());
  CoreEnvironmentBackend environmentBackend;
  CoreProviderBackend providerBackend(DesktopCommands::shared());
  QtPoolCalls calls;
  QtScheduler scheduler;
  DesktopEventBridge events;
  DesktopCoreObject coreObject(&core);
  DesktopAppState state(desktopBackend, environmentBackend, calls, scheduler, &events, &coreObject);
  EnvCardStore envCard(environmentBackend, calls, &events);

  DesktopServices services;
  services.desktop = &desktopBackend;
  services.environment = &environmentBackend;
  services.calls = &calls;
  services.scheduler = &scheduler;
  services.appState = &state;
  services.coreObject = &coreObject;
  services.providers = &providerBackend;
  services.envCard = &envCard;

  AppController controller(app, [&core] { core.start(); }, [&core, executor] {
    core.stop();
    executor->close();
  });

  QQmlApplicationEngine engine;
  attachServices(engine, services);
  engine.addImportPath(QStringLiteral("qrc:/"));  // the module's folders import it by name
  QObject::connect(
      &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
      Qt::QueuedConnection);
  engine.load(QUrl(QStringLiteral("qrc:/Quorvane/Desktop/app/qml/Main.qml")));
  return app.exec();
}
