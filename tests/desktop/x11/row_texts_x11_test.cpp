// The texts of the provider pages and of the environment card's tool rows
// on a real X server (Xvfb, see run_under_xvfb.sh) with the machine's
// fonts, in Main.qml as the program's engine set-up builds it, over
// scripted backends, in Chinese and English, at 520×520, 1080×720 and
// 1600×1000:
// - every line of a provider page (the header's title line and path line,
//   each row's name line and meta line) shows each text whole while the
//   room its buttons leave holds the texts at their own widths, and cuts
//   texts only when it does not; then in order: the header's title before
//   its file badge, the base URL before the badges, the longest of a name
//   line first (a short name beside a 91-character key stays whole), never
//   the key badge or a count; every text and button stays inside its card;
// - each installed tool of the environment card keeps its name (whole
//   while its line has room, never squeezed to nothing), its version
//   giving way first, and its update button inside its box.
// Shots go to <build>/screens/x11-texts-*.png; the views print no warning.
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QtTest>

#include <cmath>
#include <functional>

#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/program_rig.hpp"
#include "desktop/support/screen_check.hpp"
#include "desktop/support/wait_limit.hpp"
#include "i18n/i18n.hpp"
#include "theme/text_row_item.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using quorvane::desktop::test::ProgramRig;
using quorvane::desktop::test::saveScreen;
using quorvane::desktop::test::ScreenShot;
using quorvane::desktop::test::findShownItem;
using quorvane::desktop::test::waitForWorkspace;
using quorvane::desktop::test::waitForStillWindow;
using quorvane::desktop_test::waitLimitMs;

namespace {

QRectF inWindow(QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

QString langName(I18n::LangMode mode) { return mode == I18n::LangMode::Zh ? "zh" : "en"; }

/// A text's own width, in whole pixels.
double natural(QQuickItem* text) { return std::ceil(text->implicitWidth() - 1e-6); }

/// Whether a text (a label, a badge, a selectable line) shows all of itself.
bool whole(QQuickItem* text) {
  if (text->property("cut").isValid()) return !text->property("cut").toBool();
  if (text->property("truncated").isValid() && text->property("truncated").toBool()) return false;
  return text->width() >= text->implicitWidth() - 0.01;
}

QString describe(QQuickItem* text) {
  return QStringLiteral("%1 '%2' (%3 of %4)")
      .arg(text->objectName(), text->property("text").toString())
      .arg(text->width())
      .arg(natural(text));
}

/// The shown items named `names` under `scope`, in that order.
QList<QQuickItem*> shownNamed(QQuickItem* scope, const QStringList& names) {
  QList<QQuickItem*> out;
  for (const QString& name : names) {
    if (QQuickItem* item = findShownItem(scope, name)) out << item;
  }
  return out;
}

/// One line of texts and the room it has for them.
struct Line {
  QString where;
  QList<QQuickItem*> texts;  // left to right
  double room = 0;           // what the line's buttons and margins leave
  double spacing = 8;
  QList<QQuickItem*> kept;   // never cut
  /// (a, b): b is cut only once a is at its floor.
  QList<std::tuple<QQuickItem*, double, QList<QQuickItem*>>> before;
  bool together = false;     // the texts give way together, the longest first
  double floors = 0;         // ... none below this width (or its own)
};

Line makeLine(const QString& where, const QList<QQuickItem*>& texts, double room, double spacing = 8) {
  Line line;
  line.where = where;
  line.texts = texts;
  line.room = room;
  line.spacing = spacing;
  return line;
}

/// Whether the line's texts at their own widths fit its room.
double needed(const Line& line) {
  double need = line.spacing * static_cast<double>(line.texts.size() - 1);
  for (QQuickItem* text : line.texts) need += natural(text);
  return need;
}

/// Empty when the line keeps its texts as it should; else what is wrong.
QString checkLine(const Line& line) {
  if (line.texts.isEmpty()) return line.where + ": no texts";
  const double need = needed(line);
  QStringList cut;
  for (QQuickItem* text : line.texts) {
    if (!whole(text)) cut << describe(text);
  }
  const QString room = QStringLiteral(" (the texts need %1, the line leaves %2)").arg(need).arg(line.room);
  if (need <= line.room) {
    if (!cut.isEmpty()) return line.where + ": cut although the line has room: " + cut.join(", ") + room;
    return {};
  }
  if (cut.isEmpty()) return line.where + ": nothing gives way" + room;
  for (QQuickItem* text : line.kept) {
    if (!whole(text)) return line.where + ": " + describe(text) + " must stay whole" + room;
  }
  for (const auto& [first, floor, then] : line.before) {
    for (QQuickItem* text : then) {
      if (!whole(text) && first->width() > floor + 1) {
        return line.where + ": " + describe(text) + " is cut before " + describe(first) + room;
      }
    }
  }
  if (line.together) {
    // Cut to one common width: a text no wider than a cut one stays whole.
    for (QQuickItem* a : line.texts) {
      if (whole(a) || a->width() <= line.floors + 0.5) continue;
      for (QQuickItem* b : line.texts) {
        if (b != a && natural(b) <= a->width() && !whole(b)) {
          return line.where + ": " + describe(b) + " is cut although " + describe(a) + " leaves it room" + room;
        }
      }
    }
  }
  return {};
}

/// Every shown text and button under `row` lies inside `box` (a text cut
/// to nothing by its clipped line draws nothing and is skipped).
QString checkInside(QQuickItem* row, const QRectF& box, const QString& where) {
  for (QQuickItem* item : row->findChildren<QQuickItem*>()) {
    if (!item->isVisible() || item->width() <= 0) continue;
    // A line of texts gets its height from the row's layout: its texts are
    // not drawn outside it only because it clips at its sides.
    if (qobject_cast<quorvane::desktop::TextRowItem*>(item) != nullptr && item->height() < item->implicitHeight() - 0.5) {
      return where + QStringLiteral(": a line of texts is %1 high of its %2").arg(item->height()).arg(item->implicitHeight());
    }
    const bool button = item->inherits("QQuickAbstractButton");
    if (!button && !item->inherits("QQuickText")) continue;
    const QRectF r = inWindow(item);
    if (!button && !box.intersects(r)) continue;
    if (!box.adjusted(-0.5, -0.5, 0.5, 0.5).contains(r)) {
      return where + ": " + item->objectName() + " '" + item->property("text").toString() + "' leaves its card";
    }
    if (button && item->width() < item->implicitWidth() - 0.5) {
      return where + ": the button " + item->objectName() + " is squeezed";
    }
    // Not hidden above or below by a clipping line it stands in.
    for (QQuickItem* up = item->parentItem(); up != nullptr && up != row; up = up->parentItem()) {
      if (!up->clip()) continue;
      const QRectF shown = up->mapRectToScene(up->clipRect());
      if (r.center().y() < shown.top() || r.center().y() > shown.bottom()) {
        return where + ": " + item->objectName() + " '" + item->property("text").toString() + "' is clipped away";
      }
    }
  }
  return {};
}

const QString kLongestName = QStringLiteral(
    "Enterprise Gateway of the Acme Corporation for Research and Development in Europe West 12 Z");
const QString kLongestKey = QStringLiteral(
    "enterprise-gateway-of-the-acme-corporation-for-research-and-development-in-europe-west-12-z");
const std::string kLongUrl =
    "https://llm-gateway.research-and-development.eu-west-1.internal.acme-corporation.example.com";

/// Ordinary providers on every page; with `longest`, one more provider
/// with a 91-character name and key, a long host and a long package or
/// model, beside them.
void providers(quorvane::test::FakeProviderBackend& b, bool longest) {
  auto lock = b.lock();
  b.opencode.config_file = "/home/ada/.config/opencode/opencode.json";
  b.opencode.exists = true;
  b.opencode.npm_packages = OpenCodeProviderConfigStore::npm_packages();
  b.opencode.providers = {
      {"deepseek", "DeepSeek（深度求索）", "@ai-sdk/openai-compatible", "https://api.deepseek.com/v1", "sk-x",
       {{"deepseek-chat", "DeepSeek Chat"}, {"deepseek-reasoner", ""}}},
      {"anthropic", "Anthropic", "@ai-sdk/anthropic", "", "", {{"m1", ""}, {"m2", ""}, {"m3", ""}}},
      {"qwen", "Qwen Cloud", "@ai-sdk/openai-compatible", "https://dashscope.aliyuncs.com/compatible-mode/v1", "",
       {}},
  };
  b.claude.config_file = "/home/ada/.claude/settings.json";
  b.claude.exists = true;
  b.claude.configured = true;
  b.claude.provider = {"", "https://gw.example.com:8443/anthropic", "sk-y",
                       {{"sonnet", "kimi-k3", "Kimi"}, {"haiku", "kimi-latest", ""}}, {"model"}};
  b.codex.config_file = "/home/ada/.codex/config.toml";
  b.codex.exists = true;
  b.codex.active_id = "acme-eu";
  b.codex.wire_apis = CodexProviderConfigStore::wire_apis();
  b.codex.providers = {
      {"acme-eu", "Acme Cloud (EU) 2", "https://eu.acme.example/v1", "responses", "sk-z", "gpt-5-codex", true},
      {"deepseek", "DeepSeek", "https://api.deepseek.com/v1", "chat", "", "", false},
  };
  b.pi.config_file = "/home/ada/.pi/agent/models.json";
  b.pi.exists = false;
  b.pi.apis = PiProviderConfigStore::apis();
  b.pi.default_provider = "llamacpp";
  b.pi.providers = {
      {"llamacpp", "Pi Llama.cpp", "http://127.0.0.1:18080/v1", "", "openai-completions", {{"qwen3", ""}}, true},
      {"zhipu", "Zhipu GLM", "https://open.bigmodel.cn/api/anthropic", "sk", "anthropic-messages",
       {{"glm-4.6", "GLM 4.6"}, {"glm-4.5-air", ""}}, false},
  };
  if (!longest) return;
  const std::string name = kLongestName.toStdString();
  const std::string key = kLongestKey.toStdString();
  b.opencode.providers.push_back(
      {key, name, "@acme-corporation-research-and-development/ai-sdk-provider-openai-compatible", kLongUrl, "sk-l",
       {{"m1", ""}}});
  b.claude.config_file = "/home/ada/work/clients/acme-corporation/agents/claude-home/.claude/settings.json";
  b.claude.provider.base_url = kLongUrl;
  b.codex.providers.push_back({key, name, kLongUrl, "chat", "sk-l", "", false});
  b.codex.providers[0].model = key + "-model";
  b.pi.providers.push_back({key, name, kLongUrl, "", "anthropic-messages", {{"m1", ""}}, false});
}

/// The provider rows of the page on screen.
QList<QQuickItem*> rowCards(QQuickItem* page) {
  QList<QQuickItem*> out;
  // Through the item tree: a Repeater's rows are not its QObject children.
  const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
    if (!item->isVisible()) return;
    const QString name = item->objectName();
    if (name.startsWith("row-") || name == "providerRow") out << item;
    for (QQuickItem* child : item->childItems()) walk(child);
  };
  walk(page);
  return out;
}

/// What is wrong with the lines of the provider page `panel` (empty: all
/// is well).
QStringList checkPage(QQuickItem* panel, const QString& where) {
  QStringList problems;
  const auto add = [&](const QString& problem) {
    if (!problem.isEmpty()) problems << problem;
  };
  const QRectF card = inWindow(panel);
  const QRectF inner = card.adjusted(14, 14, -14, -14);

  // The header: the title gives way before the file badge, then the badge;
  // both take what the add button leaves (the gaps and the flexible space
  // of at least 8 between them: 24).
  QQuickItem* title = findShownItem(panel, "headerTitle");
  QQuickItem* addButton = findShownItem(panel, "addButton");
  if (title == nullptr || addButton == nullptr) return {where + ": no header"};
  Line header = makeLine(where + " header", shownNamed(panel, {"headerTitle", "fileBadge"}),
              inWindow(addButton).left() - inWindow(title).left() - 24);
  if (header.texts.size() == 2) header.before << std::make_tuple(title, 40.0, QList<QQuickItem*>{header.texts[1]});
  add(checkLine(header));
  if (QQuickItem* path = findShownItem(panel, "pathText")) {
    Line line = makeLine(where + " path", shownNamed(panel, {"pathText", "missingBadge"}), inner.right() - inWindow(path).left(), 6);
    line.kept = shownNamed(panel, {"missingBadge"});
    add(checkLine(line));
  }
  add(checkInside(panel, card, where));

  for (QQuickItem* row : rowCards(panel)) {
    const QString at = where + " " + row->objectName();
    const QRectF box = inWindow(row);
    if (!inner.adjusted(-0.5, -0.5, 0.5, 0.5).contains(box)) add(at + ": the row leaves the page's card");
    add(checkInside(row, box, at));
    // The name line: the texts share what the buttons leave, the longest
    // first.
    QQuickItem* rowTitle = findShownItem(row, "rowTitle");
    const QList<QQuickItem*> buttons = shownNamed(row, {"activateButton", "setDefaultButton", "editButton"});
    if (rowTitle == nullptr || buttons.isEmpty()) {
      add(at + ": no title or buttons");
      continue;
    }
    Line name = makeLine(at + " name", shownNamed(row, {"rowTitle", "keyBadge", "stateBadge"}),
              inWindow(buttons.front()).left() - inWindow(rowTitle).left() - 24);
    name.together = true;
    name.floors = 40;
    add(checkLine(name));
    // The meta line: the base URL gives way first, then the long badges and
    // notes; the key badge and the counts never.
    QQuickItem* value = findShownItem(row, "metaValue");
    if (value == nullptr) {
      add(at + ": no meta line");
      continue;
    }
    Line meta = makeLine(at + " meta", shownNamed(row, {"metaValue", "metaBadge", "apiKeyBadge", "modelCount", "metaModel"}),
              box.right() - 10 - inWindow(value).left());
    meta.kept = shownNamed(row, {"apiKeyBadge", "modelCount"});
    meta.before << std::make_tuple(value, 48.0, shownNamed(row, {"metaBadge", "metaModel"}));
    add(checkLine(meta));
  }
  return problems;
}

}  // namespace

class RowTextsX11Test : public quorvane::desktop::test::X11ProgramTest {
  Q_OBJECT

  struct Window {
    ProgramRig rig;
    QQuickWindow* window = nullptr;
    QQuickItem* root = nullptr;
    Window(I18n::LangMode mode, bool longest) : rig(mode, true) {
      rig.backend.edit([](auto& b) {
        b.status.agents = {{"opencode", "OpenCode", true, true, {}, {}},
                           {"claude-code", "Claude Code", true, false, {}, {}},
                           {"codex", "Codex CLI", true, false, {}, {}},
                           {"pi", "pi", true, false, {}, {}}};
      });
      providers(rig.providers, longest);
      window = rig.load();
      if (window != nullptr) root = window->contentItem();
    }
    bool started(QSize size) {
      if (!waitForWorkspace(window)) return false;
      window->resize(size);
      return QTest::qWaitFor([&] { return window->size() == size; }, waitLimitMs());
    }
  };

 private Q_SLOTS:
  void providerPages_data() {
    QTest::addColumn<I18n::LangMode>("mode");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("longest");
    for (auto [lang, mode] : {std::pair{"zh", I18n::LangMode::Zh}, std::pair{"en", I18n::LangMode::En}}) {
      for (QSize size : {QSize(520, 520), QSize(1080, 720), QSize(1600, 1000)}) {
        for (bool longest : {false, true}) {
          const QByteArray tag = QByteArray(lang) + " " + QByteArray::number(size.width()) + "x" +
                                 QByteArray::number(size.height()) + (longest ? " longest" : " ordinary");
          QTest::newRow(tag.constData()) << mode << size << longest;
        }
      }
    }
  }
  void providerPages() {
    QFETCH(I18n::LangMode, mode);
    QFETCH(QSize, size);
    QFETCH(bool, longest);
    Window w(mode, longest);
    QVERIFY(w.started(size));
    w.rig.state->setSettingsSectionText(QStringLiteral("models"));
    w.rig.state->setSettingsOpen(true);
    QUORVANE_TRY_VERIFY(findShownItem(w.root, QStringLiteral("tab-pi")) != nullptr);
    // The page's controller: the tab row's page holds it.
    QObject* controller = nullptr;
    for (QQuickItem* item = findShownItem(w.root, QStringLiteral("tab-pi")); item != nullptr && controller == nullptr;
         item = item->parentItem()) {
      QObject* candidate = item->property("controller").value<QObject*>();
      if (candidate != nullptr && candidate->inherits("quorvane::desktop::ModelProvidersController")) controller = candidate;
    }
    QVERIFY(controller);
    QQuickItem* section = nullptr;
    const QMap<QString, int> rows{{"opencode", longest ? 4 : 3}, {"claude-code", 1}, {"codex", longest ? 3 : 2},
                                  {"pi", longest ? 3 : 2}};
    QStringList problems;
    for (const QString& agent : {QStringLiteral("opencode"), QStringLiteral("claude-code"), QStringLiteral("codex"),
                                 QStringLiteral("pi")}) {
      QVERIFY(QMetaObject::invokeMethod(controller, "selectTab", Q_ARG(QString, agent)));
      QUORVANE_TRY_VERIFY((section = findShownItem(w.root, QStringLiteral("agentSection"))) != nullptr);
      QUORVANE_TRY_VERIFY(section->property("item").value<QQuickItem*>() != nullptr &&
                              rowCards(section->property("item").value<QQuickItem*>()).size() == rows[agent]);
      QVERIFY(waitForStillWindow(*w.window));
      auto* panel = section->property("item").value<QQuickItem*>();
      // The shot shows the page's card from its top.
      if (QQuickItem* scroll = findShownItem(w.root, QStringLiteral("settingsScroll"))) {
        auto* flick = scroll->property("contentItem").value<QQuickItem*>();
        QVERIFY(flick);
        QQuickItem* content = flick->property("contentItem").value<QQuickItem*>();
        const double top = panel->mapToItem(content, QPointF(0, 0)).y() - 8;
        const double end = flick->property("contentHeight").toDouble() - flick->height();
        flick->setProperty("contentY", std::max(0.0, std::min(top, end)));
        QVERIFY(waitForStillWindow(*w.window));
      }
      const QString where = QStringLiteral("%1 %2x%3 %4").arg(agent).arg(size.width()).arg(size.height()).arg(langName(mode));
      problems << checkPage(panel, where);
      const QString shot = QStringLiteral("x11-texts-%1-%2%3-%4")
                               .arg(agent)
                               .arg(size.width())
                               .arg(longest ? "-longest" : "")
                               .arg(langName(mode));
      const ScreenShot grabbed = saveScreen(*w.window, shot, quorvane::desktop::test::ScreenWait::none, size);
      QVERIFY2(grabbed.ok(), qPrintable(grabbed.error));
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("\n"))));
  }

  // The environment card's installed tools at 520 and 1080 wide, with the
  // versions the tools print: each name keeps its width while its line
  // holds it and never goes below 48 (or its own width); the version gives
  // way first; the update button stays in the tool's box.
  void environmentCard_data() {
    QTest::addColumn<I18n::LangMode>("mode");
    QTest::addColumn<QSize>("size");
    for (auto [lang, mode] : {std::pair{"zh", I18n::LangMode::Zh}, std::pair{"en", I18n::LangMode::En}}) {
      for (QSize size : {QSize(520, 520), QSize(1080, 720)}) {
        QTest::newRow((QByteArray(lang) + " " + QByteArray::number(size.width())).constData()) << mode << size;
      }
    }
  }
  void environmentCard() {
    QFETCH(I18n::LangMode, mode);
    QFETCH(QSize, size);
    Window w(mode, false);
    const QMap<std::string, std::string> versions{{"opencode", "1.19.5"},
                                                  {"claude-code", "2.1.348 (Claude Code)"},
                                                  {"codex", "codex-cli 0.177.3"},
                                                  {"pi", "0.74.2"}};
    {
      std::lock_guard<std::mutex> lock(w.rig.env.mu);
      for (auto& agent : w.rig.env.status.agents) {
        agent.installed = true;
        agent.version = versions.value(agent.id, "1.0.0");
      }
    }
    QVERIFY(w.started(size));
    w.rig.state->setSettingsSectionText(QStringLiteral("environment"));
    w.rig.state->setSettingsOpen(true);
    QUORVANE_TRY_VERIFY(findShownItem(w.root, QStringLiteral("update-claude-code")) != nullptr);
    QVERIFY(waitForStillWindow(*w.window));
    // The shot shows the tools.
    if (QQuickItem* scroll = findShownItem(w.root, QStringLiteral("settingsScroll"))) {
      auto* flick = scroll->property("contentItem").value<QQuickItem*>();
      QVERIFY(flick);
      QQuickItem* content = flick->property("contentItem").value<QQuickItem*>();
      QQuickItem* first = findShownItem(w.root, QStringLiteral("agent-opencode"));
      QVERIFY(first);
      const double top = first->mapToItem(content, QPointF(0, 0)).y() - 40;
      const double end = flick->property("contentHeight").toDouble() - flick->height();
      flick->setProperty("contentY", std::max(0.0, std::min(top, end)));
      QVERIFY(waitForStillWindow(*w.window));
    }
    QStringList problems;
    int checked = 0;
    for (auto it = versions.begin(); it != versions.end(); ++it) {
      const QString id = QString::fromStdString(it.key());
      QQuickItem* box = findShownItem(w.root, "agent-" + id);
      if (box == nullptr) continue;
      ++checked;
      const QString where = QStringLiteral("%1 %2 %3").arg(id).arg(size.width()).arg(langName(mode));
      QQuickItem* name = findShownItem(box, QStringLiteral("agentName"));
      QQuickItem* mark = findShownItem(box, QStringLiteral("installedMark"));
      QQuickItem* version = findShownItem(box, QStringLiteral("agentVersion"));
      QQuickItem* update = findShownItem(box, "update-" + id);
      QVERIFY2(name && mark && version && update, qPrintable(where));
      QCOMPARE(version->property("text").toString(), QString::fromStdString(it.value()));
      // The name, a flexible gap with the line's two gaps around it, the
      // mark: in what the update button leaves.
      Line head = makeLine(where, {name, mark}, inWindow(update).left() - 8 - inWindow(name).left(), 16);
      head.before << std::make_tuple(version, 44.0, QList<QQuickItem*>{name});
      const QString problem = checkLine(head);
      if (!problem.isEmpty()) problems << problem;
      if (!whole(version) && needed(head) <= head.room) problems << where + ": the version is cut with room to spare";
      if (name->width() < std::min(natural(name), 48.0) - 0.5) problems << where + ": " + describe(name) + " squeezed";
      const QString inside = checkInside(box, inWindow(box), where);
      if (!inside.isEmpty()) problems << inside;
      if (!inWindow(box).contains(inWindow(update))) problems << where + ": the update button leaves the box";
    }
    QCOMPARE(checked, 4);
    const ScreenShot grabbed = saveScreen(*w.window, QStringLiteral("x11-texts-environment-%1-%2").arg(size.width()).arg(langName(mode)),
                                          quorvane::desktop::test::ScreenWait::none, size);
    QVERIFY2(grabbed.ok(), qPrintable(grabbed.error));
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("\n"))));
  }
};

QUORVANE_DESKTOP_TEST(RowTextsX11Test, Gui)
#include "row_texts_x11_test.moc"
