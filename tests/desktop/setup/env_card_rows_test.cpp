// The environment card's decisions as tables: version chips and the starting
// choice, chip labels and tooltips, the custom version's trimming, the Node.js
// install button, the Node.js row and warning, blocked install methods and
// method texts, and the colour of a log line.
#include <QtTest/QtTest>

#include "desktop/support/desktop_test_main.hpp"
#include "setup/env_card_rows.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using EnvironmentSetup::EnvironmentStatus;
using EnvironmentSetup::InstallMethod;
using EnvironmentSetup::NodeVersionOption;

// Lets Qt's meta type system carry LKey, so blockedMethods and methodTexts can use it as a table
// column and read it back with QFETCH. The macro has to stand at global scope, outside any
// namespace, and before those uses.
Q_DECLARE_METATYPE(quorvane::desktop::LKey)

namespace {

// The lts flag follows from ltsName: a release given a name is LTS, one without is not. An option
// that is LTS but has no name cannot be built here, which is why fixedList() fills its own.
NodeVersionOption release(const std::string& version, int major, bool recommended = false,
                          std::optional<std::string> ltsName = std::nullopt) {
  NodeVersionOption o;
  o.version = version;
  o.major = major;
  o.lts = ltsName.has_value();
  o.ltsName = std::move(ltsName);
  o.recommended = recommended;
  return o;
}

/// The list the core falls back on when the release index cannot be read.
std::vector<NodeVersionOption> fixedList() {
  // Both entries leave major and ltsName unset, since "lts" and "latest" are words and not version
  // numbers.
  NodeVersionOption lts;
  lts.version = "lts";
  lts.lts = true;
  lts.recommended = true;
  NodeVersionOption latest;
  latest.version = "latest";
  return {lts, latest};
}

// Newest first, 25.1.0 down to 18.1.0. Even majors are LTS with names such as "Line24". Only 24 is
// recommended, and it sits second on purpose: a choice that merely took the first entry would give
// 25.1.0 and fail.
std::vector<NodeVersionOption> eightReleases() {
  std::vector<NodeVersionOption> out;
  for (int major = 25; major >= 18; --major) {
    out.push_back(release(std::to_string(major) + ".1.0", major, major == 24, major % 2 == 0 ? std::optional<std::string>("Line" + std::to_string(major)) : std::nullopt));
  }
  return out;
}

// Fills only the node part of the report; everything else keeps its defaults, so the cases below
// depend on these four values alone.
EnvironmentStatus reportWithNode(bool installed, std::optional<std::string> version, bool compatible,
                                 std::optional<std::string> source) {
  EnvironmentStatus s;
  s.node.installed = installed;
  s.node.version = std::move(version);
  s.node.compatible = compatible;
  s.node.source = std::move(source);
  return s;
}

}  // namespace

// Each slot ending in _data fills a table, and Qt Test runs the slot of the same name once per
// row. The names and types in addColumn must match the QFETCH lines, and the values of a row must
// follow the column order.
class EnvCardRowsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void chipsAndStartingChoice() {
    const auto eight = eightReleases();
    const auto chips = envcard::verChips(eight);
    // Eight releases are cut to the first six in list order, so 25 to 20 stay and 19 and 18 drop
    // out. A shorter list is kept whole.
    QCOMPARE(chips.size(), std::size_t(6));
    QCOMPARE(chips.front().version, std::string("25.1.0"));
    QCOMPARE(chips.back().version, std::string("20.1.0"));
    QCOMPARE(envcard::verChips(fixedList()).size(), std::size_t(2));
    QVERIFY(envcard::verChips({}).empty());

    // The second option is the first recommended one.
    QCOMPARE(envcard::initialSelection(eight), std::string("24.1.0"));
    // With nothing recommended the first entry is chosen, and an empty list falls to "custom",
    // which leaves the user to type a version.
    QCOMPARE(envcard::initialSelection({release("23.0.0", 23), release("22.0.0", 22)}), std::string("23.0.0"));
    QCOMPARE(envcard::initialSelection({}), std::string("custom"));
    QCOMPARE(envcard::initialSelection(fixedList()), std::string("lts"));
  }

  void chipTexts_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("major");  // -1: none
    QTest::addColumn<QString>("ltsName");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("tooltip");
    QTest::newRow("lts release") << "22.12.0" << 22 << "Jod" << "v22.12.0 LTS" << "LTS · Jod";
    QTest::newRow("current release") << "23.5.0" << 23 << "" << "v23.5.0" << "23.5.0";
    // The fixed words get no "v" in front, unlike the numbered releases above, and their tooltip
    // is the word itself.
    QTest::newRow("fixed lts word") << "lts" << -1 << "" << "lts" << "lts";
    QTest::newRow("fixed latest word") << "latest" << -1 << "" << "latest" << "latest";
  }
  void chipTexts() {
    QFETCH(QString, version);
    QFETCH(int, major);
    QFETCH(QString, ltsName);
    QFETCH(QString, label);
    QFETCH(QString, tooltip);
    NodeVersionOption o;
    o.version = version.toStdString();
    // A row with -1 leaves major unset, the same state the entries of fixedList() have.
    if (major >= 0) o.major = major;
    if (!ltsName.isEmpty()) {
      o.lts = true;
      o.ltsName = ltsName.toStdString();
    }
    QCOMPARE(QString::fromStdString(envcard::chipLabel(o)), label);
    QCOMPARE(envcard::chipTooltip(o, QStringLiteral("LTS")), tooltip);
  }

  void installVersion_data() {
    QTest::addColumn<QString>("selection");
    QTest::addColumn<QString>("custom");
    QTest::addColumn<QString>("expected");  // "-": nothing to install
    // The typed text counts only while the selection is "custom"; with a chip selected it is
    // ignored.
    QTest::newRow("chip taken as it is") << "22.12.0" << "ignored" << "22.12.0";
    QTest::newRow("fixed word") << "lts" << "" << "lts";
    QTest::newRow("custom with spaces") << "custom" << "  22.14.0 " << "22.14.0";
    QTest::newRow("custom with ideographic space and tab") << "custom" << QString::fromUtf8("\u3000\t22\u3000") << "22";
    QTest::newRow("custom keeps its v") << "custom" << " v20 " << "v20";
    // Only blanks such as space, tab and the ideographic space are cut from the ends.
    // QString::trimmed() would also remove the line break and break this row.
    QTest::newRow("line breaks are not blanks") << "custom" << "22\n" << "22\n";
    QTest::newRow("custom of blanks only") << "custom" << QString::fromUtf8(" \t\u3000 ") << "-";
    QTest::newRow("custom empty") << "custom" << "" << "-";
    QTest::newRow("nothing chosen yet") << "" << "" << "-";
  }
  void installVersion() {
    QFETCH(QString, selection);
    QFETCH(QString, custom);
    QFETCH(QString, expected);
    auto v = envcard::installVersion(selection.toStdString(), custom);
    // An absent version is compared as "-", which lets one text column hold both outcomes.
    QCOMPARE(v.value_or(QStringLiteral("-")), expected);
  }

  void installNodeButton_data() {
    QTest::addColumn<int>("nvm");  // -1 no report, 0 missing, 1 installed
    QTest::addColumn<QString>("selection");
    QTest::addColumn<QString>("custom");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("enabled");
    // A missing report does not block the button; only a report that says NVM is missing does, as
    // the third row shows.
    QTest::newRow("no report yet") << -1 << "lts" << "" << false << true;
    QTest::newRow("nvm installed") << 1 << "22.1.0" << "" << false << true;
    QTest::newRow("nvm missing") << 0 << "22.1.0" << "" << false << false;
    QTest::newRow("a task runs") << 1 << "22.1.0" << "" << true << false;
    QTest::newRow("blank custom") << 1 << "custom" << "   " << false << false;
    QTest::newRow("typed custom") << 1 << "custom" << "20" << false << true;
  }
  void installNodeButton() {
    QFETCH(int, nvm);
    QFETCH(QString, selection);
    QFETCH(QString, custom);
    QFETCH(bool, running);
    QFETCH(bool, enabled);
    envcard::Report env;
    // For -1 the report stays empty, which is a different case from a report whose NVM is not
    // installed.
    if (nvm >= 0) {
      env = EnvironmentStatus{};
      env->nvm.installed = nvm == 1;
    }
    QCOMPARE(envcard::installNodeEnabled(env, selection.toStdString(), custom, running), enabled);
    // The NVM section needs a report that says NVM is missing, so it stays hidden both without a
    // report and with NVM installed.
    QCOMPARE(envcard::nvmSectionShown(env), nvm == 0);
  }

  void nodeRowAndWarning() {
    // No report: not installed, no warning.
    QCOMPARE(envcard::nodeValue(std::nullopt), envcard::NodeValue{});
    QVERIFY(!envcard::nodeHint(std::nullopt));
    // Missing with a report: the minimum warning.
    auto missing = reportWithNode(false, std::nullopt, false, std::nullopt);
    QVERIFY(!envcard::nodeValue(missing).installed);
    // The extra parentheses keep the preprocessor from splitting the braced value at its commas
    // into more macro arguments.
    QCOMPARE(envcard::nodeHint(missing), (envcard::NodeHint{LKey::EnvNodeMinHint, ""}));
    // Too old with a version: the old warning with that version.
    auto old = reportWithNode(true, "v18.2.0", false, "nvm");
    // The third value is the note, set here for a Node.js that comes from "nvm" and unset for
    // "system" below. The last one repeats the report's compatible flag.
    QCOMPARE(envcard::nodeValue(old), (envcard::NodeValue{true, "v18.2.0", true, false}));
    QCOMPARE(envcard::nodeHint(old), (envcard::NodeHint{LKey::EnvNodeOldHint, "v18.2.0"}));
    // Too old without a version: a dash and no warning.
    auto unknown = reportWithNode(true, std::nullopt, false, "system");
    QCOMPARE(envcard::nodeValue(unknown), (envcard::NodeValue{true, "\u2014", false, false}));
    QVERIFY(!envcard::nodeHint(unknown));
    // Compatible from the system: no note, no warning.
    auto fine = reportWithNode(true, "v22.12.0", true, "system");
    QCOMPARE(envcard::nodeValue(fine), (envcard::NodeValue{true, "v22.12.0", false, true}));
    QVERIFY(!envcard::nodeHint(fine));
  }

  void toolValues() {
    // A version is shown only when the tool is installed and its version is known; a version left
    // in the report of a tool that is not installed is dropped.
    QCOMPARE(envcard::toolValue(true, std::string("10.2.0")), std::optional<std::string>("10.2.0"));
    QVERIFY(!envcard::toolValue(true, std::nullopt));  // installed without a version reads "not installed"
    QVERIFY(!envcard::toolValue(false, std::string("10.2.0")));
  }

  void blockedMethods_data() {
    QTest::addColumn<QString>("blocked");  // "-": absent
    QTest::addColumn<bool>("isBlocked");
    QTest::addColumn<quorvane::desktop::LKey>("key");
    QTest::addColumn<int>("n");  // -1: none
    // For rows that are not blocked the key and n are mere fillers, as the test compares them only
    // when there is a reason.
    QTest::newRow("usable") << "-" << false << LKey::EnvBlockNode << -1;
    QTest::newRow("needs node") << "node" << true << LKey::EnvBlockNode << -1;
    QTest::newRow("needs a newer node") << "node-version" << true << LKey::EnvBlockNodeVersion << 22;
    QTest::newRow("needs python") << "python" << true << LKey::EnvBlockPython << -1;
    // A reason the card does not know gives no block at all, so the method stays usable.
    QTest::newRow("unknown reason counts as usable") << "disk" << false << LKey::EnvBlockNode << -1;
  }
  void blockedMethods() {
    QFETCH(QString, blocked);
    QFETCH(bool, isBlocked);
    QFETCH(quorvane::desktop::LKey, key);
    QFETCH(int, n);
    InstallMethod m;
    m.id = "npm";
    // Set for every row, so the rows expecting -1 also prove that the number is passed on only for
    // "node-version", where it becomes 22.
    m.minNodeMajor = 22;
    if (blocked != "-") m.blocked = blocked.toStdString();
    auto reason = envcard::blockedReason(m);
    QCOMPARE(reason.has_value(), isBlocked);
    if (reason) {
      QCOMPARE(reason->key, key);
      QCOMPARE(reason->n.value_or(-1), n);
    }
  }

  void methodTexts_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<quorvane::desktop::LKey>("label");
    QTest::addColumn<quorvane::desktop::LKey>("description");
    QTest::newRow("native") << "native" << LKey::EnvCliMethodNative << LKey::EnvCliMethodNativeDesc;
    QTest::newRow("npm") << "npm" << LKey::EnvCliMethodNpm << LKey::EnvCliMethodNpmDesc;
    // There is no error for an unknown id: whatever is neither "native" nor "npm" gets the pip
    // texts.
    QTest::newRow("any other id") << "pipx" << LKey::EnvCliMethodPip << LKey::EnvCliMethodPipDesc;
  }
  void methodTexts() {
    QFETCH(QString, id);
    QFETCH(quorvane::desktop::LKey, label);
    QFETCH(quorvane::desktop::LKey, description);
    QCOMPARE(envcard::methodLabel(id.toStdString()), label);
    QCOMPARE(envcard::methodDescription(id.toStdString()), description);
  }

  void logTones_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("tone");
    // The tone travels as an int, so LogTone needs no meta type declaration of its own.
    QTest::newRow("plain") << "[nvm] Downloading" << int(envcard::LogTone::muted);
    QTest::newRow("done") << "[nvm] ✓ done" << int(envcard::LogTone::success);
    QTest::newRow("failed") << "[node] ✗ timed out" << int(envcard::LogTone::destructive);
    // The success mark wins when a line holds both marks, even though the failure mark comes
    // first.
    QTest::newRow("both marks") << "[x] ✗ then ✓" << int(envcard::LogTone::success);
  }
  void logTones() {
    QFETCH(QString, line);
    QFETCH(int, tone);
    QCOMPARE(int(envcard::lineTone(line)), tone);
  }
};

QUORVANE_DESKTOP_TEST(EnvCardRowsTest, Guiless)
#include "env_card_rows_test.moc"
