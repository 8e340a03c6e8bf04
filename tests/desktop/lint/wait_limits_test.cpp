// The desktop tests wait for what the program does in its own time with the
// one limit of support/wait_limit.hpp, never with a number of their own or
// Qt's five-second defaults, which a slow disk or a busy machine reaches: no
// QTRY_* macro, no signal, process or window wait with a literal or default
// limit, and in the Qt Quick tests every tryCompare, tryVerify and
// waitForRendering given TestWait.limit.
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtTest/QtTest>

#include <functional>

#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/qml_sources.hpp"
#include "support/test_paths.hpp"

namespace {

using quorvane::desktop::test::qmlCodeOnly;

/// The arguments of the call whose "(" is at `open` in `code` (comments and
/// strings blanked), split at its own commas and trimmed.
QStringList argumentsAt(const QString& code, qsizetype open) {
  // Depth counts open brackets of all three kinds, and the walk begins on the "(" itself, so depth
  // 1 means directly inside the call. For "(f(a, b), 1)" the comma between a and b is met at depth
  // 2 and passed over, while the next one at depth 1 splits, giving "f(a, b)" and "1".
  QStringList args;
  int depth = 0;
  qsizetype start = open + 1;
  for (qsizetype i = open; i < code.size(); ++i) {
    const QChar c = code.at(i);
    if (c == QLatin1Char('(') || c == QLatin1Char('[') || c == QLatin1Char('{')) {
      ++depth;
    } else if (c == QLatin1Char(')') || c == QLatin1Char(']') || c == QLatin1Char('}')) {
      // Back at zero the call's own bracket has closed and the rest of the source is left unread.
      // Brackets are counted, not paired by kind.
      if (--depth == 0) {
        const QString last = code.mid(start, i - start).trimmed();
        // "()" has to give an empty list, because that is how a wait with a default limit is told
        // apart. After a comma an empty piece is kept, so "(a, )" gives "a" and "".
        if (!last.isEmpty() || !args.isEmpty()) args << last;
        return args;
      }
    } else if (c == QLatin1Char(',') && depth == 1) {
      args << code.mid(start, i - start).trimmed();
      start = i + 1;
    }
  }
  return args;  // unbalanced: what was read
}

// Counts the line feeds before `index` and adds one, so the first line is 1. The index points into
// the blanked code; the number fits the source as long as blanking keeps the line feeds.
int lineAt(const QString& code, qsizetype index) {
  return static_cast<int>(code.left(index).count(QLatin1Char('\n'))) + 1;
}

/// The waits in the test source `path` (relative to tests/desktop) that take
/// a limit of their own, each as "line N: what".
QStringList faults(const QString& path, const QString& source) {
  // Blanking comes first, so a macro named in a comment or string is not matched and a comma or
  // bracket in a string cannot upset argumentsAt. Every offset below belongs to this text.
  const QString code = qmlCodeOnly(source);
  QStringList out;
  // Runs one pattern over the code and asks `check` about each match; an empty answer means the
  // call keeps the rule. The result is ordered by pattern first and by position second.
  auto each = [&](const QString& pattern, const std::function<QString(const QRegularExpressionMatch&)>& check) {
    auto it = QRegularExpression(pattern).globalMatch(code);
    while (it.hasNext()) {
      const QRegularExpressionMatch m = it.next();
      const QString what = check(m);
      // The description goes in last, so a percent sign followed by a digit in it is not taken for
      // a place still to be filled.
      if (!what.isEmpty()) out << QStringLiteral("line %1: %2").arg(lineAt(code, m.capturedStart())).arg(what);
    }
  };
  // A limit written out: milliseconds (three digits or more) or a chrono
  // literal; a smaller plain number is a count (a fake's "calls finished").
  const QRegularExpression number(QStringLiteral("^(\\d{3,}|\\d+(ms|s|min))$"));
  // A QML file is held to its own pattern and returns early; the C++ patterns below are not tried
  // on it.
  if (path.endsWith(QLatin1String(".qml"))) {
    // The match ends just behind the "(", hence capturedEnd() - 1 as the start for argumentsAt.
    each(QStringLiteral("\\b(tryCompare|tryVerify|waitForRendering)\\s*\\("), [&](const QRegularExpressionMatch& m) {
      const QStringList args = argumentsAt(code, m.capturedEnd() - 1);
      // The three functions take the limit at different places, tryVerify before its message and
      // tryCompare at the end, so the whole argument list is searched for it.
      return args.join(QLatin1Char(',')).contains(QLatin1String("TestWait.limit"))
                 ? QString()
                 : m.captured(1) + QStringLiteral(" without TestWait.limit");
    });
    return out;
  }
  // The name alone decides, so a QTRY macro that is given a timeout is reported too. QUORVANE_TRY_
  // does not contain "QTRY_" and passes.
  each(QStringLiteral("\\b(QTRY_\\w+)\\s*\\("),
       [](const QRegularExpressionMatch& m) { return m.captured(1) + QStringLiteral(" instead of QUORVANE_TRY_*"); });
  // The name must be followed by "(", so "wait" does not match the front of waitForFinished or
  // waitLimitMs, and the word boundary keeps out names that merely end in "wait".
  each(QStringLiteral("\\b(wait|qWaitFor|waitForFinished|waitForStarted|waitForReadyRead|waitForConnected|"
                      "qWaitForWindowExposed|qWaitForWindowActive)\\s*\\("),
       [&](const QRegularExpressionMatch& m) {
         const QString name = m.captured(1);
         const QStringList args = argumentsAt(code, m.capturedEnd() - 1);
         // The limit stands last in these calls. 200 in "qWaitFor(f, 200)" is caught, the 2 in
         // "waitForFinished(2)" is too short to be one, and a lock's wait ends in a predicate,
         // which is no number.
         const bool ownNumber = !args.isEmpty() && number.match(args.last()).hasMatch();
         // A spy's and a process's waits have a default limit; the window
         // waits take the item first.
         const bool byDefault = name.startsWith(QLatin1String("qWaitForWindow")) ? args.size() == 1
                                : name == QLatin1String("qWaitFor")             ? args.size() == 1
                                                                                : args.isEmpty();
         // A written number is reported before a left-out limit, so one call yields at most one
         // entry.
         if (ownNumber) return name + QStringLiteral(" with a limit of its own (") + args.last() + QLatin1Char(')');
         if (byDefault) return name + QStringLiteral(" with Qt's default limit");
         return QString();
       });
  return out;
}

}  // namespace

// The sample rows hold faults() to its rule first; the last test then applies the same function to
// the real tree.
class WaitLimitsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The path's ending picks the QML or the C++ rule. The samples are string literals, which
  // blanking removes when the scan below reaches this very file, so it does not report itself.
  void rule_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("the shared macro") << "state/a_test.cpp" << "QUORVANE_TRY_VERIFY(x);" << QStringList();
    QTest::newRow("QTRY_VERIFY") << "state/a_test.cpp" << "a();\nQTRY_VERIFY(x);"
                                 << QStringList{"line 2: QTRY_VERIFY instead of QUORVANE_TRY_*"};
    QTest::newRow("QTRY_COMPARE with a timeout")
        << "state/a_test.cpp" << "QTRY_COMPARE_WITH_TIMEOUT(f(a, b), 1, 60000);"
        << QStringList{"line 1: QTRY_COMPARE_WITH_TIMEOUT instead of QUORVANE_TRY_*"};
    QTest::newRow("named in a comment") << "state/a_test.cpp" << "// QTRY_VERIFY(x) waits 5 s\nf();"
                                        << QStringList();
    QTest::newRow("a spy's wait with a number") << "app/a_test.cpp" << "QVERIFY(spy.wait(10000));"
                                                << QStringList{"line 1: wait with a limit of its own (10000)"};
    QTest::newRow("a spy's wait with the shared limit") << "app/a_test.cpp" << "QVERIFY(spy.wait(waitLimitMs()));"
                                                        << QStringList();
    QTest::newRow("a spy's wait by default") << "app/a_test.cpp" << "QVERIFY(spy.wait());"
                                             << QStringList{"line 1: wait with Qt's default limit"};
    // One digit is no limit, and the list is not empty, so neither check speaks up.
    QTest::newRow("a fake's count of calls") << "provider_pages/a_test.cpp" << "QVERIFY(fake.waitForFinished(2));"
                                             << QStringList();
    QTest::newRow("a lock's wait") << "support/a.cpp" << "cv.wait(lock, [&] { return f(1, 2); });"
                                   << QStringList();
    QTest::newRow("qWaitFor by default") << "chat/a_test.cpp" << "QVERIFY(QTest::qWaitFor([&] { return g(); }));"
                                         << QStringList{"line 1: qWaitFor with Qt's default limit"};
    QTest::newRow("qWaitFor with a number")
        << "chat/a_test.cpp" << "QTest::qWaitFor([&] {\n  return g(1, 2);\n}, 200);"
        << QStringList{"line 1: qWaitFor with a limit of its own (200)"};
    QTest::newRow("qWaitFor with the shared limit") << "chat/a_test.cpp"
                                                    << "QTest::qWaitFor([&] { return g(); }, waitLimitMs());"
                                                    << QStringList();
    QTest::newRow("an exposed window by default") << "theme/a_test.cpp" << "QTest::qWaitForWindowExposed(&view);"
                                                  << QStringList{"line 1: qWaitForWindowExposed with Qt's default limit"};
    QTest::newRow("a process by default") << "app/a_test.cpp" << "p.waitForFinished();"
                                          << QStringList{"line 1: waitForFinished with Qt's default limit"};
    QTest::newRow("a process with a number") << "app/a_test.cpp" << "p.waitForStarted(15000);"
                                             << QStringList{"line 1: waitForStarted with a limit of its own (15000)"};
    // The digits are followed by a unit, which is the second form the number pattern accepts.
    QTest::newRow("a chrono number") << "state/a_test.cpp" << "calls.waitForFinished(30000ms);"
                                     << QStringList{"line 1: waitForFinished with a limit of its own (30000ms)"};
    QTest::newRow("tryCompare with the limit") << "qml/tst_a.qml" << "tryCompare(a, \"b\", 1, TestWait.limit)"
                                               << QStringList();
    QTest::newRow("tryCompare by default") << "qml/tst_a.qml" << "x()\ntryCompare(f(a, b), \"p\", g(1))"
                                           << QStringList{"line 2: tryCompare without TestWait.limit"};
    QTest::newRow("tryVerify with a number") << "qml/tst_a.qml" << "tryVerify(() => f(1, 2), 5000, \"why\")"
                                             << QStringList{"line 1: tryVerify without TestWait.limit"};
    QTest::newRow("waitForRendering by default") << "qml/tst_a.qml" << "waitForRendering(view)"
                                                 << QStringList{"line 1: waitForRendering without TestWait.limit"};
  }
  void rule() {
    QFETCH(QString, path);
    QFETCH(QString, source);
    QFETCH(QStringList, expected);
    // The whole list is compared, so a surplus fault or another order fails as well.
    QCOMPARE(faults(path, source), expected);
  }

  void everyDesktopTestKeepsTheRule() {
    const QString root = QString::fromStdString(quorvane::test::source_dir() + "/tests/desktop");
    QDirIterator it(root, {"*.cpp", "*.hpp", "tst_*.qml"}, QDir::Files, QDirIterator::Subdirectories);
    int files = 0;
    // Collected over all files, so one run names every offending line instead of stopping at the
    // first.
    QStringList broken;
    while (it.hasNext()) {
      const QString path = it.next();
      QFile file(path);
      QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
      // The short path goes into the messages.
      const QString relative = QDir(root).relativeFilePath(path);
      for (const QString& fault : faults(relative, QString::fromUtf8(file.readAll()))) {
        broken << relative + ": " + fault;
      }
      ++files;
    }
    // A wrong root or a filter that matches nothing would leave `broken` empty and pass; the floor
    // on the file count turns that into a failure.
    QVERIFY2(files > 50, qPrintable(QString::number(files)));
    QVERIFY2(broken.isEmpty(), qPrintable(broken.join(QLatin1Char('\n'))));
  }
};

// Q_OBJECT in a .cpp needs the .moc include that follows; without it the class's meta-object code
// is undefined and linking fails.
QUORVANE_DESKTOP_TEST(WaitLimitsTest, Guiless)
#include "wait_limits_test.moc"
