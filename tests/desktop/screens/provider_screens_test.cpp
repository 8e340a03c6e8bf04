// Renders each agent's provider page with rows, with its edit sheet open
// (at its top and scrolled to its end), and with a long provider name and
// host, in Chinese and English to <build>/screens/providers-<agent>[-form
// [-end]|-long]-<lang>.png for people to look at; checks the size, that the
// page is not blank, that no text that must fit is cut off, where the
// provider rows and a tier line stand, and that a long row stays in its card.
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <QtTest/QtTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "app/desktop_services.hpp"
#include "desktop/support/desktop_test_env.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/fake_provider_backend.hpp"
#include "desktop/support/screen_check.hpp"
#include "desktop/support/wait_limit.hpp"
#include "support/test_paths.hpp"
#include "i18n/i18n.hpp"
#include "provider_pages/provider_page_core.hpp"
#include "theme/latte.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using quorvane::desktop_test::waitLimitMs;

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

// A 90-character name and host on the first row of every page.
const std::string kLongName = "Acme Corporation Internal Gateway for the Research and Development Department, Production.";
const std::string kLongUrl = "https://llm-gateway.research-and-development.eu-west-1.internal.acme-corporation.example.com";

void longScenario(quorvane::test::FakeProviderBackend& b) {
  scenario(b);
  b.opencode.providers[0].name = kLongName;
  b.opencode.providers[0].base_url = kLongUrl;
  b.claude.provider.base_url = kLongUrl;
  b.codex.providers[1].name = kLongName;
  b.codex.providers[1].base_url = kLongUrl;
  b.pi.providers[0].name = kLongName;
  b.pi.providers[0].base_url = kLongUrl;
}

// A 91-character name whose key, derived from it, is 91 characters too.
const std::string kLongestName = "Enterprise Gateway of the Acme Corporation for Research and Development in Europe West 12 Z";
const std::string kLongestKey = "enterprise-gateway-of-the-acme-corporation-for-research-and-development-in-europe-west-12-z";

// The first row of every page (not the active or default one) and the
// active or default one get the longest name, key, host and model.
void longestScenario(quorvane::test::FakeProviderBackend& b) {
  scenario(b);
  b.opencode.providers[0].id = kLongestKey;
  b.opencode.providers[0].name = kLongestName;
  b.opencode.providers[0].base_url = kLongUrl;
  b.opencode.providers[0].npm = "@acme-corporation-research-and-development/ai-sdk-provider-openai-compatible";
  b.claude.provider.base_url = kLongUrl;
  b.codex.providers[0] = {kLongestKey, kLongestName, kLongUrl, "chat", "sk-z", kLongestKey + "-model", false};
  b.codex.providers[1].name = kLongestName;
  b.codex.providers[1].model = kLongestKey + "-model";
  b.pi.providers[0].id = kLongestKey;
  b.pi.providers[0].name = kLongestName;
  b.pi.providers[0].base_url = kLongUrl;
  b.pi.providers[1].name = kLongestName;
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
/// Shows the page of ProviderScreens.qml with `properties` in `view` over
/// `services` and waits until the window is on screen and the page has
/// loaded; `panel` and `page` get the page's panel and its controller. A
/// step that does not happen fails the running test (callers stop on
/// `QTest::currentTestFailed()`).
void showPage(QQuickView& view, quorvane::test::DesktopTestServices& services, const QVariantMap& properties,
              QQuickItem*& panel, ProviderPageCore*& page) {
  services.attach(*view.engine());
  view.setInitialProperties(properties);
  view.setSource(QUrl::fromLocalFile(
      QString::fromStdString(quorvane::test::source_dir() + "/tests/desktop/screens/ProviderScreens.qml")));
  QVERIFY2(view.status() == QQuickView::Ready,
           qPrintable(view.errors().isEmpty() ? QString() : view.errors().first().toString()));
  view.show();
  QVERIFY(QTest::qWaitForWindowExposed(&view, waitLimitMs()));
  panel = view.rootObject()->property("panel").value<QQuickItem*>();
  QVERIFY(panel);
  page = panel->property("controller").value<ProviderPageCore*>();
  QVERIFY(page);
  QUORVANE_TRY_VERIFY(page->loaded());
}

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

/// What an armed provider row shows on its name line: each item shown, by
/// name, with its place in the row's card and whether its text is cut.
struct ArmedLine {
  struct Part {
    QRectF box;
    bool cut = false;
    double natural = 0;  // its whole width
  };
  std::map<QString, Part> parts;
};

const QStringList kArmedLineItems = {"rowTitle", "keyBadge", "setDefaultButton", "activateButton",
                                     "editButton", "trashButton", "confirmButton"};

ArmedLine armedLine(QQuickItem* row) {
  ArmedLine line;
  for (const QString& name : kArmedLineItems) {
    for (QQuickItem* item : row->findChildren<QQuickItem*>(name)) {
      if (!item->isVisible()) continue;
      QRectF box = item->mapRectToItem(row, QRectF(0, 0, item->width(), item->height()));
      // A text cut by its row's clip shows only what lies inside the clip.
      if (QQuickItem* parent = item->parentItem(); parent != nullptr && parent->clip()) {
        box &= parent->mapRectToItem(row, QRectF(0, 0, parent->width(), parent->height()));
      }
      const bool cut = item->property("truncated").toBool() || item->width() + 0.5 < item->implicitWidth();
      line.parts[name] = {box, cut, item->implicitWidth()};
    }
  }
  return line;
}

QString describe(const ArmedLine& line) {
  QStringList out;
  for (const auto& [name, part] : line.parts) {
    out << QStringLiteral("%1 %2+%3%4")
               .arg(name)
               .arg(part.box.left())
               .arg(part.box.width())
               .arg(part.cut ? " cut" : "");
  }
  return out.join(QStringLiteral(", "));
}

bool sameLine(const ArmedLine& a, const ArmedLine& b) {
  if (a.parts.size() != b.parts.size()) return false;
  for (const auto& [name, part] : a.parts) {
    auto other = b.parts.find(name);
    if (other == b.parts.end() || other->second.cut != part.cut) return false;
    const QRectF& x = part.box;
    const QRectF& y = other->second.box;
    if (std::abs(x.left() - y.left()) > 0.5 || std::abs(x.right() - y.right()) > 0.5 ||
        std::abs(x.top() - y.top()) > 0.5 || std::abs(x.bottom() - y.bottom()) > 0.5) {
      return false;
    }
  }
  return true;
}

}  // namespace

class ProviderScreensTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // A long name and host are cut in their middles on their one line each;
  // the row's buttons and texts stay inside its card, and the card inside
  // the page's column.
  // The header's badge names the file a save writes, the one of OpenCode's
  // three files that wins.
  void openCodeBadgeNamesTheFileItWrites() {
    for (const char* name : {"config.json", "opencode.json", "opencode.jsonc"}) {
      quorvane::test::DesktopTestServices services;
      quorvane::test::FakeProviderBackend backend;
      scenario(backend);
      backend.opencode.config_file = std::string("/home/ada/.config/opencode/") + name;
      QtPoolCalls pool;
      services.services().providers = &backend;
      services.services().calls = &pool;
      QQuickView view;
      QQuickItem* panel = nullptr;
      ProviderPageCore* page = nullptr;
      showPage(view, services, {{"agent", "opencode"}}, panel, page);
      if (QTest::currentTestFailed()) return;
      QQuickItem* badge = child(view.rootObject(), "fileBadge");
      QVERIFY(badge);
      QCOMPARE(badge->property("text").toString(), QString(name));
    }
  }

  void longRows_data() {
    QTest::addColumn<QString>("agent");
    QTest::addColumn<QString>("card");
    QTest::addColumn<I18n::LangMode>("mode");
    for (auto [lang, mode] : {std::pair{"zh", I18n::LangMode::Zh}, std::pair{"en", I18n::LangMode::En}}) {
      QTest::newRow(QByteArray("opencode-") + lang) << "opencode" << "row-deepseek" << mode;
      QTest::newRow(QByteArray("claude-") + lang) << "claude" << "providerRow" << mode;
      QTest::newRow(QByteArray("codex-") + lang) << "codex" << "row-kimi" << mode;
      QTest::newRow(QByteArray("pi-") + lang) << "pi" << "row-minimax" << mode;
    }
  }
  void longRows() {
    QFETCH(QString, agent);
    QFETCH(QString, card);
    QFETCH(I18n::LangMode, mode);

    quorvane::test::DesktopTestServices services;
    services.i18n().setLangMode(mode);
    quorvane::test::FakeProviderBackend backend;
    longScenario(backend);
    QtPoolCalls pool;
    services.services().providers = &backend;
    services.services().calls = &pool;

    QQuickView view;
    QQuickItem* panel = nullptr;
    ProviderPageCore* page = nullptr;
    showPage(view, services, {{"agent", agent}}, panel, page);
    if (QTest::currentTestFailed()) return;
    QUORVANE_TRY_VERIFY(child(view.contentItem(), card) && child(view.contentItem(), card)->isVisible());

    const QString lang = mode == I18n::LangMode::Zh ? "zh" : "en";
    const ScreenShot grabbed = saveScreen(view, "providers-" + agent + "-long-" + lang);
    QVERIFY2(grabbed.ok(), qPrintable(grabbed.error));

    QQuickItem* row = child(view.contentItem(), card);
    QQuickItem* title = child(row, "rowTitle");
    QQuickItem* meta = child(row, "metaValue");
    QVERIFY(title && meta);
    // Claude Code's row is named after the host.
    const QString longTitle = agent == "claude" ? QString::fromStdString(kLongUrl).mid(8) : QString::fromStdString(kLongName);
    QCOMPARE(title->property("text").toString(), longTitle);
    QVERIFY2(title->property("truncated").toBool(), "the long name is cut");
    QVERIFY2(meta->property("truncated").toBool(), "the long host is cut");
    QCOMPARE(title->property("elide").toInt(), int(Qt::ElideMiddle));
    QCOMPARE(meta->property("elide").toInt(), int(Qt::ElideMiddle));
    const auto scene = [](QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
    const QRectF column = scene(panel);
    const QRectF cardBox = scene(row);
    QVERIFY2(column.contains(cardBox), qPrintable(QStringLiteral("card %1 wide in a column %2 wide").arg(cardBox.width()).arg(column.width())));
    QList<QQuickItem*> inside{title, meta};
    for (QQuickItem* item : row->findChildren<QQuickItem*>()) {
      if (item->isVisible() && item->inherits("QQuickAbstractButton")) inside << item;
    }
    QVERIFY(inside.size() >= 4);
    for (QQuickItem* item : inside) {
      QVERIFY2(cardBox.contains(scene(item)),
               qPrintable(item->objectName() + " " + item->property("text").toString() + " leaves the card"));
      QVERIFY2(item->width() >= item->implicitWidth() || item == title || item == meta,
               qPrintable(item->objectName() + " is squeezed"));
    }
  }

  // The settings at the program's smallest window leave a provider page a
  // column 312 wide. With the longest name and key every row keeps each of
  // its buttons inside its card, at its own size, and each takes a click:
  // the texts give way instead. The confirm button, wider than the trash
  // button it replaces, stays inside the card too, whole.
  void longestKeysAtTheNarrowestWidth_data() {
    QTest::addColumn<QString>("agent");
    QTest::addColumn<QString>("card");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("activate");  // the call of the row's activate button; "" for none
    QTest::addColumn<I18n::LangMode>("mode");
    const QString key = QString::fromStdString(kLongestKey);
    for (auto [lang, mode] : {std::pair{"zh", I18n::LangMode::Zh}, std::pair{"en", I18n::LangMode::En}}) {
      QTest::newRow(QByteArray("opencode-") + lang) << "opencode" << "row-" + key << key << "" << mode;
      QTest::newRow(QByteArray("claude-") + lang) << "claude" << "providerRow" << "claude" << "" << mode;
      QTest::newRow(QByteArray("codex-") + lang) << "codex" << "row-" + key << key << "codex.activate " + key << mode;
      QTest::newRow(QByteArray("codex-active-") + lang) << "codex" << "row-kimi" << "kimi" << "" << mode;
      QTest::newRow(QByteArray("pi-") + lang) << "pi" << "row-" + key << key << "pi.activate " + key << mode;
      QTest::newRow(QByteArray("pi-default-") + lang) << "pi" << "row-zhipu" << "zhipu" << "" << mode;
    }
  }
  void longestKeysAtTheNarrowestWidth() {
    QFETCH(QString, agent);
    QFETCH(QString, card);
    QFETCH(QString, id);
    QFETCH(QString, activate);
    QFETCH(I18n::LangMode, mode);

    quorvane::test::DesktopTestServices services;
    services.i18n().setLangMode(mode);
    quorvane::test::FakeProviderBackend backend;
    longestScenario(backend);
    QtPoolCalls pool;
    services.services().providers = &backend;
    services.services().calls = &pool;

    QQuickView view;
    QQuickItem* panel = nullptr;
    ProviderPageCore* page = nullptr;
    showPage(view, services, {{"agent", agent}, {"columnWidth", 312}}, panel, page);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(panel->width(), 312.0);
    QUORVANE_TRY_VERIFY(child(view.contentItem(), card) && child(view.contentItem(), card)->isVisible());
    QQuickItem* row = child(view.contentItem(), card);
    QVERIFY(waitForStillWindow(view));

    const auto scene = [](QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
    const auto button = [&](const QString& name) -> QQuickItem* {
      for (QQuickItem* item : row->findChildren<QQuickItem*>(name)) {
        if (item->isVisible()) return item;
      }
      return nullptr;
    };
    // Every visible button of the row lies inside its card at its own size,
    // and so does every text.
    const auto checkInside = [&]() {
      const QRectF cardBox = scene(row);
      const auto text = [](const QRectF& r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
      };
      QVERIFY2(scene(panel).contains(cardBox),
               qPrintable("the card " + text(cardBox) + " stays in the column " + text(scene(panel))));
      int buttons = 0;
      for (QQuickItem* item : row->findChildren<QQuickItem*>()) {
        if (!item->isVisible() || item->width() <= 0) continue;
        const bool isButton = item->inherits("QQuickAbstractButton");
        if (!isButton && !item->inherits("QQuickText")) continue;
        const QRectF box = scene(item);
        // A text cut to nothing inside the clipped name line draws nothing.
        if (!isButton && !cardBox.intersects(box)) continue;
        QVERIFY2(cardBox.contains(box), qPrintable(item->objectName() + " '" + item->property("text").toString() +
                                                   "' leaves the card"));
        // Not hidden above or below by a clipping line it stands in.
        for (QQuickItem* up = item->parentItem(); up != nullptr && up != row; up = up->parentItem()) {
          if (!up->clip()) continue;
          const QRectF shown = up->mapRectToScene(up->clipRect());
          QVERIFY2(box.center().y() >= shown.top() && box.center().y() <= shown.bottom(),
                   qPrintable(item->objectName() + " '" + item->property("text").toString() + "' is clipped away"));
        }
        if (isButton) {
          ++buttons;
          QVERIFY2(item->width() >= item->implicitWidth(), qPrintable(item->objectName() + " is squeezed"));
        }
      }
      QVERIFY(buttons >= 2);
    };
    const auto click = [&](QQuickItem* item) {
      QVERIFY(item);
      const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
      QTest::mouseClick(&view, Qt::LeftButton, {}, centre.toPoint());
    };
    checkInside();
    if (QTest::currentTestFailed()) return;
    QQuickItem* keyBadge = child(row, "keyBadge");
    if (id == QString::fromStdString(kLongestKey)) {
      QVERIFY(keyBadge);
      QVERIFY2(keyBadge->width() < keyBadge->implicitWidth(), "the long key's badge gives way");
    }

    const QString lang = mode == I18n::LangMode::Zh ? "zh" : "en";
    const QString shot = "providers-" + agent + (card.contains("kimi") || card.contains("zhipu") ? "-active" : "") +
                         "-narrow-" + lang;
    if (!card.contains("kimi") && !card.contains("zhipu")) {
      const ScreenShot grabbed = saveScreen(view, shot);
      QVERIFY2(grabbed.ok(), qPrintable(grabbed.error));
    }

    // Edit: the sheet opens on this provider.
    click(button("editButton"));
    QUORVANE_TRY_VERIFY(page->sheetOpen());
    page->closeSheet();
    QUORVANE_TRY_VERIFY(view.findChild<QQuickItem*>("sheetLoader") == nullptr ||
                        !view.findChild<QQuickItem*>("sheetLoader")->isVisible());
    QVERIFY(waitForStillWindow(view));

    // Set active / Set default.
    if (!activate.isEmpty()) {
      click(button(agent == "codex" ? "activateButton" : "setDefaultButton"));
      QUORVANE_TRY_VERIFY(backend.calls().contains(activate));
      QUORVANE_TRY_VERIFY(!page->busy());
    }

    // Delete: the trash button arms the row, its confirm button deletes.
    click(button("trashButton"));
    QUORVANE_TRY_COMPARE(page->confirmId(), id);
    QUORVANE_TRY_VERIFY(button("confirmButton") != nullptr);
    QVERIFY(waitForStillWindow(view));
    checkInside();
    if (QTest::currentTestFailed()) return;
    if (!card.contains("kimi") && !card.contains("zhipu")) {
      const ScreenShot confirming = saveScreen(view, "providers-" + agent + "-narrow-confirm-" + lang);
      QVERIFY2(confirming.ok(), qPrintable(confirming.error));
    }
    click(button("confirmButton"));
    const QString deleted = agent == "claude" ? "claude.delete" : agent + ".delete " + id;
    QUORVANE_TRY_VERIFY(backend.calls().contains(deleted));
    pool.waitForDone();
  }

  // A row armed for deletion shows its confirm button whole, and its title
  // and key badge take the room the line's buttons leave. Where the line
  // holds every item whole (Chinese at 448) nothing changes but the button;
  // where it does not, the row's Set default (Set active) button steps
  // aside while the row waits for the confirmation, so that "Together"
  // and "together" stay whole at 448 and are cut, not dropped, at 312 (the
  // column of the program's smallest window). The rows not armed keep
  // their buttons.
  void anArmedRowShowsItsConfirmButtonWhole_data() {
    QTest::addColumn<QString>("agent");
    QTest::addColumn<double>("width");
    QTest::addColumn<I18n::LangMode>("mode");
    QTest::addColumn<bool>("textsWhole");
    QTest::addColumn<bool>("buttonStays");  // the armed row's Set default / Set active
    for (const char* agent : {"pi", "codex"}) {
      for (auto [lang, mode] : {std::pair{"zh", I18n::LangMode::Zh}, std::pair{"en", I18n::LangMode::En}}) {
        const bool zh = mode == I18n::LangMode::Zh;
        QTest::newRow(qPrintable(QStringLiteral("%1-%2-448").arg(agent, lang))) << agent << 448.0 << mode << true << zh;
        QTest::newRow(qPrintable(QStringLiteral("%1-%2-312").arg(agent, lang))) << agent << 312.0 << mode << false << false;
      }
    }
  }
  void anArmedRowShowsItsConfirmButtonWhole() {
    QFETCH(QString, agent);
    QFETCH(double, width);
    QFETCH(I18n::LangMode, mode);
    QFETCH(bool, textsWhole);
    QFETCH(bool, buttonStays);

    quorvane::test::DesktopTestServices services;
    services.i18n().setLangMode(mode);
    quorvane::test::FakeProviderBackend backend;
    scenario(backend);
    if (agent == "pi") {
      backend.pi.providers.push_back(
          {"together", "Together", "https://api.together.xyz/v1", "sk", "openai-completions", {{"m", ""}}, false});
    } else {
      backend.codex.providers.push_back({"together", "Together", "https://api.together.xyz/v1", "chat", "sk", "", false});
    }
    QtPoolCalls pool;
    services.services().providers = &backend;
    services.services().calls = &pool;
    QQuickView view;
    QQuickItem* panel = nullptr;
    ProviderPageCore* page = nullptr;
    showPage(view, services, {{"agent", agent}, {"columnWidth", width}}, panel, page);
    if (QTest::currentTestFailed()) return;
    QUORVANE_TRY_VERIFY(child(view.contentItem(), "row-together") != nullptr);
    QQuickItem* row = child(view.contentItem(), "row-together");
    QQuickItem* other = child(view.contentItem(), agent == "pi" ? "row-minimax" : "row-deepseek");
    QVERIFY(other);
    QVERIFY(waitForStillWindow(view));
    const QString textButton = agent == "pi" ? "setDefaultButton" : "activateButton";
    const auto shown = [](QQuickItem* in, const QString& name) -> QQuickItem* {
      for (QQuickItem* item : in->findChildren<QQuickItem*>(name)) {
        if (item->isVisible()) return item;
      }
      return nullptr;
    };
    QVERIFY(shown(row, textButton) != nullptr);
    QQuickItem* trash = shown(row, "trashButton");
    QVERIFY(trash);
    QTest::mouseClick(&view, Qt::LeftButton, {}, trash->mapToScene(QPointF(trash->width() / 2, trash->height() / 2)).toPoint());
    QUORVANE_TRY_COMPARE(page->confirmId(), QStringLiteral("together"));
    QUORVANE_TRY_VERIFY(shown(row, "confirmButton") != nullptr);
    QVERIFY(waitForStillWindow(view));
    const QString lang = mode == I18n::LangMode::Zh ? "zh" : "en";
    const ScreenShot grabbed = saveScreen(view, QStringLiteral("providers-%1-armed-%2-%3").arg(agent, lang).arg(width));
    QVERIFY2(grabbed.ok(), qPrintable(grabbed.error));

    const auto scene = [](QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
    const QRectF card = scene(row);
    QQuickItem* confirm = shown(row, "confirmButton");
    QVERIFY2(confirm->width() >= confirm->implicitWidth(),
             qPrintable(QStringLiteral("the confirm button %1 wide, %2 wanted").arg(confirm->width()).arg(confirm->implicitWidth())));
    QVERIFY2(card.contains(scene(confirm)), "the confirm button inside its card");
    QCOMPARE(shown(row, textButton) != nullptr, buttonStays);
    QVERIFY2(shown(other, textButton) != nullptr, "a row not armed keeps its button");
    QVERIFY(shown(other, "trashButton") != nullptr);

    // The title and the key badge: whole, or cut to the room left, never
    // dropped; the room between them and the buttons is the line's own 8
    // and its gaps.
    QQuickItem* title = child(row, "rowTitle");
    QQuickItem* badge = child(row, "keyBadge");
    QVERIFY(title && badge);
    if (textsWhole) {
      QVERIFY2(!title->property("truncated").toBool(), qPrintable(QStringLiteral("title %1 wide").arg(title->width())));
      QVERIFY2(badge->width() >= badge->implicitWidth(), qPrintable(QStringLiteral("badge %1 wide").arg(badge->width())));
    } else {
      QVERIFY2(title->width() >= 40 && title->property("contentWidth").toDouble() > 0,
               qPrintable(QStringLiteral("title %1 wide").arg(title->width())));
    }
    QQuickItem* texts = title->parentItem();
    QQuickItem* next = shown(row, buttonStays ? textButton : QStringLiteral("editButton"));
    QVERIFY(next);
    QCOMPARE(scene(next).left() - scene(texts).right(), 8.0 + 8 + 8);
    QVERIFY2(scene(texts).width() >= std::min(texts->property("naturalWidth").toDouble(), 40.0),
             qPrintable(QStringLiteral("texts %1 wide").arg(scene(texts).width())));
    pool.waitForDone();
  }

  // A row armed at one width and then shown at another (the window made
  // as small as it goes and wide again) looks as a row armed at that width
  // does: the confirm button whole, the title and key badge shown, nothing
  // drawn over another; with every item in the same place.
  void anArmedRowKeepsItsLookThroughAResize_data() {
    QTest::addColumn<QString>("agent");
    QTest::addColumn<I18n::LangMode>("mode");
    for (const char* agent : {"pi", "codex"}) {
      QTest::newRow(qPrintable(QStringLiteral("%1-zh").arg(agent))) << agent << I18n::LangMode::Zh;
      QTest::newRow(qPrintable(QStringLiteral("%1-en").arg(agent))) << agent << I18n::LangMode::En;
    }
  }
  void anArmedRowKeepsItsLookThroughAResize() {
    QFETCH(QString, agent);
    QFETCH(I18n::LangMode, mode);
    const QString lang = mode == I18n::LangMode::Zh ? "zh" : "en";

    // The page at `width`, its "p1" row armed there, for as long as the
    // object lives. The row's short name leaves the line room for all its
    // items at 448 in either language, but not at 312.
    struct Page {
      quorvane::test::DesktopTestServices services;
      quorvane::test::FakeProviderBackend backend;
      QtPoolCalls pool;
      QQuickView view;
      QQuickItem* panel = nullptr;
      ProviderPageCore* page = nullptr;
      QQuickItem* row = nullptr;

      ~Page() { pool.waitForDone(); }
      void show(const QString& agent, I18n::LangMode mode, double width) {
        services.i18n().setLangMode(mode);
        scenario(backend);
        if (agent == "pi") {
          backend.pi.providers.push_back(
              {"p1", "p1", "https://api.together.xyz/v1", "sk", "openai-completions", {{"m", ""}}, false});
        } else {
          backend.codex.providers.push_back({"p1", "p1", "https://api.together.xyz/v1", "chat", "sk", "", false});
        }
        services.services().providers = &backend;
        services.services().calls = &pool;
        showPage(view, services, {{"agent", agent}, {"columnWidth", width}}, panel, page);
        if (QTest::currentTestFailed()) return;
        QUORVANE_TRY_VERIFY((row = child(view.contentItem(), "row-p1")) != nullptr);
        QVERIFY(waitForStillWindow(view));
        QQuickItem* trash = nullptr;
        for (QQuickItem* item : row->findChildren<QQuickItem*>("trashButton")) {
          if (item->isVisible()) trash = item;
        }
        QVERIFY(trash);
        QTest::mouseClick(&view, Qt::LeftButton, {},
                          trash->mapToScene(QPointF(trash->width() / 2, trash->height() / 2)).toPoint());
        QUORVANE_TRY_COMPARE(page->confirmId(), QStringLiteral("p1"));
        QVERIFY(waitForStillWindow(view));
      }
      void resize(double width) {
        view.rootObject()->setProperty("columnWidth", width);
        QVERIFY(waitForStillWindow(view));
      }
    };

    Page resized;
    resized.show(agent, mode, 448);
    if (QTest::currentTestFailed()) return;
    QVERIFY2(armedLine(resized.row).parts.count(agent == "pi" ? "setDefaultButton" : "activateButton") == 1,
             qPrintable(describe(armedLine(resized.row))));
    int step = 0;
    for (double width : {312.0, 380.0, 312.0, 448.0}) {
      resized.resize(width);
      if (QTest::currentTestFailed()) return;
      const ScreenShot shot = saveScreen(
          resized.view, QStringLiteral("providers-%1-armed-resized-%2-%3-%4").arg(agent, lang).arg(++step).arg(width));
      QVERIFY2(shot.ok(), qPrintable(shot.error));
      const ArmedLine line = armedLine(resized.row);
      Page armedHere;
      armedHere.show(agent, mode, width);
      if (QTest::currentTestFailed()) return;
      const ArmedLine expected = armedLine(armedHere.row);
      const QString both = QStringLiteral("at %1: %2; armed there: %3").arg(width).arg(describe(line), describe(expected));

      // The confirm button whole; the title shown, whole or down to 40
      // (the key badge where the row armed there shows it, below); no item
      // over the next one.
      QVERIFY2(line.parts.count("confirmButton") == 1 && !line.parts.at("confirmButton").cut, qPrintable(both));
      QVERIFY2(line.parts.count("rowTitle") == 1 &&
                   line.parts.at("rowTitle").box.width() + 0.5 >= std::min(line.parts.at("rowTitle").natural, 40.0),
               qPrintable(both));
      std::vector<QRectF> boxes;
      for (const auto& [name, part] : line.parts) boxes.push_back(part.box);
      std::sort(boxes.begin(), boxes.end(), [](const QRectF& a, const QRectF& b) { return a.left() < b.left(); });
      for (std::size_t i = 1; i < boxes.size(); ++i) {
        QVERIFY2(boxes[i - 1].right() <= boxes[i].left() + 0.5, qPrintable(both));
      }
      QVERIFY2(sameLine(line, expected), qPrintable(both));
    }
  }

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
    QQuickItem* panel = nullptr;
    ProviderPageCore* page = nullptr;
    showPage(view, services, {{"agent", agent}}, panel, page);
    if (QTest::currentTestFailed()) return;

    QString name = "providers-" + agent;
    if (editId != "-") {
      if (editId.isEmpty()) {
        page->openNew();
      } else {
        page->openEdit(editId);
      }
      QUORVANE_TRY_VERIFY(backend.calls().contains("catalog"));
      pool.waitForDone();
      QUORVANE_TRY_VERIFY(view.findChild<QQuickItem*>("presetButton") &&
                              view.findChild<QQuickItem*>("presetButton")->isVisible());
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
    if (!editId.isEmpty() && editId != "-") {
      // The provider's models fill the sheet's width from the moment it
      // opens: each row is as wide as the base URL field above it.
      QQuickItem* baseUrl = view.findChild<QQuickItem*>("baseUrlField");
      QVERIFY(baseUrl);
      QList<QQuickItem*> idFields;
      std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
        if (item->objectName() == "modelIdField" && item->isVisible()) idFields << item;
        for (QQuickItem* child : item->childItems()) collect(child);
      };
      collect(view.contentItem());
      QCOMPARE(idFields.size(), 2);
      for (QQuickItem* field : idFields) {
        QQuickItem* row = field->parentItem();
        QCOMPARE(row->width(), baseUrl->width());
        QVERIFY2(field->width() > baseUrl->width() / 3, qPrintable(QString::number(field->width())));
        QVERIFY(row->height() >= field->height() && field->height() > 0);
        QCOMPARE(row->mapToItem(baseUrl, QPointF(0, 0)).x(), 0.0);
      }
    }
    QStringList truncated;
    collectTruncated(view.contentItem(), truncated);
    QVERIFY2(truncated.isEmpty(), qPrintable(truncated.join(" | ")));
    if (editId != "-") {
      // The sheet's body scrolled to its end: the last fields and hints.
      QQuickItem* scroll = view.findChild<QQuickItem*>("formScroll");
      QVERIFY(scroll);
      auto* flick = scroll->property("contentItem").value<QQuickItem*>();
      QVERIFY(flick);
      const double end = flick->property("contentHeight").toDouble() - flick->height();
      QVERIFY2(end > 0, "the fields overflow the sheet");
      flick->setProperty("contentY", end);
      QVERIFY(flick->property("atYEnd").toBool());
      const ScreenShot scrolled = saveScreen(view, name + "-end-" + lang);
      QVERIFY2(scrolled.ok(), qPrintable(scrolled.error));
    }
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
