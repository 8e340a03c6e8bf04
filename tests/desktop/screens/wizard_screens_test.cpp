// Renders the setup wizard's six steps (and the done step after a pairing)
// in Chinese and English to <build>/screens/wizard-<step>-<lang>.png for
// people to look at; checks the size, that the page is not blank, that no
// text that must fit is cut off, and that the done step's QR code decodes
// with zbarimg to the pairing URL.
#include <QtCore/QDir>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <QtTest/QtTest>

#include "bridge/desktop_event_bridge.hpp"
#include "desktop/support/desktop_test_env.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/fake_desktop_backend.hpp"
#include "desktop/support/fake_environment_backend.hpp"
#include "desktop/support/manual_scheduler.hpp"
#include "desktop/support/screen_check.hpp"
#include "desktop/support/wait_limit.hpp"
#include "desktop/support/wizard_env.hpp"
#include "i18n/i18n.hpp"
#include "setup/setup_wizard_controller.hpp"
#include "state/desktop_app_state.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using quorvane::desktop_test::waitLimitMs;

using quorvane::desktop::test::readQrCode;
using quorvane::desktop::test::saveScreen;
using quorvane::desktop::test::ScreenShot;
using quorvane::desktop::test::screensFolder;
using quorvane::desktop::test::waitForStillWindow;

namespace {

// The host and code repeat those that steps() gives the fake's pairing. Both the controller's
// pairingUrl() and the decoded QR code are compared with this text.
const QString kPairingUrl = QStringLiteral("quorvane://pair?host=192.168.1.20&port=8787&code=428913&name=ada-desktop");

// Goes no further below a hidden item, so parts of the wizard that are not on show are not
// checked. A text with an elide mode may be shortened.
void collectTruncated(QQuickItem* item, QStringList& out) {
  if (!item->isVisible()) return;
  if (item->property("truncated").toBool() && item->property("elide").toInt() == Qt::ElideNone) {
    out << item->property("text").toString();
  }
  for (QQuickItem* child : item->childItems()) collectTruncated(child, out);
}

AgentModelsInfo withProvider(const std::string& agent) {
  AgentModelsInfo info;
  info.agentId = agent;
  info.providers = {ProviderInfo{"p1", "Provider", {}, std::nullopt}};
  return info;
}

}  // namespace

class WizardScreensTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Eight screens in two languages give 16 rows. A screen's name is not always a step's name:
  // done-paired and no-agents both end on the step done, by different ways.
  void steps_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<I18n::LangMode>("mode");
    for (auto [lang, mode] : {std::pair{"zh", I18n::LangMode::Zh}, std::pair{"en", I18n::LangMode::En}}) {
      for (const char* screen : {"welcome", "check", "node", "agents", "models", "done", "done-paired", "no-agents"}) {
        QTest::newRow(QByteArray(screen) + "-" + lang) << screen << mode;
      }
    }
  }
  void steps() {
    QFETCH(QString, screen);
    QFETCH(I18n::LangMode, mode);

    quorvane::test::DesktopTestServices services;
    services.i18n().setLangMode(mode);
    desktop::test::FakeDesktopBackend desktop;
    desktop::test::FakeEnvironmentBackend env;
    desktop::test::ManualScheduler clock;
    QtPoolCalls pool;
    DesktopEventBridge bridge;
    desktop.status.runtimeState = "online";
    desktop.pairing.host = "192.168.1.20";
    desktop.pairing.code = "428913";
    desktop.pairing.url = kPairingUrl.toStdString();
    desktop.models["opencode"] = withProvider("opencode");
    // The environment decides the way through the wizard: an old Node leads from check to the node
    // step, the ready one from check straight to agents, and with no agents the models step is
    // passed over.
    env.status = screen == "node" ? desktop::test::oldNodeEnv() : screen == "no-agents" ? desktop::test::noAgentsEnv() : desktop::test::readyEnv();
    if (screen == "node") {
      env.installedVersions = {desktop::test::nodeOption("18.20.0", 18, "nvm", true, true),
                          desktop::test::nodeOption("22.11.0", 22, "nvm", false, false),
                          desktop::test::nodeOption("20.18.0", 20, "nvm", false, false),
                          desktop::test::nodeOption("18.19.0", 18, "system", false, false)};
    }
    DesktopAppState app(desktop, env, pool, clock, &bridge);
    services.services().desktop = &desktop;
    services.services().environment = &env;
    services.services().calls = &pool;
    services.services().scheduler = &clock;
    services.services().appState = &app;
    app.start();
    QUORVANE_TRY_VERIFY(app.setupWizardOpen());

    QQuickView view;
    services.attach(*view.engine());
    // SetupWizard.qml is loaded by itself, with no test page around it to give a size. In this
    // mode the root item follows the view, so resize() settles the page at 1080 by 720.
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(1080, 720);
    view.setSource(QUrl(QStringLiteral("qrc:/Quorvane/Desktop/setup/qml/SetupWizard.qml")));
    QVERIFY2(view.status() == QQuickView::Ready,
             qPrintable(view.errors().isEmpty() ? QString() : view.errors().first().toString()));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view, waitLimitMs()));
    // The page exposes its controller as a property of the root item; the test drives the wizard
    // through it with calls rather than clicks.
    auto* wizard = view.rootObject()->property("controller").value<SetupWizardController*>();
    QVERIFY(wizard);

    // getStarted() begins a check that ends later, so the test waits for it before it calls
    // primary() to move on.
    auto scanned = [&] { QUORVANE_TRY_VERIFY(!wizard->checking()); };
    if (screen != "welcome") {
      wizard->getStarted();
      scanned();
    }
    // After the check, agents takes one primary(), models two and done three. The node row takes
    // one, and no-agents reaches done with two, as it has no models step to pass.
    if (screen == "node" || screen == "agents" || screen == "models" || screen.startsWith("done") ||
        screen == "no-agents") {
      wizard->primary();
    }
    if (screen == "agents") wizard->copyCommand(QStringLiteral("claude-code"));
    if (screen == "models" || screen.startsWith("done") || screen == "no-agents") wizard->primary();
    if (screen.startsWith("done")) wizard->primary();
    // Plays the part of a device that has just paired: the signal goes through the bridge that the
    // app state was built with, and the step must still be done afterwards.
    if (screen == "done-paired") {
      Q_EMIT bridge.devicePaired();
      QUORVANE_TRY_VERIFY(wizard->pairSucceeded());
    }
    const QString expected = screen == "done-paired" || screen == "no-agents" ? QStringLiteral("done") : screen;
    QCOMPARE(wizard->stepText(), expected);
    // The URL may arrive after the step has changed, so it is polled for; the QR code read below
    // is drawn from it.
    if (screen == "done") QUORVANE_TRY_COMPARE(wizard->pairingUrl(), kPairingUrl);
    pool.waitForDone();
    const QString lang = mode == I18n::LangMode::Zh ? "zh" : "en";
    const ScreenShot grabbed = saveScreen(view, "wizard-" + screen + "-" + lang);
    QVERIFY2(grabbed.ok(), qPrintable(grabbed.error));
    const QImage& shot = grabbed.image;

    QVERIFY(grabbed.colours(5) > 8);
    QStringList truncated;
    collectTruncated(view.contentItem(), truncated);
    QVERIFY2(truncated.isEmpty(), qPrintable(truncated.join(" | ")));

    if (screen == "done") {
      QQuickItem* qr = view.rootObject()->findChild<QQuickItem*>(QStringLiteral("pairQr"));
      QVERIFY(qr && qr->isVisible());
      const QRectF box = qr->mapRectToScene(QRectF(0, 0, qr->width(), qr->height()));
      const qreal dpr = view.devicePixelRatio();
      // toAlignedRect() rounds outwards, so no edge of the code is lost at a fractional position:
      // 100.4 to 300.6 becomes 100 to 301. No margin is added here, so the light border that a
      // reader needs has to be part of the item.
      const QImage crop = shot.copy(QRectF(box.topLeft() * dpr, box.size() * dpr).toAlignedRect());
      QVERIFY(crop.save(screensFolder() + "/wizard-done-qr-" + lang + ".png"));
      QCOMPARE(readQrCode(crop), kPairingUrl);
    }
  }
};

// The .moc file is included below because the Q_OBJECT class is defined in this .cpp file and not
// in a header.
QUORVANE_DESKTOP_TEST(WizardScreensTest, Gui)
#include "wizard_screens_test.moc"
