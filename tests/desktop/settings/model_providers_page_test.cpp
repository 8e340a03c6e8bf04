// The model-provider page, its sheet and the default-models card over the
// real model-provider store in the test's HOME, with the agents and their
// models from the recording desktop fake. Background calls run when the
// test drains them, so loads can be held and answers ordered.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QFileInfo>
#include <QtTest/QtTest>

#include <memory>
#include <optional>
#include <random>

#include "bridge/desktop_event_bridge.hpp"
#include "bridge/qt_main_executor.hpp"
#include "base/main_executor.hpp"
#include "base/user_defaults.hpp"
#include "desktop/desktop_commands.hpp"
#include "protocol/desktop_event_bus.hpp"
#include "agents/agent_discovery.hpp"
#include "agents/agent_manager.hpp"
#include "state/core_desktop_backend.hpp"
#include "desktop/support/desktop_test_env.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/fake_desktop_backend.hpp"
#include "desktop/support/drain.hpp"
#include "desktop/support/manual_background_calls.hpp"
#include "desktop/support/wait_limit.hpp"
#include "i18n/i18n.hpp"
#include "settings/agent_default_models.hpp"
#include "support/file_size_limit.hpp"
#include "support/loopback_http_server.hpp"
#include "settings/model_providers_controller.hpp"
#include "settings/port_text.hpp"
#include "settings/provider_form_controller.hpp"
#include "state/core_provider_backend.hpp"

using namespace quorvane;
using namespace quorvane::desktop;

namespace {

DesktopStatusAgent agent(const std::string& id, const std::string& name) {
  DesktopStatusAgent a;
  a.id = id;
  a.name = name;
  return a;
}

/// The file's bytes; empty when it cannot be read.
QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Env {
  quorvane::test::DesktopTestServices services;
  quorvane::test::LoopbackHttpServer server;
  ModelProviderStore store;  // ~/.quorvane/model_providers.json in the test's HOME
  AgentDiscovery discovery;
  DesktopEventBus events;
  std::unique_ptr<DesktopCommands> commands;
  std::unique_ptr<CoreProviderBackend> providers;
  desktop::test::FakeDesktopBackend desktop;
  desktop::test::ManualBackgroundCalls calls;
  int posted = 0;

  Env() {
    services.i18n().setLangMode(I18n::LangMode::En);
    DesktopCommands::Services s;
    s.model_providers = &store;
    s.discovery = &discovery;
    s.events = &events;
    // The "kimi" preset's model list comes from the loopback server.
    s.models_url = [this](const std::string& id) -> std::optional<std::string> {
      if (id == "kimi") return server.url("/models");
      return std::nullopt;
    };
    commands = std::make_unique<DesktopCommands>(std::move(s));
    providers = std::make_unique<CoreProviderBackend>(commands->providers());
    desktop.edit([](auto& d) {
      d.status.agents = {agent("claude-code", "Claude Code"), agent("codex", "Codex")};
    });
  }
  std::unique_ptr<ModelProvidersController> page() {
    auto p = std::make_unique<ModelProvidersController>();
    p->setServices(*providers, desktop, calls, services.defaults(), &services.i18n());
    p->setPostEvent([this] { ++posted; });
    return p;
  }
  void drain() { desktop::test::drain(calls); }
};

// Opens the page's add sheet in `form`, as the page's Add button does.
void openAddForm(ModelProvidersController& page, ProviderFormController& form) {
  page.startAdd();
  form.setPage(&page);
  form.start();
}

}  // namespace

class ModelProvidersPageTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    QDir(QDir::homePath() + "/.quorvane").removeRecursively();
    UserDefaults(UserDefaults::standard_path()).remove(ModelProvidersController::kTabKey);
  }

  void portTable_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("port");  // 0: refused
    QTest::newRow("plain") << "8080" << qint64(8080);
    QTest::newRow("plus sign") << "+8080" << qint64(8080);
    QTest::newRow("leading zero") << "080" << qint64(80);
    QTest::newRow("zero") << "0" << qint64(0);
    QTest::newRow("negative") << "-5" << qint64(0);
    QTest::newRow("letters") << "abc" << qint64(0);
    QTest::newRow("inner space") << "80 80" << qint64(0);
    QTest::newRow("empty") << "" << qint64(0);
    QTest::newRow("beyond 64 bits") << "9223372036854775808" << qint64(0);
    QTest::newRow("above 65535") << "70000" << qint64(0);
    QTest::newRow("upper bound") << "65535" << qint64(65535);
  }
  void portTable() {
    QFETCH(QString, text);
    QFETCH(qint64, port);
    QCOMPARE(porttext::acceptedPort(text).value_or(0), port);
  }

  void parseWholeKeepsTheSignedRange() {
    QCOMPARE(porttext::parseWhole("-9223372036854775808").value_or(0), std::numeric_limits<std::int64_t>::min());
    QCOMPARE(porttext::parseWhole("9223372036854775807").value_or(0), std::numeric_limits<std::int64_t>::max());
    QVERIFY(!porttext::parseWhole("+"));
    QVERIFY(!porttext::parseWhole(" 1"));
  }

  // Return in the port field against the real store, per typed text.
  void applyPortStoresOnlyAcceptedPorts_data() { portTable_data(); }
  void applyPortStoresOnlyAcceptedPorts() {
    QFETCH(QString, text);
    QFETCH(qint64, port);
    Env env;
    auto page = env.page();
    page->reload();
    env.drain();
    QCOMPARE(page->portDraft(), QStringLiteral("15721"));
    QSignalSpy busy(page.get(), &ModelProvidersController::busyChanged);
    page->setPortDraft(text);
    page->applyPort();
    env.drain();
    const std::int64_t stored = env.providers->modelProviders().proxy_port;
    QCOMPARE(stored, port == 0 ? std::int64_t(15721) : std::int64_t(port));
    QCOMPARE(page->portDraft(), text);  // the field keeps what was typed
    QCOMPARE(page->portText(), QString::number(stored));
    if (port == 0) QCOMPARE(busy.count(), 0);
  }

  void proxySwitchArguments_data() {
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<qint64>("port");
    QTest::newRow("loaded, typed port") << true << "9000" << true << qint64(9000);
    QTest::newRow("loaded, unusable text") << true << "abc" << true << qint64(16000);
    QTest::newRow("loaded, out of range") << true << "70000" << true << qint64(16000);
    // Nothing is written from no snapshot.
    QTest::newRow("not loaded, typed port") << false << "9000" << false << qint64(16000);
    QTest::newRow("not loaded, nothing typed") << false << "" << false << qint64(16000);
  }
  void proxySwitchArguments() {
    QFETCH(bool, loaded);
    QFETCH(QString, typed);
    QFETCH(bool, enabled);
    QFETCH(qint64, port);
    Env env;
    env.providers->setModelProxy(false, 16000);
    auto page = env.page();
    if (loaded) {
      page->reload();
      env.drain();
    }
    page->setPortDraft(typed);
    page->toggleProxy();
    env.drain();
    const ModelProvidersInfo info = env.providers->modelProviders();
    QCOMPARE(info.proxy_enabled, enabled);
    QCOMPARE(info.proxy_port, std::int64_t(port));
    QCOMPARE(page->proxyEnabled(), enabled);
    if (loaded) QCOMPARE(page->endpointText(), QStringLiteral("http://127.0.0.1:") + QString::number(port));
  }

  void failoverShowsTheStoredFlagOnlyAfterTheReply() {
    Env env;
    auto page = env.page();
    page->reload();
    env.drain();
    page->setFailover(true);
    QVERIFY(page->busy());
    QVERIFY(!page->failoverEnabled());
    env.drain();
    QVERIFY(page->failoverEnabled());
    QVERIFY(!page->busy());
    QVERIFY(env.providers->modelProviders().failover_enabled);
  }

  // A proxy switch, port or failover change that the store could not write
  // is the page's error, in the page's language, and the page keeps showing
  // what the file holds; the same change written later clears the line.
  void proxyWritesThatFailShowTheirError_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<QString>("prefix");
    const QString en = QStringLiteral("The proxy settings were not saved: ");
    const QString zh = QStringLiteral("代理设置未能保存：");
    for (const char* action : {"toggle", "port", "failover"}) {
      QTest::addRow("%s, English", action) << QString::fromLatin1(action) << false << en;
      QTest::addRow("%s, Chinese", action) << QString::fromLatin1(action) << true << zh;
    }
  }
  void proxyWritesThatFailShowTheirError() {
    QFETCH(QString, action);
    QFETCH(bool, chinese);
    QFETCH(QString, prefix);
    Env env;
    if (chinese) env.services.i18n().setLangMode(I18n::LangMode::Zh);
    auto page = env.page();
    page->reload();
    env.drain();
    const ModelProvidersInfo before = *page->info();
    page->setPortDraft(QStringLiteral("9000"));
    auto act = [&] {
      if (action == QLatin1String("toggle")) {
        page->toggleProxy();
      } else if (action == QLatin1String("port")) {
        page->applyPort();
      } else {
        page->setFailover(true);
      }
    };
    QSignalSpy errors(page.get(), &ModelProvidersController::errorChanged);
    {
      quorvane::test::FileSizeLimit full(16);
      act();
      QVERIFY(page->busy());
      env.drain();
    }
    QCOMPARE(errors.count(), 1);
    QVERIFY2(page->error().startsWith(prefix + QStringLiteral("cannot save the model providers: ")),
             qPrintable(page->error()));
    QVERIFY(!page->busy());
    QCOMPARE(*page->info(), before);
    QCOMPARE(env.store.info(), before);

    act();
    env.drain();
    QCOMPARE(page->error(), QString());
    QVERIFY(*page->info() != before);
    QCOMPARE(*page->info(), env.store.info());
  }

  // A change that could not be written hides no other answer: a change
  // written before or after it is still shown, and the next change starts
  // from it. Made before the page's first snapshot, the change is not
  // written at all.
  void aFailedWriteHidesNoOtherAnswer_data() {
    QTest::addColumn<QString>("other");  // "load", "failover before", "failover after"
    QTest::newRow("queued behind the first load") << "load";
    QTest::newRow("after a written failover") << "failover before";
    QTest::newRow("before a written failover") << "failover after";
  }
  void aFailedWriteHidesNoOtherAnswer() {
    QFETCH(QString, other);
    Env env;
    auto page = env.page();
    auto failingToggle = [&] {
      quorvane::test::FileSizeLimit full(16);
      page->toggleProxy();
      env.drain();
    };
    page->reload();
    if (other == QLatin1String("load")) {
      failingToggle();  // the load and the toggle run in one go
    } else {
      env.drain();
      if (other == QLatin1String("failover before")) page->setFailover(true);
      env.drain();
      failingToggle();
      if (other == QLatin1String("failover after")) page->setFailover(true);
      env.drain();
    }
    QVERIFY(!page->busy());
    QVERIFY(page->loaded());
    QVERIFY(!page->proxyEnabled());
    QCOMPARE(*page->info(), env.store.info());
    QCOMPARE(page->failoverEnabled(), other != QLatin1String("load"));
    // A written failover change after the failure clears its reason; a
    // switch made before the first snapshot writes nothing, so nothing fails.
    QCOMPARE(page->error().isEmpty(), other != QLatin1String("failover before"));

    page->toggleProxy();
    env.drain();
    QVERIFY(page->proxyEnabled());
    QCOMPARE(*page->info(), env.store.info());
    QCOMPARE(page->error(), QString());
  }

  // Every call the page makes ends, also one that throws: the page is not
  // left busy, its error line says the settings could not be read, and
  // nothing is written from no snapshot: the switch, Return in the port
  // field and failover leave the stored port 9000 and the flags alone. The
  // next load shows the file and clears the line.
  void aLoadThatThrowsWritesNothingUntilALoadSucceeds() {
    Env env;
    env.providers->setModelProxy(false, 9000);
    auto page = env.page();
    env.desktop.statusThrows = 1;
    page->reload();
    env.drain();
    QVERIFY(!page->busy());
    QVERIFY(!page->loaded());
    QVERIFY2(page->error().startsWith(QStringLiteral("The model-provider settings could not be read: ")),
             qPrintable(page->error()));
    const ModelProvidersInfo before = env.store.info();
    page->toggleProxy();
    page->setPortDraft(QStringLiteral("8080"));
    page->applyPort();
    page->setFailover(true);
    QVERIFY(!page->busy());
    env.drain();
    QCOMPARE(env.store.info(), before);
    QCOMPARE(before.proxy_port, std::int64_t(9000));
    QVERIFY(!before.proxy_enabled);
    QVERIFY(!page->loaded());
    page->reload();
    env.drain();
    QVERIFY(!page->busy());
    QVERIFY(page->loaded());
    QCOMPARE(*page->info(), env.store.info());
    QCOMPARE(page->error(), QString());
    QCOMPARE(page->portDraft(), QStringLiteral("9000"));
  }

  // The settings overlay makes a new page each time the section is shown:
  // a write the old page queued still runs before the new page's load, so
  // the new page shows what the file ends with, however the background jobs
  // are picked (here newest first).
  void aPageShownAgainLoadsBehindTheLastPagesWrites() {
    Env env;
    auto first = env.page();
    first->reload();
    env.drain();
    first->setFailover(true);
    first->toggleProxy();
    first.reset();
    auto second = env.page();
    second->reload();
    while (env.calls.pending() > 0) env.calls.runAt(env.calls.pending() - 1);
    env.drain();
    const ModelProvidersInfo file = env.store.info();
    QVERIFY(file.failover_enabled);
    QVERIFY(file.proxy_enabled);
    QVERIFY(second->loaded());
    QCOMPARE(*second->info(), file);
  }

  // Each write takes the file's state when its turn comes: failover on
  // (still queued), the proxy switched on, a provider saved, then 8080 and
  // Return: the port write keeps the proxy on, as the file holds it by then,
  // not off as the page showed at the click.
  void aWriteTakesTheFilesStateWhenItsTurnComes() {
    Env env;
    auto page = env.page();
    page->reload();
    env.drain();
    page->setFailover(true);
    page->toggleProxy();
    ModelProviderConfig provider;
    provider.name = "Acme";
    provider.base_url = "https://api.acme.test";
    provider.api_key = "sk-acme-1234567890";
    page->startAdd();
    page->save(provider);
    page->setPortDraft(QStringLiteral("8080"));
    page->applyPort();
    page->toggleProxy();  // and off again, from the file's on
    page->toggleProxy();  // and on
    env.drain();
    const ModelProvidersInfo file = env.store.info();
    QVERIFY(file.failover_enabled);
    QVERIFY(file.proxy_enabled);
    QCOMPARE(file.proxy_port, std::int64_t(8080));
    QCOMPARE(file.providers.size(), std::size_t{1});
    QCOMPARE(*page->info(), file);
  }

  // The default-models card's choice waits in the page's lane behind the
  // page's earlier writes: run alone, the newest job is the lane's, which
  // writes failover first.
  void aDefaultModelChoiceWaitsBehindThePagesWrites() {
    Env env;
    AgentModelsInfo info;
    info.agentId = "codex";
    info.providers = {{"p1", "One", {ProviderModel{"m1", "", true, false, false}}, std::nullopt}};
    env.desktop.edit([&](auto& d) { d.models["codex"] = info; });
    auto page = env.page();
    page->reload();
    env.drain();
    page->setFailover(true);
    page->defaults()->pick("codex", "m1", "p1");
    env.calls.runAt(env.calls.pending() - 1);
    if (env.desktop.count("setDefaultModel codex m1 p1") == 1) QVERIFY(env.store.info().failover_enabled);
    env.drain();
    QCOMPARE(env.desktop.count("setDefaultModel codex m1 p1"), 1);
    QVERIFY(env.store.info().failover_enabled);
    QCOMPARE(env.posted, 1);
  }

  // The page's writes run in the order the user made them, whatever order
  // the background threads would pick: here the queued jobs run newest
  // first. The file ends on the user's last change and the page shows it.
  void writesRunInTheUsersOrder_data() {
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<int>("providers");
    QTest::addColumn<bool>("failover");
    QTest::addColumn<bool>("proxy");
    QTest::addColumn<int>("port");
    QTest::newRow("save, then failover on") << QStringList{"save", "failover on"} << 1 << true << false << 15721;
    QTest::newRow("failover on, then save") << QStringList{"failover on", "save"} << 1 << true << false << 15721;
    QTest::newRow("failover on, then off") << QStringList{"failover on", "failover off"} << 0 << false << false
                                           << 15721;
    QTest::newRow("port, then proxy on") << QStringList{"port 9000", "toggle"} << 0 << false << true << 9000;
    QTest::newRow("save, port, failover, failover off, proxy on")
        << QStringList{"save", "port 9000", "failover on", "failover off", "toggle"} << 1 << false << true << 9000;
  }
  void writesRunInTheUsersOrder() {
    QFETCH(QStringList, changes);
    QFETCH(int, providers);
    QFETCH(bool, failover);
    QFETCH(bool, proxy);
    QFETCH(int, port);
    Env env;
    auto page = env.page();
    page->reload();
    env.drain();
    for (const QString& change : changes) {
      if (change == QLatin1String("save")) {
        ModelProviderConfig provider;
        provider.name = "Acme";
        provider.base_url = "https://api.acme.test";
        provider.api_key = "sk-acme-1234567890";
        page->startAdd();
        page->save(provider);
      } else if (change.startsWith(QLatin1String("failover"))) {
        page->setFailover(change.endsWith(QLatin1String("on")));
      } else if (change.startsWith(QLatin1String("port"))) {
        page->setPortDraft(change.section(' ', 1));
        page->applyPort();
      } else {
        page->toggleProxy();
      }
    }
    while (env.calls.pending() > 0) env.calls.runAt(env.calls.pending() - 1);
    env.drain();
    QVERIFY(!page->busy());
    const ModelProvidersInfo file = env.store.info();
    QCOMPARE(file.providers.size(), std::size_t(providers));
    QCOMPARE(file.failover_enabled, failover);
    QCOMPARE(file.proxy_enabled, proxy);
    QCOMPARE(file.proxy_port, std::int64_t(port));
    QCOMPARE(*page->info(), file);
    QCOMPARE(page->error(), QString());
  }

  // From a fixed seed: sequences of the page's changes, made while earlier
  // ones are still out, with the background jobs run in random order and
  // the answers handed back at random points. The sequences grow longer, so
  // the first to fail is among the shortest, and it is printed. After each,
  // the file holds the changes in the order they were made (each with the
  // file's state when its turn came; none of the proxy's or failover's made
  // before the page had a snapshot), the page shows the file, and the error
  // line holds the last save's failure.
  void randomSequencesEndOnTheNewestFile() {
    Env env;
    std::mt19937 random(5404);
    auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    const QString path = QDir::homePath() + "/.quorvane/model_providers.json";
    const QString invalidUrl = QStringLiteral("base URL must start with http:// or https://");
    for (int round = 0; round < 60; ++round) {
      QFile::remove(path);
      struct Expected {
        std::size_t providers = 0;
        bool failover = false;
        bool proxy = false;
        std::int64_t port = porttext::kDefaultProxyPort;
        QString saveError;
      } expected;
      auto setProxy = [&](bool enabled, std::int64_t port) {
        expected.proxy = enabled;
        if (port >= 1) expected.port = port;
      };
      QStringList steps;
      auto page = env.page();
      page->reload();
      const int length = 2 + round / 6;
      for (int made = 0; made < length;) {
        const std::optional<ModelProvidersInfo> shown = page->info();
        switch (below(8)) {
          case 0:
          case 1: {
            const bool valid = below(2) == 0;
            steps << (valid ? "save" : "save ftp");
            ++made;
            if (page->saving()) break;  // one save at a time
            ModelProviderConfig provider;
            provider.name = "Acme";
            provider.base_url = valid ? "https://api.acme.test" : "ftp://acme";
            provider.api_key = "sk-acme-1234567890";
            page->startAdd();
            page->save(provider);
            if (valid) ++expected.providers;
            expected.saveError = valid ? QString() : invalidUrl;
            break;
          }
          case 2: {
            const bool on = below(2) == 0;
            steps << (on ? "failover on" : "failover off");
            ++made;
            page->setFailover(on);
            if (shown) expected.failover = on;
            break;
          }
          case 3: {
            const std::int64_t port = 9000 + below(3);
            steps << QStringLiteral("port %1").arg(port);
            ++made;
            page->setPortDraft(QString::number(port));
            page->applyPort();
            // Nothing from no snapshot; the flag is the file's when it runs.
            if (shown && shown->proxy_port != port) setProxy(expected.proxy, port);
            break;
          }
          case 4: {
            steps << "proxy switch";
            ++made;
            const std::int64_t port = porttext::togglePort(page->portDraft(), expected.port);
            page->toggleProxy();
            if (shown) setProxy(!expected.proxy, port);
            break;
          }
          case 5:
          case 6:
            if (env.calls.pending() > 0) {
              steps << "run a job";
              env.calls.runAt(below(env.calls.pending()));
            }
            break;
          default:
            steps << "answers";
            QCoreApplication::sendPostedEvents();
        }
      }
      while (env.calls.pending() > 0) env.calls.runAt(below(env.calls.pending()));
      env.drain();
      const ModelProvidersInfo file = env.store.info();
      const bool fileAsMade = file.providers.size() == expected.providers &&
                              file.failover_enabled == expected.failover && file.proxy_enabled == expected.proxy &&
                              file.proxy_port == expected.port;
      const bool pageShowsFile = page->info() && *page->info() == file;
      if (!fileAsMade || !pageShowsFile || page->error() != expected.saveError || page->busy()) {
        QFAIL(qPrintable(QStringLiteral("round %1: %2 — file as made: %3, page shows the file: %4, error: '%5'")
                             .arg(round)
                             .arg(steps.join(", "))
                             .arg(fileAsMade)
                             .arg(pageShowsFile)
                             .arg(page->error())));
      }
    }
  }

  // The error line keeps a failed save's message until a save succeeds; a
  // proxy or failover change that could not be written adds its reason
  // below it, and one that was written removes only that reason.
  void aFailedSavesMessageStaysUntilASaveSucceeds() {
    Env env;
    auto page = env.page();
    page->reload();
    env.drain();
    ModelProviderConfig provider;
    provider.name = "Acme";
    provider.base_url = "ftp://acme";
    provider.api_key = "sk-acme-1234567890";
    page->startAdd();
    page->save(provider);
    env.drain();
    const QString saveError = page->error();
    QCOMPARE(saveError, QStringLiteral("base URL must start with http:// or https://"));

    auto failingToggle = [&] {
      quorvane::test::FileSizeLimit full(16);
      page->toggleProxy();
      env.drain();
    };
    failingToggle();
    const QStringList lines = page->error().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], saveError);
    QVERIFY2(lines[1].startsWith(QStringLiteral("The proxy settings were not saved: ")), qPrintable(lines[1]));
    const QString writeError = lines[1];

    page->setFailover(true);
    env.drain();
    QVERIFY(page->failoverEnabled());
    QCOMPARE(page->error(), saveError);

    // A save that fails again replaces only its own part.
    failingToggle();
    provider.name = "";
    page->save(provider);
    env.drain();
    QCOMPARE(page->error(), QStringLiteral("provider name is required") + QLatin1Char('\n') + writeError);

    provider.name = "Acme";
    provider.base_url = "https://api.acme.test";
    page->save(provider);
    env.drain();
    QCOMPARE(page->error(), writeError);
    QCOMPARE(page->info()->providers.size(), std::size_t(1));
    QVERIFY(!page->editing());

    page->toggleProxy();
    env.drain();
    QVERIFY(page->proxyEnabled());
    QCOMPARE(page->error(), QString());
    QCOMPARE(*page->info(), env.store.info());
  }

  void tabs_data() {
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("beforeLoad");
    QTest::addColumn<QString>("afterLoad");
    QTest::newRow("absent") << false << "" << "" << "";
    QTest::newRow("known agent") << true << "codex" << "codex" << "codex";
    QTest::newRow("unknown agent") << true << "ghost" << "ghost" << "";
  }
  void tabs() {
    QFETCH(bool, stored);
    QFETCH(QString, value);
    QFETCH(QString, beforeLoad);
    QFETCH(QString, afterLoad);
    Env env;
    if (stored) (void)env.services.defaults().set_string(ModelProvidersController::kTabKey, value.toStdString());
    auto page = env.page();
    QCOMPARE(page->activeTab(), beforeLoad);
    page->reload();
    env.drain();
    QCOMPARE(page->activeTab(), afterLoad);
    QCOMPARE(page->tabs()->count(), 2);
    // The stored value is not rewritten by the fallback.
    QCOMPARE(env.services.defaults().get_string(ModelProvidersController::kTabKey).has_value(), stored);
    if (stored) QCOMPARE(QString::fromStdString(*env.services.defaults().get_string(ModelProvidersController::kTabKey)), value);
  }

  void aTabClickIsStored() {
    Env env;
    auto page = env.page();
    page->selectTab("claude-code");
    QCOMPARE(page->activeTab(), QStringLiteral("claude-code"));
    env.drain();
    QCOMPARE(env.services.defaults().get_string(ModelProvidersController::kTabKey).value_or("?"), "claude-code");
    page->selectTab("");
    env.drain();
    QCOMPARE(env.services.defaults().get_string(ModelProvidersController::kTabKey).value_or("?"), "");
    auto next = env.page();
    QCOMPARE(next->activeTab(), QString());
  }

  // The defaults file is written off the GUI thread, and the last click is
  // the one stored whatever order the writes run in, even after the page
  // is gone.
  void tabWritesRunInTheBackgroundAndTheLastClickWins() {
    Env env;
    const QString path = QString::fromStdString(UserDefaults::standard_path().string());
    auto page = env.page();
    const QByteArray before = fileBytes(path);
    page->selectTab("claude-code");
    page->selectTab("codex");
    page->selectTab("");
    page->selectTab("codex");
    QCOMPARE(page->activeTab(), QStringLiteral("codex"));
    // Nothing was written on this thread: the writes wait in the background queue.
    QCOMPARE(env.calls.pending(), 4);
    QCOMPARE(fileBytes(path), before);
    page.reset();
    for (int i = 3; i >= 0; --i) env.calls.runAt(i);  // newest first
    QCoreApplication::sendPostedEvents();
    UserDefaults fresh(UserDefaults::standard_path());
    QCOMPARE(fresh.get_string(ModelProvidersController::kTabKey).value_or("?"), "codex");
  }

  // The agent list is read in the load's background job, never on the
  // calling thread.
  void agentsAreReadOffTheGuiThread() {
    Env env;
    auto page = env.page();
    page->reload();
    QCoreApplication::sendPostedEvents();
    QVERIFY(env.desktop.calls().empty());
    QCOMPARE(page->tabs()->count(), 0);
    env.drain();
    QCOMPARE(env.desktop.count("getStatus"), 1);
    QCOMPARE(page->tabs()->count(), 2);
  }

  void doubleSaveMakesOneStoreCallAndOneEvent() {
    Env env;
    auto page = env.page();
    page->reload();
    env.drain();
    page->selectTab("codex");
    env.drain();  // the tab's write
    page->startAdd();
    QVERIFY(page->editingNew());
    QCOMPARE(page->editingDraft()->agent_id, std::string("codex"));
    ProviderFormController form;
    form.setPage(page.get());
    form.start();
    form.setName("Acme");
    form.setBaseUrl("https://api.acme.test");
    form.setApiKey("sk-test-1234567890");
    QVERIFY(form.canSave());
    form.submit();
    QVERIFY(!form.canSave());  // disabled while the save runs
    form.submit();
    QCOMPARE(env.calls.pending(), 1);
    env.drain();
    const ModelProvidersInfo info = env.providers->modelProviders();
    QCOMPARE(info.providers.size(), std::size_t(1));
    QCOMPARE(info.providers[0].agent_id, std::string("codex"));
    QCOMPARE(env.posted, 1);
    QVERIFY(!page->editing());
    QCOMPARE(page->error(), QString());
    const QFileInfo file(QDir::homePath() + "/.quorvane/model_providers.json");
    QVERIFY(file.exists());
    QCOMPARE(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
  }

  // Without a test poster the page announces the change through its desktop
  // backend, where a fake backend sees it.
  void aSaveAnnouncesThroughTheDesktopBackend() {
    Env env;
    auto page = std::make_unique<ModelProvidersController>();
    page->setServices(*env.providers, env.desktop, env.calls, env.services.defaults(), &env.services.i18n());
    page->reload();
    env.drain();
    page->selectTab("codex");
    env.drain();
    ProviderFormController form;
    openAddForm(*page, form);
    form.setName("Acme");
    form.setBaseUrl("https://api.acme.test");
    form.setApiKey("sk-test-1234567890");
    form.submit();
    env.drain();
    QCOMPARE(env.providers->modelProviders().providers.size(), std::size_t(1));
    QCOMPARE(env.desktop.count("announceConversationsChanged"), 1);
  }

  void failedSaveKeepsTheSheetAndPostsNothing() {
    Env env;
    auto page = env.page();
    ProviderFormController form;
    openAddForm(*page, form);
    form.setName("Acme");
    form.setBaseUrl("ftp://acme");
    form.submit();
    env.drain();
    QVERIFY(page->editing());
    QCOMPARE(page->error(), QStringLiteral("base URL must start with http:// or https://"));
    // The open sheet shows it above its buttons, until it closes.
    QCOMPARE(page->sheetError(), page->error());
    QCOMPARE(env.posted, 0);
    QVERIFY(form.canSave());
    page->cancelEdit();
    QCOMPARE(page->sheetError(), QString());
    QCOMPARE(page->error(), QStringLiteral("base URL must start with http:// or https://"));
    page->startAdd();
    QCOMPARE(page->sheetError(), QString());
  }

  // A save the store could not write is the page's error: the sheet stays,
  // nothing is announced, and the list stays what the file holds.
  void unwrittenSaveShowsTheErrorAndKeepsTheList() {
    Env env;
    auto page = env.page();
    page->reload();
    env.drain();
    ModelProviderConfig first;
    first.name = "Acme";
    first.base_url = "https://api.acme.test";
    first.api_key = "sk-acme-1234567890";
    page->startAdd();
    page->save(first);
    env.drain();
    QCOMPARE(page->info()->providers.size(), std::size_t(1));
    QCOMPARE(env.posted, 1);

    ModelProviderConfig second = first;
    second.name = "Bolt";
    page->startAdd();
    {
      quorvane::test::FileSizeLimit full(16);
      page->save(second);
      env.drain();
    }
    QVERIFY2(page->error().startsWith(QStringLiteral("cannot save the model providers: ")),
             qPrintable(page->error()));
    QVERIFY(!page->error().contains(QStringLiteral("sk-acme")));
    QVERIFY(page->editing());
    QVERIFY(!page->saving());
    QCOMPARE(env.posted, 1);
    QCOMPARE(page->info()->providers.size(), std::size_t(1));
    QCOMPARE(env.store.info().providers.size(), std::size_t(1));

    // Saving again once the disk has room stores it and clears the error.
    page->save(second);
    env.drain();
    QCOMPARE(page->error(), QString());
    QVERIFY(!page->editing());
    QCOMPARE(page->info()->providers.size(), std::size_t(2));
    QCOMPARE(env.posted, 2);
  }

  void saveEnabling_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("base");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("both blank") << " \t" << "  " << false;
    QTest::newRow("name blank") << "  " << "https://x" << false;
    QTest::newRow("base blank") << "x" << "\t" << false;
    QTest::newRow("one character each") << " a " << " h " << true;
  }
  void saveEnabling() {
    QFETCH(QString, name);
    QFETCH(QString, base);
    QFETCH(bool, enabled);
    Env env;
    auto page = env.page();
    ProviderFormController form;
    openAddForm(*page, form);
    form.setName(name);
    form.setBaseUrl(base);
    QCOMPARE(form.canSave(), enabled);
  }

  void fetchModels_data() {
    QTest::addColumn<QString>("baseUrl");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("typedModel");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("requested");
    const QString kimi = "https://api.moonshot.cn/v1/";
    const QString list = R"({"data":[{"id":"k1"},"k2"]})";
    QTest::newRow("first id fills an empty model") << kimi << 200 << list << "sk-1" << "" << "" << "k1" << true;
    QTest::newRow("a typed model stays") << kimi << 200 << list << "sk-1" << "mine" << "" << "mine" << true;
    QTest::newRow("401") << kimi << 401 << "" << "sk-1" << "" << "Invalid API key" << "" << true;
    QTest::newRow("403") << kimi << 403 << "" << "sk-1" << "" << "Invalid API key" << "" << true;
    QTest::newRow("500") << kimi << 500 << "" << "sk-1" << "" << "Fetch failed — fill in manually: HTTP 500" << ""
                         << true;
    QTest::newRow("empty list") << kimi << 200 << R"({"data":[]})" << "sk-1" << ""
                                << "Fetch failed — fill in manually" << "" << true;
    QTest::newRow("blank key") << kimi << 200 << list << " \t" << "" << "Fill in the API key first" << "" << false;
    QTest::newRow("no preset") << "https://llm.example.test" << 200 << list << "sk-1" << ""
                               << "Auto-fetch not supported for this provider" << "" << false;
  }
  void fetchModels() {
    QFETCH(QString, baseUrl);
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(QString, key);
    QFETCH(QString, typedModel);
    QFETCH(QString, error);
    QFETCH(QString, model);
    QFETCH(bool, requested);
    Env env;
    env.server.set("/models", {status, body.toStdString(), ""});
    auto page = env.page();
    page->reload();
    env.drain();
    ProviderFormController form;
    openAddForm(*page, form);
    form.setBaseUrl(baseUrl);
    form.setApiKey(key);
    form.setModel(typedModel);
    form.fetchModels();
    env.drain();
    QVERIFY(!form.fetching());
    QCOMPARE(form.fetchError(), error);
    QCOMPARE(form.model(), model);
    QCOMPARE(env.server.requests() > 0, requested);
  }

  // A vendor that answers 200 with a page that is not JSON: the form says
  // the fetch failed and why, in both languages; the model stays empty.
  void aReplyThatIsNotJsonSaysWhy_data() {
    QTest::addColumn<I18n::LangMode>("mode");
    QTest::addColumn<QString>("failed");
    QTest::newRow("en") << I18n::LangMode::En << "Fetch failed — fill in manually: ";
    QTest::newRow("zh") << I18n::LangMode::Zh << "获取失败，可手动填写: ";
  }
  void aReplyThatIsNotJsonSaysWhy() {
    QFETCH(I18n::LangMode, mode);
    QFETCH(QString, failed);
    Env env;
    env.services.i18n().setLangMode(mode);
    env.server.set("/models", {200, "Service Unavailable", ""});
    auto page = env.page();
    page->reload();
    env.drain();
    ProviderFormController form;
    openAddForm(*page, form);
    form.setBaseUrl("https://api.moonshot.cn/v1/");
    form.setApiKey("sk-1");
    form.fetchModels();
    env.drain();
    QVERIFY(!form.fetching());
    QCOMPARE(env.server.requests(), 1);
    QCOMPARE(form.fetchError(),
             failed + "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: 'S'");
    QCOMPARE(form.model(), QString());
  }

  void presetFillsAndCustomKeeps() {
    Env env;
    auto page = env.page();
    page->reload();
    env.drain();
    ProviderFormController form;
    openAddForm(*page, form);
    form.setName("typed");
    form.setModel("kept");
    const ProviderCatalogEntry* kimi = nullptr;
    for (const auto& e : page->catalog()) {
      if (e.id == "kimi") kimi = &e;
    }
    QVERIFY(kimi);
    form.applyPreset("kimi");
    QCOMPARE(form.name(), QString::fromStdString(kimi->name));
    QCOMPARE(form.baseUrl(), QString::fromStdString(kimi->base_url));
    QCOMPARE(form.model(), QStringLiteral("kept"));
    QVERIFY(!form.modelSuggestions().isEmpty());
    form.applyPreset("");
    QCOMPARE(form.name(), QString::fromStdString(kimi->name));
    QVERIFY(form.modelSuggestions().isEmpty());
    // The menu: no "custom" entry, groups in category order, ids sorted.
    const auto rows = form.presetMenu()->rows();
    QVERIFY(!rows.empty() && rows.front().header);
    std::string lastId;
    int lastOrder = -1;
    for (const auto& row : rows) {
      if (row.header) {
        lastId.clear();
        continue;
      }
      const auto it = std::find_if(page->catalog().begin(), page->catalog().end(),
                                   [&](const auto& e) { return QString::fromStdString(e.id) == row.presetId; });
      QVERIFY(it != page->catalog().end());
      QVERIFY(it->category != "custom");
      QVERIFY(ProviderCatalog::category_order(it->category) >= lastOrder);
      lastOrder = ProviderCatalog::category_order(it->category);
      QVERIFY(lastId.empty() || lastId < it->id);
      lastId = it->id;
    }
  }

  // The two pickers pair each stored value with its label, in a fixed order;
  // a value outside the choices selects none and a place outside is ignored.
  void pickerChoicesPairValuesWithLabels_data() {
    QTest::addColumn<bool>("format");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QStringList>("labels");
    QTest::newRow("api format") << true << QStringList{"anthropic", "openai_chat", "openai_responses"}
                                << QStringList{"Anthropic Messages", "OpenAI Chat Completions", "OpenAI Responses"};
    QTest::newRow("auth style") << false << QStringList{"auto", "bearer", "x-api-key"}
                                << QStringList{"Auto (by format)", "Bearer Token", "x-api-key"};
  }
  void pickerChoicesPairValuesWithLabels() {
    QFETCH(bool, format);
    QFETCH(QStringList, values);
    QFETCH(QStringList, labels);
    Env env;
    auto page = env.page();
    ProviderFormController form;
    openAddForm(*page, form);
    auto value = [&] { return format ? form.apiFormat() : form.authStyle(); };
    auto index = [&] { return format ? form.apiFormatIndex() : form.authStyleIndex(); };
    auto choose = [&](int i) { format ? form.chooseApiFormat(i) : form.chooseAuthStyle(i); };
    const QStringList shown = format ? form.apiFormatLabels() : form.authStyleLabels();
    QCOMPARE(shown.size(), labels.size());
    QCOMPARE(shown, labels);
    for (int i = 0; i < values.size(); ++i) {
      choose(i);
      QCOMPARE(value(), values[i]);
      QCOMPARE(index(), i);
    }
    choose(3);
    choose(-1);
    QCOMPARE(value(), values.last());
    format ? form.setApiFormat("other") : form.setAuthStyle("other");
    QCOMPARE(index(), -1);
    // The labels follow the language.
    QSignalSpy texts(&form, &ProviderFormController::textsChanged);
    env.services.i18n().setLangMode(I18n::LangMode::Zh);
    QCOMPARE(texts.count(), 1);
  }

  // The sheet's preset menu relabels its headers and presets when the
  // language switches; the custom preset is never listed.
  void presetMenuFollowsTheLanguage() {
    Env env;
    auto page = env.page();
    page->reload();
    env.drain();
    ProviderFormController form;
    openAddForm(*page, form);
    const auto kimi = std::find_if(page->catalog().begin(), page->catalog().end(),
                                   [](const auto& e) { return e.id == "kimi"; });
    QVERIFY(kimi != page->catalog().end());
    PresetMenuModel* menu = form.presetMenu();
    QCOMPARE(menu->labelOf("kimi"), QString::fromStdString(kimi->name));
    QCOMPARE(menu->rows().front().label, QStringLiteral("China official"));
    env.services.i18n().setLangMode(I18n::LangMode::Zh);
    QCOMPARE(menu->labelOf("kimi"), QString::fromStdString(kimi->display_name));
    QCOMPARE(menu->rows().front().label, QStringLiteral("国内官方"));
    QCOMPARE(menu->labelOf("custom"), QString());
  }

  void clearingModelOrNotesStoresNone() {
    Env env;
    auto page = env.page();
    ProviderFormController form;
    openAddForm(*page, form);
    form.setModel("m");
    form.setNotes("n");
    form.setModel("");
    form.setNotes("");
    QVERIFY(!form.draft().model);
    QVERIFY(!form.draft().notes);
    QCOMPARE(form.effectiveEndpoint(), QStringLiteral("—"));
  }

  void defaultModelCards_data() {
    QTest::addColumn<QString>("preferred");  // "" none
    QTest::addColumn<QString>("active");
    QTest::addColumn<QString>("current");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("highlighted");
    QTest::newRow("from CLI") << "" << "m1" << "m1" << true << 0;
    QTest::newRow("stale binding") << "gone" << "m1" << "gone" << false << 0;
    QTest::newRow("same id under two providers") << "shared" << "m1" << "shared" << true << 2;
    QTest::newRow("nothing at all") << "" << "" << "" << true << 0;
  }
  void defaultModelCards() {
    QFETCH(QString, preferred);
    QFETCH(QString, active);
    QFETCH(QString, current);
    QFETCH(bool, valid);
    QFETCH(int, highlighted);
    AgentModelsInfo info;
    info.agentId = "codex";
    const std::string pref = preferred.toStdString();
    auto model = [&](const std::string& id) {
      ProviderModel m;
      m.id = id;
      m.available = id != "m1";
      m.isDefault = !pref.empty() && id == pref;
      return m;
    };
    info.providers = {{"p1", "One", {model("m1"), model("shared")}, std::nullopt},
                      {"p2", "Two", {model("shared")}, std::nullopt}};
    if (!preferred.isEmpty()) info.preferredModelId = pref;
    if (!active.isEmpty()) info.activeModelId = active.toStdString();
    const agentprefs::CardView card = agentprefs::cardFor(agent("codex", "Codex"), info);
    QCOMPARE(card.current.value_or(QString()), current);
    QCOMPARE(card.current.has_value(), !current.isEmpty());
    QCOMPARE(card.preferredPresent, !preferred.isEmpty());
    QCOMPARE(card.preferredValid, valid);
    QVERIFY(!card.noModels);
    int lit = 0;
    for (const auto& p : card.providers) {
      for (const auto& c : p.chips) lit += c.isDefault ? 1 : 0;
    }
    QCOMPARE(lit, highlighted);
    // An unavailable model that is not the default is dimmed; a model
    // without a name shows its id.
    QCOMPARE(card.providers[0].chips[0].dimmed, true);
    QCOMPARE(card.providers[0].chips[1].dimmed, false);
    QCOMPARE(card.providers[0].chips[0].label, QStringLiteral("m1"));
  }

  void unknownAgentHasNoModels() {
    const agentprefs::CardView card = agentprefs::cardFor(agent("x", "X"), std::nullopt);
    QVERIFY(!card.current);
    QVERIFY(card.noModels);
    QVERIFY(card.preferredValid);
  }

  void pickReloadsThenPostsOnce() {
    Env env;
    AgentModelsInfo info;
    info.agentId = "codex";
    info.providers = {{"p1", "One", {ProviderModel{"m1", "", true, false, false}}, std::nullopt}};
    env.desktop.edit([&](auto& d) { d.models["codex"] = info; });
    auto page = env.page();
    page->reload();
    env.drain();
    AgentDefaultModels* card = page->defaults();
    card->setOpen(true);
    env.drain();
    QCOMPARE(env.desktop.count("getAgentModels codex"), 1);
    QCOMPARE(env.desktop.count("getAgentModels claude-code"), 1);
    env.desktop.clearCalls();
    card->pick("codex", "m1", "p1");
    QCOMPARE(card->agentBusy(), QStringLiteral("codex"));
    QCOMPARE(env.posted, 0);
    env.drain();
    QCOMPARE(env.posted, 1);
    QCOMPARE(card->agentBusy(), QString());
    const std::vector<std::string> calls = env.desktop.calls();
    QVERIFY(!calls.empty());
    QCOMPARE(QString::fromStdString(calls.front()), QStringLiteral("setDefaultModel codex m1 p1"));
    QCOMPARE(env.desktop.count("getAgentModels codex"), 1);
  }

  // The card's three lists: each chip names its provider section and each
  // section its agent, so a sub-card shows exactly its own providers and
  // models, in order, also when two agents offer the same ids.
  void cardRowsNameWhereTheyBelong() {
    Env env;
    auto models = [](const std::string& agentId, const std::string& preferred) {
      AgentModelsInfo info;
      info.agentId = agentId;
      const ProviderModel m1{"m1", "", true, false, false};
      const ProviderModel m2{"m2", "Two", false, false, false};
      info.providers = {{"p1", "One", {m1, m2}, std::nullopt}, {"p2", "Second", {m1}, std::nullopt}};
      info.preferredModelId = preferred;
      return info;
    };
    env.desktop.edit([&](auto& d) {
      d.models["codex"] = models("codex", "m1");
      d.models["claude-code"] = models("claude-code", "m2");
    });
    auto page = env.page();
    page->reload();
    env.drain();
    AgentDefaultModels* card = page->defaults();
    card->setOpen(true);
    env.drain();
    QStringList seen;
    for (const auto& c : card->cards()->rows()) {
      seen << QString::fromStdString(c.agentId) + ":" + c.current;
      for (const auto& s : card->providers()->rows()) {
        if (s.agentId != c.agentId) continue;
        seen << "  " + s.name;
        for (const auto& chip : card->chips()->rows()) {
          if (chip.section == s.section) seen << "    " + chip.providerId + "/" + chip.label;
        }
      }
    }
    QCOMPARE(seen, (QStringList{"claude-code:m2", "  One", "    p1/m1", "    p1/Two", "  Second", "    p2/m1",
                                "codex:m1", "  One", "    p1/m1", "    p1/Two", "  Second", "    p2/m1"}));
    QCOMPARE(card->chips()->count(), 6);
  }

  void noAgentsMeansNoCoreCall() {
    Env env;
    env.desktop.edit([](auto& d) { d.status.agents.clear(); });
    auto page = env.page();
    page->reload();
    env.drain();
    env.desktop.clearCalls();
    page->defaults()->setOpen(true);
    QCOMPARE(env.calls.pending(), 0);
    QCOMPARE(page->defaults()->agentCount(), 0);
  }

  // The poster used outside tests (the core backend's announcement) reaches
  // the event bus as one "conversations-changed" with an empty payload.
  void realPosterReachesTheBridge() {
    QObject target;
    auto executor = std::make_shared<desktop::QtMainExecutor>(&target);
    auto previous = set_main_executor(executor);
    {
      DesktopEventBus bus;
      AgentDiscovery discovery([](const AgentDefinition& d) {
        return DetectedAgent{d.id, d.name, d.command, false, std::nullopt, std::nullopt};
      });
      AgentManager agents(AgentManager::Options{QDir::homePath().toStdString() + "/.quorvane", &discovery});
      DesktopCommands::Services services;
      services.agents = &agents;
      services.discovery = &discovery;
      services.events = &bus;
      DesktopCommands commands(services);
      desktop::DesktopEventBridge bridge(desktop::DesktopEventBridge::Sources{.bus = &bus});
      QSignalSpy spy(&bridge, &desktop::DesktopEventBridge::conversationsChanged);
      AgentDefaultModels card;
      desktop::CoreDesktopBackend backend(commands);
      desktop::test::ManualBackgroundCalls calls;
      card.setServices(&backend, &calls);
      card.clear("codex");
      calls.runAll();
      QUORVANE_TRY_COMPARE(spy.count(), 1);
      QCOMPARE(spy.at(0).at(0).toString(), QString());
    }
    executor->close();
    set_main_executor(previous);
  }
};

// A private HOME for every run, also when the binary is started outside
// ctest: the tests write the stores' files and the user defaults there.
namespace {

int runTests(int argc, char** argv) {
  QTemporaryDir home;
  if (!home.isValid()) return 1;
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
  QCoreApplication app(argc, argv);
  ModelProvidersPageTest test;
  return QTest::qExec(&test, argc, argv);
}

}  // namespace

QUORVANE_DESKTOP_TEST_MAIN(runTests)
#include "model_providers_page_test.moc"
