// The key catalog: complete in both languages, raw values unique and
// reversible, the same placeholders in both texts, and the texts other views
// rely on word for word.
#include <QtCore/QMetaEnum>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtTest/QtTest>

#include <map>

#include "desktop/support/desktop_test_main.hpp"
#include "i18n/lkey.hpp"

using namespace quorvane;
using namespace quorvane::desktop;

namespace {

// Converts with the view's explicit size, so no terminating zero is needed, and decodes UTF-8, so
// the Chinese texts compare as characters and not as bytes.
QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

/// Keys the desktop adds after the catalog for texts of its own, besides the
/// approval card's "pending." group.
const QSet<QString> kOwnKeys = {QStringLiteral("mp.proxyWriteFailed"), QStringLiteral("mp.loadFailed"),
                                 QStringLiteral("svc.ownedElsewhere"),
                                 QStringLiteral("svc.ownedByProcess"), QStringLiteral("label.value"),
                                 QStringLiteral("pi.errApiKeyRequired"), QStringLiteral("lang.saveFailed")};

// Collects the names between braces as a set, so order and repetition don't count: "{n} of {total}
// installed" gives n and total. An empty pair of braces gives the empty name, which the list of
// known names below rejects.
QSet<QString> placeholders(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral("\\{([^{}]*)\\}"));
  QSet<QString> names;
  for (const auto& match : pattern.globalMatch(text)) names.insert(match.captured(1));
  return names;
}

}  // namespace

// Most tests here walk allLKeys() and check the catalog against itself through lkeyRaw,
// lkeyFromRaw and lkeyText; the data-driven ones look up a few fixed raw values. Adding a key
// means updating the totals, the run sizes and, if the key has a placeholder, the holder lists. Qt
// Test runs each private slot as a test, apart from the _data slots, which supply rows.
class LKeyTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Checks uniqueness by collecting the raw values seen so far, and sorts each key into one of
  // three parts: the "pending." group, kOwnKeys, or the rest, which is counted.
  void everyKeyHasBothTextsAndAUniqueRawValue() {
    QSet<QString> raws;
    int specKeys = 0;
    for (LKey key : allLKeys()) {
      const QString raw = qs(lkeyRaw(key));
      QVERIFY2(!raw.isEmpty(), "empty raw value");
      QVERIFY2(!raws.contains(raw), qPrintable(raw));
      raws.insert(raw);
      const auto zh = lkeyText(key, TextLanguage::Zh);
      const auto en = lkeyText(key, TextLanguage::En);
      QVERIFY2(zh && !zh->empty(), qPrintable(raw));
      QVERIFY2(en && !en->empty(), qPrintable(raw));
      // A new desktop key outside the "pending." group has to be listed in kOwnKeys, otherwise it
      // is counted here and the total becomes 397.
      if (!raw.startsWith(QLatin1String("pending.")) && !kOwnKeys.contains(raw)) ++specKeys;
    }
    QCOMPARE(specKeys, 396);
    // 396 catalog keys, 5 in the "pending." group and the 7 in kOwnKeys make 408.
    QCOMPARE(kLKeyCount, 396 + 5 + static_cast<int>(kOwnKeys.size()));
  }

  // Looking up a key's own raw value must give back that same key, so no raw value may be missing
  // from the reverse lookup or lead to another enumerator.
  void rawValuesRoundTrip() {
    for (LKey key : allLKeys()) {
      const auto back = lkeyFromRaw(lkeyRaw(key));
      QVERIFY2(back.has_value(), lkeyRaw(key).data());
      QCOMPARE(*back, key);
    }
  }

  // Qt Test pairs this with fromRaw by the "_data" suffix, so the two must be renamed together.
  // The rows without an enumerator show that the lookup is exact: it ignores neither case nor a
  // trailing space, and doesn't accept an enumerator-like spelling in place of the point.
  void fromRaw_data() {
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("enumerator");  // empty: no key
    QTest::newRow("dotted") << "side.newChat" << "SideNewChat";
    QTest::newRow("wizard") << "swWelcomeTitle" << "SwWelcomeTitle";
    QTest::newRow("three parts") << "mp.auth.x-api-key" << "MpAuthXApiKey";
    QTest::newRow("pending") << "pending.alwaysAllow" << "PendingAlwaysAllow";
    QTest::newRow("capital after point") << "side.NewChat" << "";
    QTest::newRow("case name of a dotted key") << "sideNewChat" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("trailing space") << "side.newChat " << "";
  }
  void fromRaw() {
    QFETCH(QString, raw);
    QFETCH(QString, enumerator);
    const auto key = lkeyFromRaw(raw.toStdString());
    if (enumerator.isEmpty()) {
      QVERIFY(!key.has_value());
      // A rejected raw value has no key to dereference, so its row ends here.
      return;
    }
    QVERIFY(key.has_value());
    QCOMPARE(QString::fromLatin1(QMetaEnum::fromType<LKey>().valueToKey(static_cast<int>(*key))),
             enumerator);
  }

  // The enumerator names follow the raw values: "<group>.<rest>" is
  // <Group><Rest>; wizard keys have no point; three-part raw values join
  // their parts without "_" and "-".
  void enumeratorNamesFollowRawValues() {
    // Expected names are built from the raw values, so an enumerator renamed without its raw
    // value, or the other way round, fails.
    const QMetaEnum meta = QMetaEnum::fromType<LKey>();
    // The meta enum must hold nothing beyond the catalog; an extra enumerator such as an end
    // marker would make the counts differ.
    QCOMPARE(meta.keyCount(), kLKeyCount);
    for (LKey key : allLKeys()) {
      const QString raw = qs(lkeyRaw(key));
      QString expected;
      bool upperNext = true;
      for (QChar c : raw) {
        // A separator is dropped and only raises the next letter, while capitals already present
        // stay: "mp.auth.x-api-key" becomes "MpAuthXApiKey" and "swWelcomeTitle" becomes
        // "SwWelcomeTitle".
        if (c == QLatin1Char('.') || c == QLatin1Char('_') || c == QLatin1Char('-')) {
          upperNext = true;
          continue;
        }
        expected += upperNext ? c.toUpper() : c;
        upperNext = false;
      }
      QCOMPARE(QString::fromLatin1(meta.valueToKey(static_cast<int>(key))), expected);
    }
  }

  void groupsHaveTheirSizesInDeclarationOrder() {
    // Each entry is an unbroken run of one group, not a group's total, so "env", "mp", "pi" and
    // "lang" occur twice. The sizes add up to 408, and the last five runs are the 7 keys of
    // kOwnKeys.
    const std::vector<std::pair<QString, int>> expected = {
        {"common", 5}, {"side", 19}, {"top", 4},  {"chat", 8},  {"bar", 8},
        {"approval", 3}, {"wd", 19}, {"set", 24}, {"state", 4}, {"win", 3},
        {"lang", 5},   {"env", 45},  {"mp", 87},  {"env", 2},   {"cl", 17},
        {"cx", 19},    {"oc", 28},   {"pi", 22},  {"sw", 74},   {"pending", 5},
        {"mp", 2},     {"svc", 2},   {"label", 1}, {"pi", 1}, {"lang", 1}};
    std::vector<std::pair<QString, int>> runs;
    for (LKey key : allLKeys()) {
      const QString raw = qs(lkeyRaw(key));
      // Keys without a point are grouped by their first two letters, which puts the wizard keys
      // under "sw".
      const QString group = raw.contains(QLatin1Char('.')) ? raw.section(QLatin1Char('.'), 0, 0)
                                                           : raw.left(2);
      // Only the last run is compared, so a key moved away from its group splits the run and
      // changes the list even though the totals stay the same.
      if (runs.empty() || runs.back().first != group) runs.emplace_back(group, 0);
      ++runs.back().second;
    }
    QCOMPARE(runs, expected);
  }

  void bothTextsHoldTheSamePlaceholders() {
    const QSet<QString> known = {"agent", "path", "n", "name", "version",
                                 "time",  "label", "port", "total", "reason", "pid", "value"};
    // Maps each placeholder to the raw values of the keys that use it, in allLKeys() order. The
    // lists below therefore depend on declaration order as well as content.
    std::map<QString, QStringList> holders;
    for (LKey key : allLKeys()) {
      const QString zh = qs(*lkeyText(key, TextLanguage::Zh));
      const QString en = qs(*lkeyText(key, TextLanguage::En));
      const QString raw = qs(lkeyRaw(key));
      // Compares the names only, so each language may place them where its grammar needs them.
      QCOMPARE(placeholders(zh), placeholders(en));
      for (const QString& name : placeholders(en)) {
        QVERIFY2(known.contains(name), qPrintable(raw + " uses {" + name + "}"));
        holders[name].append(raw);
      }
    }
    // From here each of the 12 known names has its full list of users, so a key that gains or
    // loses a placeholder fails until its list is changed. A key with two placeholders stands in
    // both lists, as swAgentsSummary does under "n" and "total".
    QCOMPARE(holders["agent"], QStringList({"chat.placeholder", "chat.thinking", "chat.standby",
                                            "bar.terminalOf"}));
    QCOMPARE(holders["n"],
             QStringList({"side.msgCount", "env.nodeMinHint", "env.nodeOldHint",
                          "env.blockNodeVersion", "oc.modelCount", "pi.modelCount",
                          "swWhyNodeOld", "swAgentsSummary"}));
    QCOMPARE(holders["path"], QStringList({"side.groupTooltip", "wd.current", "wd.pickTitle"}));
    QCOMPARE(holders["port"], QStringList({"mp.endpointHint", "mp.takeoverHint"}));
    QCOMPARE(holders["name"],
             QStringList({"lang.current", "env.taskCli", "mp.notTakenOver", "mp.ownerHint"}));
    QCOMPARE(holders["time"], QStringList({"set.expiry"}));
    QCOMPARE(holders["total"], QStringList({"swAgentsSummary"}));
    QCOMPARE(holders["version"], QStringList({"env.nodeOldHint", "swWhyNodeOld"}));
    QCOMPARE(holders["label"], QStringList({"bar.approvalItem", "label.value"}));
    QCOMPARE(holders["value"], QStringList({"label.value"}));
    QCOMPARE(holders["reason"], QStringList({"mp.proxyWriteFailed", "mp.loadFailed", "lang.saveFailed"}));
    QCOMPARE(holders["pid"], QStringList({"svc.ownedByProcess"}));
  }

  // Texts are pinned character by character, including full-width punctuation such as the Chinese
  // colon in label.value. Some rows expect the same text in both languages, for example the
  // language names, which are not translated.
  void texts_data() {
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("zh");
    QTest::addColumn<QString>("en");
    QTest::newRow("sideGroupTooltip") << "side.groupTooltip" << "{path}（点击折叠/展开）"
                                      << "{path} (click to collapse/expand)";
    QTest::newRow("topStarting") << "top.starting" << "启动中…" << "Starting…";
    QTest::newRow("chatPlaceholder") << "chat.placeholder" << "给 {agent} 发消息，或从手机 / 手表发送…"
                                     << "Message {agent}, or send from phone / watch…";
    QTest::newRow("labelValue") << "label.value" << "{label}：{value}" << "{label}: {value}";
    QTest::newRow("barApprovalItem") << "bar.approvalItem" << "授权 {label}" << "Approve {label}";
    QTest::newRow("langTitle") << "lang.title" << "语言 / Language" << "语言 / Language";
    QTest::newRow("langZh") << "lang.zh" << "中文" << "中文";
    QTest::newRow("langEn") << "lang.en" << "English" << "English";
    // After C++ escaping, the expected texts hold two backslashes between the folder names.
    QTest::newRow("wdManualPlaceholder") << "wd.manualPlaceholder"
                                         << "或直接输入目录路径，如 D:\\\\work\\\\project"
                                         << "Or type a directory path, e.g. D:\\\\work\\\\project";
    QTest::newRow("swSwitchHint") << "swSwitchHint"
                                  << "「使用」会把该版本设为 nvm 默认（新开终端自动生效），无需管理员权限。"
                                  << "\"Use\" sets the nvm default version — new terminals pick it "
                                     "up automatically. No admin rights required.";
    QTest::newRow("swAgentsSummary") << "swAgentsSummary" << "已安装 {n} / {total}"
                                     << "{n} of {total} installed";
    QTest::newRow("mpAuthXApiKey") << "mp.auth.x-api-key" << "x-api-key" << "x-api-key";
    QTest::newRow("envUpdate") << "env.update" << "更新" << "Update";
    QTest::newRow("mpProxyWriteFailed") << "mp.proxyWriteFailed" << "代理设置未能保存：{reason}"
                                        << "The proxy settings were not saved: {reason}";
    QTest::newRow("langSaveFailed") << "lang.saveFailed" << "语言设置未能保存：{reason}"
                                    << "The language setting was not saved: {reason}";
    QTest::newRow("swBannerIncomplete") << "swBannerIncomplete" << "环境设置未完成"
                                        << "Setup incomplete";
  }
  void texts() {
    QFETCH(QString, raw);
    QFETCH(QString, zh);
    QFETCH(QString, en);
    const auto key = lkeyFromRaw(raw.toStdString());
    // QVERIFY leaves the slot on failure, so the dereferences below are reached only with a key.
    QVERIFY(key.has_value());
    QCOMPARE(qs(*lkeyText(*key, TextLanguage::Zh)), zh);
    QCOMPARE(qs(*lkeyText(*key, TextLanguage::En)), en);
  }

  // Rejects three periods anywhere in a text, not just at its end; the single character in
  // "Starting…" passes. It doesn't require any text to have an ellipsis.
  void unfinishedActionsEndInOneEllipsisCharacter() {
    for (LKey key : allLKeys()) {
      for (TextLanguage language : {TextLanguage::Zh, TextLanguage::En}) {
        const QString text = qs(*lkeyText(key, language));
        QVERIFY2(!text.contains(QLatin1String("...")), qPrintable(text));
      }
    }
  }
};

QUORVANE_DESKTOP_TEST(LKeyTest, Guiless)
#include "lkey_test.moc"
