// Renders the composer toolbar with its model dropdown open, the working-
// folder picker over a real folder in the test's HOME, and the terminal dock
// with prompt, remote, error and system lines, in Chinese and English, to
// <build>/screens/{composer-dropdown,workdir-picker,terminal-dock}-<lang>.png
// for people to look at. Checks the size, that the screen is not blank, and
// that no text that must fit is cut off.
#include <QtCore/QDir>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <QtTest/QtTest>

#include <filesystem>

#include "app/desktop_services.hpp"
#include "chat/workdir_picker_controller.hpp"
#include "desktop/support/desktop_test_env.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/fake_desktop_backend.hpp"
#include "desktop/support/fake_environment_backend.hpp"
#include "desktop/support/manual_scheduler.hpp"
#include "desktop/support/screen_check.hpp"
#include "desktop/support/wait_limit.hpp"
#include "support/test_paths.hpp"
#include "i18n/i18n.hpp"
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

// Sets only the fields these screens need; the others keep their defaults.
DesktopStatusAgent agent(std::string id, std::string name, bool installed) {
  DesktopStatusAgent a;
  a.id = std::move(id);
  a.name = std::move(name);
  a.installed = installed;
  return a;
}

// Fills the fake with all that the three screens show. It has to run before the store starts,
// since the store loads from this backend. `project` must be a real folder, because the picker
// lists it from disk.
void scenario(desktop::test::FakeDesktopBackend& b, const std::string& project) {
  b.status.runtimeState = "online";
  b.status.activeAgentId = "opencode";
  b.status.agents = {agent("opencode", "OpenCode", true), agent("claude-code", "Claude Code", true),
                     agent("codex", "Codex CLI", true)};
  AgentModelsInfo m;
  m.agentId = "opencode";
  // The long provider and model names are there to strain the dropdown's width.
  m.providers = {
      {"deepseek", "DeepSeek", {{"deepseek-chat", "DeepSeek Chat"}, {"deepseek-reasoner", "DeepSeek Reasoner"}}, {}},
      {"moonshot", "Moonshot AI (China mainland endpoint)",
       {{"kimi-k2-0905-preview", "Kimi K2 0905 Preview with a very long display name"}}, {}},
      {"zhipu", "Zhipu GLM", {{"glm-4.6", "GLM 4.6"}}, {}}};
  // The preferred model and provider must name a pair from the list above: glm-4.6 is listed under
  // zhipu.
  m.preferredModelId = "glm-4.6";
  m.preferredProviderId = "zhipu";
  b.models["opencode"] = m;
  // One conversation for each folder, with ids conv_0 to conv_3, so the store knows four different
  // working folders besides the agent's own.
  const char* dirs[] = {"/home/ada/work/quorvane", "/home/ada/work/site", "/srv/builds/nightly", "/home/ada"};
  int n = 0;
  for (const char* dir : dirs) {
    ConversationSummary c;
    c.id = "conv_" + std::to_string(n++);
    c.agent_id = "opencode";
    c.title = "Chat";
    c.workdir_override = dir;
    b.conversations.push_back(c);
  }
  b.workdirs["opencode"] = project;
  std::vector<TerminalLineDTO> lines;
  // The number of lines so far becomes the new line's index, read before the line is added: the
  // first gets 0 and the tenth 9, so the indexes stay in order without gaps.
  auto add = [&](std::string text, std::string type) {
    lines.push_back({static_cast<std::int64_t>(lines.size()), std::move(text), std::move(type)});
  };
  add("opencode agent started in " + project, "system");
  // Prompts carry the type "system" just as notices do, so only the text tells them apart: "> "
  // starts a local prompt, and a tag such as "[iOS] > " a remote one.
  add("> ls src", "system");
  add("app  chat  i18n  providers  state  theme", "normal");
  add("[iOS] > run the unit tests", "system");
  add("Running 214 tests across 31 programs…", "normal");
  add("214 passed, 0 failed (12.4 s)", "normal");
  add("> cat missing.txt", "system");
  add("cat: missing.txt: No such file or directory", "error");
  add("[Watch] > stop", "system");
  add("run stopped by the user", "system");
  // The braces copy `lines`, so this has to follow the last add().
  b.terminals = {{"opencode", "OpenCode", lines, "idle"}};
}

// Collects cut-off texts that have no elide mode, for instance one stopped by a maximum line
// count. A text that elides is built to be shortened and is let through. An item without an
// "elide" property reads as 0, which is not ElideNone, so it is passed over too.
void collectTruncated(QQuickItem* item, QStringList& out) {
  if (item->isVisible() && item->property("truncated").toBool() && item->property("elide").toInt() == Qt::ElideNone) {
    out << item->property("text").toString();
  }
  for (QQuickItem* child : item->childItems()) collectTruncated(child, out);
}

// Scene coordinates are the view's own coordinates, which mouseClick() expects: an item of 100 by
// 30 at (20, 40) is clicked at (70, 55).
void clickCentre(QQuickView& view, QQuickItem* item) {
  const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(&view, Qt::LeftButton, {}, centre.toPoint());
}

}  // namespace

class ComposerToolsScreensTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void screens_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<I18n::LangMode>("mode");
    // Two languages times three screens make six rows, with tags such as "workdir-picker-en".
    for (auto [lang, mode] : {std::pair{"zh", I18n::LangMode::Zh}, std::pair{"en", I18n::LangMode::En}}) {
      for (const char* screen : {"composer-dropdown", "workdir-picker", "terminal-dock"}) {
        QTest::newRow(QByteArray(screen) + "-" + lang) << screen << mode;
      }
    }
  }
  void screens() {
    QFETCH(QString, screen);
    QFETCH(I18n::LangMode, mode);

    // A project folder in the test's HOME for the picker to list.
    const std::filesystem::path project = std::filesystem::path(QDir::homePath().toStdString()) / "work" / "quorvane";
    // create_directories() also makes the parents and accepts folders that already exist, so all
    // the rows can share one HOME. Two of the names start with a dot, which makes them hidden
    // folders on Unix.
    for (const char* sub : {"bench", "docs", "scripts", "src", "tests", "third_party", ".git", ".cache"}) {
      std::filesystem::create_directories(project / sub);
    }

    quorvane::test::DesktopTestServices services;
    services.i18n().setLangMode(mode);
    desktop::test::FakeDesktopBackend backend;
    desktop::test::FakeEnvironmentBackend env;
    env.completed = true;
    desktop::test::ManualScheduler scheduler;
    QtPoolCalls pool;
    scenario(backend, project.string());
    // The store keeps working with the fakes, the pool and the scheduler, so it is declared after
    // them and destroyed before them; the view comes later still and goes first.
    desktop::DesktopAppState store(backend, env, pool, scheduler);
    services.services().desktop = &backend;
    services.services().environment = &env;
    services.services().calls = &pool;
    services.services().scheduler = &scheduler;
    services.services().appState = &store;
    store.start();
    // start() returns before the first load is done. Only then is the followed state synced, and
    // the models and the folder are awaited because the toolbar and the picker show them.
    QUORVANE_TRY_VERIFY(!store.loading());
    store.syncFollowedState();
    QUORVANE_TRY_VERIFY(store.snapshot().models.has_value() && store.hasEffectiveWorkdir());
    // Opened before the QML loads, so the dock is part of the page from its first frame.
    if (screen == "terminal-dock") store.setDockOpen(true);

    QQuickView view;
    // The engine needs the services before setSource(), which creates the items that use them.
    services.attach(*view.engine());
    view.setSource(QUrl::fromLocalFile(QString::fromStdString(quorvane::test::source_dir() + "/tests/desktop/screens/ComposerScreens.qml")));
    QVERIFY2(view.status() == QQuickView::Ready,
             qPrintable(view.errors().isEmpty() ? QString() : view.errors().first().toString()));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view, waitLimitMs()));
    QQuickItem* root = view.rootObject();

    if (screen == "composer-dropdown") {
      // findChild() also finds hidden items, so visibility is checked apart before the click.
      auto* trigger = root->findChild<QQuickItem*>("modelPicker");
      QVERIFY(trigger && trigger->isVisible());
      clickCentre(view, trigger);
      // The search starts at the trigger to get this picker's own popover. A Controls popup is a
      // QObject but not an item, hence the type.
      QObject* popover = trigger->findChild<QObject*>("dropdownPopover");
      QVERIFY(popover);
      // "opened" turns true when the opening transition has finished, so the picture does not
      // catch the popover half faded in.
      QUORVANE_TRY_VERIFY(popover->property("opened").toBool());
    } else if (screen == "workdir-picker") {
      auto* trigger = root->findChild<QQuickItem*>("workdirButton");
      QVERIFY(trigger);
      clickCentre(view, trigger);
      auto* ctl = root->findChild<desktop::WorkdirPickerController*>();
      QVERIFY(ctl);
      // The folder's entries and the roots are both awaited; otherwise the picture could show a
      // picker still being filled.
      QUORVANE_TRY_VERIFY(ctl->hasListing() && ctl->hasRoots());
      QObject* popup = root->findChild<QObject*>("workdirPicker");
      QUORVANE_TRY_VERIFY(popup->property("opened").toBool());
    } else {
      QUORVANE_TRY_VERIFY(root->findChild<QQuickItem*>("terminalDock") != nullptr);
    }
    const QString lang = mode == I18n::LangMode::Zh ? "zh" : "en";
    const ScreenShot grabbed = saveScreen(view, screen + "-" + lang);
    QVERIFY2(grabbed.ok(), qPrintable(grabbed.error));

    QVERIFY(grabbed.colours(5) > 20);
    QStringList truncated;
    // Starts from the window's content item and not from `root`, because open popups are drawn in
    // an overlay outside the root object.
    collectTruncated(view.contentItem(), truncated);
    QVERIFY2(truncated.isEmpty(), qPrintable(truncated.join(" | ")));
    // Calls on the pool may still be using the backend and the store. They are released first so
    // that the wait can end, and awaited before these locals are destroyed.
    backend.releaseAll();
    pool.waitForDone();
  }
};

QUORVANE_DESKTOP_TEST(ComposerToolsScreensTest, Gui)
#include "composer_tools_screens_test.moc"
