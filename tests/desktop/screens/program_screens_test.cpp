// The program's own window as `main()` builds it: Main.qml in an engine
// readied by `setUpEngine`, with every service the program gives it (store,
// core object, shell, environment card, providers), over scripted backends.
// Grabs the first launch's wizard, the main window and every settings
// section, in Chinese and English, to <build>/screens/program-*.png, and
// fails on any warning the views print (an icon without its provider, a
// binding loop, a script error, an unknown name).
#include <QtCore/QDir>
#include <QtCore/QMutex>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickItem>
#include <QQuickStyle>
#include <QtQuick/QQuickWindow>
#include <QtTest/QtTest>

#include "bridge/desktop_core_object.hpp"
#include "bridge/desktop_event_bridge.hpp"
#include "app/desktop_services.hpp"
#include "app/shell.hpp"
#include "desktop/support/desktop_test_env.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/screen_check.hpp"
#include "desktop/support/fake_desktop_backend.hpp"
#include "desktop/support/fake_environment_backend.hpp"
#include "desktop/support/fake_provider_backend.hpp"
#include "desktop/support/manual_scheduler.hpp"
#include "desktop/support/program_rig.hpp"
#include "desktop/support/provider_test_env.hpp"
#include "desktop/support/wizard_env.hpp"
#include "i18n/i18n.hpp"
#include "setup/env_card_store.hpp"
#include "state/desktop_app_state.hpp"
#include "theme/latte.hpp"

using namespace quorvane;
using namespace quorvane::desktop;

using quorvane::desktop::test::readQrCode;
using quorvane::desktop::test::saveScreen;
using quorvane::desktop::test::ScreenShot;
using quorvane::desktop::test::screensFolder;
using quorvane::desktop::test::waitForStillWindow;

namespace {

QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (item == nullptr) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}

using Program = quorvane::desktop::test::ProgramRig;

// Images come from the provider on the next frames: the shot waits for the
// window to stand still.
bool shoot(QQuickWindow* window, const QString& name) {
  const ScreenShot grabbed = saveScreen(*window, "program-" + name);
  if (!grabbed.ok()) qWarning("%s", qPrintable(grabbed.error));
  return grabbed.ok() && grabbed.colours() >= 20;
}

}  // namespace

class ProgramScreensTest : public QObject {
  Q_OBJECT

  std::unique_ptr<quorvane::desktop::test::WarningLog> log_;
  QStringList takeWarnings() { return log_->take(); }

 private Q_SLOTS:
  void initTestCase() {
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    log_ = std::make_unique<quorvane::desktop::test::WarningLog>();
  }
  void cleanupTestCase() { log_.reset(); }
  void init() { takeWarnings(); }

  void languages_data() {
    QTest::addColumn<I18n::LangMode>("mode");
    QTest::addColumn<QString>("lang");
    QTest::newRow("zh") << I18n::LangMode::Zh << "zh";
    QTest::newRow("en") << I18n::LangMode::En << "en";
  }

  void firstLaunchShowsTheWizard_data() { languages_data(); }
  void firstLaunchShowsTheWizard() {
    QFETCH(I18n::LangMode, mode);
    QFETCH(QString, lang);
    Program program(mode, false);
    QQuickWindow* window = program.load();
    QVERIFY(window != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTRY_VERIFY_WITH_TIMEOUT(program.state->setupWizardOpen(), 10000);
    QTRY_VERIFY(findItem(window->contentItem(), QStringLiteral("stepWelcome")) != nullptr);
    QVERIFY(shoot(window, "wizard-" + lang));
    const QStringList seen = takeWarnings();
    QVERIFY2(seen.isEmpty(), qPrintable(seen.join(QStringLiteral("\n"))));
  }

  void theMainWindowAndEverySettingsSection_data() { languages_data(); }
  void theMainWindowAndEverySettingsSection() {
    QFETCH(I18n::LangMode, mode);
    QFETCH(QString, lang);
    Program program(mode, true);
    QQuickWindow* window = program.load();
    QVERIFY(window != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTRY_VERIFY_WITH_TIMEOUT(findItem(window->contentItem(), QStringLiteral("workspace")) != nullptr, 10000);
    QVERIFY(!program.state->setupWizardOpen());
    QVERIFY(shoot(window, "main-" + lang));
    const QImage shot = window->grabWindow();
    QCOMPARE(shot.pixelColor(QPoint(int(700 * window->devicePixelRatio()), int(400 * window->devicePixelRatio()))).rgb(),
             Latte::background().rgb());

    // The settings, opened and switched through the store as the views do.
    program.state->setSettingsOpen(true);
    for (const SettingsSection section : kAllSettingsSections) {
      const QString raw = QString::fromUtf8(rawValue(section).data());
      program.state->setSettingsSectionText(raw);
      QTRY_VERIFY(findItem(window->contentItem(), QStringLiteral("sectionLoader")) != nullptr);
      QVERIFY2(shoot(window, "settings-" + raw + "-" + lang), qPrintable(raw));
    }
    program.state->setSettingsOpen(false);
    QVERIFY(waitForStillWindow(*window));
    const QStringList seen = takeWarnings();
    QVERIFY2(seen.isEmpty(), qPrintable(seen.join(QStringLiteral("\n"))));
  }

  // The environment card shown, left and shown again, twice over, with
  // install log lines arriving while it shows and after it has gone: the
  // process-wide log keeps no tie to a card that is gone.
  void environmentCardComesAndGoes() {
    Program program(I18n::LangMode::En, true);
    QQuickWindow* window = program.load();
    QVERIFY(window != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTRY_VERIFY_WITH_TIMEOUT(findItem(window->contentItem(), QStringLiteral("workspace")) != nullptr, 10000);
    const QString environment = QString::fromUtf8(rawValue(SettingsSection::Environment).data());
    int line = 0;
    for (int visit = 1; visit <= 2; ++visit) {
      program.state->setSettingsOpen(true);
      program.state->setSettingsSectionText(environment);
      QTRY_VERIFY(findItem(window->contentItem(), QStringLiteral("recheckButton")) != nullptr);
      for (int i = 0; i < 3; ++i) program.envCard->onLog(QStringLiteral("nvm"), QStringLiteral("line %1").arg(++line));
      QTRY_VERIFY(findItem(window->contentItem(), QStringLiteral("logToggle")) != nullptr);
      QVERIFY(waitForStillWindow(*window));
      program.state->setSettingsSectionText(QStringLiteral("general"));
      QTRY_VERIFY(findItem(window->contentItem(), QStringLiteral("recheckButton")) == nullptr);
      program.state->setSettingsOpen(false);
      QVERIFY(waitForStillWindow(*window));
      for (int i = 0; i < 3; ++i) program.envCard->onLog(QStringLiteral("nvm"), QStringLiteral("line %1").arg(++line));
      program.envCard->onDone(QStringLiteral("nvm"), true, QString());
      QVERIFY(waitForStillWindow(*window));
    }
    QCOMPARE(program.envCard->log()->rowCount(), line + 2);
    const QStringList seen = takeWarnings();
    QVERIFY2(seen.isEmpty(), qPrintable(seen.join(QStringLiteral("\n"))));
  }
};

QUORVANE_DESKTOP_TEST(ProgramScreensTest, Gui)
#include "program_screens_test.moc"
