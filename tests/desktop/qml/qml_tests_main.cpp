// The Qt Quick Test program for every tst_*.qml beside this file. Each test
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
#include "i18n/i18n.hpp"
#include "theme/icon_provider.hpp"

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

class Setup : public QObject {
  Q_OBJECT

 public Q_SLOTS:
  void qmlEngineAvailable(QQmlEngine* engine) {
    auto services = std::make_unique<quorvane::test::DesktopTestServices>(
        QStringList{QStringLiteral("en-US")});
    services->i18n().setLangMode(quorvane::I18n::LangMode::System);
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
    rigs_.push_back(std::move(rig));
    services->attach(*engine);
    providers_.push_back(std::move(providers));
    quorvane::installImageProviders(*engine);
    // Engines end one after another; their services stay until the end.
    services_.push_back(std::move(services));
  }

 private:
  quorvane::QtPoolCalls calls_;
  std::vector<std::unique_ptr<quorvane::test::FakeProviderBackend>> providers_;
  std::vector<std::unique_ptr<quorvane::test::DesktopTestServices>> services_;
  std::vector<std::unique_ptr<quorvane::desktop::test::ChatRig>> rigs_;
};

QUICK_TEST_MAIN_WITH_SETUP(quorvane_desktop_qml, Setup)
#include "qml_tests_main.moc"
