// Language choice, system-language detection, lookup fall-backs and
// placeholder filling, over a real defaults file in the test's HOME.
#include <QtTest/QSignalSpy>
#include <QtTest/QtTest>

#include <filesystem>

#include "base/user_defaults.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "i18n/i18n.hpp"

using namespace quorvane;
using namespace quorvane::desktop;

Q_DECLARE_METATYPE(quorvane::desktop::I18n::Language)

class I18nTest : public QObject {
  Q_OBJECT

  std::filesystem::path defaultsPath() const {
    // The path copies the characters within this expression, before the temporary behind
    // qPrintable is destroyed.
    return std::filesystem::path(qPrintable(dir_.path())) / "defaults.json";
  }

  // One directory serves the whole test object and is deleted with it, so tests would see each
  // other's defaults file if init() did not remove it.
  QTemporaryDir dir_;

 private Q_SLOTS:
  // Qt Test calls this before every test function and again before every data row, so each starts
  // with no stored language. The error_code overload reports a failed removal without throwing.
  void init() {
    std::error_code ignored;
    std::filesystem::remove(defaultsPath(), ignored);
  }

  // The rows fix the rule: the first entry alone decides, and it means Chinese when its language
  // part is zh in either case, ending there or followed by "-" or "_". Everything else, including
  // an empty list, gives English.
  void detectLanguage_data() {
    QTest::addColumn<QStringList>("uiLanguages");
    QTest::addColumn<I18n::Language>("expected");
    QTest::newRow("zh-Hant-TW") << QStringList{"zh-Hant-TW", "en-US"} << I18n::Language::Chinese;
    QTest::newRow("zh_CN.UTF-8") << QStringList{"zh_CN.UTF-8"} << I18n::Language::Chinese;
    QTest::newRow("bare zh") << QStringList{"zh"} << I18n::Language::Chinese;
    QTest::newRow("upper case") << QStringList{"ZH-HANS-CN"} << I18n::Language::Chinese;
    QTest::newRow("en-AU") << QStringList{"en-AU"} << I18n::Language::English;
    // A language that is neither Chinese nor English settles on English at once; the later zh-CN
    // is not consulted.
    QTest::newRow("de-DE") << QStringList{"de-DE", "zh-CN"} << I18n::Language::English;
    QTest::newRow("only the first counts") << QStringList{"en-GB", "zh-CN"} << I18n::Language::English;
    QTest::newRow("zhx is not zh") << QStringList{"zhx"} << I18n::Language::English;
    QTest::newRow("C") << QStringList{"C"} << I18n::Language::English;
    QTest::newRow("empty list") << QStringList{} << I18n::Language::English;
    QTest::newRow("empty entry") << QStringList{""} << I18n::Language::English;
  }
  void detectLanguage() {
    QFETCH(QStringList, uiLanguages);
    QFETCH(I18n::Language, expected);
    QCOMPARE(I18n::detectLanguage(uiLanguages), expected);
  }

  // Filling is a single pass over the original text: known names are replaced wherever they occur,
  // and anything else stays as written.
  void fill_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariantMap>("params");
    QTest::addColumn<QString>("expected");
    QTest::newRow("one") << "Current: {path}" << QVariantMap{{"path", "/w/p"}} << "Current: /w/p";
    QTest::newRow("two") << "{n} of {total} installed" << QVariantMap{{"n", 2}, {"total", 4}}
                         << "2 of 4 installed";
    QTest::newRow("repeated") << "{n}+{n}" << QVariantMap{{"n", 1}} << "1+1";
    QTest::newRow("no params keeps the placeholder") << "{n} msgs" << QVariantMap{}
                                                     << "{n} msgs";
    QTest::newRow("unknown placeholder kept") << "{n} of {total}" << QVariantMap{{"n", 3}}
                                              << "3 of {total}";
    QTest::newRow("unused parameter") << "Pin" << QVariantMap{{"n", 3}} << "Pin";
    QTest::newRow("case-sensitive") << "{Path}" << QVariantMap{{"path", "x"}} << "{Path}";
    // The {n} that comes in through path must survive. Scanning the result again would turn it
    // into "7 and 7".
    QTest::newRow("value holding a placeholder is not filled again")
        << "{path} and {n}" << QVariantMap{{"path", "{n}"}, {"n", "7"}} << "{n} and 7";
    // Replacing until no placeholder is left would never finish here, since each round puts two
    // back.
    QTest::newRow("value holding its own placeholder")
        << "{name}" << QVariantMap{{"name", "{name}{name}"}} << "{name}{name}";
    // Doubling is no escape: the inner {n} becomes 5 and the outer braces stay as plain text.
    QTest::newRow("doubled brace") << "{{n}}" << QVariantMap{{"n", 5}} << "{5}";
    QTest::newRow("unclosed brace") << "a {n" << QVariantMap{{"n", 5}} << "a {n";
    // JavaScript numbers can arrive as doubles, and a whole one must not show a decimal part.
    QTest::newRow("whole number from QML") << "{n}" << QVariantMap{{"n", 3.0}} << "3";
    QTest::newRow("CJK around") << "{path}（点击折叠/展开）" << QVariantMap{{"path", "/项目"}}
                                << "/项目（点击折叠/展开）";
  }
  void fill() {
    QFETCH(QString, text);
    QFETCH(QVariantMap, params);
    QFETCH(QString, expected);
    QCOMPARE(I18n::fill(text, params), expected);
  }

  // The arguments are tried in order: the current language's text, the Chinese text, then the key
  // itself, so a missing translation still shows something.
  void resolveTextFallsBackToChineseThenRaw() {
    QCOMPARE(I18n::resolveText("Pin", "置顶", "side.pin"), QStringLiteral("Pin"));
    QCOMPARE(I18n::resolveText(std::nullopt, "置顶", "side.pin"), QStringLiteral("置顶"));
    QCOMPARE(I18n::resolveText(std::nullopt, std::nullopt, "side.pin"),
             QStringLiteral("side.pin"));
  }

  // The mode column is the user's choice and newChat shows the language that results from it, so a
  // System row also checks detection.
  void storedMode_data() {
    QTest::addColumn<QString>("stored");  // "-" stores nothing
    QTest::addColumn<QStringList>("uiLanguages");
    QTest::addColumn<I18n::LangMode>("mode");
    QTest::addColumn<QString>("newChat");
    QTest::newRow("nothing, system zh-Hant-TW")
        << "-" << QStringList{"zh-Hant-TW"} << I18n::LangMode::System << "新对话";
    QTest::newRow("nothing, system en-AU")
        << "-" << QStringList{"en-AU"} << I18n::LangMode::System << "New Chat";
    QTest::newRow("stored zh beats the system")
        << "zh" << QStringList{"en-US"} << I18n::LangMode::Zh << "新对话";
    QTest::newRow("stored en") << "en" << QStringList{"zh-CN"} << I18n::LangMode::En
                               << "New Chat";
    // An unsupported value falls back to System, and the zh-CN system then gives Chinese text.
    QTest::newRow("stored fr means system")
        << "fr" << QStringList{"zh-CN"} << I18n::LangMode::System << "新对话";
    // Stored values match exactly, although system language tags match in any case. With an en-US
    // system, accepting "ZH" would show up as Chinese text.
    QTest::newRow("stored ZH is not zh")
        << "ZH" << QStringList{"en-US"} << I18n::LangMode::System << "New Chat";
  }
  void storedMode() {
    QFETCH(QString, stored);
    QFETCH(QStringList, uiLanguages);
    QFETCH(I18n::LangMode, mode);
    QFETCH(QString, newChat);
    if (stored != QLatin1String("-")) {
      // The value is written through a separate object that is gone before the one under test is
      // built, so I18n has to get it from the file. Checking the write keeps a failed one from
      // looking like an ignored value.
      UserDefaults writer(defaultsPath());
      QVERIFY(writer.set_string(I18n::kDefaultsKey, stored.toStdString()).ok());
    }
    UserDefaults defaults(defaultsPath());
    I18n i18n(defaults, uiLanguages);
    QCOMPARE(i18n.langMode(), mode);
    QCOMPARE(i18n.t(LKey::TopNewChat), newChat);
  }

  // A number under the language key is treated like no stored value: the mode is System, and zh-CN
  // then selects Chinese.
  void aStoredNonStringIsIgnored() {
    {
      UserDefaults writer(defaultsPath());
      QVERIFY(writer.set(I18n::kDefaultsKey, Json(3)).ok());
    }
    UserDefaults defaults(defaultsPath());
    I18n i18n(defaults, {"zh-CN"});
    QCOMPARE(i18n.langMode(), I18n::LangMode::System);
    QCOMPARE(i18n.locale(), I18n::Language::Chinese);
  }

  // init() has removed the file, so its presence here could only come from construction. A
  // detected language must not be saved as if the user had chosen it.
  void creatingWritesNothing() {
    UserDefaults defaults(defaultsPath());
    I18n i18n(defaults, {"en-US"});
    QVERIFY(!std::filesystem::exists(defaultsPath()));
  }

  void choosingTheSameModeAgainWritesNothing() {
    UserDefaults defaults(defaultsPath());
    I18n i18n(defaults, {"en-US"});
    QSignalSpy modeSpy(&i18n, &I18n::langModeChanged);
    QSignalSpy languageSpy(&i18n, &I18n::languageChanged);

    i18n.setLangMode(I18n::LangMode::Zh);
    // A fresh UserDefaults reads what reached the disk, not what the first object holds in memory.
    // If the key is missing, value_or gives an empty string and the comparison fails.
    QCOMPARE(UserDefaults(defaultsPath()).get_string(I18n::kDefaultsKey).value_or(""), "zh");
    i18n.setLangMode(I18n::LangMode::En);
    QCOMPARE(UserDefaults(defaultsPath()).get_string(I18n::kDefaultsKey).value_or(""), "en");

    // A write now would bring the removed file back.
    std::filesystem::remove(defaultsPath());
    i18n.setLangMode(I18n::LangMode::En);
    QVERIFY(!std::filesystem::exists(defaultsPath()));
    // System (English) to Zh and Zh to En each change both mode and language; the repeated En adds
    // nothing, so both counts stay at 2.
    QCOMPARE(modeSpy.count(), 2);
    QCOMPARE(languageSpy.count(), 2);
  }

  // Mode and language are signalled separately. With an en-US system the text is already English,
  // so choosing En changes the mode alone.
  void systemToTheSameLanguageChangesNoText() {
    UserDefaults defaults(defaultsPath());
    I18n i18n(defaults, {"en-US"});
    QSignalSpy modeSpy(&i18n, &I18n::langModeChanged);
    QSignalSpy languageSpy(&i18n, &I18n::languageChanged);
    // The pointer is kept to show that the table object is not replaced when the language stays
    // the same.
    LTable* before = i18n.table();
    i18n.setLangMode(I18n::LangMode::En);
    QCOMPARE(modeSpy.count(), 1);
    QCOMPARE(languageSpy.count(), 0);
    QCOMPARE(i18n.table(), before);
    // Going back to System stores the word "system" and does not delete the key.
    i18n.setLangMode(I18n::LangMode::System);
    QCOMPARE(UserDefaults(defaultsPath()).get_string(I18n::kDefaultsKey).value_or(""), "system");
  }

  void lookupWithParameters() {
    UserDefaults defaults(defaultsPath());
    I18n i18n(defaults, {"en-US"});
    QCOMPARE(i18n.t(LKey::SideGroupTooltip, pPath, "/Users/me/app"),
             QStringLiteral("/Users/me/app (click to collapse/expand)"));
    // Without parameters the placeholder stays visible in the result.
    QCOMPARE(i18n.t(LKey::SideMsgCount), QStringLiteral("{n} msgs"));
    QCOMPARE(i18n.t(LKey::SwAgentsSummary, {{"n", 1}, {"total", 4}}),
             QStringLiteral("1 of 4 installed"));
    // The same object must answer in the new language straight after the switch, with the same
    // parameter names filling a differently worded text.
    i18n.setLangMode(I18n::LangMode::Zh);
    QCOMPARE(i18n.t(LKey::SwAgentsSummary, {{"n", 1}, {"total", 4}}),
             QStringLiteral("已安装 1 / 4"));
  }

  // QML passes keys as plain JavaScript values, so the table checks them at run time. An empty
  // expected text marks a row whose key must be refused.
  void tableFromQmlRejectsUnknownKeys_data() {
    QTest::addColumn<QJSValue>("key");
    QTest::addColumn<QString>("expected");
    QTest::newRow("valid") << QJSValue(static_cast<int>(LKey::SidePin)) << "Pin";
    QTest::newRow("undefined") << QJSValue(QJSValue::UndefinedValue) << "";
    QTest::newRow("negative") << QJSValue(-1) << "";
    // Keys run from 0 to kLKeyCount - 1, so the count itself is the first number out of range.
    QTest::newRow("past the end") << QJSValue(kLKeyCount) << "";
    // Truncating 1.5 to 1 would return the text of an unrelated key.
    QTest::newRow("fraction") << QJSValue(1.5) << "";
    QTest::newRow("text") << QJSValue(QStringLiteral("side.pin")) << "";
  }
  void tableFromQmlRejectsUnknownKeys() {
    QFETCH(QJSValue, key);
    QFETCH(QString, expected);
    UserDefaults defaults(defaultsPath());
    I18n i18n(defaults, {"en-US"});
    // This has to come before the call that warns. Qt Test also fails the row if the announced
    // message never appears, so a bad key must give both the warning and an empty text.
    if (expected.isEmpty()) QTest::ignoreMessage(QtWarningMsg, "text asked for an unknown key");
    QCOMPARE(i18n.table()->t(key), expected);
  }
};

QUORVANE_DESKTOP_TEST(I18nTest, Guiless)
#include "i18n_test.moc"
