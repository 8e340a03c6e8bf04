// quorvane-desktop: wires the core, the backends, the state store and the
// QML engine together and runs the event loop.
#include <QApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QStandardPaths>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/app_controller.hpp"
#include "bridge/desktop_core_object.hpp"
#include "bridge/desktop_event_bridge.hpp"
#include "app/desktop_services.hpp"
#include "bridge/qt_main_executor.hpp"
#include "app/quit_signals.hpp"
#include "app/shell.hpp"
#include "app/single_instance.hpp"
#include "base/main_executor.hpp"
#include "base/user_defaults.hpp"
#include "desktop/desktop_commands.hpp"
#include "desktop/desktop_core.hpp"
#include "desktop/desktop_process_wiring.hpp"
#include "i18n/i18n.hpp"
#include "protocol/desktop_event_bus.hpp"
#include "service/process_core.hpp"
#include "setup/env_card_store.hpp"
#include "state/background_calls.hpp"
#include "state/core_desktop_backend.hpp"
#include "setup/core_environment_backend.hpp"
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

  // SIGTERM, SIGINT and SIGHUP quit as the Quit action does (connected to
  // the shell below); one arriving before then waits in the watcher's pipe.
  QuitSignals quitSignals;
  if (!quitSignals.active()) {
    std::fprintf(stderr, "quorvane-desktop: cannot handle quit signals: %s\n", qPrintable(quitSignals.error()));
  }

  // One process per user: a second launch asks the running one to show its
  // window and ends here, before any core or window exists.
  SingleInstance instance(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
  switch (instance.claim()) {
    case SingleInstance::Role::primary: break;
    case SingleInstance::Role::secondary: return 0;
    case SingleInstance::Role::failed:
      std::fprintf(stderr, "quorvane-desktop: %s\n", qPrintable(instance.error()));
      return 1;
  }

  // Core callbacks reach Qt objects only through the GUI thread's event loop.
  QObject mainTarget;
  auto executor = std::make_shared<QtMainExecutor>(&mainTarget);
  set_main_executor(executor);

  // The core's objects, the core object and its command surface belong to
  // this function: they are stopped on quit and destroyed, after everything
  // that uses them, when it returns.
  ProcessCore process(ProcessCore::standard_options());
  DesktopCore core(process_desktop_core_dependencies(process));
  core.set_on_quit_requested([] { QCoreApplication::quit(); });
  DesktopCommands commands(process_desktop_services(process, core));

  CoreDesktopBackend desktopBackend(commands);
  CoreEnvironmentBackend environmentBackend(UserDefaults::standard(), commands.environment());
  CoreProviderBackend providerBackend(commands.providers());
  QtPoolCalls calls;
  QtScheduler scheduler;
  DesktopEventBridge::Sources eventSources;
  eventSources.bus = &process.events();
  eventSources.defaultAgent = &process.agents().defaultAgentID;
  DesktopEventBridge events(eventSources);
  DesktopCoreObject coreObject(&core);
  DesktopAppState state(desktopBackend, environmentBackend, calls, scheduler, &events, &coreObject);
  EnvCardStore envCard(environmentBackend, calls, &events);

  Shell shell(&state, {[&process] { process.events().post(DesktopEvent::pairingRevealed); }, {}});
  QObject::connect(&instance, &SingleInstance::showRequested, &shell, &Shell::showMainWindow);
  QObject::connect(&quitSignals, &QuitSignals::quitRequested, &shell, &Shell::quit);

  // The language setting lives in the user's defaults beside the core's.
  I18n i18n(UserDefaults::standard(), QLocale::system().uiLanguages());

  DesktopServices services;
  services.i18n = &i18n;
  services.desktop = &desktopBackend;
  services.environment = &environmentBackend;
  services.calls = &calls;
  services.scheduler = &scheduler;
  services.appState = &state;
  services.coreObject = &coreObject;
  services.providers = &providerBackend;
  services.shell = &shell;
  services.envCard = &envCard;

  // Quitting stops the service and polling, ends and joins the install
  // tasks, gives the background calls what is left of the quit's time, and
  // only then closes the executor. Calls still running then are abandoned:
  // their results are never delivered (the event loop has ended), and the
  // process leaves without destroying the core and backends they use.
  bool callsAbandoned = false;
  AppController controller(app, [&core] { core.start(); }, [&core, &commands, &calls, &callsAbandoned, executor] {
    const auto deadline = std::chrono::steady_clock::now() + quitLimit();
    core.stop();
    commands.environment().stopTasks();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    callsAbandoned = !calls.waitForDone(left);
    executor->close();
  });

  QQmlApplicationEngine engine;
  setUpEngine(engine, services);
  QObject::connect(
      &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
      Qt::QueuedConnection);
  engine.load(QUrl(QStringLiteral("qrc:/Quorvane/Desktop/app/qml/Main.qml")));
  const int status = app.exec();
  if (callsAbandoned) {
    // The core has stopped and recorded it; only the abandoned calls' threads
    // remain, and ending the process ends them without running any
    // destructor under them.
    std::fprintf(stderr, "quorvane-desktop: background calls still running at quit were abandoned\n");
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
