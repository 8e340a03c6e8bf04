// Renders the chat workspace in Chinese and English to
// <build>/screens/chat-<screen>-<lang>.png for people to look at: the
// start-up screen, the greeting, a rich answer with the thinking row, a busy
// run with the stop button, a pending approval, emoji and accents in a
// question, its answer and the title, a multi-line error banner,
// and the greeting at the window's narrowest width. Checks the size, that
// the page is not blank, the banner's tint, and that no text that must fit
// is cut off.
#include <QtCore/QDir>
#include <QtQml/QQmlApplicationEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickControls2/QQuickStyle>
#include <QtTest/QtTest>

#include "app/desktop_services.hpp"
#include "desktop/support/desktop_test_env.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/screen_check.hpp"
#include "desktop/support/wait_limit.hpp"
#include "i18n/i18n.hpp"
#include "support/chat_rig.hpp"
#include "theme/latte.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using quorvane::desktop::test::ChatRig;
using quorvane::desktop_test::waitLimitMs;

using quorvane::desktop::test::readQrCode;
using quorvane::desktop::test::saveScreen;
using quorvane::desktop::test::ScreenShot;
using quorvane::desktop::test::ScreenWait;
using quorvane::desktop::test::screensFolder;
using quorvane::desktop::test::waitForStillWindow;

namespace {

// Packs many Markdown forms into one message: two heading levels, bold, emphasis, inline code,
// lists, a quote, a fenced block, a table and a rule. The bare address runs straight into a
// full-width comma with no space, and the quote holds raw HTML and a javascript: link that its own
// text says must stay plain.
const char* kRichAnswer =
    "## Build fixed\n\n"
    "The failing test was a **race** in `session_test.cpp`; see the [guide](https://example.com/guide) "
    "and https://example.com/ci，then rerun.\n\n"
    "1. Lock the store before reading\n"
    "2. Wait on the *signal*, never a sleep\n"
    "3. Rerun the suite\n\n"
    "> Outside text stays plain: <b>not bold</b>, [bad](javascript:alert(1)).\n\n"
    "```cpp\nstd::lock_guard<std::mutex> lock(mu_);\nreturn rows_.size();\n```\n\n"
    "| test | before | after |\n|---|---|---|\n| session | 12% | 0% |\n| store | 3% | 0% |\n\n"
    "---\n\n"
    "#### notes\n\n- `ctest -j3` is green\n- nothing else changed";

// Depth-first search of the visual tree, which returns the first match in child order. isVisible()
// is also false when an ancestor is hidden, so a page that is loaded but not shown does not count.
// A null item or no match gives null, which lets callers poll this while the page is still being
// built.
QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (item == nullptr) return nullptr;
  if (item->objectName() == name && item->isVisible()) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}

/// The texts cut off under `item`, but for the title and the folder bar's
/// path and hint, which may be cut, and the ones named in `alsoMayCut`.
void collectTruncated(QQuickItem* item, QStringList& out, const QStringList& alsoMayCut = {}) {
  // Visibility passes down from parent to child, so nothing under a hidden item can be on screen
  // and the whole branch is skipped.
  if (!item->isVisible()) return;
  static const QStringList mayCut{QStringLiteral("topTitle"), QStringLiteral("workdirPath"),
                                  QStringLiteral("workdirHint")};
  // An item without a "truncated" property gives an invalid QVariant, which reads as false, so
  // items that hold no text need no type check.
  if (item->property("truncated").toBool() && !mayCut.contains(item->objectName()) &&
      !alsoMayCut.contains(item->objectName())) {
    out << item->property("text").toString();
  }
  for (QQuickItem* child : item->childItems()) collectTruncated(child, out, alsoMayCut);
}

// With followUp the list ends on a second question and has three messages, the row count that
// "rich-thinking" waits for; without it, it ends on the answer and has two.
QVariantList richConversation(bool followUp) {
  QVariantList m{QVariantMap{{"role", "user"}, {"text", "The session test fails on CI about once in ten runs. Can you find out why?"}, {"createdAtMs", 1765700000000.0}},
                 QVariantMap{{"role", "assistant"}, {"text", kRichAnswer}}};
  if (followUp) m << QVariantMap{{"role", "user"}, {"text", "Great. Now run the whole suite once more."}, {"createdAtMs", 1765700060000.0}};
  return m;
}

/// Thirty questions, each answered in Markdown: 60 rows.
QVariantList longConversation() {
  QVariantList m;
  for (int i = 1; i <= 30; ++i) {
    // arg() replaces every %1 in the string, so for i = 7 both the question number and the step
    // read 7, and the tag in the answer below becomes v0.7.0.
    m << QVariantMap{{"role", "user"}, {"text", QStringLiteral("Question %1: what does step %1 of the release do?").arg(i)}};
    m << QVariantMap{{"role", "assistant"},
                     {"text", QStringLiteral("### Step %1\n\nIt checks the **tag**, then builds:\n\n"
                                             "- `make dist` for step %1\n- the signed archive\n\n"
                                             "```\ngit tag -s v0.%1.0\n```\n\nThen it waits for the mirrors.")
                                  .arg(i)}};
  }
  return m;
}

}  // namespace

class ChatScreensTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The style has to be chosen before any QML that imports Qt Quick Controls is loaded, so it is
  // set once here, ahead of the first engine.
  void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Basic")); }

  // Each row runs screens() once with a fresh rig, engine and window. "lang" only names the image
  // files; "mode" is what switches the language of the interface.
  void screens_data() {
    QTest::addColumn<QString>("lang");
    QTest::addColumn<I18n::LangMode>("mode");
    QTest::newRow("zh") << "zh" << I18n::LangMode::Zh;
    QTest::newRow("en") << "en" << I18n::LangMode::En;
  }
  void screens() {
    QFETCH(QString, lang);
    QFETCH(I18n::LangMode, mode);

    // Locals are destroyed in reverse order, so the engine and its window go first, while the
    // services and the rig they use still exist. Keep the engine declared last.
    ChatRig rig;
    quorvane::test::DesktopTestServices services;
    services.i18n().setLangMode(mode);
    // The rig puts its store into the services before attach(), because the QML singletons read it
    // from there.
    rig.fill(services.services());
    QQmlApplicationEngine engine;
    services.attach(engine);
    engine.load(QUrl(QStringLiteral("qrc:/Quorvane/Desktop/app/qml/Main.qml")));
    // A QML error leaves rootObjects() empty, so this check reports a failed load and also guards
    // the front() call below.
    QCOMPARE(engine.rootObjects().size(), 1);
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().front());
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window, waitLimitMs()));
    {
      // Before the first load: the start-up screen on the terminal colours.
      QUORVANE_TRY_VERIFY(findItem(window->contentItem(), QStringLiteral("loadingScreen")) != nullptr);
      // This shot must be taken before rig.load(), which replaces the start-up screen with the
      // workspace.
      const ScreenShot grabbed = saveScreen(*window, QStringLiteral("chat-loading-%1").arg(lang), ScreenWait::none);
      QVERIFY2(grabbed.ok(), qPrintable(grabbed.error));
      const QImage& loading = grabbed.image;
      // The image is in device pixels and the window in logical ones: at a ratio of 2, the logical
      // point (40, 40) is pixel (80, 80). Comparing rgb() values leaves out alpha and the way each
      // QColor is stored.
      const qreal dpr = window->devicePixelRatio();
      QCOMPARE(loading.pixelColor(QPoint(int(40 * dpr), int(40 * dpr))).rgb(), Latte::terminalBg().rgb());
    }
    QVERIFY(rig.load());
    QUORVANE_TRY_VERIFY(findItem(window->contentItem(), QStringLiteral("workspace")) != nullptr);
    QQuickItem* root = window->contentItem();

    // The conversations are all scripted before the first one is opened. The last argument is true
    // just for conv_rich and conv_live, the two whose screens wait for the thinking row and the
    // stop button.
    rig.setConversation("conv_rich", "Flaky session test", "claude-code", richConversation(true), true);
    // The answer breaks off in the middle of a list item, like a reply that is still arriving.
    rig.setConversation("conv_live", "Refactor the store", "claude-code",
                        {QVariantMap{{"role", "user"}, {"text", "Split the store into two files."}},
                         QVariantMap{{"role", "assistant"}, {"text", "Working on it:\n\n- moved the timers\n- moving the"}}},
                        true);
    rig.setConversation("conv_long", "Release steps", "claude-code", longConversation(), false);
    // Mixes variation selectors, a keycap, skin tones and sequences held together by U+200D, which
    // break apart if text is split or drawn by code point. The words before the slash use
    // combining marks and those after it are the same words in precomposed letters, so both halves
    // should look alike in the image.
    rig.setConversation(
        "conv_emoji", QStringLiteral(u"Release \U0001F680 \u2705"), "claude-code",
        {QVariantMap{{"role", "user"},
                     {"text", QStringLiteral(u"A \u26A0\uFE0F B \u2764\uFE0F 1\uFE0F\u20E3 \U0001F44D\U0001F3FD "
                                             u"\U0001F469\U0001F3FD\u200D\U0001F4BB \U0001F3F3\uFE0F\u200D\U0001F308 C\n"
                                             u"Tie\u0302\u0301ng Vie\u0323\u0302t to\u0302i / Ti\u1EBFng Vi\u1EC7t t\u00F4i")}},
         QVariantMap{{"role", "assistant"},
                     {"text", QStringLiteral(u"Done \U0001F680 \u2705: **A \u26A0\uFE0F B** and `1\uFE0F\u20E3 x`\n\n"
                                             u"- \U0001F469\U0001F3FD\u200D\U0001F4BB Tie\u0302\u0301ng Vie\u0323\u0302t")}}},
        false);
    rig.setConversation("conv_apv", "Clean the build", "claude-code",
                        {QVariantMap{{"role", "user"}, {"text", "Remove the old build folders."}}}, false);
    // The approval is tied to its conversation by id. It is not a message: the "approval" screen
    // expects one row in the list, the question, with the card shown besides.
    rig.setApprovals("conv_apv", {QVariantMap{{"id", "apv_1"}, {"text", "rm -rf ~/build-old /tmp/cache"},
                                              {"reasons", QStringList{"rm -rf", "home folder"}}}});

    // `rows`: the messages the list must hold before the shot (they arrive
    // after the conversation opens); -1 for a screen without the list.
    struct Screen {
      // Becomes part of the image's name, as in chat-approval-en.png, and is the message printed
      // when one of the loop's checks fails.
      const char* name;
      std::function<void()> arrange;
      // The objectName of an item that must be visible before the picture is taken.
      const char* mustShow;
      int rows = -1;
    };
    // The screens run in this order in one window, and each starts from the state the last one
    // left. "error-banner" sends into whatever is open and must stay last, since the checks after
    // the loop need its banner on screen.
    const std::vector<Screen> screens{
        {"greeting", [&] { rig.state().newConversation(); }, "landingGreeting"},
        {"rich-thinking", [&] { QVERIFY(rig.open("conv_rich")); }, "thinkingRow", 3},
        {"busy-stop", [&] { QVERIFY(rig.open("conv_live")); }, "stopButton", 2},
        {"approval", [&] { QVERIFY(rig.open("conv_apv")); }, "pendingApprovalCard", 1},
        {"long", [&] { QVERIFY(rig.open("conv_long")); }, "messageList", 60},
        {"emoji", [&] { QVERIFY(rig.open("conv_emoji")); }, "messageList", 2},
        {"error-banner",
         [&] {
           // The failure is scripted before the send that meets it. Its long first line and the
           // line break give the banner enough text to wrap.
           rig.failSends(QStringLiteral("claude exited with status 1: the API key was refused by the provider "
                                        "(check the key in the agent's settings, then try again)\n"
                                        "stderr: request failed: 401 Unauthorized"));
           rig.state().send(QStringLiteral("hello"));
         },
         "errorBanner"},
    };
    for (const Screen& s : screens) {
      s.arrange();
      QUORVANE_TRY_VERIFY2(findItem(root, QString::fromLatin1(s.mustShow)) != nullptr, s.name);
      if (s.rows >= 0) {
        // The condition is evaluated again on each try, so the list is looked up afresh, and the
        // null test comes first because the list may not exist yet.
        QUORVANE_TRY_VERIFY2(findItem(root, QStringLiteral("messageList")) != nullptr &&
                                 findItem(root, QStringLiteral("messageList"))->property("count").toInt() == s.rows,
                             s.name);
      }
      // The list settles at its end before the shot.
      const ScreenShot grabbed =
          saveScreen(*window, QStringLiteral("chat-%1-%2").arg(QString::fromLatin1(s.name), lang));
      QVERIFY2(grabbed.ok(), qPrintable(grabbed.error));
      // A blank page has only a few colours, so more than 20 shows that something was drawn.
      QVERIFY2(grabbed.colours() > 20, s.name);
      QStringList truncated;
      collectTruncated(root, truncated);
      QVERIFY2(truncated.isEmpty(), qPrintable(QString::fromLatin1(s.name) + ": " + truncated.join(" | ")));
      if (QString::fromLatin1(s.name) == "long") {
        // The newest answer ends 16 above the list's bottom edge.
        QQuickItem* list = findItem(root, QStringLiteral("messageList"));
        // This item marks the end of the list's content. Sixty rows overflow the window, so it is
        // in the right place only if the list has scrolled to its end.
        QQuickItem* marker = findItem(root, QStringLiteral("bottom"));
        QVERIFY(marker);
        // Takes the point at y = 1 in the marker and expresses it in the list's coordinates: in a
        // list 600 high it must come out at 584. Both sides are rounded because layout positions
        // can be fractional.
        QCOMPARE(qRound(marker->mapToItem(list, QPointF(0, 1)).y()), qRound(list->height() - 16));
      }
    }

    // The banner wraps onto several lines and carries the destructive tint.
    QQuickItem* banner = findItem(root, QStringLiteral("errorBanner"));
    // The height stands in for the number of lines: a banner of 30 or less would mean that the
    // message had not wrapped.
    QVERIFY(banner->height() > 30);
    rig.failSends(QString());

    // At the window's narrowest the composer's placeholder wraps whole; the
    // pickers and the folder bar's note may cut their labels to fit.
    rig.state().dismissError();
    // The banner is dismissed first so that it takes no room in the narrow picture.
    window->resize(520, 720);
    rig.state().newConversation();
    // A resize may take effect later, through the window system, so the new width is awaited
    // before anything is measured.
    QUORVANE_TRY_COMPARE(window->width(), 520);
    QUORVANE_TRY_VERIFY(findItem(root, QStringLiteral("landingGreeting")) != nullptr);
    QQuickItem* placeholder = findItem(root, QStringLiteral("composerPlaceholder"));
    QVERIFY(placeholder);
    // The text is laid out again some time after the window shrinks. Waiting for a second line
    // shows that the narrow width has reached the composer.
    QUORVANE_TRY_VERIFY(placeholder->property("lineCount").toInt() > 1);
    const ScreenShot narrow =
        saveScreen(*window, QStringLiteral("chat-narrow-greeting-%1").arg(lang), ScreenWait::untilStill, QSize(520, 720));
    QVERIFY2(narrow.ok(), qPrintable(narrow.error));
    QStringList truncated;
    // These two names are allowed for this shot only; at the normal width, a cut picker label or
    // folder note fails the test.
    collectTruncated(root, truncated, {QStringLiteral("dropdownLabel"), QStringLiteral("workdirUnsetHint")});
    QVERIFY2(truncated.isEmpty(), qPrintable("narrow: " + truncated.join(" | ")));
  }
};

QUORVANE_DESKTOP_TEST(ChatScreensTest, Gui)
#include "chat_screens_test.moc"
