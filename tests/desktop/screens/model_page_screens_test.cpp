// Renders the model-provider page in Chinese and English to
// <build>/screens/models-<screen>-<lang>.png for people to look at: the
// General tab with the default-models card open, an agent's tab, the proxy
// settings open, and the add sheet. Checks the size, that the picture is
// not blank, that no text that must fit is cut off, and how the tabs, the
// header and the sheet's rows stand.
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <QtTest/QtTest>

#include <algorithm>

#include "app/desktop_services.hpp"
#include "base/user_defaults.hpp"
#include "desktop/support/desktop_test_env.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/fake_desktop_backend.hpp"
#include "desktop/support/fake_provider_backend.hpp"
#include "desktop/support/screen_check.hpp"
#include "desktop/support/wait_limit.hpp"
#include "support/test_paths.hpp"
#include "i18n/i18n.hpp"
#include "settings/model_providers_controller.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using quorvane::desktop_test::waitLimitMs;

using quorvane::desktop::test::readQrCode;
using quorvane::desktop::test::saveScreen;
using quorvane::desktop::test::ScreenShot;
using quorvane::desktop::test::screensFolder;
using quorvane::desktop::test::waitForStillWindow;

namespace {

void scenario(desktop::test::FakeDesktopBackend& d, quorvane::test::FakeProviderBackend& p) {
  auto agent = [](const char* id, const char* name) {
    DesktopStatusAgent a;
    a.id = id;
    a.name = name;
    return a;
  };
  d.status.agents = {agent("claude-code", "Claude Code"), agent("codex", "Codex"), agent("opencode", "OpenCode"),
                     agent("pi", "pi")};
  AgentModelsInfo codex;
  codex.agentId = "codex";
  codex.preferredModelId = "kimi-k3";
  codex.providers = {{"kimi", "Kimi", {{"kimi-k3", "", true, false, true}, {"kimi-latest", "", false, false, false}}, {}},
                     {"deepseek", "DeepSeek", {{"deepseek-chat", "DeepSeek Chat", true, true, false}}, {}}};
  d.models["codex"] = codex;
  AgentModelsInfo claude;
  claude.agentId = "claude-code";
  claude.activeModelId = "sonnet";
  claude.providers = {{"anthropic", "Anthropic", {{"sonnet", "", true, true, false}}, {}}};
  d.models["claude-code"] = claude;
  AgentModelsInfo pi;
  pi.agentId = "pi";
  pi.preferredModelId = "glm-9";
  pi.providers = {{"zhipu", "Zhipu", {{"glm-4.6", "", true, false, false}}, {}}};
  d.models["pi"] = pi;
  p.codex.config_file = "/home/ada/.codex/config.toml";
  p.codex.exists = true;
  p.codex.wire_apis = CodexProviderConfigStore::wire_apis();
  p.codex.providers = {{"kimi", "Kimi", "https://api.moonshot.cn/v1", "responses", "sk-z", "kimi-k3", true}};
  p.catalog = ProviderCatalog::all();
}

void collectTruncated(QQuickItem* item, QStringList& out) {
  if (item->isVisible() && item->property("truncated").toBool() && item->property("elide").toInt() == Qt::ElideNone) {
    out << item->property("text").toString();
  }
  for (QQuickItem* child : item->childItems()) collectTruncated(child, out);
}

// The visible items under `item` whose names start with `prefix`, in
// item-tree order (a Repeater's rows are found here, not among the
// Repeater's QObject children).
void collectItems(QQuickItem* item, const QString& prefix, QList<QQuickItem*>& out) {
  if (!item->isVisible()) return;
  if (item->objectName().startsWith(prefix)) out << item;
  for (QQuickItem* child : item->childItems()) collectItems(child, prefix, out);
}

QQuickItem* child(QObject* root, const char* name) { return root->findChild<QQuickItem*>(QLatin1String(name)); }

double sceneY(QQuickItem* item, double y) { return item->mapToScene({0, y}).y(); }

// What the page draws, as far as a screen shot cannot tell: the tab chips
// share one centre line; at least 8 of free space stand between the
// header's texts and the add button, beside the row's spacing of 8 on each
// side; the sheet's rows sit inside 2 of padding within what scrolls.
void checkPage(const QString& screen, QQuickView* root) {
  QList<QQuickItem*> chips;
  collectItems(root->contentItem(), QStringLiteral("tab-"), chips);
  QCOMPARE(chips.size(), 5);
  for (QQuickItem* chip : chips) {
    QCOMPARE(sceneY(chip, chip->height() / 2), sceneY(chips.first(), chips.first()->height() / 2));
  }
  QQuickItem* texts = child(root, "headerTexts");
  QQuickItem* add = child(root, "addButton");
  QVERIFY(texts && add);
  QVERIFY2(add->mapToScene({0, 0}).x() - texts->mapToScene({texts->width(), 0}).x() >= 24.0,
           qPrintable(QString::number(add->mapToScene({0, 0}).x() - texts->mapToScene({texts->width(), 0}).x())));
  if (screen == "form") {
    QQuickItem* scroll = child(root, "formScroll");
    QQuickItem* rows = child(root, "formRows");
    QVERIFY(scroll && rows);
    QCOMPARE(rows->y(), 2.0);
    QCOMPARE(scroll->property("contentHeight").toDouble(), rows->height() + 4);
    QCOMPARE(scroll->height(), std::min(420.0, rows->height() + 4));
  }
}

}  // namespace

class ModelPageScreensTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void screens_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<I18n::LangMode>("mode");
    for (auto [lang, mode] : {std::pair{"zh", I18n::LangMode::Zh}, std::pair{"en", I18n::LangMode::En}}) {
      for (const char* screen : {"general", "agent", "proxy", "form"}) {
        QTest::newRow(QByteArray(screen) + "-" + lang) << screen << mode;
      }
    }
  }
  void screens() {
    QFETCH(QString, screen);
    QFETCH(I18n::LangMode, mode);

    quorvane::test::DesktopTestServices services;
    services.i18n().setLangMode(mode);
    (void)UserDefaults::standard().set_string(ModelProvidersController::kTabKey,
                                              screen == "agent" ? "codex" : "");
    desktop::test::FakeDesktopBackend desktopBackend;
    quorvane::test::FakeProviderBackend providers;
    scenario(desktopBackend, providers);
    QtPoolCalls pool;
    services.services().providers = &providers;
    services.services().desktop = &desktopBackend;
    services.services().calls = &pool;

    QQuickView view;
    services.attach(*view.engine());
    view.setSource(QUrl::fromLocalFile(QString::fromStdString(quorvane::test::source_dir() + "/tests/desktop/screens/ModelPageScreens.qml")));
    QVERIFY2(view.status() == QQuickView::Ready,
             qPrintable(view.errors().isEmpty() ? QString() : view.errors().first().toString()));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view, waitLimitMs()));
    QObject* pageItem = view.rootObject()->property("page").value<QObject*>();
    QVERIFY(pageItem);
    auto* page = pageItem->property("controller").value<ModelProvidersController*>();
    QVERIFY(page);
    QUORVANE_TRY_VERIFY(page->loaded() && !page->busy());
    if (screen == "general") {
      page->defaults()->setOpen(true);
      page->defaults()->toggleAgent("codex");
      QUORVANE_TRY_VERIFY(desktopBackend.count("getAgentModels pi") > 0);
      pool.waitForDone();
    } else if (screen == "proxy") {
      page->setProxyOpen(true);
    } else if (screen == "form") {
      page->startAdd();
      QUORVANE_TRY_VERIFY(view.findChild<QQuickItem*>("saveButton") != nullptr);
      // Nothing typed yet: Save stays disabled.
      QVERIFY(!view.findChild<QQuickItem*>("saveButton")->isEnabled());
    }
    const QString lang = mode == I18n::LangMode::Zh ? "zh" : "en";
    const ScreenShot grabbed = saveScreen(view, "models-" + screen + "-" + lang);
    QVERIFY2(grabbed.ok(), qPrintable(grabbed.error));

    QVERIFY(grabbed.colours() > 20);
    QStringList truncated;
    collectTruncated(view.contentItem(), truncated);
    QVERIFY2(truncated.isEmpty(), qPrintable(truncated.join(" | ")));
    checkPage(screen, &view);
  }
};

QUORVANE_DESKTOP_TEST(ModelPageScreensTest, Gui)
#include "model_page_screens_test.moc"
