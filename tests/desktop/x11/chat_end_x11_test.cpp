// The chat's message list on a real X server (Xvfb, see run_under_xvfb.sh)
// with the machine's fonts, in Main.qml as the program's engine set-up
// (`setUpEngine`) builds it, over the scripted backend. Conversations of
// tall rows of varied heights (Markdown answers of about 1 KB with a
// heading, a list, a code block and a table) open with the end marker at
// the list's bottom edge, at 1080×720 and 1600×1000, in Chinese and English,
// also when opened again; after the user wheeled up, a send, the reply and
// a held command's card each bring the view back to the bottom. Shots go to
// <build>/screens/x11-chat-*.png.
#include <QtCore/QElapsedTimer>
#include <QtGui/QWheelEvent>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QtTest>

#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/program_rig.hpp"
#include "desktop/support/screen_check.hpp"
#include "desktop/support/wait_limit.hpp"
#include "i18n/i18n.hpp"
#include "support/chat_rig.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using quorvane::desktop::test::ProgramRig;
using quorvane::desktop::test::findShownItem;
using quorvane::desktop::test::waitForWorkspace;
using quorvane::desktop_test::waitLimitMs;
namespace script = quorvane::desktop::test::script;
using quorvane::desktop::test::saveScreen;
using quorvane::desktop::test::ScreenShot;
using quorvane::desktop::test::waitForStillWindow;

namespace {

/// An answer of about 1.1 KB: a heading, a paragraph, a list, a code block
/// of `codeLines` lines and a table of `tableRows` rows.
QString answer(int i, int codeLines, int tableRows) {
  QString text = QStringLiteral("## Answer %1: the release pipeline\n\n"
                                "The pipeline runs in **four** stages; each one reads what the one before wrote and "
                                "stops at the first failure, so a broken build never reaches the mirrors.\n\n"
                                "- fetch the sources of tag `v0.%1.0`\n- build with `cmake --build build -j4`\n"
                                "- run the whole suite\n- sign and upload the archive\n\n```sh\n")
                     .arg(i);
  for (int l = 0; l < codeLines; ++l) text += QStringLiteral("step_%1 --stage %2 --verbose\n").arg(i).arg(l);
  text += QStringLiteral("```\n\n| stage | time | result |\n|---|---|---|\n");
  for (int r = 0; r < tableRows; ++r) text += QStringLiteral("| stage %1 | %2 s | passed |\n").arg(r).arg(10 + r * 7);
  text += QStringLiteral("\nIf a stage fails, read its log in `build/logs/stage-%1.txt` and run it again alone.").arg(i);
  return text;
}

/// `questions` questions, each with an answer of varied height.
QVariantList conversation(int questions) {
  QVariantList m;
  for (int i = 1; i <= questions; ++i) {
    m << QVariantMap{{"role", "user"},
                     {"text", QStringLiteral("Question %1: why does the release of step %1 take so long, and what "
                                             "can we leave out?")
                                  .arg(i)}};
    m << QVariantMap{{"role", "assistant"}, {"text", answer(i, 2 + i % 5, 2 + (i * 3) % 4)}};
  }
  return m;
}

/// How far the end marker's bottom lies from where it belongs: 16 above
/// the list's bottom edge, or, when everything fits, where the top of the
/// content puts it. 0 at the end; more when the view shows older rows.
qreal offEnd(QQuickItem* root) {
  QQuickItem* list = findShownItem(root, QStringLiteral("messageList"));
  QQuickItem* marker = findShownItem(root, QStringLiteral("bottom"));
  if (list == nullptr || marker == nullptr) return 1e9;
  const qreal contentHeight = list->property("contentHeight").toReal();
  const qreal fits = contentHeight < list->height() ? list->height() - contentHeight : 0;
  return marker->mapToItem(list, QPointF(0, 1)).y() - (list->height() - 16 - fits);
}

/// Waits until the end marker is at the bottom edge and the window stands
/// still, then checks it is still there.
bool settledAtEnd(QQuickWindow& window, QQuickItem* root, QString* why) {
  const bool reached = QTest::qWaitFor([&] { return std::abs(offEnd(root)) < 1; }, waitLimitMs());
  waitForStillWindow(window);
  const qreal off = offEnd(root);
  if (reached && std::abs(off) < 1) return true;
  *why = QStringLiteral("the end marker is %1 px below where it belongs").arg(off);
  return false;
}

/// A wheel turn of `steps` notches up (positive) or down over `item`.
void wheel(QQuickWindow& window, QQuickItem* item, int steps) {
  const QPointF local(item->width() / 2, item->height() / 2);
  const QPointF scene = item->mapToScene(local);
  QWheelEvent event(scene, window.mapToGlobal(scene), QPoint(), QPoint(0, 120 * steps), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  // Each turn later than the last, as the server stamps them.
  static QElapsedTimer clock;
  if (!clock.isValid()) clock.start();
  event.setTimestamp(static_cast<quint64>(clock.elapsed()) + 1000);
  QCoreApplication::sendEvent(&window, &event);
}

}  // namespace

class ChatEndX11Test : public quorvane::desktop::test::X11ProgramTest {
  Q_OBJECT

  /// Main.qml over the program's services, loaded and past its first load.
  struct Window {
    ProgramRig rig;
    QQuickWindow* window = nullptr;
    QQuickItem* root = nullptr;

    explicit Window(I18n::LangMode mode) : rig(mode, true) {
      rig.backend.keepsConversations = true;
      window = rig.load();
      if (window != nullptr) root = window->contentItem();
    }
    bool started() { return waitForWorkspace(window); }
    void setConversation(const char* id, const char* title, const QVariantList& messages) {
      script::setConversation(rig.backend, QString::fromLatin1(id), QString::fromLatin1(title),
                              QStringLiteral("opencode"), messages, false);
    }
    bool open(const QString& id) { return script::open(*rig.state, id); }
    bool refetch() { return script::refetch(rig.backend, *rig.state, rig.calls); }
  };

 private Q_SLOTS:
  void opensAtItsEnd_data() {
    QTest::addColumn<I18n::LangMode>("mode");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QSize>("size");
    QTest::newRow("en 1080x720") << I18n::LangMode::En << "en" << QSize(1080, 720);
    QTest::newRow("zh 1080x720") << I18n::LangMode::Zh << "zh" << QSize(1080, 720);
    QTest::newRow("en 1600x1000") << I18n::LangMode::En << "en" << QSize(1600, 1000);
    QTest::newRow("zh 1600x1000") << I18n::LangMode::Zh << "zh" << QSize(1600, 1000);
  }
  void opensAtItsEnd() {
    QFETCH(I18n::LangMode, mode);
    QFETCH(QString, lang);
    QFETCH(QSize, size);
    Window w(mode);
    QVERIFY(w.started());
    w.window->resize(size);
    QUORVANE_TRY_COMPARE(w.window->size(), size);
    w.setConversation("conv_ten", "Ten answers", conversation(10));
    w.setConversation("conv_long", "Thirty answers", conversation(30));
    w.setConversation("conv_short", "Elsewhere", {QVariantMap{{"role", "user"}, {"text", "elsewhere"}}});

    const QString sizeName = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    struct Open {
      const char* conv;
      int rows;
    };
    // Each opened from the greeting, from another conversation, and again.
    const std::vector<Open> opens{{"conv_ten", 20}, {"conv_short", 1}, {"conv_ten", 20},
                                  {"conv_long", 60}, {"conv_ten", 20}, {"conv_long", 60}};
    w.rig.state->newConversation();
    QUORVANE_TRY_VERIFY(findShownItem(w.root, QStringLiteral("landingGreeting")) != nullptr);
    int step = 0;
    for (const Open& o : opens) {
      ++step;
      QQuickItem* before = findShownItem(w.root, QStringLiteral("messageList"));
      const int animatedBefore = before != nullptr ? before->property("animatedScrolls").toInt() : 0;
      QVERIFY(w.open(QString::fromLatin1(o.conv)));
      QUORVANE_TRY_VERIFY(findShownItem(w.root, QStringLiteral("messageList")) != nullptr &&
                          findShownItem(w.root, QStringLiteral("messageList"))->property("count").toInt() == o.rows);
      const QString where = QStringLiteral("open %1 (step %2)").arg(QString::fromLatin1(o.conv)).arg(step);
      QString why;
      QVERIFY2(settledAtEnd(*w.window, w.root, &why), qPrintable(where + ": " + why));
      // Shown at once at its end, without a scroll animation.
      QQuickItem* list = findShownItem(w.root, QStringLiteral("messageList"));
      const int animated = list->property("animatedScrolls").toInt() - (list == before ? animatedBefore : 0);
      QVERIFY2(animated == 0, qPrintable(where + QStringLiteral(": %1 animated scrolls").arg(animated)));
      if (step <= 4) {
        const ScreenShot shot = saveScreen(
            *w.window, QStringLiteral("x11-chat-open-%1-%2-%3").arg(step).arg(sizeName, lang),
            quorvane::desktop::test::ScreenWait::none, size);
        QVERIFY2(shot.ok(), qPrintable(shot.error));
      }
    }
  }

  // After the user wheeled up: a send, the reply and a held command's card
  // each bring the view back to the bottom.
  void everyChangeReturnsToTheEnd_data() {
    QTest::addColumn<I18n::LangMode>("mode");
    QTest::addColumn<QString>("lang");
    QTest::newRow("en") << I18n::LangMode::En << "en";
    QTest::newRow("zh") << I18n::LangMode::Zh << "zh";
  }
  void everyChangeReturnsToTheEnd() {
    QFETCH(I18n::LangMode, mode);
    QFETCH(QString, lang);
    Window w(mode);
    QVERIFY(w.started());
    QVariantList messages = conversation(10);
    w.setConversation("conv_ten", "Ten answers", messages);
    QVERIFY(w.open(QStringLiteral("conv_ten")));
    QString why;
    QVERIFY2(settledAtEnd(*w.window, w.root, &why), qPrintable("opened: " + why));
    QQuickItem* list = findShownItem(w.root, QStringLiteral("messageList"));
    QVERIFY(list);

    const auto wheelUp = [&] {
      wheel(*w.window, list, 6);
      return QTest::qWaitFor([&] { return offEnd(w.root) > 200; }, waitLimitMs());
    };

    // A send: the question shows at the bottom.
    QVERIFY2(wheelUp(), "the wheel moves the list up");
    QVERIFY(waitForStillWindow(*w.window));
    QVERIFY(offEnd(w.root) > 200);
    w.rig.state->send(QStringLiteral("One more: and the mirrors?"));
    QUORVANE_TRY_VERIFY(list->property("count").toInt() == 21);
    QVERIFY2(settledAtEnd(*w.window, w.root, &why), qPrintable("after the send: " + why));

    // The reply, a tall answer, after the user wheeled up again.
    QVERIFY2(wheelUp(), "the wheel moves the list up");
    messages << QVariantMap{{"role", "user"}, {"text", "One more: and the mirrors?"}};
    messages << QVariantMap{{"role", "assistant"}, {"text", answer(11, 8, 6)}};
    w.setConversation("conv_ten", "Ten answers", messages);
    QVERIFY(w.refetch());
    QUORVANE_TRY_VERIFY(list->property("count").toInt() == 22);
    QVERIFY2(settledAtEnd(*w.window, w.root, &why), qPrintable("after the reply: " + why));

    // A held command's card, after the user wheeled up again.
    QVERIFY2(wheelUp(), "the wheel moves the list up");
    script::setApprovals(w.rig.backend, QStringLiteral("conv_ten"), {QVariantMap{{"id", "apv_1"}, {"text", "rm -rf ~/build-old /tmp/cache"},
                                                {"reasons", QStringList{"rm -rf", "home folder"}}}});
    QVERIFY(w.refetch());
    QUORVANE_TRY_VERIFY(findShownItem(w.root, QStringLiteral("pendingApprovalCard")) != nullptr);
    QVERIFY2(settledAtEnd(*w.window, w.root, &why), qPrintable("after the held command: " + why));
    const ScreenShot shot = saveScreen(*w.window, QStringLiteral("x11-chat-held-command-%1").arg(lang));
    QVERIFY2(shot.ok(), qPrintable(shot.error));
  }
};

QUORVANE_DESKTOP_TEST(ChatEndX11Test, Gui)
#include "chat_end_x11_test.moc"
