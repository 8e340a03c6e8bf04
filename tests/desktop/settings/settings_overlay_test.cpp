// The settings overlay in a real window on the offscreen platform, over the
// state store on scripted backends: where it opens, closing by backdrop,
// Escape and the close button (a click inside keeps it), Escape closing an
// open provider sheet first, every section kept to 448, sections made anew
// when shown, the language rows (a choice that cannot be saved refused,
// on a full disk of the test's own), "Run Setup Again", the machine card's
// wrapping labels and its mDNS line, and the pairing card's reveal (its label centred), copy
// (read back from the clipboard) and QR code.
#include <QtCore/QPointer>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <QtTest/QtTest>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "base/user_defaults.hpp"
#include "desktop/support/desktop_test_env.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/wait_limit.hpp"
#include "i18n/i18n.hpp"
#include "setup/env_card_store.hpp"
#include "state/desktop_app_state.hpp"
#include "theme/latte.hpp"
#include "support/fake_desktop_backend.hpp"
#include "support/fake_environment_backend.hpp"
#include "support/manual_scheduler.hpp"
#include "support/screen_check.hpp"
#include "support/small_tmpfs.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using quorvane::desktop_test::waitLimitMs;

namespace {

struct Rig {
  quorvane::test::DesktopTestServices services;
  desktop::test::FakeDesktopBackend backend;
  desktop::test::FakeEnvironmentBackend env;
  QtPoolCalls calls;
  desktop::test::ManualScheduler scheduler;
  DesktopAppState state{backend, env, calls, scheduler};
  EnvCardStore envCard{env, calls, nullptr};
  QQuickView view;

  Rig() {
    services.i18n().setLangMode(I18n::LangMode::En);
    services.services().desktop = &backend;
    services.services().environment = &env;
    services.services().calls = &calls;
    services.services().scheduler = &scheduler;
    services.services().appState = &state;
    services.services().envCard = &envCard;
    services.attach(*view.engine());
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(1080, 720);
  }
  ~Rig() {
    view.setSource({});
    calls.waitForDone();
  }

  bool load() {
    state.setSettingsOpen(true);
    view.setSource(QUrl(QStringLiteral("qrc:/Quorvane/Desktop/settings/qml/SettingsOverlay.qml")));
    if (view.status() != QQuickView::Ready) {
      for (const auto& e : view.errors()) qWarning() << e.toString();
      return false;
    }
    view.show();
    return QTest::qWaitForWindowExposed(&view, waitLimitMs());
  }
  /// The visible-tree item named `name` (delegates of repeaters included).
  QQuickItem* item(const char* name) { return find(view.rootObject(), QString::fromLatin1(name)); }
  static QQuickItem* find(QQuickItem* at, const QString& name) {
    if (at == nullptr) return nullptr;
    if (at->objectName() == name) return at;
    for (QQuickItem* child : at->childItems()) {
      if (QQuickItem* found = find(child, name)) return found;
    }
    return nullptr;
  }
  QObject* section() {
    QQuickItem* loader = item("sectionLoader");
    return loader != nullptr ? loader->property("item").value<QObject*>() : nullptr;
  }
  void click(QQuickItem* target, QPointF at = {-1, -1}) {
    QVERIFY(target != nullptr);
    if (at.x() < 0) at = QPointF(target->width() / 2, target->height() / 2);
    QTest::mouseClick(&view, Qt::LeftButton, {}, target->mapToScene(at).toPoint());
  }
  QString title() { return item("settingsTitle")->property("text").toString(); }
};

}  // namespace

namespace {

/// A small disk of the test's own for the user defaults (null, with
/// `diskWhy` saying why, where the system allows none): mounted before the
/// application starts its threads, so that every thread sees it.
std::unique_ptr<quorvane::test::SmallTmpfs> disk;
std::string diskWhy;
std::string diskParent;

}  // namespace

class SettingsOverlayTest : public QObject {
  Q_OBJECT

 public:
  static void initMain() {
    char folder[] = "/tmp/quorvane-settings-disk-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
      diskWhy = "no temporary folder";
      return;
    }
    diskParent = folder;
    disk = quorvane::test::SmallTmpfs::mount(std::filesystem::path(folder) / "disk", 256 << 10, diskWhy);
  }

 private Q_SLOTS:
  void cleanupTestCase() {
    disk.reset();
    if (!diskParent.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(diskParent, ec);
    }
  }

  void opensOnGeneralAndFollowsTheNavigation() {
    Rig rig;
    QVERIFY(rig.load());
    QCOMPARE(rig.title(), QStringLiteral("General"));
    QVERIFY(rig.item("nav-general")->property("selected").toBool());
    rig.click(rig.item("nav-machine"));
    QCOMPARE(rig.state.settingsSectionText(), QStringLiteral("machine"));
    QCOMPARE(rig.title(), QStringLiteral("Machine"));
    QVERIFY(rig.item("nav-machine")->property("selected").toBool());
    QVERIFY(!rig.item("nav-general")->property("selected").toBool());
    // A change made elsewhere is followed too.
    rig.state.setSettingsSectionText("environment");
    QCOMPARE(rig.title(), QStringLiteral("Environment"));
  }

  // A device name too long for its row stays on one line, cut in its
  // middle; a click on it and Select All still take the whole name.
  void aLongMachineValueIsCutInTheMiddleAndSelectableWhole() {
    Rig rig;
    const QString name = QStringLiteral("workstation-of-the-build-team-on-the-third-floor-east-wing.example.internal");
    rig.backend.status.host = name.toStdString();
    rig.state.start();
    QUORVANE_TRY_VERIFY(!rig.state.loading());
    rig.state.setSettingsSectionText(QStringLiteral("machine"));
    QVERIFY(rig.load());
    QQuickItem* row = nullptr;
    QUORVANE_TRY_VERIFY((row = rig.item("deviceNameRow")) != nullptr);
    QQuickItem* value = Rig::find(row, QStringLiteral("infoValue"));
    QVERIFY(value != nullptr);
    QQuickItem* input = Rig::find(value, QStringLiteral("selectableLineInput"));
    QUORVANE_TRY_VERIFY(value->property("cut").toBool());
    const QString shown = input->property("text").toString();
    QVERIFY2(shown.startsWith(QStringLiteral("workst")) && shown.endsWith(QStringLiteral("internal")) &&
                 shown.contains(QChar(0x2026)),
             qPrintable(shown));
    QVERIFY(value->height() < 2 * QFontMetricsF(input->property("font").value<QFont>()).height());
    rig.click(value);
    QUORVANE_TRY_COMPARE(input->property("text").toString(), name);
    QMetaObject::invokeMethod(input, "selectAll");
    QCOMPARE(input->property("selectedText").toString(), name);
  }

  // The machine card's mDNS line: its dot shows the service's state, its
  // words whether the advertisement runs; a service online on a machine
  // without an mDNS daemon keeps its green dot beside "Not running".
  void mdnsDotShowsTheServiceAndItsWordsTheAdvertisement_data() {
    QTest::addColumn<QString>("service");
    QTest::addColumn<bool>("advertising");
    QTest::addColumn<QString>("words");
    QTest::newRow("online, advertising") << "online" << true << "mDNS: Running";
    QTest::newRow("online, no mDNS daemon") << "online" << false << "mDNS: Not running";
    QTest::newRow("starting") << "starting" << false << "mDNS: Not running";
    QTest::newRow("offline") << "offline" << false << "mDNS: Not running";
    QTest::newRow("offline, still advertising") << "offline" << true << "mDNS: Running";
  }
  void mdnsDotShowsTheServiceAndItsWordsTheAdvertisement() {
    QFETCH(QString, service);
    QFETCH(bool, advertising);
    QFETCH(QString, words);
    Rig rig;
    rig.backend.status.runtimeState = service.toStdString();
    rig.backend.status.mdnsRunning = advertising;
    rig.state.start();
    QUORVANE_TRY_VERIFY(!rig.state.loading());
    rig.state.setSettingsSectionText(QStringLiteral("machine"));
    QVERIFY(rig.load());
    QQuickItem* line = nullptr;
    QUORVANE_TRY_VERIFY((line = rig.item("mdnsLine")) != nullptr);
    QUORVANE_TRY_COMPARE(line->property("text").toString(), words);
    QQuickItem* dot = rig.item("mdnsDot");
    QVERIFY(dot != nullptr);
    QCOMPARE(dot->property("runtimeState").toString(), service);
    // Green exactly while the service is online, whatever the words say.
    QCOMPARE(dot->property("color").value<QColor>() == Latte::success(), service == QLatin1String("online"));
  }

  // A label longer than its 84 wide column wraps there, whole, beside its
  // value's line; the values stay on one line.
  void machineLabelsWrapInTheirColumn() {
    Rig rig;
    rig.state.start();
    QUORVANE_TRY_VERIFY(!rig.state.loading());
    rig.state.setSettingsSectionText(QStringLiteral("machine"));
    QVERIFY(rig.load());
    QQuickItem* row = nullptr;
    QUORVANE_TRY_VERIFY((row = rig.item("platformRow")) != nullptr);
    QQuickItem* label = Rig::find(row, QStringLiteral("infoLabel"));
    QVERIFY(label != nullptr);
    QCOMPARE(label->property("text").toString(), QStringLiteral("Platform / version"));
    QCOMPARE(label->width(), 84.0);
    QUORVANE_TRY_COMPARE(label->property("lineCount").toInt(), 2);
    QVERIFY(!label->property("truncated").toBool());
    QQuickItem* value = Rig::find(row, QStringLiteral("infoValue"));
    QCOMPARE(value->y(), label->y());
    QVERIFY(row->height() >= label->height());
    // A label that fits keeps one line.
    QQuickItem* name = Rig::find(rig.item("deviceNameRow"), QStringLiteral("infoLabel"));
    QCOMPARE(name->property("lineCount").toInt(), 1);
  }

  // Every section's content keeps to 448 wide, centred in the content
  // column: the cards and the directly placed pages alike.
  void everySectionKeepsTo448() {
    Rig rig;
    QVERIFY(rig.load());
    for (const char* section : {"general", "machine", "models", "environment", "pairing"}) {
      rig.state.setSettingsSectionText(QString::fromLatin1(section));
      QQuickItem* loader = rig.item("sectionLoader");
      QVERIFY(loader != nullptr);
      QCOMPARE(loader->width(), 448.0);
      auto* page = loader->property("item").value<QQuickItem*>();
      QVERIFY2(page != nullptr, section);
      QVERIFY2(page->width() <= 448.0, section);
      const qreal left = loader->x();
      const qreal right = loader->parentItem()->width() - loader->x() - loader->width();
      QVERIFY2(qAbs(left - right) < 1, section);
    }
  }

  void closesOnlyFromOutsideThePanel() {
    Rig rig;
    QVERIFY(rig.load());
    // A click on empty space inside the panel keeps the overlay.
    QQuickItem* panel = rig.item("settingsPanel");
    rig.click(panel, QPointF(400, 600));
    QVERIFY(rig.state.settingsOpen());
    // The dimmed area around the panel closes it.
    rig.click(rig.item("settingsBackdrop"), QPointF(20, 20));
    QVERIFY(!rig.state.settingsOpen());

    rig.state.setSettingsOpen(true);
    QTest::keyClick(&rig.view, Qt::Key_Escape);
    QVERIFY(!rig.state.settingsOpen());

    rig.state.setSettingsOpen(true);
    rig.click(rig.item("settingsClose"));
    QVERIFY(!rig.state.settingsOpen());
    // Closing leaves the section as it was.
    QCOMPARE(rig.state.settingsSectionText(), QStringLiteral("general"));
  }

  // Escape closes the provider sheet first (no field needs the focus), and
  // only the next Escape closes the overlay.
  void escapeClosesTheProviderSheetBeforeTheOverlay() {
    Rig rig;
    rig.state.setSettingsSectionText("models");
    QVERIFY(rig.load());
    QObject* page = rig.section();
    QVERIFY(page != nullptr);
    auto* controller = page->property("controller").value<QObject*>();
    QVERIFY(controller != nullptr);
    QVERIFY(QMetaObject::invokeMethod(controller, "startAdd"));
    QObject* sheet = page->findChild<QObject*>(QStringLiteral("providerSheet"));
    QVERIFY(sheet != nullptr);
    QUORVANE_TRY_VERIFY(sheet->property("opened").toBool());
    QTest::keyClick(&rig.view, Qt::Key_Escape);
    QUORVANE_TRY_VERIFY(!controller->property("editing").toBool());
    QUORVANE_TRY_VERIFY(!sheet->property("visible").toBool());
    QVERIFY(rig.state.settingsOpen());
    QTest::keyClick(&rig.view, Qt::Key_Escape);
    QUORVANE_TRY_VERIFY(!rig.state.settingsOpen());
  }

  void aSectionIsMadeAnewEachTimeItIsShown() {
    Rig rig;
    QVERIFY(rig.load());
    QPointer<QObject> first = rig.section();
    QVERIFY(first);
    rig.click(rig.item("nav-pairing"));
    QVERIFY(rig.section() != nullptr);
    rig.click(rig.item("nav-general"));
    QUORVANE_TRY_VERIFY(first.isNull());
    QVERIFY(rig.section() != nullptr);
    QVERIFY(rig.section() != first.data());
  }

  void languageRowsSwitchEveryText() {
    Rig rig;
    QVERIFY(rig.load());
    QCOMPARE(rig.item("lang-system")->property("detail").toString(), QStringLiteral("Current: English"));
    QCOMPARE(rig.item("lang-zh")->property("detail").toString(), QString());
    rig.click(rig.item("lang-zh"));
    // Written away from the GUI thread, then in force.
    QUORVANE_TRY_COMPARE(rig.services.i18n().langMode(), I18n::LangMode::Zh);
    QCOMPARE(UserDefaults(UserDefaults::standard_path()).get_string(I18n::kDefaultsKey).value_or(""), "zh");
    QVERIFY(!rig.item("languageError")->isVisible());
    QCOMPARE(rig.title(), QStringLiteral("通用"));
    QVERIFY(rig.item("lang-zh")->property("selected").toBool());
    QCOMPARE(rig.item("lang-zh")->property("detail").toString(), QStringLiteral("当前：中文"));
    QCOMPARE(rig.item("lang-system")->property("detail").toString(), QStringLiteral("当前：中文"));
  }

  // A language choice that cannot be written (the defaults' disk full) is
  // refused: the language in force stays, every text with it, the row of
  // the language in force stays selected, and the card says why, in that
  // language; a new start reads the same language. With room again, the
  // same click switches and the line goes.
  void aLanguageThatCannotBeSavedIsRefused_data() {
    QTest::addColumn<I18n::LangMode>("inForce");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<I18n::LangMode>("after");
    QTest::addColumn<QString>("titleAfter");
    QTest::newRow("en, then zh") << I18n::LangMode::En << "zh" << "General" << "The language setting was not saved: "
                                 << I18n::LangMode::Zh << "通用";
    QTest::newRow("zh, then en") << I18n::LangMode::Zh << "en" << "通用" << "语言设置未能保存："
                                 << I18n::LangMode::En << "General";
  }
  void aLanguageThatCannotBeSavedIsRefused() {
    QFETCH(I18n::LangMode, inForce);
    QFETCH(QString, chosen);
    QFETCH(QString, title);
    QFETCH(QString, refusal);
    QFETCH(I18n::LangMode, after);
    QFETCH(QString, titleAfter);
    if (!disk) QSKIP(diskWhy.c_str());
    const std::filesystem::path file = disk->folder() / "quorvane" / "defaults.json";
    std::error_code ec;
    std::filesystem::remove(file, ec);
    {
      // The language object the window uses, over the small disk; made
      // before the window, which goes first.
      UserDefaults defaults(file);
      I18n i18n(defaults, {QStringLiteral("en-US")});
      i18n.setLangMode(inForce);
      Rig rig;
      QCOMPARE(UserDefaults(file).get_string(I18n::kDefaultsKey).value_or(""), I18n::langModeRaw(inForce).toStdString());
      rig.services.services().i18n = &i18n;
      QVERIFY(rig.load());
      QSignalSpy switched(&i18n, &I18n::langModeChanged);
      QQuickItem* error = rig.item("languageError");
      QVERIFY(error != nullptr && !error->isVisible());

      disk->fill();
      rig.click(rig.item(qPrintable("lang-" + chosen)));
      QUORVANE_TRY_VERIFY(error->isVisible());
      const QString shown = error->property("text").toString();
      QVERIFY2(shown.startsWith(refusal) && shown.size() > refusal.size(), qPrintable(shown));
      QCOMPARE(switched.count(), 0);
      QCOMPARE(i18n.langMode(), inForce);
      QCOMPARE(rig.title(), title);
      QVERIFY(rig.item(qPrintable("lang-" + I18n::langModeRaw(inForce)))->property("selected").toBool());
      QVERIFY(!rig.item(qPrintable("lang-" + chosen))->property("selected").toBool());
      const desktop::test::ScreenShot shot =
          desktop::test::saveScreen(rig.view, "settings-language-refused-" + I18n::langModeRaw(inForce));
      QVERIFY2(shot.ok(), qPrintable(shot.error));
      {
        UserDefaults restarted(file);
        QCOMPARE(I18n(restarted, {QStringLiteral("en-US")}).langMode(), inForce);
      }

      // Room again: the same choice is written and takes effect.
      disk->free();
      rig.click(rig.item(qPrintable("lang-" + chosen)));
      QUORVANE_TRY_COMPARE(i18n.langMode(), after);
      QCOMPARE(rig.title(), titleAfter);
      QVERIFY(!error->isVisible());
      QVERIFY(rig.item(qPrintable("lang-" + chosen))->property("selected").toBool());
    }
    UserDefaults restarted(file);
    QCOMPARE(I18n(restarted, {QStringLiteral("en-US")}).langMode(), after);
  }

  void runSetupAgainOpensTheWizardAndKeepsTheFlags() {
    Rig rig;
    rig.env.completed = true;
    QVERIFY(rig.load());
    rig.click(rig.item("runSetupAgain"));
    QVERIFY(!rig.state.settingsOpen());
    QVERIFY(rig.state.setupWizardOpen());
    QCOMPARE(rig.env.changes.load(), 0);
    QVERIFY(rig.env.completed);
    QCOMPARE(rig.state.settingsSectionText(), QStringLiteral("general"));
  }

  void pairingRevealsCopiesAndShowsTheQrCode() {
    Rig rig;
    {
      std::lock_guard<std::mutex> lock(rig.backend.mu);
      rig.backend.pairing.host = "127.0.0.1";
      rig.backend.pairing.port = 8787;
      rig.backend.pairing.expiresAt = "2026-12-14T15:42:07Z";
      rig.backend.pairing.url = "quorvane://pair?host=127.0.0.1&port=8787&code=123456";
    }
    rig.state.setSettingsSectionText("pairing");
    QVERIFY(rig.load());
    QQuickItem* showCode = rig.item("showCode");
    QVERIFY(showCode->isVisible());
    // The full-width button's label stands in its middle.
    QQuickItem* label = Rig::find(showCode, QStringLiteral("buttonLabel"));
    QVERIFY(label != nullptr);
    QVERIFY(label->width() < showCode->width() / 2);
    QUORVANE_TRY_VERIFY(qAbs(label->mapToItem(showCode, QPointF(label->width() / 2, 0)).x() - showCode->width() / 2) <= 1);
    rig.click(showCode);
    QUORVANE_TRY_VERIFY(rig.item("pairingCode") != nullptr && rig.item("pairingCode")->isVisible());
    QCOMPARE(rig.item("pairingCode")->property("text").toString(), QStringLiteral("123456"));
    QVERIFY(!rig.item("showCode")->isVisible());
    QCOMPARE(rig.item("expiryLine")->property("text").toString().replace(QChar(0x202F), QChar(' ')),
             QStringLiteral("Expires at 3:42:07 PM"));
    QVERIFY(rig.item("pairingQr")->isVisible());
    QCOMPARE(rig.item("pairingQr")->property("text").toString(),
             QStringLiteral("quorvane://pair?host=127.0.0.1&port=8787&code=123456"));

    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    rig.click(rig.item("copyCode"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("123456"));
    QCOMPARE(rig.item("copyCode")->property("text").toString(), QStringLiteral("Copied"));
    rig.scheduler.advance(std::chrono::milliseconds(1500));
    QCOMPARE(rig.item("copyCode")->property("text").toString(), QStringLiteral("Copy"));

    // Without a LAN address the code stays and the QR code waits for the network.
    {
      std::lock_guard<std::mutex> lock(rig.backend.mu);
      rig.backend.pairing.url.reset();
    }
    rig.click(rig.item("renewCode"));
    QUORVANE_TRY_COMPARE(rig.item("pairingCode")->property("text").toString(), QStringLiteral("654321"));
    QVERIFY(rig.item("waitingNet")->isVisible());
    QVERIFY(!rig.item("pairingQr")->isVisible());
  }
};

QUORVANE_DESKTOP_TEST(SettingsOverlayTest, Gui)
#include "settings_overlay_test.moc"
