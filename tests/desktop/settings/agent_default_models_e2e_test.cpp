// The default-models card over the real core: Codex's own config.toml in the
// test's HOME, the agent registry in ~/.quorvane, the core's command surface
// behind `CoreDesktopBackend` and the real background pool.
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtCore/QFile>
#include <QtCore/QThread>
#include <QtTest/QtTest>

#include <atomic>
#include <memory>

#include "agents/agent_manager.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/wait_limit.hpp"
#include "protocol/desktop_event_bus.hpp"
#include "desktop/desktop_commands.hpp"
#include "settings/agent_default_models.hpp"
#include "state/core_desktop_backend.hpp"

using namespace quorvane;
using namespace quorvane::desktop;

namespace {

bool writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

agentprefs::CardView codexCard(const AgentDefaultModels& card) {
  const auto views = card.cardViews();
  return views.empty() ? agentprefs::CardView{} : views.front();
}

/// The card over the real core, its registry in `folder`, showing Codex;
/// `posted` counts the changes it announced.
struct CardOverCore {
  explicit CardOverCore(const QString& folder)
      : agents(AgentManager::Options{folder.toStdString(), &discovery}), commands(services(agents, discovery, events)),
        backend(commands) {
    card.setServices(&backend, &pool);
    card.setPostEvent([this] { ++posted; });
    DesktopStatusAgent codex;
    codex.id = "codex";
    codex.name = "Codex";
    card.setAgents({codex});
    card.setOpen(true);
  }

  static DesktopCommands::Services services(AgentManager& agents, AgentDiscovery& discovery,
                                            DesktopEventBus& events) {
    DesktopCommands::Services s;
    s.agents = &agents;
    s.discovery = &discovery;
    s.events = &events;
    return s;
  }

  AgentDiscovery discovery;
  DesktopEventBus events;
  AgentManager agents;
  DesktopCommands commands;
  desktop::CoreDesktopBackend backend;
  QtPoolCalls pool;
  AgentDefaultModels card;
  int posted = 0;
};

}  // namespace

class AgentDefaultModelsE2ETest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void pickAndClearThroughTheRealRegistry() {
    QVERIFY(writeFile(QDir::homePath() + "/.codex/config.toml",
                      "model_provider = \"kimi\"\nmodel = \"kimi-k3\"\n\n"
                      "[model_providers.kimi]\nname = \"Kimi\"\nbase_url = \"https://api.moonshot.cn/v1\"\n"));
    CardOverCore core(QDir::homePath() + "/.quorvane");
    AgentManager& agents = core.agents;
    QtPoolCalls& pool = core.pool;
    AgentDefaultModels& card = core.card;
    int& posted = core.posted;

    // The agent's own file names the model in use: "From CLI".
    QUORVANE_TRY_VERIFY(codexCard(card).current.has_value());
    QCOMPARE(*codexCard(card).current, QStringLiteral("kimi-k3"));
    QVERIFY(!codexCard(card).preferredPresent);

    card.pick("codex", "kimi-k3", "kimi");
    QCOMPARE(card.agentBusy(), QStringLiteral("codex"));
    QUORVANE_TRY_COMPARE(posted, 1);
    QCOMPARE(card.agentBusy(), QString());
    agentprefs::CardView view = codexCard(card);
    QVERIFY(view.preferredPresent);
    QVERIFY(view.preferredValid);
    QVERIFY(view.providers.at(0).chips.at(0).isDefault);
    QCOMPARE(agents.default_model("codex").value_or(""), std::string("kimi-k3"));

    card.clear("codex");
    QUORVANE_TRY_COMPARE(posted, 2);
    view = codexCard(card);
    QVERIFY(!view.preferredPresent);
    QVERIFY(!agents.default_model("codex"));
    pool.waitForDone();
  }

  // A default that cannot be written is refused: the card says why, keeps
  // the default in force, and a later change that is saved clears the
  // message. The data folder is moved away, so nothing can be written there.
  void aDefaultThatCannotBeSavedIsRefusedAndSaysSo() {
    QVERIFY(writeFile(QDir::homePath() + "/.codex/config.toml",
                      "model_provider = \"kimi\"\nmodel = \"kimi-k3\"\n\n"
                      "[model_providers.kimi]\nname = \"Kimi\"\nbase_url = \"https://api.moonshot.cn/v1\"\n"
                      "\n[model_providers.moon]\nname = \"Moon\"\nbase_url = \"https://moon.example/v1\"\n"));
    const QString folder = QDir::homePath() + "/.quorvane-refusal";
    const QString moved = folder + "-moved";
    CardOverCore core(folder);
    AgentManager& agents = core.agents;
    QtPoolCalls& pool = core.pool;
    AgentDefaultModels& card = core.card;
    int& posted = core.posted;
    QUORVANE_TRY_VERIFY(codexCard(card).current.has_value());

    card.pick("codex", "kimi-k3", "kimi");
    QUORVANE_TRY_COMPARE(posted, 1);
    QCOMPARE(card.error(), QString());
    QVERIFY(codexCard(card).preferredPresent);

    QVERIFY(QDir().rename(folder, moved));
    card.clear("codex");
    QUORVANE_TRY_COMPARE(posted, 2);
    // Plain text, as the proxy line beside it shows its own.
    QVERIFY2(card.error().startsWith(QStringLiteral("The default model could not be saved: ")), qPrintable(card.error()));
    QCOMPARE(agents.default_model("codex").value_or(""), std::string("kimi-k3"));
    QVERIFY(codexCard(card).preferredPresent);
    QVERIFY(!QFileInfo::exists(folder));

    QVERIFY(QDir().rename(moved, folder));
    card.pick("codex", "kimi-k3", "kimi");
    QUORVANE_TRY_COMPARE(posted, 3);
    QCOMPARE(card.error(), QString());
    QCOMPARE(agents.default_model("codex").value_or(""), std::string("kimi-k3"));
    pool.waitForDone();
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
  AgentDefaultModelsE2ETest test;
  return QTest::qExec(&test, argc, argv);
}

}  // namespace

QUORVANE_DESKTOP_TEST_MAIN(runTests)
#include "agent_default_models_e2e_test.moc"
