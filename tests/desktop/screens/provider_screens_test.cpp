// Renders each agent's provider page with rows, and with its edit sheet
// open, in Chinese and English to <build>/screens/providers-<agent>[-form]-
// <lang>.png for people to look at; checks the size, that the page is not
// blank, that no text that must fit is cut off, and where the provider rows
// and a tier line stand.
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <QtTest/QtTest>

#include <cmath>

#include "app/desktop_services.hpp"
#include "desktop/support/desktop_test_env.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/fake_provider_backend.hpp"
#include "desktop/support/screen_check.hpp"
#include "support/test_paths.hpp"
#include "i18n/i18n.hpp"
#include "provider_pages/provider_page_core.hpp"
#include "theme/latte.hpp"

using namespace quorvane;
using namespace quorvane::desktop;

using quorvane::desktop::test::readQrCode;
using quorvane::desktop::test::saveScreen;
using quorvane::desktop::test::ScreenShot;
using quorvane::desktop::test::screensFolder;
using quorvane::desktop::test::waitForStillWindow;

namespace {

void scenario(quorvane::test::FakeProviderBackend& b) {
  b.opencode.config_file = "/home/ada/.config/opencode/opencode.json";
  b.opencode.exists = true;
  b.opencode.npm_packages = OpenCodeProviderConfigStore::npm_packages();
  b.opencode.providers = {
      {"deepseek", "DeepSeek", "@ai-sdk/openai-compatible", "https://api.deepseek.com/v1", "sk-x",
       {{"deepseek-chat", "DeepSeek Chat"}, {"deepseek-reasoner", ""}}},
      {"my-gateway", "", "@ai-sdk/anthropic", "", "", {{"m1", ""}, {"m2", ""}, {"m3", ""}}},
  };
  // Too long for the page's column: the header cuts it in the middle.
  b.claude.config_file = "/home/ada/work/clients/acme-corporation/agents/claude-home/.claude/settings.json";
  b.claude.exists = true;
  b.claude.configured = true;
  b.claude.provider = {"", "https://gw.example.com:8443/anthropic", "sk-y",
                       {{"sonnet", "kimi-k3", "Kimi"}, {"haiku", "kimi-latest", ""}}, {"model", "permissions"}};
  b.codex.config_file = "/home/ada/.codex/config.toml";
  b.codex.exists = true;
  b.codex.active_id = "kimi";
  b.codex.wire_apis = CodexProviderConfigStore::wire_apis();
  b.codex.providers = {
      {"deepseek", "DeepSeek", "https://api.deepseek.com/v1", "chat", "", "", false},
      {"kimi", "Kimi", "https://api.moonshot.cn/v1", "responses", "sk-z", "kimi-k3", true},
  };
  b.pi.config_file = "/home/ada/.pi/agent/models.json";
  b.pi.exists = false;
  b.pi.apis = PiProviderConfigStore::apis();
  b.pi.default_provider = "zhipu";
  b.pi.providers = {
      {"minimax", "MiniMax", "https://api.minimaxi.com/anthropic", "", "anthropic-messages", {{"MiniMax-M2", ""}}, false},
      {"zhipu", "Zhipu GLM", "https://open.bigmodel.cn/api/anthropic", "sk", "anthropic-messages",
       {{"glm-4.6", "GLM 4.6"}, {"glm-4.5-air", ""}}, true},
  };
}

void collectTruncated(QQuickItem* item, QStringList& out) {
  if (item->isVisible() && item->property("truncated").toBool() && item->property("elide").toInt() == Qt::ElideNone) {
    out << item->property("text").toString();
  }
  for (QQuickItem* child : item->childItems()) collectTruncated(child, out);
}

QColor withAlpha(QColor c, double alpha) {
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

// The first item named `name` in the item tree under `root` (a Repeater's
// rows are found here, not among the Repeater's QObject children).
QQuickItem* child(QQuickItem* root, const QString& name) {
  if (root->objectName() == name) return root;
  for (QQuickItem* item : root->childItems()) {
    if (QQuickItem* found = child(item, name)) return found;
  }
  return nullptr;
}

// What the page draws, as far as a screen shot cannot tell: the marked
// provider's row card is tinted and the others are not; the rows stand 8
// apart; a tier line's label and value stand on one baseline.
void checkPage(const QString& agent, QQuickItem* root) {
  const QColor activeFill = withAlpha(Latte::primary(), 0.07);
  const QColor activeBorder = withAlpha(Latte::primary(), 0.35);
  const QMap<QString, QStringList> rows{{"opencode", {"row-deepseek", "row-my-gateway"}},
                                        {"codex", {"row-deepseek", "row-kimi"}},
                                        {"pi", {"row-minimax", "row-zhipu"}}};
  const QMap<QString, QString> marked{{"codex", "row-kimi"}, {"pi", "row-zhipu"}};
  const QStringList names = rows.value(agent);
  for (qsizetype i = 0; i < names.size(); ++i) {
    QQuickItem* card = child(root, names[i]);
    QVERIFY2(card, qPrintable(names[i]));
    const bool active = marked.value(agent) == names[i];
    QCOMPARE(card->property("color").value<QColor>().name(QColor::HexArgb),
             (active ? activeFill : Latte::card()).name(QColor::HexArgb));
    QCOMPARE(card->property("border").value<QObject*>()->property("color").value<QColor>().name(QColor::HexArgb),
             (active ? activeBorder : Latte::border()).name(QColor::HexArgb));
    if (i > 0) {
      QQuickItem* above = child(root, names[i - 1]);
      const double gap = card->mapToScene({0, 0}).y() - above->mapToScene({0, above->height()}).y();
      QCOMPARE(gap, 8.0);
    }
  }
  if (agent == "claude") {
    QQuickItem* label = child(root, "labelText");
    QQuickItem* value = child(root, "labelValue");
    QVERIFY(label && value);
    QVERIFY(label->baselineOffset() > 0 && value->baselineOffset() > 0);
    // The layout places items on whole pixels: the baselines meet within one.
    const double apart = label->mapToScene({0, label->baselineOffset()}).y() - value->mapToScene({0, value->baselineOffset()}).y();
    QVERIFY2(std::abs(apart) <= 0.5, qPrintable(QString::number(apart)));
  }
}

}  // namespace

class ProviderScreensTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void pages_data() {
    QTest::addColumn<QString>("agent");
    QTest::addColumn<QString>("editId");  // "-": no sheet
    QTest::addColumn<I18n::LangMode>("mode");
    for (auto [lang, mode] : {std::pair{"zh", I18n::LangMode::Zh}, std::pair{"en", I18n::LangMode::En}}) {
      for (const char* agent : {"opencode", "claude", "codex", "pi"}) {
        QTest::newRow(QByteArray(agent) + "-" + lang) << agent << "-" << mode;
      }
      QTest::newRow(QByteArray("opencode-form-") + lang) << "opencode" << "deepseek" << mode;
      QTest::newRow(QByteArray("claude-form-") + lang) << "claude" << "" << mode;
      QTest::newRow(QByteArray("codex-form-") + lang) << "codex" << "" << mode;
      QTest::newRow(QByteArray("pi-form-") + lang) << "pi" << "zhipu" << mode;
    }
  }
  void pages() {
    QFETCH(QString, agent);
    QFETCH(QString, editId);
    QFETCH(I18n::LangMode, mode);

    quorvane::test::DesktopTestServices services;
    services.i18n().setLangMode(mode);
    quorvane::test::FakeProviderBackend backend;
    scenario(backend);
    QtPoolCalls pool;
    services.services().providers = &backend;
    services.services().calls = &pool;

    QQuickView view;
    services.attach(*view.engine());
    view.setInitialProperties({{"agent", agent}});
    view.setSource(QUrl::fromLocalFile(QString::fromStdString(quorvane::test::source_dir() + "/tests/desktop/screens/ProviderScreens.qml")));
    QVERIFY2(view.status() == QQuickView::Ready,
             qPrintable(view.errors().isEmpty() ? QString() : view.errors().first().toString()));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QQuickItem* root = view.rootObject();
    QObject* panel = root->property("panel").value<QObject*>();
    QVERIFY(panel);
    auto* page = panel->property("controller").value<ProviderPageCore*>();
    QVERIFY(page);
    QTRY_VERIFY_WITH_TIMEOUT(page->loaded(), 15000);

    QString name = "providers-" + agent;
    if (editId != "-") {
      if (editId.isEmpty()) {
        page->openNew();
      } else {
        page->openEdit(editId);
      }
      QTRY_VERIFY_WITH_TIMEOUT(backend.calls().contains("catalog"), 15000);
      pool.waitForDone();
      QTRY_VERIFY_WITH_TIMEOUT(view.findChild<QQuickItem*>("presetButton") &&
                                   view.findChild<QQuickItem*>("presetButton")->isVisible(),
                               15000);
      name += "-form";
    }
    const QString lang = mode == I18n::LangMode::Zh ? "zh" : "en";
    const ScreenShot grabbed = saveScreen(view, name + "-" + lang);
    QVERIFY2(grabbed.ok(), qPrintable(grabbed.error));

    QVERIFY(grabbed.colours() > 20);
    if (editId == "-") {
      checkPage(agent, view.contentItem());
      if (QTest::currentTestFailed()) return;
    }
    QStringList truncated;
    collectTruncated(view.contentItem(), truncated);
    QVERIFY2(truncated.isEmpty(), qPrintable(truncated.join(" | ")));
    // Keys never reach the screen.
    for (QQuickItem* item : view.contentItem()->findChildren<QQuickItem*>()) {
      const QString text = item->property("text").toString();
      if (item->property("echoMode").toInt() == 2) continue;  // a password field holds the key, hidden
      QVERIFY2(!text.contains("sk-x") && !text.contains("sk-y") && !text.contains("sk-z"), qPrintable(text));
    }
  }
};

QUORVANE_DESKTOP_TEST(ProviderScreensTest, Gui)
#include "provider_screens_test.moc"
