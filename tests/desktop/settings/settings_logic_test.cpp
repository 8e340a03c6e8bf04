// The settings overlay's decisions as tables: the service state's text, the
// language rows, the machine card's values without and with a status
// snapshot, and the pairing code's expiry time.
#include <QtTest/QtTest>

#include "desktop/support/desktop_test_main.hpp"
#include "settings/settings_logic.hpp"

using namespace quorvane;
using namespace quorvane::desktop;

// Lets QVariant carry an LKey, which the addColumn and QFETCH calls below need. The macro
// specializes a Qt template, so it stands at global scope and ahead of its first use.
Q_DECLARE_METATYPE(quorvane::desktop::LKey)

class SettingsLogicTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test runs this slot first, then serviceState() once for each row.
  void serviceState_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<quorvane::desktop::LKey>("key");
    QTest::newRow("online") << "online" << LKey::StateOnline;
    QTest::newRow("starting") << "starting" << LKey::StateStarting;
    QTest::newRow("offline") << "offline" << LKey::StateOffline;
    QTest::newRow("idle") << "idle" << LKey::StateIdle;
    QTest::newRow("no snapshot") << "" << LKey::StateIdle;
    // Matching is case-sensitive: "Online" gets the idle key, not StateOnline.
    QTest::newRow("compared exactly") << "Online" << LKey::StateIdle;
  }
  void serviceState() {
    QFETCH(QString, state);
    QFETCH(quorvane::desktop::LKey, key);
    QCOMPARE(settings::serviceStateKey(state.toStdString()), key);
  }

  // Rows are checked by position: system, Chinese, English. The third field names the language in
  // use, and is nullopt on the row of a language not in use.
  void languageRows() {
    using R = settings::LanguageRow;
    using M = I18n::LangMode;
    // Chinese in use: the system row and the Chinese row name it.
    auto zh = settings::languageRows(I18n::Language::Chinese);
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE(zh[0], (R{M::System, LKey::LangSystem, LKey::LangZh}));
    QCOMPARE(zh[1], (R{M::Zh, LKey::LangZh, LKey::LangZh}));
    QCOMPARE(zh[2], (R{M::En, LKey::LangEn, std::nullopt}));
    auto en = settings::languageRows(I18n::Language::English);
    QCOMPARE(en[0], (R{M::System, LKey::LangSystem, LKey::LangEn}));
    QCOMPARE(en[1], (R{M::Zh, LKey::LangZh, std::nullopt}));
    QCOMPARE(en[2], (R{M::En, LKey::LangEn, LKey::LangEn}));
  }

  void machineWithoutASnapshot() {
    auto v = settings::machineValues(std::nullopt, "Debian GNU/Linux 12 (bookworm)");
    QCOMPARE(v.deviceName, std::string("—"));
    QCOMPARE(v.deviceId, std::string("—"));
    // The OS name passed in is not shown without a snapshot: both halves of the line fall back to
    // dashes.
    QCOMPARE(v.platform, std::string("— · v—"));
    QCOMPARE(v.address, std::string("—"));
    QVERIFY(!v.mdnsRunning);
  }

  void machineOnLinux_data() {
    QTest::addColumn<QString>("osName");
    QTest::addColumn<QString>("lanIp");  // "-": none
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("address");
    QTest::newRow("pretty name") << "Debian GNU/Linux 12 (bookworm)" << "192.168.1.20"
                                 << "Debian GNU/Linux 12 (bookworm) · v0.4.1" << "http://192.168.1.20:8790";
    // Without a LAN address only the host part becomes a dash; the scheme and port 8790 stay.
    QTest::newRow("kernel fallback, no LAN address") << "Linux 6.1.0-18-amd64" << "-"
                                                     << "Linux 6.1.0-18-amd64 · v0.4.1" << "http://—:8790";
  }
  void machineOnLinux() {
    QFETCH(QString, osName);
    QFETCH(QString, lanIp);
    QFETCH(QString, platform);
    QFETCH(QString, address);
    DesktopStatus s;
    s.host = "ada-laptop";
    s.deviceId = "qv_mac_0a1b2c3d";
    s.version = "0.4.1";
    s.port = 8790;
    s.mdnsRunning = true;
    // For "-" the field is left unset, which is the case under test, rather than set to a literal
    // dash.
    if (lanIp != "-") s.lanIp = lanIp.toStdString();
    auto v = settings::machineValues(s, osName.toStdString());
    QCOMPARE(v.deviceName, std::string("ada-laptop"));
    QCOMPARE(v.deviceId, std::string("qv_mac_0a1b2c3d"));
    QCOMPARE(QString::fromStdString(v.platform), platform);
    QCOMPARE(QString::fromStdString(v.address), address);
    QVERIFY(v.mdnsRunning);
  }

  void expiry_data() {
    QTest::addColumn<QString>("expiresAt");  // "-": none
    QTest::addColumn<bool>("zh");
    QTest::addColumn<QString>("text");       // "-": no expiry line
    // The expected clock time equals the UTC input, 15:42:07 or 3:42:07 PM, so this row and the
    // next hold only when the time is formatted for UTC.
    QTest::newRow("english") << "2026-12-14T15:42:07Z" << false << QString::fromUtf8("3:42:07\u202fPM");
    QTest::newRow("chinese") << "2026-12-14T15:42:07Z" << true << "15:42:07";
    QTest::newRow("not ISO 8601") << "tomorrow" << false << "-";
    QTest::newRow("no expiry") << "-" << false << "-";
  }
  void expiry() {
    QFETCH(QString, expiresAt);
    QFETCH(bool, zh);
    QFETCH(QString, text);
    PairingInfo p;
    p.code = "123456";
    if (expiresAt != "-") p.expiresAt = expiresAt.toStdString();
    auto out = settings::expiryText(p, zh ? TextLanguage::Zh : TextLanguage::En);
    // A missing result becomes "-", so it compares equal to the table's mark for no expiry line.
    QString shown = out.value_or(QStringLiteral("-"));
    // Both sides get a plain space for U+202F, so the test passes with either space before PM.
    shown.replace(QChar(0x202F), QChar(' '));
    text.replace(QChar(0x202F), QChar(' '));
    QCOMPARE(shown, text);
    // No pairing info at all also gives no text, unlike the "no expiry" row, where the info exists
    // but its expiry is unset.
    QVERIFY(!settings::expiryText(std::nullopt, TextLanguage::En));
  }
};

QUORVANE_DESKTOP_TEST(SettingsLogicTest, Guiless)
#include "settings_logic_test.moc"
