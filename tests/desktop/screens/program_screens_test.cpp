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
#include "desktop/support/wait_limit.hpp"
#include "desktop/support/wizard_env.hpp"
#include "i18n/i18n.hpp"
#include "provider_pages/provider_forms.hpp"
#include "provider_pages/provider_page_core.hpp"
#include "settings/model_providers_controller.hpp"
#include "setup/env_card_store.hpp"
#include "state/desktop_app_state.hpp"
#include "theme/latte.hpp"
#include "theme/latte_metrics.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using quorvane::desktop_test::waitLimitMs;

using quorvane::desktop::test::readQrCode;
using quorvane::desktop::test::saveScreen;
using quorvane::desktop::test::ScreenShot;
using quorvane::desktop::test::ScreenWait;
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

QRectF sceneRect(const QQuickItem* item) {
  return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

/// The visible item named `name` under `root`, once there is one.
QQuickItem* waitForItem(QQuickItem* root, const QString& name) {
  QQuickItem* found = nullptr;
  const bool shown = QTest::qWaitFor([&] {
    found = findItem(root, name);
    return found != nullptr && found->isVisible();
  }, waitLimitMs());
  return shown ? found : nullptr;
}

/// Types `text` with the keyboard into the item that has the focus.
void typeText(QQuickWindow* window, const QString& text) {
  for (const QChar c : text) QTest::keyClick(window, c.toLatin1());
}

/// Clicks the middle of `item` with the mouse, as a user would; false when
/// that point is not in the window or lies in the drag strip, whose window
/// buttons would take the click.
bool clickOn(QQuickWindow* window, QQuickItem* item) {
  if (item == nullptr || !item->isVisible() || !item->isEnabled()) return false;
  const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  const QRectF reachable(0, LatteMetrics::kTitleBarHeight, window->width(), window->height() - LatteMetrics::kTitleBarHeight);
  if (!reachable.contains(centre)) return false;
  QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
  return true;
}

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
    QVERIFY(QTest::qWaitForWindowExposed(window, waitLimitMs()));
    QUORVANE_TRY_VERIFY(program.state->setupWizardOpen());
    QUORVANE_TRY_VERIFY(findItem(window->contentItem(), QStringLiteral("stepWelcome")) != nullptr);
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
    QVERIFY(QTest::qWaitForWindowExposed(window, waitLimitMs()));
    QUORVANE_TRY_VERIFY(findItem(window->contentItem(), QStringLiteral("workspace")) != nullptr);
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
      QUORVANE_TRY_VERIFY(findItem(window->contentItem(), QStringLiteral("sectionLoader")) != nullptr);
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
    QVERIFY(QTest::qWaitForWindowExposed(window, waitLimitMs()));
    QUORVANE_TRY_VERIFY(findItem(window->contentItem(), QStringLiteral("workspace")) != nullptr);
    const QString environment = QString::fromUtf8(rawValue(SettingsSection::Environment).data());
    int line = 0;
    for (int visit = 1; visit <= 2; ++visit) {
      program.state->setSettingsOpen(true);
      program.state->setSettingsSectionText(environment);
      QUORVANE_TRY_VERIFY(findItem(window->contentItem(), QStringLiteral("recheckButton")) != nullptr);
      for (int i = 0; i < 3; ++i) program.envCard->onLog(QStringLiteral("nvm"), QStringLiteral("line %1").arg(++line));
      QUORVANE_TRY_VERIFY(findItem(window->contentItem(), QStringLiteral("logToggle")) != nullptr);
      QVERIFY(waitForStillWindow(*window));
      program.state->setSettingsSectionText(QStringLiteral("general"));
      QUORVANE_TRY_VERIFY(findItem(window->contentItem(), QStringLiteral("recheckButton")) == nullptr);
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

  // At the window's own minimum, 520 by 520, the settings panel and every
  // sheet fit the window less 16 on each side, below the drag strip with the
  // window's buttons: the mouse reaches the navigation, the close button,
  // every Add button, Save and Cancel, and a save the store refuses shows
  // its message inside the sheet, above its buttons, while the sheet stays
  // open. In a roomy window they keep their own sizes.
  void theSmallestWindowReachesEverySheet_data() { languages_data(); }
  void theSmallestWindowReachesEverySheet() {
    QFETCH(I18n::LangMode, mode);
    QFETCH(QString, lang);
    Program program(mode, true);
    program.backend.status.agents = {{"opencode", "OpenCode", true, true, {}, {}},
                                     {"claude-code", "Claude Code", true, false, {}, {}},
                                     {"codex", "Codex CLI", true, false, {}, {}},
                                     {"pi", "pi", true, false, {}, {}}};
    const std::string refused = "base URL must start with http:// or https://";
    program.providers.failWith = refused;
    QQuickWindow* window = program.load();
    QVERIFY(window != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(window, waitLimitMs()));
    QQuickItem* root = window->contentItem();
    QUORVANE_TRY_VERIFY(findItem(root, QStringLiteral("workspace")) != nullptr);
    const auto stillShown = [&] {
      return window->isVisible() && window->visibility() != QWindow::Minimized && window->visibility() != QWindow::Hidden;
    };

    // Roomy: the panel's and the sheets' own sizes.
    program.state->setSettingsSectionText(QStringLiteral("models"));
    program.state->setSettingsOpen(true);
    QQuickItem* panel = waitForItem(root, QStringLiteral("settingsPanel"));
    QVERIFY(panel);
    QCOMPARE(sceneRect(panel), QRectF(150, 50, 780, 620));
    QVERIFY(waitForItem(root, QStringLiteral("headerTexts")));
    auto* modelPage = findItem(root, QStringLiteral("sectionLoader"))
                          ->property("item").value<QObject*>()
                          ->property("controller").value<ModelProvidersController*>();
    QVERIFY(modelPage);
    QUORVANE_TRY_VERIFY(modelPage->loaded());
    modelPage->selectTab(QStringLiteral("codex"));
    QQuickItem* section = waitForItem(root, QStringLiteral("agentSection"));
    QVERIFY(section);
    QVERIFY(clickOn(window, waitForItem(section, QStringLiteral("addButton"))));
    QQuickItem* sheetLoader = waitForItem(root, QStringLiteral("sheetLoader"));
    QVERIFY(sheetLoader);
    QUORVANE_TRY_COMPARE(sceneRect(sheetLoader->parentItem()), QRectF(260, 50, 560, 620));
    QVERIFY(clickOn(window, waitForItem(sheetLoader, QStringLiteral("cancelButton"))));
    QUORVANE_TRY_VERIFY(!sheetLoader->isVisible());

    // The smallest window.
    window->setWidth(520);
    window->setHeight(520);
    QUORVANE_TRY_COMPARE(window->size(), QSize(520, 520));
    modelPage->selectTab({});
    const QRectF fits(16, LatteMetrics::kTitleBarHeight, 488, 520 - LatteMetrics::kTitleBarHeight - 16);
    QUORVANE_TRY_COMPARE(sceneRect(panel), fits);
    for (const char* name : {"nav-general", "nav-pairing", "settingsClose", "addButton"}) {
      QQuickItem* item = findItem(root, QString::fromLatin1(name));
      QVERIFY2(item && item->isVisible() && fits.contains(sceneRect(item)), name);
    }
    QVERIFY(waitForStillWindow(*window));
    ScreenShot shot = saveScreen(*window, "program-small-settings-" + lang, ScreenWait::untilStill, QSize(520, 520));
    QVERIFY2(shot.ok() && shot.colours() >= 20, qPrintable(shot.error));

    // The model-provider sheet: typed by hand, saved, refused.
    QVERIFY(clickOn(window, findItem(root, QStringLiteral("addButton"))));
    QUORVANE_TRY_VERIFY(modelPage->editing());
    QVERIFY(stillShown());
    QQuickItem* modelSheetLoader = waitForItem(root, QStringLiteral("providerSheetLoader"));
    QVERIFY(modelSheetLoader);
    QQuickItem* modelSheet = modelSheetLoader->parentItem();
    QUORVANE_TRY_VERIFY(fits.contains(sceneRect(modelSheet)));
    QVERIFY(clickOn(window, waitForItem(modelSheet, QStringLiteral("nameField"))));
    typeText(window, QStringLiteral("Acme"));
    QVERIFY(clickOn(window, findItem(modelSheet, QStringLiteral("baseUrlField"))));
    typeText(window, QStringLiteral("ftp://127.0.0.1/v1"));
    QQuickItem* save = findItem(modelSheet, QStringLiteral("saveButton"));
    QVERIFY(save && fits.contains(sceneRect(save)));
    QUORVANE_TRY_VERIFY(save->isEnabled());
    QVERIFY(clickOn(window, save));
    QUORVANE_TRY_COMPARE(modelPage->sheetError(), QString::fromStdString(refused));
    QVERIFY(modelPage->editing());
    QQuickItem* saveError = waitForItem(modelSheet, QStringLiteral("saveError"));
    QVERIFY(saveError);
    QUORVANE_TRY_VERIFY(fits.contains(sceneRect(saveError)) && sceneRect(saveError).bottom() <= sceneRect(save).top());
    QCOMPARE(findItem(saveError, QStringLiteral("errorText"))->property("text").toString(), QString::fromStdString(refused));
    QVERIFY(waitForStillWindow(*window));
    shot = saveScreen(*window, "program-small-sheet-error-" + lang, ScreenWait::untilStill, QSize(520, 520));
    QVERIFY2(shot.ok() && shot.colours() >= 20, qPrintable(shot.error));
    QVERIFY(clickOn(window, findItem(modelSheet, QStringLiteral("cancelButton"))));
    QUORVANE_TRY_VERIFY(!modelPage->editing());

    // Every agent's sheet: filled so the form passes its own checks, saved,
    // refused by the store.
    for (const char* agent : {"opencode", "claude-code", "codex", "pi"}) {
      modelPage->selectTab(QString::fromLatin1(agent));
      QUORVANE_TRY_COMPARE(findItem(root, QStringLiteral("agentSection"))->property("tab").toString(), QString::fromLatin1(agent));
      section = waitForItem(root, QStringLiteral("agentSection"));
      QUORVANE_TRY_VERIFY(section->property("item").value<QQuickItem*>() != nullptr);
      auto* page = section->property("item").value<QObject*>()->property("controller").value<ProviderPageCore*>();
      QVERIFY(page);
      QUORVANE_TRY_VERIFY(page->loaded());
      QQuickItem* add = waitForItem(section, QStringLiteral("addButton"));
      QVERIFY2(add && fits.contains(sceneRect(add)), agent);
      QVERIFY2(clickOn(window, add), agent);
      QUORVANE_TRY_VERIFY(page->sheetOpen());
      QVERIFY(stillShown());
      sheetLoader = waitForItem(root, QStringLiteral("sheetLoader"));
      QVERIFY(sheetLoader);
      QUORVANE_TRY_VERIFY(sheetLoader->property("item").value<QQuickItem*>() != nullptr);
      QQuickItem* sheet = sheetLoader->parentItem();
      QUORVANE_TRY_COMPARE(sceneRect(sheet), fits);
      auto* form = sheetLoader->property("item").value<QObject*>()->property("form").value<ProviderFormCore*>();
      QVERIFY(form);
      form->typeName(QStringLiteral("Acme"));
      form->setBaseUrl(QStringLiteral("https://gw.example/v1"));
      form->setApiKey(QStringLiteral("sk-acme"));  // pi lists models only with a key
      if (auto* openCode = qobject_cast<OpenCodeFormController*>(form)) {
        openCode->models()->addRow();
        openCode->models()->setModelId(0, QStringLiteral("m1"));
      }
      if (auto* pi = qobject_cast<PiFormController*>(form)) pi->models()->setRows({QStringLiteral("m1") + QChar(0x0001)});
      save = findItem(sheet, QStringLiteral("saveButton"));
      QVERIFY2(save && fits.contains(sceneRect(save)), agent);
      QVERIFY2(clickOn(window, save), agent);
      QUORVANE_TRY_VERIFY2(page->sheetError() == QString::fromStdString(refused),
                           qPrintable(QStringLiteral("%1: sheet '%2', form '%3'").arg(agent, page->sheetError(), form->error())));
      QCOMPARE(form->error(), QString());
      QVERIFY(page->sheetOpen());
      saveError = waitForItem(sheet, QStringLiteral("saveError"));
      QVERIFY2(saveError, agent);
      QUORVANE_TRY_VERIFY(fits.contains(sceneRect(saveError)) && sceneRect(saveError).bottom() <= sceneRect(save).top());
      if (QString::fromLatin1(agent) == "codex") {
        QVERIFY(waitForStillWindow(*window));
        shot = saveScreen(*window, "program-small-agent-sheet-error-" + lang, ScreenWait::untilStill, QSize(520, 520));
        QVERIFY2(shot.ok() && shot.colours() >= 20, qPrintable(shot.error));
      }
      QVERIFY2(clickOn(window, findItem(sheet, QStringLiteral("cancelButton"))), agent);
      QUORVANE_TRY_VERIFY(!page->sheetOpen());
      QUORVANE_TRY_VERIFY(!sheetLoader->isVisible());
    }

    // The close button closes the settings; the window stays.
    QVERIFY(clickOn(window, findItem(root, QStringLiteral("settingsClose"))));
    QUORVANE_TRY_VERIFY(!program.state->settingsOpen());
    QVERIFY(stillShown());
    QVERIFY(waitForStillWindow(*window));
    const QStringList seen = takeWarnings();
    QVERIFY2(seen.isEmpty(), qPrintable(seen.join(QStringLiteral("\n"))));
  }
};

QUORVANE_DESKTOP_TEST(ProgramScreensTest, Gui)
#include "program_screens_test.moc"
