// The program's services over scripted backends, wired as `main()` wires
// them (store, core object, shell, environment card, providers), with the
// QML engine readied by the program's own `setUpEngine`; and a log of the
// warnings printed meanwhile. For the tests that load Main.qml as the
// program does. GUI thread only.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtQml/QQmlApplicationEngine>

#include <memory>

#include "app/shell.hpp"
#include "bridge/desktop_core_object.hpp"
#include "bridge/desktop_event_bridge.hpp"
#include "desktop/support/desktop_test_env.hpp"
#include "desktop/support/fake_desktop_backend.hpp"
#include "desktop/support/fake_environment_backend.hpp"
#include "desktop/support/fake_provider_backend.hpp"
#include "desktop/support/manual_scheduler.hpp"
#include "i18n/i18n.hpp"
#include "setup/env_card_store.hpp"
#include "state/background_calls.hpp"
#include "state/desktop_app_state.hpp"

class QQuickItem;
class QQuickWindow;

namespace quorvane::desktop::test {

struct ProgramRig {
  FakeDesktopBackend backend;
  FakeEnvironmentBackend env;
  ManualScheduler scheduler;
  quorvane::test::FakeProviderBackend providers;
  QtPoolCalls calls;
  DesktopEventBridge events;
  DesktopCoreObject coreObject{nullptr};
  std::unique_ptr<DesktopAppState> state;
  std::unique_ptr<EnvCardStore> envCard;
  std::unique_ptr<Shell> shell;
  quorvane::test::DesktopTestServices testServices;
  QQmlApplicationEngine engine;

  /// `setupDone`: what the environment reports at the first load.
  ProgramRig(I18n::LangMode mode, bool setupDone);
  ~ProgramRig();

  /// Loads Main.qml; its window, or null when it did not load.
  QQuickWindow* load();
};

/// Collects every warning, critical and fatal message printed from
/// construction to destruction (and passes them on to the previous handler).
/// One at a time.
class WarningLog {
 public:
  WarningLog();
  ~WarningLog();
  WarningLog(const WarningLog&) = delete;
  WarningLog& operator=(const WarningLog&) = delete;

  /// The messages printed since the last call.
  QStringList take();
};

/// The first visible item named `name` at or below `item`, or null.
QQuickItem* findShownItem(QQuickItem* item, const QString& name);

/// Whether `window` (a window ProgramRig::load returned, or null) came up on
/// screen and showed its workspace (within the tests' wait limit: only a
/// hung test ends there).
bool waitForWorkspace(QQuickWindow* window);

/// The frame of the test classes that drive Main.qml on a real X server:
/// the Basic style, windows kept when the last one closes, a failure when
/// the platform is not xcb, and a failure of any test during which the
/// views printed a warning. A test class derives from it and adds its tests.
class X11ProgramTest : public QObject {
  Q_OBJECT

  std::unique_ptr<WarningLog> log_;

 private Q_SLOTS:
  void initTestCase();
  void cleanupTestCase();
  void init();
  void cleanup();
};

}  // namespace quorvane::desktop::test
