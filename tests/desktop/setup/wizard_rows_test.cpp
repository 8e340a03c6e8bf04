// The setup wizard's rows: the check step's status rows (Node.js, npm, NVM,
// the local service by its runtime state, the agents summary), the Node.js
// step's box and version rows, the agent cards and the done checklist.
#include <QTest>

#include "desktop/support/desktop_test_main.hpp"
#include "i18n/i18n.hpp"
#include "setup/wizard_rows.hpp"
#include "support/desktop_test_env.hpp"
#include "support/wizard_env.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using namespace quorvane::desktop::wizard;
using EnvironmentSetup::EnvironmentStatus;

// Feeds hand-built environment reports, Node.js options and runtime states to the row builders and
// compares the plain values they return, so states and wording are checked without any widget.
// Most cases copy a shared fixture such as readyEnv and change just the fields under test. The
// builders take their texts from one translator owned by the test class, which has to be set to
// English first because the expected strings are English literals.
Q_DECLARE_METATYPE(quorvane::EnvironmentSetup::EnvironmentStatus)
Q_DECLARE_METATYPE(quorvane::EnvironmentSetup::NodeInstallOption)
Q_DECLARE_METATYPE(quorvane::desktop::wizard::RowState)
Q_DECLARE_METATYPE(quorvane::desktop::wizard::NodeVersionRow::Trailing)

namespace {
// Names the builder a table row is meant for, so that one test can cover four functions that take
// the same arguments.
enum class Which { node, npm, nvm, agents };
}
// Stands apart from the declarations above because the enum has to be defined first.
Q_DECLARE_METATYPE(Which)

class WizardRowsTest : public QObject {
  Q_OBJECT

  quorvane::test::DesktopTestServices services_;
  // This overload without arguments hands out the translator; it is not Qt's tr, which takes a
  // text.
  const I18n& tr() { return services_.i18n(); }

 private Q_SLOTS:
  // Qt Test calls the slot of this name once, before the other tests and their data functions.
  void initTestCase() { services_.i18n().setLangMode(I18n::LangMode::En); }

  void statusRows_data() {
    // `detail` is the row's factual text and `why` its explanation; an empty string in a column
    // means the row must leave that text out.
    QTest::addColumn<EnvironmentStatus>("env");
    QTest::addColumn<Which>("which");
    QTest::addColumn<RowState>("state");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("why");

    // The variants below are copies of this report, so a field reset for one row can't leak into
    // the next.
    const auto ready = desktop::test::readyEnv();
    // The detail joins version, path and source with a spaced middle dot.
    QTest::newRow("node ready via nvm")
        << ready << Which::node << RowState::ready
        << "v22.11.0  ·  /home/ada/.nvm/versions/node/v22.11.0/bin/node  ·  via NVM" << "";
    auto system = ready;
    system.node.path = "/usr/bin/node";
    system.node.source = "system";
    QTest::newRow("node ready, system") << system << Which::node << RowState::ready
                                        << "v22.11.0  ·  /usr/bin/node  ·  system installation" << "";
    // Without path and source their separators must go as well, leaving the bare version.
    auto bare = ready;
    bare.node.path.reset();
    bare.node.source.reset();
    QTest::newRow("node ready, version only") << bare << Which::node << RowState::ready << "v22.11.0" << "";
    // The version found stays visible in the detail, while the explanation sets it against the
    // required major version: 18 is below 22.
    QTest::newRow("node too old") << desktop::test::oldNodeEnv() << Which::node << RowState::needsSetup << "v18.19.0"
                                  << "Found v18.19.0, but agents need Node v22 or newer.";
    QTest::newRow("node missing") << desktop::test::noNodeEnv() << Which::node << RowState::unavailable << ""
                                  << "Quorvane uses Node.js to run supported coding agents.";
    // Only the version is cleared from an otherwise ready report, and that is enough for the same
    // result as a missing Node.js.
    auto noVersion = ready;
    noVersion.node.version.reset();
    QTest::newRow("node without a version") << noVersion << Which::node << RowState::unavailable << ""
                                            << "Quorvane uses Node.js to run supported coding agents.";
    QTest::newRow("npm installed") << ready << Which::npm << RowState::ready << "10.9.0" << "";
    QTest::newRow("npm missing") << desktop::test::noNodeEnv() << Which::npm << RowState::unavailable << ""
                                 << "npm comes with Node.js — installing Node also installs npm.";
    QTest::newRow("nvm version") << ready << Which::nvm << RowState::ready << "0.40.7" << "";
    // The path stands in for the version when NVM is found but doesn't report one.
    auto nvmPath = ready;
    nvmPath.nvm.version.reset();
    nvmPath.nvm.path = "/home/ada/.nvm/nvm.sh";
    QTest::newRow("nvm path when no version") << nvmPath << Which::nvm << RowState::ready << "/home/ada/.nvm/nvm.sh"
                                              << "";
    // With neither text to show the row still counts as ready: the state doesn't depend on having
    // a detail.
    auto nvmNothing = ready;
    nvmNothing.nvm.version.reset();
    QTest::newRow("nvm with neither") << nvmNothing << Which::nvm << RowState::ready << "" << "";
    // Assigning {} resets the whole NVM entry to its defaults. Since Node.js itself is fine, the
    // row must not ask for setup.
    auto optional = ready;
    optional.nvm = {};
    QTest::newRow("nvm optional with good node") << optional << Which::nvm << RowState::optional << ""
                                                 << "Node is already working — NVM is optional.";
    // Here Node.js is too old, so NVM would help and the row changes from optional to needsSetup.
    QTest::newRow("nvm needed with old node")
        << desktop::test::oldNodeEnv() << Which::nvm << RowState::needsSetup << ""
        << "NVM lets you install and switch Node versions. It is not required unless you need it.";
    // The count covers installed agents against all agents in the report; a count of zero changes
    // the state but adds no explanation.
    QTest::newRow("agents some installed") << ready << Which::agents << RowState::ready << "2 of 4 installed" << "";
    QTest::newRow("agents none installed") << desktop::test::noAgentsEnv() << Which::agents << RowState::needsSetup
                                           << "0 of 4 installed" << "";
  }
  void statusRows() {
    QFETCH(EnvironmentStatus, env);
    QFETCH(Which, which);
    QFETCH(RowState, state);
    QFETCH(QString, detail);
    QFETCH(QString, why);
    // The last branch takes whatever is left, so a new value in Which needs its own branch here or
    // it will be tested as the agents row.
    const StatusRow row = which == Which::node  ? nodeRow(env, tr())
                        : which == Which::npm   ? npmRow(env, tr())
                        : which == Which::nvm   ? nvmRow(env, tr())
                                                : agentsSummaryRow(env, tr());
    QCOMPARE(row.state, state);
    QCOMPARE(row.detail, detail);
    QCOMPARE(row.why, why);
  }

  void serviceRowFollowsRuntimeState_data() {
    QTest::addColumn<QString>("runtime");
    QTest::addColumn<RowState>("state");
    QTest::addColumn<QString>("detail");
    QTest::newRow("online") << "online" << RowState::ready << "HTTP service running · ready for pairing";
    QTest::newRow("starting") << "starting" << RowState::needsSetup << "Starting";
    QTest::newRow("offline") << "offline" << RowState::unavailable << "Offline";
    // A runtime state other than online or starting, such as idle, is shown like offline.
    QTest::newRow("idle") << "idle" << RowState::unavailable << "Offline";
  }
  void serviceRowFollowsRuntimeState() {
    QFETCH(QString, runtime);
    QFETCH(RowState, state);
    QFETCH(QString, detail);
    const StatusRow row = serviceRow(runtime.toStdString(), tr());
    QCOMPARE(row.title, QStringLiteral("Quorvane Service"));
    QCOMPARE(row.state, state);
    QCOMPARE(row.detail, detail);
  }

  void checkRowsInOrder() {
    const auto rows = checkRows(desktop::test::readyEnv(), QStringLiteral("Debian GNU/Linux 12 (bookworm)"), "online", tr());
    QStringList titles;
    for (const auto& r : rows) titles << r.title;
    // The order matters to the indexes used below: row 0 is the operating system and row 4 the
    // service.
    QCOMPARE(titles, (QStringList{"Operating System", "Node.js", "npm", "NVM", "Quorvane Service", "Coding Agents"}));
    QCOMPARE(rows[0].detail, QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
    QCOMPARE(rows[0].state, RowState::ready);
    // Follows one row through to its display form: "online" makes the service row ready, and ready
    // becomes the badge "Ready" with the variant "success".
    const CheckRowItem v = checkRowItem(rows[4], tr());
    QCOMPARE(v.badge, QStringLiteral("Ready"));
    QCOMPARE(v.variant, QStringLiteral("success"));
  }

  void nodeBoxes() {
    QCOMPARE(nodeBox(desktop::test::readyEnv().node, tr()),
             (NodeBox{NodeBox::Kind::ready, "Node.js v22.11.0", "Your phone can now connect to this computer."}));
    QCOMPARE(nodeBox(desktop::test::oldNodeEnv().node, tr()),
             (NodeBox{NodeBox::Kind::tooOld, "Node.js v18.19.0", "Found v18.19.0, but agents need Node v22 or newer."}));
    // A report can call Node.js too old and still lack a version; the title then says so instead
    // of ending after the name.
    auto noVersion = desktop::test::oldNodeEnv().node;
    noVersion.version.reset();
    QCOMPARE(nodeBox(noVersion, tr()).title, QStringLiteral("Node.js · Not installed"));
    // The title says "Update" for an installed Node.js that is too old.
    EnvironmentStatus env = desktop::test::oldNodeEnv();
    // Clearing the version shows that the step's title follows the report's other fields: it still
    // says "Update" although no version is known.
    env.node.version.reset();
    QCOMPARE(nodeStepTitle(env, tr()), QStringLiteral("Update Node.js"));
    // Before the first scan there is no report at all, and the title falls back to the wording for
    // a missing Node.js.
    QCOMPARE(nodeStepTitle(std::nullopt, tr()), QStringLiteral("Set up Node.js"));
    QCOMPARE(nodeStepTitle(desktop::test::noNodeEnv(), tr()), QStringLiteral("Set up Node.js"));
  }

  void nodeVersionRows_data() {
    // `switching` is the version a running switch is heading for, and `trailing` is what the row
    // shows at its end.
    QTest::addColumn<EnvironmentSetup::NodeInstallOption>("option");
    QTest::addColumn<QString>("switching");  // "-": none
    QTest::addColumn<NodeVersionRow::Trailing>("trailing");
    QTest::addColumn<bool>("useEnabled");
    QTest::addColumn<QString>("source");
    using T = NodeVersionRow::Trailing;
    QTest::newRow("default and active") << desktop::test::nodeOption("22.11.0", 22, "nvm", true, true) << "-" << T::inUse
                                        << false << "nvm";
    QTest::newRow("nvm, not default") << desktop::test::nodeOption("20.18.0", 20, "nvm", false, false) << "-" << T::use << true
                                      << "nvm";
    // The running switch targets this row's own version, so the row shows progress instead of a
    // button.
    QTest::newRow("being switched") << desktop::test::nodeOption("22.11.0", 22, "nvm", false, false) << "22.11.0"
                                    << T::switching << false << "nvm";
    // The switch targets 22.11.0 and this row is 20.18.0: its button stays visible but is
    // disabled, so a second switch can't be started meanwhile.
    QTest::newRow("another switch runs") << desktop::test::nodeOption("20.18.0", 20, "nvm", false, false) << "22.11.0"
                                         << T::use << false << "nvm";
    // Only versions from NVM get a trailing element, since the wizard switches through NVM. The
    // source is also turned into its display name.
    QTest::newRow("homebrew") << desktop::test::nodeOption("22.1.0", 22, "homebrew", false, false) << "-" << T::none << false
                              << "Homebrew";
    // One of the option's flags is set here, yet the row shows no "in use" mark because the source
    // isn't NVM.
    QTest::newRow("system") << desktop::test::nodeOption("22.1.0", 22, "system", false, true) << "-" << T::none << false
                            << "system";
  }
  void nodeVersionRows() {
    QFETCH(EnvironmentSetup::NodeInstallOption, option);
    QFETCH(QString, switching);
    QFETCH(NodeVersionRow::Trailing, trailing);
    QFETCH(bool, useEnabled);
    QFETCH(QString, source);
    // Turns the table's "-" into an empty optional, which is how the builder is told that no
    // switch is running.
    std::optional<std::string> sw;
    if (switching != "-") sw = switching.toStdString();
    const NodeVersionRow row = nodeVersionRow(option, sw, tr());
    QCOMPARE(row.trailing, trailing);
    QCOMPARE(row.useEnabled, useEnabled);
    QCOMPARE(row.source, source);
    QCOMPARE(row.versionText, "v" + QString::fromStdString(option.version));
  }

  void switchableNewer() {
    using desktop::test::nodeOption;
    QVERIFY(!hasSwitchableNewer({}));
    // 22.11.0 is already in use and 20.18.0 is below the required 22, so switching would gain
    // nothing.
    QVERIFY(!hasSwitchableNewer({nodeOption("22.11.0", 22, "nvm", true, true), nodeOption("20.18.0", 20, "nvm", false, false)}));
    // The active 18.20.0 is too old while 22.11.0 sits unused in NVM, which is the case worth
    // offering.
    QVERIFY(hasSwitchableNewer({nodeOption("22.11.0", 22, "nvm", false, false), nodeOption("18.20.0", 18, "nvm", true, true)}));
    // The version is new enough, but NVM can't switch to a Homebrew installation.
    QVERIFY(!hasSwitchableNewer({nodeOption("22.11.0", 22, "homebrew", false, true)}));
  }

  void agentCards() {
    const auto env = desktop::test::readyEnv();
    const AgentCard installed = agentCard(env.agents[0]);
    QVERIFY(installed.installed);
    QCOMPARE(installed.version, QStringLiteral("0.5.3"));
    QVERIFY(!installed.hasGuide);
    // Claude Code: the recommended method, not the first one.
    const AgentCard claude = agentCard(env.agents[1]);
    QVERIFY(claude.hasGuide);
    QCOMPARE(claude.command, QStringLiteral("curl -fsSL https://claude.ai/install.sh | bash"));
    QVERIFY(claude.docsUrl.startsWith(QStringLiteral("https://")));
    // No methods: the documentation link without a command box.
    auto noMethods = env.agents[3];
    noMethods.methods.clear();
    const AgentCard pi = agentCard(noMethods);
    QVERIFY(pi.hasGuide);
    QVERIFY(pi.command.isEmpty());
    // An id without an install record: no guide at all.
    const AgentCard unknown = agentCard(desktop::test::agentTool("aider", "Aider", false));
    QVERIFY(!unknown.hasGuide);
  }

  void modelsAndChecklist() {
    auto env = desktop::test::readyEnv();
    // Two of the four agents are installed, and only those get a row. Codex has no entry in the
    // settings passed in, which counts as not configured.
    const auto rows = modelRows(env, {{"opencode", true}});
    QCOMPARE(rows.size(), std::size_t{2});
    QCOMPARE(rows[0], (ModelRow{"opencode", "OpenCode", true}));
    QCOMPARE(rows[1], (ModelRow{"codex", "Codex CLI", false}));
    // Counts the entries set to true, two of three here; it sees only these settings and not which
    // agents are installed.
    QCOMPARE(configuredAgentCount({{"opencode", true}, {"codex", false}, {"pi", true}}), 2);

    const auto list = doneChecklist(env, tr());
    // Installed agents add their own lines after the general ones, so the total changes with the
    // fixture; Codex comes last with its version.
    QCOMPARE(list.size(), std::size_t{5});
    QCOMPARE(list[0], (ChecklistRow{"Node.js", "v22.11.0"}));
    QCOMPARE(list[2], (ChecklistRow{"Quorvane Service", ""}));
    QCOMPARE(list[4], (ChecklistRow{"Codex CLI", "0.5.3"}));

    PairingInfo noLan;
    noLan.host = "";
    QCOMPARE(pairingAddress(noLan), QStringLiteral("http://:8787"));
    // No code has been set on this PairingInfo, so the whole line stays empty rather than showing
    // a label with nothing after it.
    QVERIFY(pairingCodeLine(noLan, tr()).isEmpty());
  }
};

QUORVANE_DESKTOP_TEST(WizardRowsTest, Gui)
#include "wizard_rows_test.moc"
