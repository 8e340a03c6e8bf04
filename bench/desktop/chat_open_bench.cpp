// Main-thread CPU of opening and of leaving a 500-message conversation in
// the program's own window (Main.qml through the engine set-up the program
// uses, over scripted backends), against a plain Qt Quick anchor built in
// the same run: a Column that shows the same 500 texts as Text.MarkdownText.
// Half the messages are the user's, half answers, every fifth answer a rich
// Markdown one (heading, list, quote, code, table). "Open" runs from the
// store's openConversation to the first frame drawn with every row built;
// "leave" from New Chat (the path the window's button takes) to the first
// frame drawn without them. The anchor opens by setting its model to the
// texts and leaves by setting it to nothing. Each figure is the median of
// several rounds, measured with CLOCK_THREAD_CPUTIME_ID on the GUI thread
// (which also draws: the software scene graph renders there). Targets: open
// at most 1.2 times the anchor, leave at most 2 times.
//
// Runs offscreen with the software scene graph unless QT_QPA_PLATFORM or
// QT_QUICK_BACKEND say otherwise (under Xvfb: QT_QPA_PLATFORM=xcb). HOME is
// a fresh temporary folder. Options: --rounds N (default 7), --messages N
// (default 500), --zh (the Chinese interface), --only user|plain|rich (every
// message of one kind, to see what each kind costs), --shot FILE (a picture
// of the opened conversation, at its end, and FILE-top.png at its top),
// --collect open|leave|anchor-open|anchor-leave (under
// `valgrind --tool=callgrind --collect-atstart=no`, the instructions of that
// phase alone in the measured rounds: counts that a loaded machine does not
// change; with --perf-control CTL,ACK, also under
// `perf record -D -1 --control fifo:CTL,ACK`, which then samples where the
// time of that phase alone goes).
#include <QtCore/QElapsedTimer>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtQml/QQmlComponent>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuickControls2/QQuickStyle>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <time.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define QUORVANE_CALLGRIND_TOGGLE() CALLGRIND_TOGGLE_COLLECT
#else
#define QUORVANE_CALLGRIND_TOGGLE() ((void)0)
#endif

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "desktop/support/chat_rig.hpp"
#include "desktop/support/program_rig.hpp"

using namespace quorvane::desktop;
using namespace quorvane::desktop::test;

namespace {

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

const char* kUserTexts[] = {
    "Please look at the failing test in the session store.",
    "Why does the build take so long on the second run? It should hit the cache every time, and it did "
    "until yesterday. Nothing in the CMake files changed as far as I can see.",
    "ok",
    "运行测试并告诉我结果",
    "Can you rename `fetchAll` to `fetchConversations` everywhere and keep the old name as a deprecated alias?",
};

const char* kPlainAnswers[] = {
    "I looked at the store: the reader takes the lock after it copies the rows, so a writer can replace them "
    "in between. Taking the lock first fixes it.",
    "Done. The second run now reuses the cache; the difference was a timestamp written into a generated header.",
    "好的，我已经运行了全部测试，全部通过。",
    "Renamed in 14 files. The old name stays as an alias with a deprecation note, and the tests use the new one.",
};

// `only`: "user", "plain" or "rich" makes every message of that kind.
QVariantList transcript(int n, const QString& only) {
  QVariantList out;
  int answers = 0;
  for (int i = 0; i < n; ++i) {
    QVariantMap m;
    if (only == QLatin1String("plain") || only == QLatin1String("rich")) {
      m[QStringLiteral("role")] = QStringLiteral("assistant");
      m[QStringLiteral("text")] = only == QLatin1String("rich") ? QString::fromUtf8(kRichAnswer)
                                                                : QString::fromUtf8(kPlainAnswers[i % std::size(kPlainAnswers)]);
    } else if (i % 2 == 0 || only == QLatin1String("user")) {
      m[QStringLiteral("role")] = QStringLiteral("user");
      m[QStringLiteral("text")] = QString::fromUtf8(kUserTexts[(i / 2) % std::size(kUserTexts)]);
      m[QStringLiteral("createdAtMs")] = 1.7e12 + i * 60000.0;
    } else {
      m[QStringLiteral("role")] = QStringLiteral("assistant");
      ++answers;
      m[QStringLiteral("text")] = answers % 5 == 0 ? QString::fromUtf8(kRichAnswer)
                                                   : QString::fromUtf8(kPlainAnswers[answers % std::size(kPlainAnswers)]);
    }
    out << m;
  }
  return out;
}

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// perf's control and acknowledgement fifos (--perf-control), or -1.
int perfControl = -1;
int perfAck = -1;

void perfCommand(const char* command) {
  if (perfControl < 0) return;
  if (write(perfControl, command, std::strlen(command)) < 0) return;
  char ack[8];
  if (read(perfAck, ack, sizeof ack) < 0) return;
}

// Starts or stops counting the phase, under callgrind and under perf.
void toggleCollect(bool on) {
  QUORVANE_CALLGRIND_TOGGLE();
  perfCommand(on ? "enable\n" : "disable\n");
}

struct Cost {
  double cpuMs = 0;
  double wallMs = 0;
};

// Runs `act`, then turns the event loop until `done` holds and `window` has
// drawn a frame after that; the GUI thread's CPU time and the wall time.
// With `collect`, callgrind counts that span alone.
Cost measure(QQuickWindow& window, const std::function<void()>& act, const std::function<bool()>& done,
             bool collect = false) {
  int frames = 0;
  const QMetaObject::Connection counting =
      QObject::connect(&window, &QQuickWindow::frameSwapped, [&frames] { ++frames; });
  QElapsedTimer wall;
  wall.start();
  const double cpu0 = threadCpuMs();
  if (collect) toggleCollect(true);
  act();
  const bool reached = QTest::qWaitFor(done, 60000);
  const int seen = frames;
  window.update();
  const bool drawn = QTest::qWaitFor([&] { return frames > seen; }, 60000);
  if (collect) toggleCollect(false);
  const Cost cost{threadCpuMs() - cpu0, double(wall.nsecsElapsed()) / 1e6};
  QObject::disconnect(counting);
  if (!reached || !drawn) {
    std::fprintf(stderr, "chat_open_bench: the window did not reach its state\n");
    std::exit(1);
  }
  return cost;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (item == nullptr) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}

// The anchor: what plain Qt Quick needs to build and draw the same texts.
const char* kAnchor = R"(
import QtQuick
Window {
    width: 1080
    height: 720
    visible: true
    property var texts: []
    readonly property int count: rows.count
    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.height
        onContentHeightChanged: contentY = Math.max(0, contentHeight - height)
        Column {
            id: column
            x: (parent.width - width) / 2
            width: 704
            Repeater {
                id: rows
                model: texts
                Text {
                    required property string modelData
                    width: column.width
                    wrapMode: Text.Wrap
                    textFormat: Text.MarkdownText
                    text: modelData
                }
            }
        }
    }
}
)";

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  int messages = 500;
  bool zh = false;
  QString only;
  QString shot;
  QString collect;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--messages") == 0 && i + 1 < argc) messages = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--zh") == 0) zh = true;
    else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = QString::fromLatin1(argv[++i]);
    else if (std::strcmp(argv[i], "--shot") == 0 && i + 1 < argc) shot = QString::fromLocal8Bit(argv[++i]);
    else if (std::strcmp(argv[i], "--collect") == 0 && i + 1 < argc) collect = QString::fromLatin1(argv[++i]);
    else if (std::strcmp(argv[i], "--perf-control") == 0 && i + 1 < argc) {
      const QStringList fifos = QString::fromLocal8Bit(argv[++i]).split(QLatin1Char(','));
      if (fifos.size() != 2) return 2;
      perfControl = open(fifos[0].toLocal8Bit().constData(), O_WRONLY);
      perfAck = open(fifos[1].toLocal8Bit().constData(), O_RDONLY);
      if (perfControl < 0 || perfAck < 0) return 2;
    }
  }
  QTemporaryDir home;
  if (!home.isValid()) return 1;
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  QApplication app(argc, argv);
  QQuickStyle::setStyle(QStringLiteral("Basic"));

  ProgramRig rig(zh ? I18n::LangMode::Zh : I18n::LangMode::En, true);
  const QVariantList rows = transcript(messages, only);
  script::setConversation(rig.backend, QStringLiteral("conv_long"), QStringLiteral("Long"), QStringLiteral("opencode"),
                          rows, false);
  QQuickWindow* window = rig.load();
  if (!waitForWorkspace(window)) {
    std::fprintf(stderr, "chat_open_bench: the window did not come up\n");
    return 1;
  }
  QTest::qWait(200);

  auto messageCount = [&]() -> int {
    QQuickItem* list = findItem(window->contentItem(), QStringLiteral("messageList"));
    return list != nullptr && list->isVisible() ? list->property("count").toInt() : 0;
  };

  QStringList texts;
  for (const QVariant& v : rows) texts << v.toMap().value(QStringLiteral("text")).toString();
  QQmlComponent anchorComponent(&rig.engine);
  anchorComponent.setData(kAnchor, QUrl(QStringLiteral("qrc:/bench/Anchor.qml")));
  std::unique_ptr<QObject> anchorObject(anchorComponent.create());
  auto* anchor = qobject_cast<QQuickWindow*>(anchorObject.get());
  if (anchor == nullptr || !QTest::qWaitForWindowExposed(anchor)) {
    std::fprintf(stderr, "chat_open_bench: the anchor did not load: %s\n", qPrintable(anchorComponent.errorString()));
    return 1;
  }

  std::vector<double> openCpu, leaveCpu, anchorOpenCpu, anchorLeaveCpu, openWall, leaveWall, anchorOpenWall,
      anchorLeaveWall;
  // One round of each before measuring: the first building of each
  // component type compiles and caches what later rounds reuse.
  for (int round = -1; round < rounds; ++round) {
    const auto collecting = [&](const char* phase) { return round >= 0 && collect == QLatin1String(phase); };
    const Cost open = measure(
        *window, [&] { rig.state->openConversation(QStringLiteral("conv_long")); },
        [&] { return messageCount() == messages; }, collecting("open"));
    QTest::qWait(50);
    const Cost leave = measure(
        *window, [&] { rig.state->newConversation(); }, [&] { return messageCount() == 0; }, collecting("leave"));
    QTest::qWait(50);
    const Cost anchorOpen = measure(
        *anchor, [&] { anchor->setProperty("texts", texts); },
        [&] { return anchor->property("count").toInt() == messages; }, collecting("anchor-open"));
    QTest::qWait(50);
    const Cost anchorLeave = measure(
        *anchor, [&] { anchor->setProperty("texts", QStringList()); },
        [&] { return anchor->property("count").toInt() == 0; }, collecting("anchor-leave"));
    QTest::qWait(50);
    if (round < 0) {
      if (!shot.isEmpty()) {
        rig.state->openConversation(QStringLiteral("conv_long"));
        const bool opened = QTest::qWaitFor([&] { return messageCount() == messages; }, 60000);
        QTest::qWait(500);
        if (!opened || !window->grabWindow().save(shot)) std::fprintf(stderr, "chat_open_bench: no picture\n");
        // And at its top, in FILE-top.png.
        if (QQuickItem* list = findItem(window->contentItem(), QStringLiteral("messageList"))) {
          list->setProperty("contentY", 0);
          QTest::qWait(300);
          QString top = shot;
          top.replace(QRegularExpression(QStringLiteral("\\.png$")), QString());
          window->grabWindow().save(top + QStringLiteral("-top.png"));
        }
        rig.state->newConversation();
        if (!QTest::qWaitFor([&] { return messageCount() == 0; }, 60000)) return 1;
      }
      continue;
    }
    openCpu.push_back(open.cpuMs);
    leaveCpu.push_back(leave.cpuMs);
    anchorOpenCpu.push_back(anchorOpen.cpuMs);
    anchorLeaveCpu.push_back(anchorLeave.cpuMs);
    openWall.push_back(open.wallMs);
    leaveWall.push_back(leave.wallMs);
    anchorOpenWall.push_back(anchorOpen.wallMs);
    anchorLeaveWall.push_back(anchorLeave.wallMs);
  }

  const double open = median(openCpu), leave = median(leaveCpu);
  const double anchorOpen = median(anchorOpenCpu), anchorLeave = median(anchorLeaveCpu);
  std::printf("%d messages, %d rounds, %s, %s, medians of GUI-thread CPU (wall)\n", messages, rounds,
              qPrintable(QGuiApplication::platformName()), zh ? "zh" : "en");
  std::printf("open:  %8.1f ms (%7.1f)  anchor %8.1f ms (%7.1f)  ratio %.2f  (target <= 1.2)\n", open,
              median(openWall), anchorOpen, median(anchorOpenWall), open / anchorOpen);
  std::printf("leave: %8.1f ms (%7.1f)  anchor %8.1f ms (%7.1f)  ratio %.2f  (target <= 2.0)\n", leave,
              median(leaveWall), anchorLeave, median(anchorLeaveWall), leave / anchorLeave);
  anchorObject.reset();
  return 0;
}
