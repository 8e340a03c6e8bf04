// Emoji and accents as the chat's views draw them, read back from the drawn
// window: a user's bubble, a Markdown answer, a line of the terminal dock
// and a conversation's title in the sidebar, each showing "A <emoji> B".
// Every emoji sequence is drawn in colour in its own room (as wide as the
// colour emoji font lays it out alone), the space after it stays empty and
// B carries as much ink as B without an emoji before it. Vietnamese written
// with combining marks (and a left-to-right mark) is drawn like the same
// words composed.
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickTextDocument>
#include <QtQuick/QQuickView>
#include <QtTest/QtTest>

#include <cmath>

#include "desktop/support/desktop_test_env.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/fake_desktop_backend.hpp"
#include "desktop/support/fake_environment_backend.hpp"
#include "desktop/support/manual_scheduler.hpp"
#include "desktop/support/screen_check.hpp"
#include "desktop/support/wait_limit.hpp"
#include "i18n/i18n.hpp"
#include "state/desktop_app_state.hpp"
#include "theme/emoji_text.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using quorvane::desktop::test::saveScreen;
using quorvane::desktop::test::ScreenWait;
using quorvane::desktop_test::waitLimitMs;

namespace {

const QStringList kEmoji{
    QStringLiteral(u"\u26A0\uFE0F"),                           // warning sign, asked for as emoji
    QStringLiteral(u"\u2764\uFE0F"),                           // red heart, asked for as emoji
    QStringLiteral(u"1\uFE0F\u20E3"),                          // keycap one
    QStringLiteral(u"\U0001F44D\U0001F3FD"),                   // thumbs up, medium skin tone
    QStringLiteral(u"\U0001F469\U0001F3FD\u200D\U0001F4BB"),   // woman technologist, medium skin tone
    QStringLiteral(u"\U0001F3F3\uFE0F\u200D\U0001F308"),       // rainbow flag
    QStringLiteral(u"\U0001F680"),                             // rocket
    QStringLiteral(u"\u2705"),                                 // check mark button
};

const QString kComposed = QStringLiteral(u"Ti\u1EBFng Vi\u1EC7t t\u00F4i!");
const QString kDecomposed = QStringLiteral(u"Tie\u0302\u0301ng Vie\u0323\u0302t to\u0302i\u200E!");

QString caseText(const QString& emoji) { return emoji.isEmpty() ? QStringLiteral("A B") : "A " + emoji + " B"; }

/// The three views, each showing `texts` one under another.
QByteArray host(const QString& view, const QStringList& texts) {
  const QByteArray list = QJsonDocument(QJsonArray::fromStringList(texts)).toJson(QJsonDocument::Compact);
  QByteArray qml = "import QtQuick\nimport Quorvane.Desktop\n"
                   "Rectangle { width: 760; height: 900; color: Latte.background\n";
  if (view == QLatin1String("bubble")) {
    qml += "Column { x: 20; y: 20; width: 700; spacing: 6\n"
           "  Repeater { model: " + list + "\n"
           "    UserBubble { required property string modelData; width: 700; text: modelData } } } }";
  } else if (view == QLatin1String("markdown")) {
    qml += "Column { x: 20; y: 20; width: 700\n"
           "  Repeater { model: " + list + "\n"
           "    MarkdownView { required property string modelData; width: 700; text: modelData } } } }";
  } else if (view == QLatin1String("sidebar")) {
    qml += "QtObject { id: rowOwner; property string hoveredConversation: \"\"\n"
           "  function rowEntered(id) {}\n  function rowLeft(id) {} }\n"
           "Column { x: 20; y: 20; width: 208\n"
           "  Repeater { model: " + list + "\n"
           "    SidebarRow { required property string modelData; required property int index; width: 208\n"
           "      owner: rowOwner; kind: 1; conversationId: \"c\" + index; label: modelData; hasTitle: true\n"
           "      agentName: \"OpenCode\"; messageCount: 1; updatedAtMs: 0; pinned: false } } } }";
  } else {
    qml += "TerminalDock { width: 760; height: 900 } }";
  }
  return qml;
}

/// A store over the fake backend whose agent's terminal shows `lines`,
/// and a view of `qml`.
struct Rig {
  quorvane::test::DesktopTestServices services;
  desktop::test::FakeDesktopBackend backend;
  desktop::test::FakeEnvironmentBackend env;
  desktop::test::ManualScheduler scheduler;
  QtPoolCalls pool;
  DesktopAppState store{backend, env, pool, scheduler};
  QQuickView view;

  explicit Rig(const QStringList& lines) {
    services.i18n().setLangMode(I18n::LangMode::En);
    env.completed = true;
    backend.status.activeAgentId = "opencode";
    DesktopStatusAgent a;
    a.id = "opencode";
    a.name = "OpenCode";
    a.installed = true;
    backend.status.agents = {a};
    std::vector<TerminalLineDTO> output;
    for (const QString& line : lines) output.push_back({std::int64_t(output.size()), line.toStdString(), "normal"});
    backend.terminals = {{"opencode", "OpenCode", output, "idle"}};
    services.services().desktop = &backend;
    services.services().calls = &pool;
    services.services().appState = &store;
  }
  ~Rig() {
    backend.releaseAll();
    pool.waitForDone();
  }
  bool show(const QByteArray& qml) {
    store.start();
    if (!QTest::qWaitFor([&] { return !store.loading(); }, waitLimitMs())) return false;
    services.attach(*view.engine());
    view.resize(760, 900);
    QQmlComponent component(view.engine());
    component.setData(qml, QUrl("qrc:/test/Host.qml"));
    auto* root = qobject_cast<QQuickItem*>(component.create());
    if (root == nullptr) {
      qWarning() << component.errors();
      return false;
    }
    view.setContent(QUrl(), &component, root);
    view.show();
    return QTest::qWaitForWindowExposed(&view, waitLimitMs());
  }
};

/// Where one text shows: its text view and its document position.
struct Shown {
  QQuickItem* edit = nullptr;
  int position = -1;
};

void collectEdits(QQuickItem* item, QList<QQuickItem*>& out) {
  if (!item->isVisible()) return;
  if (item->inherits("QQuickTextEdit")) out << item;
  for (QQuickItem* child : item->childItems()) collectEdits(child, out);
}

/// The visible text view whose whole text is `text`, and where it starts.
Shown find(QQuickItem* root, const QString& text) {
  QList<QQuickItem*> edits;
  collectEdits(root, edits);
  for (QQuickItem* edit : edits) {
    auto* holder = edit->property("textDocument").value<QQuickTextDocument*>();
    if (holder == nullptr || holder->textDocument()->toPlainText().trimmed() != text) continue;
    const QTextCursor found = holder->textDocument()->find(text);
    if (!found.isNull()) return {edit, found.selectionStart()};
  }
  return {};
}

/// The caret's box before document position `position`, in the window.
QRectF caret(const Shown& shown, int position) {
  QRectF box;
  QMetaObject::invokeMethod(shown.edit, "positionToRectangle", Q_RETURN_ARG(QRectF, box), Q_ARG(int, position));
  return shown.edit->mapRectToScene(box);
}

double distance(QRgb a, QRgb b) {
  const double r = qRed(a) - qRed(b), g = qGreen(a) - qGreen(b), bl = qBlue(a) - qBlue(b);
  return std::sqrt(r * r + g * g + bl * bl);
}

/// How far `p` lies from the segment between `from` and `to`: a pixel of
/// text in one colour, antialiased over the background, lies on it.
double offSegment(QRgb p, QRgb from, QRgb to) {
  const double dx = qRed(to) - qRed(from), dy = qGreen(to) - qGreen(from), dz = qBlue(to) - qBlue(from);
  const double px = qRed(p) - qRed(from), py = qGreen(p) - qGreen(from), pz = qBlue(p) - qBlue(from);
  const double length = dx * dx + dy * dy + dz * dz;
  const double t = length == 0 ? 0 : std::clamp((px * dx + py * dy + pz * dz) / length, 0.0, 1.0);
  const double ex = px - t * dx, ey = py - t * dy, ez = pz - t * dz;
  return std::sqrt(ex * ex + ey * ey + ez * ez);
}

/// The whole pixels of `image` from x `left` to `right` along `line`.
QRect columns(double left, double right, const QRectF& line) {
  const int from = static_cast<int>(std::floor(left));
  const int to = static_cast<int>(std::ceil(right));
  return QRect(from, static_cast<int>(std::floor(line.top())), std::max(0, to - from),
               static_cast<int>(std::ceil(line.height())));
}

/// The most frequent colour of `box`: the background under the text.
QRgb background(const QImage& image, const QRect& box) {
  QHash<QRgb, int> seen;
  for (int y = box.top(); y <= box.bottom(); ++y) {
    for (int x = box.left(); x <= box.right(); ++x) ++seen[image.pixel(x, y)];
  }
  QRgb most = 0;
  int count = -1;
  for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
    if (it.value() > count) {
      most = it.key();
      count = it.value();
    }
  }
  return most;
}

/// The pixel of `box` farthest from `bg`: the text's colour.
QRgb ink(const QImage& image, const QRect& box, QRgb bg) {
  QRgb far = bg;
  for (int y = box.top(); y <= box.bottom(); ++y) {
    for (int x = box.left(); x <= box.right(); ++x) {
      if (distance(image.pixel(x, y), bg) > distance(far, bg)) far = image.pixel(x, y);
    }
  }
  return far;
}

double inkSum(const QImage& image, const QRect& box, QRgb bg) {
  double sum = 0;
  for (int y = box.top(); y <= box.bottom(); ++y) {
    for (int x = box.left(); x <= box.right(); ++x) sum += distance(image.pixel(x, y), bg);
  }
  return sum;
}

/// The width of `text` laid out alone in the colour emoji font at `pixelSize`.
double emojiFontWidth(const QString& text, int pixelSize) {
  QFont font;
  font.setFamilies({emojiFamily()});
  font.setPixelSize(pixelSize);
  QTextLayout layout(text, font);
  QTextOption option;
  option.setUseDesignMetrics(true);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  layout.endLayout();
  return line.naturalTextWidth();
}

/// The window drawn, once two shots in a row agree (the dock's cursor
/// pulses, so the whole window never stands still: only `area` is compared).
QImage stillShot(QQuickWindow& window, const QRect& area) {
  QImage last = window.grabWindow();
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < waitLimitMs()) {
    QTest::qWait(50);
    QImage next = window.grabWindow();
    if (next.copy(area) == last.copy(area)) return next;
    last = std::move(next);
  }
  return last;
}

}  // namespace

class EmojiTextViewTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void views_data() {
    QTest::addColumn<QString>("view");
    QTest::newRow("user bubble") << "bubble";
    QTest::newRow("markdown answer") << "markdown";
    QTest::newRow("terminal dock") << "dock";
    QTest::newRow("sidebar title") << "sidebar";
  }

  void emojiAreDrawnWholeInColour_data() { views_data(); }
  void emojiAreDrawnWholeInColour() {
    QFETCH(QString, view);
    QStringList texts{caseText(QString())};
    for (const QString& emoji : kEmoji) texts << caseText(emoji);
    Rig rig(texts);
    QVERIFY(rig.show(host(view, texts)));
    QQuickItem* root = rig.view.rootObject();
    QList<Shown> shown;
    for (const QString& text : texts) {
      Shown where;
      QUORVANE_TRY_VERIFY2((where = find(root, text)).edit != nullptr, qPrintable(text));
      shown << where;
    }
    // The views give their emoji the emoji font as the text arrives; the
    // shot waits for every one (and, without it, goes on to show what fails).
    const bool allMarked = QTest::qWaitFor(
        [&] {
          for (qsizetype i = 1; i < shown.size(); ++i) {
            QTextDocument* document = shown.at(i).edit->property("textDocument").value<QQuickTextDocument*>()->textDocument();
            QTextCursor cursor(document);
            cursor.setPosition(shown.at(i).position + 3);
            if (cursor.charFormat().fontFamilies().toStringList() != QStringList{emojiFamily()}) return false;
          }
          return true;
        },
        waitLimitMs());
    const QRect area = columns(0, rig.view.width(), caret(shown.front(), shown.front().position)
                                                        .united(caret(shown.back(), shown.back().position)));
    const QImage image = stillShot(rig.view, area).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(image.size(), rig.view.size() * rig.view.devicePixelRatio());
    QCOMPARE(rig.view.devicePixelRatio(), 1.0);
    saveScreen(rig.view, QStringLiteral("chat-emoji-%1-en").arg(view), ScreenWait::none, QSize(760, 900));

    // B after "A ", without an emoji before it.
    const Shown& plain = shown.front();
    const QRectF plainLine = caret(plain, plain.position);
    const QRect plainB = columns(caret(plain, plain.position + 2).left(), caret(plain, plain.position + 3).left(),
                                 plainLine);
    const QRgb plainBg = background(image, columns(caret(plain, plain.position).left() - 8,
                                                   caret(plain, plain.position + 3).left() + 8, plainLine));
    const double plainInk = inkSum(image, plainB, plainBg);
    QVERIFY(plainInk > 0);
    // Text in one colour has no pixel off its line (the measure below).
    const QRect plainBox = columns(caret(plain, plain.position).left(), caret(plain, plain.position + 3).left(), plainLine);
    const QRgb plainFg = ink(image, plainBox, plainBg);
    for (int y = plainBox.top(); y <= plainBox.bottom(); ++y) {
      for (int x = plainBox.left(); x <= plainBox.right(); ++x) QVERIFY(offSegment(image.pixel(x, y), plainBg, plainFg) <= 25);
    }

    // Every emoji's faults, not only the first one's.
    QStringList faults;
    if (!allMarked) faults << view + ": not every emoji has the emoji font in its text";
    for (qsizetype i = 0; i < kEmoji.size(); ++i) {
      const QString& emoji = kEmoji.at(i);
      const Shown& where = shown.at(i + 1);
      const int start = where.position + 2;
      const int end = start + static_cast<int>(emoji.size());
      const QRectF line = caret(where, start);
      const double left = line.left();
      const double right = caret(where, end).left();
      const double bLeft = caret(where, end + 1).left();
      const double bRight = caret(where, end + 2).left();
      const QString name = QStringLiteral("%1 %2").arg(view, emoji);
      const QRgb bg = background(image, columns(caret(where, where.position).left() - 8, bRight + 8, line));
      const QRgb fg = ink(image, columns(caret(where, where.position).left(), caret(where, where.position + 1).left(),
                                         line), bg);

      // In colour: pixels off the line between the text's colour and the
      // background, inside the emoji's own room.
      int coloured = 0;
      const QRect box = columns(left, right, line);
      for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) coloured += offSegment(image.pixel(x, y), bg, fg) > 25 ? 1 : 0;
      }
      if (coloured < 20) faults << name + ": " + QString::number(coloured) + " coloured pixels";

      // As wide as the emoji font lays the sequence out alone.
      const int pixelSize = where.edit->property("font").value<QFont>().pixelSize();
      if (std::abs((right - left) - emojiFontWidth(emoji, pixelSize)) >= 1.0) {
        faults << name + ": " + QString::number(right - left) + " wide, the emoji font " +
                      QString::number(emojiFontWidth(emoji, pixelSize));
      }

      // Nothing drawn in the space after it, and B as B alone.
      const QRect space = columns(std::ceil(right) + 1, std::floor(bLeft) - 1, line);
      double spill = 0;
      for (int y = space.top(); y <= space.bottom() && space.width() > 0; ++y) {
        for (int x = space.left(); x < space.left() + space.width(); ++x) spill = std::max(spill, distance(image.pixel(x, y), bg));
      }
      if (spill >= 40) faults << name + ": the space after it is drawn on";
      const double bInk = inkSum(image, columns(bLeft, bRight, line), bg);
      if (std::abs(bInk - plainInk) >= 0.15 * plainInk) {
        faults << name + ": B carries " + QString::number(bInk) + " ink, alone " + QString::number(plainInk);
      }
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("\n"))));
  }

  void decomposedAccentsAreDrawnAsComposed_data() { views_data(); }
  void decomposedAccentsAreDrawnAsComposed() {
    QFETCH(QString, view);
    const QStringList texts{kComposed, kDecomposed};
    Rig rig(texts);
    QVERIFY(rig.show(host(view, texts)));
    QQuickItem* root = rig.view.rootObject();
    Shown composed;
    Shown decomposed;
    QUORVANE_TRY_VERIFY((composed = find(root, kComposed)).edit != nullptr &&
                        (decomposed = find(root, kDecomposed)).edit != nullptr);
    const QRectF firstLine = caret(composed, composed.position);
    const QRectF secondLine = caret(decomposed, decomposed.position);
    const QImage image = stillShot(rig.view, columns(0, rig.view.width(), firstLine.united(secondLine)))
                             .convertToFormat(QImage::Format_RGB32);

    const double composedWidth = caret(composed, composed.position + int(kComposed.size())).left() - firstLine.left();
    const double decomposedWidth =
        caret(decomposed, decomposed.position + int(kDecomposed.size())).left() - secondLine.left();
    QVERIFY2(std::abs(composedWidth - decomposedWidth) < 0.5,
             qPrintable(QStringLiteral("%1 wide composed, %2 decomposed").arg(composedWidth).arg(decomposedWidth)));

    // The two lines, pixel by pixel from where each starts.
    const QRect a = columns(firstLine.left(), firstLine.left() + composedWidth, firstLine);
    const QRect b = columns(secondLine.left(), secondLine.left() + composedWidth, secondLine);
    const QImage left = image.copy(a);
    const QImage right = image.copy(QRect(b.topLeft(), a.size()));
    int differing = 0;
    for (int y = 0; y < left.height(); ++y) {
      for (int x = 0; x < left.width(); ++x) differing += distance(left.pixel(x, y), right.pixel(x, y)) > 48 ? 1 : 0;
    }
    QVERIFY2(differing <= left.width() * left.height() / 100,
             qPrintable(QStringLiteral("%1 of %2 pixels differ").arg(differing).arg(left.width() * left.height())));
  }
};

QUORVANE_DESKTOP_TEST(EmojiTextViewTest, Gui)
#include "emoji_text_view_test.moc"
