// Renders the settings overlay's sections (general, machine, pairing with
// and without a code, environment with a running and with a finished
// install log) in Chinese and English to
// <build>/screens/settings-<section>-<lang>.png for people to look at;
// checks the size, that the picture is not blank, that no text that must
// fit is cut off, and that the pairing QR code decodes (zbarimg) to the
// exact pairing URL.
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <QtTest/QtTest>

#include "desktop/support/desktop_test_env.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/wait_limit.hpp"
#include "i18n/i18n.hpp"
#include "setup/env_card_store.hpp"
#include "state/desktop_app_state.hpp"
#include "support/fake_desktop_backend.hpp"
#include "support/fake_environment_backend.hpp"
#include "support/manual_scheduler.hpp"
#include "support/screen_check.hpp"
#include "support/test_paths.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using quorvane::desktop_test::waitLimitMs;

using quorvane::desktop::test::readQrCode;
using quorvane::desktop::test::saveScreen;
using quorvane::desktop::test::ScreenShot;
using quorvane::desktop::test::screensFolder;
using quorvane::desktop::test::waitForStillWindow;

namespace {

// scenario() repeats this host, port, code and device id in separate fields of the fakes, so
// change them together. The decoded QR code is compared with this exact text.
const char* kPairingUrl = "quorvane://pair?host=192.168.1.20&port=8787&code=482913&deviceId=qv_mac_0a1b2c3d";

// Gives both fakes the data that the rows of sections() start from, so it has to run before
// DesktopAppState and EnvCardStore are built on them.
void scenario(desktop::test::FakeDesktopBackend& b, desktop::test::FakeEnvironmentBackend& env) {
  {
    std::lock_guard<std::mutex> lock(b.mu);
    b.status.host = "ada-thinkpad";
    b.status.deviceId = "qv_mac_0a1b2c3d";
    b.status.version = "0.4.1";
    b.status.lanIp = "192.168.1.20";
    b.status.port = 8787;
    b.status.mdnsRunning = true;
    b.status.runtimeState = "online";
    b.pairing.code = "482913";
    b.pairing.expiresAt = "2026-12-14T15:42:07Z";
    b.pairing.url = kPairingUrl;
    b.pairing.host = "192.168.1.20";
  }
  EnvironmentSetup::EnvironmentStatus s;
  s.node = {true, "v20.11.1", "/home/ada/.nvm/versions/node/v20.11.1/bin/node", 20, false, "nvm"};
  s.npm = {true, "10.2.4", "/usr/bin/npm"};
  s.nvm = {true, "0.40.6", "nvm", "/home/ada/.nvm"};
  s.python = {false, std::nullopt, std::nullopt};
  // needsNode is derived from minNode: the native installer passes 0 and needs no Node, while npm
  // with 22 does.
  auto method = [](std::string id, int minNode, std::optional<std::string> blocked, bool recommended,
                   std::string display) {
    EnvironmentSetup::InstallMethod m;
    m.id = std::move(id);
    m.needsNode = minNode > 0;
    m.minNodeMajor = minNode;
    m.blocked = std::move(blocked);
    m.recommended = recommended;
    m.display = std::move(display);
    return m;
  };
  // The four agents differ in kind: installed with a version, missing with two install methods,
  // missing with one, and installed with no known version. Node above is major 20, so Claude
  // Code's npm method, which asks for 22, is blocked, while Codex's, which asks for 16, is not.
  s.agents = {
      {"opencode", "OpenCode", true, "0.9.1", "/home/ada/.local/bin/opencode", {}},
      {"claude-code", "Claude Code", false, std::nullopt, std::nullopt,
       {method("native", 0, std::nullopt, true, "curl -fsSL https://claude.ai/install.sh | bash"),
        method("npm", 22, "node-version", false, "npm install -g @anthropic-ai/claude-code")}},
      {"codex", "Codex CLI", false, std::nullopt, std::nullopt,
       {method("npm", 16, std::nullopt, true, "npm install -g @openai/codex")}},
      {"pi", "pi", true, std::nullopt, "/home/ada/.local/bin/pi", {}},
  };
  env.setReport(s);
  std::vector<EnvironmentSetup::NodeVersionOption> versions;
  const char* lts[] = {nullptr, "Jod", nullptr, "Iron", nullptr, "Hydrogen", nullptr, "Gallium"};
  // Counts down from major 25: i = 0 gives 25.1.0, i = 1 gives 24.2.0, the only recommended one,
  // and i = 7 gives 18.8.0. The bound must match the length of lts, where a null entry leaves the
  // option without the LTS mark.
  for (int i = 0; i < 8; ++i) {
    EnvironmentSetup::NodeVersionOption o;
    o.major = 25 - i;
    o.version = std::to_string(25 - i) + "." + std::to_string(i + 1) + ".0";
    if (lts[i] != nullptr) {
      o.lts = true;
      o.ltsName = lts[i];
    }
    o.recommended = i == 1;
    versions.push_back(o);
  }
  env.setVersions(versions);
}

// Gathers visible texts that were cut although they have no elide mode, for example by a line
// limit; a text with an elide mode is meant to shorten and passes. isVisible() is also false below
// a hidden parent, so hidden pages add nothing although the walk enters them.
void collectTruncated(QQuickItem* item, QStringList& out) {
  if (item->isVisible() && item->property("truncated").toBool() && item->property("elide").toInt() == Qt::ElideNone) {
    out << item->property("text").toString();
  }
  for (QQuickItem* child : item->childItems()) collectTruncated(child, out);
}

}  // namespace

// QtTest runs sections() once for each row of sections_data(). Each run builds its own fakes,
// stores and window, so no row depends on what another left behind.
class SettingsScreensTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // section is the page that the settings open on; name picks the variant of the data and goes
  // into the picture's file name. Seven variants in two languages give 14 rows.
  void sections_data() {
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("name");
    QTest::addColumn<I18n::LangMode>("mode");
    for (auto [lang, mode] : {std::pair{"zh", I18n::LangMode::Zh}, std::pair{"en", I18n::LangMode::En}}) {
      for (const char* s : {"general", "machine", "pairing"}) {
        QTest::newRow(QByteArray(s) + "-" + lang) << s << s << mode;
      }
      QTest::newRow(QByteArray("pairing-hidden-") + lang) << "pairing" << "pairing-hidden" << mode;
      QTest::newRow(QByteArray("environment-") + lang) << "environment" << "environment" << mode;
      QTest::newRow(QByteArray("environment-running-") + lang) << "environment" << "environment-running" << mode;
      QTest::newRow(QByteArray("environment-done-") + lang) << "environment" << "environment-done" << mode;
    }
  }
  void sections() {
    QFETCH(QString, section);
    QFETCH(QString, name);
    QFETCH(I18n::LangMode, mode);

    quorvane::test::DesktopTestServices services;
    services.i18n().setLangMode(mode);
    desktop::test::FakeDesktopBackend backend;
    desktop::test::FakeEnvironmentBackend env;
    scenario(backend, env);
    if (name == "pairing-hidden") {  // no code revealed: the show-code button
      std::lock_guard<std::mutex> lock(backend.mu);
      // The host stays set. This row also has to pass the hasPairing() wait below, so a pairing
      // without a code must count as loaded.
      backend.pairing.code.reset();
      backend.pairing.expiresAt.reset();
      backend.pairing.url.reset();
    }
    QtPoolCalls calls;
    desktop::test::ManualScheduler scheduler;
    DesktopAppState state(backend, env, calls, scheduler);
    EnvCardStore envCard(env, calls, nullptr);
    services.services().desktop = &backend;
    services.services().environment = &env;
    services.services().calls = &calls;
    services.services().scheduler = &scheduler;
    services.services().appState = &state;
    services.services().envCard = &envCard;
    state.refreshStatus();
    state.refreshSecurity();
    QUORVANE_TRY_VERIFY(state.hasStatus() && state.hasPairing());
    state.setSettingsSectionText(section);
    state.setSettingsOpen(true);

    QQuickView view;
    services.attach(*view.engine());
    view.setSource(QUrl::fromLocalFile(QString::fromStdString(quorvane::test::source_dir() + "/tests/desktop/screens/SettingsScreens.qml")));
    QVERIFY2(view.status() == QQuickView::Ready,
             qPrintable(view.errors().isEmpty() ? QString() : view.errors().first().toString()));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view, waitLimitMs()));

    if (section == "environment") {
      QUORVANE_TRY_VERIFY(envCard.hasEnv() && envCard.versions().has_value());
      if (name != "environment") {
        envCard.installAgentCli("claude-code", "native");
        // Waits until the install has reached the fake, which counts it by agent and method. From
        // here the test plays the installer's part and feeds the log itself, under the key
        // cli:claude-code, without the method.
        QUORVANE_TRY_COMPARE(env.count("cli:claude-code:native"), 1);
        envCard.onLog("node-switch", "Now using node v22.12.0 (npm v10.9.0)");
        envCard.onLog("cli:claude-code", "Setting up Claude Code...");
        envCard.onLog("cli:claude-code", "Installing Claude Code native build latest...");
        if (name == "environment-done") {
          // One success and one failure, so that the log holds both endings. The wait for
          // checking() to end keeps the picture from catching the card in the middle of a check.
          envCard.onLog("cli:claude-code", "✔ Claude Code successfully installed!");
          envCard.onDone("cli:claude-code", true, "");
          envCard.onLog("cli-upd:pi", "npm error code EACCES");
          envCard.onDone("cli-upd:pi", false, "exit code != 0");
          QUORVANE_TRY_VERIFY(!envCard.checking());
        }
        // Show the bottom of the card, where the log is.
        QQuickItem* scroll = view.rootObject()->findChild<QQuickItem*>("settingsScroll");
        QVERIFY(scroll);
        auto* flick = scroll->property("contentItem").value<QQuickItem*>();
        QVERIFY(flick);
        // The layout has to settle first, as the offset is worked out from contentHeight: 1500
        // less a visible height of 600 would give 900, which puts the last line at the lower edge.
        QVERIFY(waitForStillWindow(view));
        flick->setProperty("contentY", flick->property("contentHeight").toReal() - flick->height());
      }
    }
    const QString lang = mode == I18n::LangMode::Zh ? "zh" : "en";
    const ScreenShot grabbed = saveScreen(view, "settings-" + name + "-" + lang);
    QVERIFY2(grabbed.ok(), qPrintable(grabbed.error));
    const QImage& shot = grabbed.image;

    QVERIFY(grabbed.colours() > 20);
    QStringList truncated;
    collectTruncated(view.contentItem(), truncated);
    QVERIFY2(truncated.isEmpty(), qPrintable(truncated.join(" | ")));

    // Tests name and not section, because pairing-hidden opens the same section but has no code to
    // read.
    if (name == "pairing") {
      QQuickItem* qr = view.rootObject()->findChild<QQuickItem*>("pairingQr");
      QVERIFY(qr && qr->isVisible());
      // Widens the box by 8 units on each side, so a code of 200 is cut out as 216: QR readers
      // need a light margin around it. The screenshot is in device pixels, so at a pixel ratio of
      // 2 the 216 become 432.
      const QRectF r = qr->mapRectToScene(QRectF(-8, -8, qr->width() + 16, qr->height() + 16));
      const qreal dpr = view.devicePixelRatio();
      const QRect box(QPoint(int(r.x() * dpr), int(r.y() * dpr)), QSize(int(r.width() * dpr), int(r.height() * dpr)));
      const QImage code = shot.copy(box);
      // Saved before it is read, so that a code that fails to decode is left on disk to look at.
      QVERIFY(code.save(screensFolder() + "/settings-pairing-qr-" + lang + ".png"));
      QCOMPARE(readQrCode(code), QString::fromUtf8(kPairingUrl));
    }
  }
};

QUORVANE_DESKTOP_TEST(SettingsScreensTest, Gui)
#include "settings_screens_test.moc"
