// The Qt Quick Test programs: every tst_*.qml beside this file, and (built
// with QUORVANE_QML_WIZARD) the setup wizard's tests in ../qml_wizard. Each test
// file gets its own engine; each engine gets fresh services (a real I18n over
// the test HOME's defaults, system language en-US) and the image providers.
#include <QtQml/QQmlEngine>
#include <QtQuickTest/quicktest.h>

#include <memory>
#include <vector>

#include "app/desktop_services.hpp"
#include "desktop/support/desktop_test_env.hpp"
#include "desktop/support/fake_provider_backend.hpp"
#include "desktop/support/provider_test_env.hpp"
#include "desktop/support/wait_limit.hpp"
#include "i18n/i18n.hpp"

// --- The chat workspace: a store over the scripted backend, and `ChatRig`.
#include <QtQml/qqml.h>
#include <map>
#include "support/chat_rig.hpp"

namespace {
std::map<const QQmlEngine*, quorvane::desktop::test::ChatRig*>& chatRigs() {
  static std::map<const QQmlEngine*, quorvane::desktop::test::ChatRig*> rigs;
  return rigs;
}
}  // namespace
// --- Setup wizard: a store over fakes and the hooks its tests script --------
#include <QtGui/QClipboard>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlContext>

#include "bridge/desktop_event_bridge.hpp"
#include "desktop/support/fake_desktop_backend.hpp"
#include "desktop/support/fake_environment_backend.hpp"
#include "desktop/support/manual_scheduler.hpp"
#include "desktop/support/wizard_env.hpp"
#include "state/desktop_app_state.hpp"

namespace wizardtest {

namespace qd = quorvane::desktop;

/// The context property `wizardTest`: scripts the environment report, pairs a
/// phone, steps the store's virtual time and records opened links.
class Hooks : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString lastOpenedUrl MEMBER lastOpenedUrl_ NOTIFY opened)

 public:
  Hooks(qd::test::FakeEnvironmentBackend& env, qd::test::FakeDesktopBackend& desktop, qd::test::ManualScheduler& clock,
        qd::DesktopEventBridge& bridge)
      : env_(env), desktop_(desktop), clock_(clock), bridge_(bridge) {}

  /// "ready", "oldNode", "noNode" or "noAgents".
  Q_INVOKABLE void setEnvironment(const QString& name) {
    auto status = name == "oldNode"    ? qd::test::oldNodeEnv()
                  : name == "noNode"   ? qd::test::noNodeEnv()
                  : name == "noAgents" ? qd::test::noAgentsEnv()
                                       : qd::test::readyEnv();
    env_.edit([&](qd::test::FakeEnvironmentBackend& e) { e.status = status; });
  }
  Q_INVOKABLE void giveModel(const QString& agentId) {
    desktop_.edit([&](qd::test::FakeDesktopBackend& b) {
      quorvane::AgentModelsInfo info;
      info.agentId = agentId.toStdString();
      info.providers = {quorvane::ProviderInfo{"p1", "Provider", {}, std::nullopt}};
      b.models[info.agentId] = info;
    });
  }
  Q_INVOKABLE void pair() { Q_EMIT bridge_.devicePaired(); }
  /// While held, an environment scan runs and does not answer.
  Q_INVOKABLE void holdScans(bool held) { env_.holdChecks(held); }
  Q_INVOKABLE void advance(int ms) { clock_.advance(std::chrono::milliseconds(ms)); }
  Q_INVOKABLE bool setupSkipped() const { return env_.skipped; }
  Q_INVOKABLE bool setupCompleted() const { return env_.completed; }
  /// Forgets the stored completed and skipped flags (earlier tests set them).
  Q_INVOKABLE void clearSetupFlags() {
    env_.completed = false;
    env_.skipped = false;
  }
  Q_INVOKABLE QString modelTab() const {
    std::lock_guard<std::mutex> lock(env_.mu);
    return env_.modelTabs.empty() ? QString() : QString::fromStdString(env_.modelTabs.back());
  }
  Q_INVOKABLE QString clipboardText() const { return QGuiApplication::clipboard()->text(); }

 public Q_SLOTS:
  void open(const QUrl& url) {
    lastOpenedUrl_ = url.toString();
    Q_EMIT opened();
  }

 Q_SIGNALS:
  void opened();

 private:
  qd::test::FakeEnvironmentBackend& env_;
  qd::test::FakeDesktopBackend& desktop_;
  qd::test::ManualScheduler& clock_;
  qd::DesktopEventBridge& bridge_;
  QString lastOpenedUrl_;
};

/// One engine's store and its fakes.
struct Rig {
  qd::test::FakeDesktopBackend desktop;
  qd::test::FakeEnvironmentBackend env;
  qd::test::ManualScheduler clock;
  qd::DesktopEventBridge bridge;
  std::unique_ptr<qd::DesktopAppState> app;
  std::unique_ptr<Hooks> hooks;

  Rig(QQmlEngine& engine, quorvane::desktop::DesktopServices& services, quorvane::desktop::BackgroundCalls& calls) {
    desktop.pairing.host = "192.168.1.20";
    desktop.pairing.code = "428913";
    desktop.pairing.url = "quorvane://pair?host=192.168.1.20&port=8787&code=428913";
    app = std::make_unique<qd::DesktopAppState>(desktop, env, calls, clock, &bridge);
    app->start();
    hooks = std::make_unique<Hooks>(env, desktop, clock, bridge);
    services.desktop = &desktop;
    services.environment = &env;
    services.scheduler = &clock;
    services.appState = app.get();
    QDesktopServices::setUrlHandler(QStringLiteral("https"), hooks.get(), "open");
    engine.rootContext()->setContextProperty(QStringLiteral("wizardTest"), hooks.get());
  }
  ~Rig() {
    env.holdChecks(false);
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    desktop.releaseAll();
  }
};

}  // namespace wizardtest

class Setup : public QObject {
  Q_OBJECT

 public Q_SLOTS:
  void qmlEngineAvailable(QQmlEngine* engine) {
    auto services = std::make_unique<quorvane::test::DesktopTestServices>(
        QStringList{QStringLiteral("en-US")});
    services->i18n().setLangMode(quorvane::desktop::I18n::LangMode::System);
    auto providers = std::make_unique<quorvane::test::FakeProviderBackend>();
    providers->catalog = quorvane::test::testCatalog();
    services->services().providers = providers.get();
    services->services().calls = &calls_;
    // The chat workspace's store (before attach: the singletons read it).
    auto rig = std::make_unique<quorvane::desktop::test::ChatRig>(false);
    rig->fill(services->services());
    chatRigs()[engine] = rig.get();
    static const int chatRigType = qmlRegisterSingletonType<quorvane::desktop::test::ChatRig>(
        "Quorvane.Test", 1, 0, "ChatRig", [](QQmlEngine* e, QJSEngine*) -> QObject* {
          QObject* r = chatRigs().at(e);
          QJSEngine::setObjectOwnership(r, QJSEngine::CppOwnership);
          return r;
        });
    Q_UNUSED(chatRigType);
    // TestWait.limit: how long a test waits for what the program does in its
    // own time (support/wait_limit.hpp).
    static const int waitType = qmlRegisterSingletonType(
        "Quorvane.Test", 1, 0, "TestWait", [](QQmlEngine*, QJSEngine* js) -> QJSValue {
          QJSValue limits = js->newObject();
          limits.setProperty(QStringLiteral("limit"), quorvane::desktop_test::waitLimitMs());
          return limits;
        });
    Q_UNUSED(waitType);
    rigs_.push_back(std::move(rig));
#ifdef QUORVANE_QML_WIZARD
    // The wizard's program: its own store over fakes it scripts.
    wizardRigs_.push_back(std::make_unique<wizardtest::Rig>(*engine, services->services(), calls_));
#endif
    services->attach(*engine);
    providers_.push_back(std::move(providers));
    // Engines end one after another; their services stay until the end.
    services_.push_back(std::move(services));
  }

 private:
  quorvane::desktop::QtPoolCalls calls_;
  std::vector<std::unique_ptr<quorvane::test::FakeProviderBackend>> providers_;
  std::vector<std::unique_ptr<quorvane::test::DesktopTestServices>> services_;
  std::vector<std::unique_ptr<quorvane::desktop::test::ChatRig>> rigs_;
  std::vector<std::unique_ptr<wizardtest::Rig>> wizardRigs_;
};

QUICK_TEST_MAIN_WITH_SETUP(quorvane_desktop_qml, Setup)
#include "qml_tests_main.moc"
