// The desktop's folders are layers: a C++ file includes from its own folder
// and from the layers below it, never from a layer above or from a sibling
// (except the sibling edges listed here, each with its reason).
//
//   app                                   composition root, window, tray
//   chat  provider_pages  setup  settings screens and their controllers
//   state                                 backends, store, list models
//   bridge                                where the core's threads meet Qt
//   theme  i18n                           tokens and texts
//
// Every header is also reachable by its bare file name (the generated type
// registrations need that), so a bare include counts as an include from the
// folder that holds the file.
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtTest/QtTest>

#include <map>
#include <optional>
#include <set>
#include "desktop/support/desktop_test_main.hpp"
#include "support/test_paths.hpp"

namespace {

const QString kSourceRoot = QString::fromStdString(quorvane::test::source_dir() + "/src/desktop");

// Each folder's layer; a higher layer may include from a lower one.
const std::map<QString, int>& layers() {
  static const std::map<QString, int> table = {
      {QStringLiteral("theme"), 0},    {QStringLiteral("i18n"), 0},
      {QStringLiteral("bridge"), 1},   {QStringLiteral("state"), 2},
      {QStringLiteral("chat"), 3},     {QStringLiteral("provider_pages"), 3},
      {QStringLiteral("setup"), 3},    {QStringLiteral("settings"), 3},
      {QStringLiteral("app"), 4},
  };
  return table;
}

// Edges between folders of one layer that are allowed.
const std::set<std::pair<QString, QString>>& siblingEdges() {
  static const std::set<std::pair<QString, QString>> edges = {
      // The model-provider sheet checks names and URLs with the same text
      // rules as the agents' provider forms.
      {QStringLiteral("settings"), QStringLiteral("provider_pages")},
      // The machine section shows the operating system the way the
      // environment card does.
      {QStringLiteral("settings"), QStringLiteral("setup")},
  };
  return edges;
}

struct Include {
  QString file;    // relative to src/desktop
  int line = 0;
  QString target;  // as written
};

// The folder an include reaches, or nothing when it names no desktop file
// (a core header, a generated file). `files` are the desktop's files.
std::optional<QString> targetFolder(const QString& from, const QString& target, const QSet<QString>& files) {
  if (target.contains(QLatin1Char('/'))) {
    if (!files.contains(target)) return std::nullopt;
    return target.section(QLatin1Char('/'), 0, 0);
  }
  const QString folder = from.section(QLatin1Char('/'), 0, 0);
  if (files.contains(folder + QLatin1Char('/') + target)) return folder;
  for (const auto& [other, layer] : layers()) {
    (void)layer;
    if (files.contains(other + QLatin1Char('/') + target)) return other;
  }
  return std::nullopt;
}

// Why `include` breaks the layering, or the empty string.
QString violation(const Include& include, const QSet<QString>& files) {
  const QString from = include.file.section(QLatin1Char('/'), 0, 0);
  const auto fromLayer = layers().find(from);
  if (fromLayer == layers().end()) return QStringLiteral("folder %1 has no layer").arg(from);
  const std::optional<QString> to = targetFolder(include.file, include.target, files);
  if (!to || *to == from) return {};
  const auto toLayer = layers().find(*to);
  if (toLayer == layers().end()) return QStringLiteral("folder %1 has no layer").arg(*to);
  if (toLayer->second < fromLayer->second) return {};
  if (toLayer->second == fromLayer->second && siblingEdges().count({from, *to}) != 0) return {};
  return QStringLiteral("%1 includes from %2 %3")
      .arg(from, toLayer->second == fromLayer->second ? QStringLiteral("its sibling") : QStringLiteral("the higher"),
           *to);
}

QList<Include> includesOf(const QString& path, const QString& source) {
  // Includes, and the headers moc reads for the types of properties.
  static const QRegularExpression quoted(
      QStringLiteral("^\\s*(?:#\\s*include\\s*|Q_MOC_INCLUDE\\(\\s*)\"([^\"]+)\""),
      QRegularExpression::MultilineOption);
  QList<Include> result;
  auto it = quoted.globalMatch(source);
  while (it.hasNext()) {
    const auto match = it.next();
    const int line = int(source.left(match.capturedStart()).count(QLatin1Char('\n'))) + 1;
    result.append({path, line, match.captured(1)});
  }
  return result;
}

// Every C++ source and header under src/desktop, relative to it.
QStringList sourceFiles() {
  QStringList files;
  QDirIterator it(kSourceRoot, {"*.hpp", "*.cpp", "*.inc"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) files << QDir(kSourceRoot).relativeFilePath(it.next());
  files.sort();
  return files;
}

QSet<QString> fileSet(const QStringList& files) { return QSet<QString>(files.begin(), files.end()); }

}  // namespace

class IncludeLayersTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void rule_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("expected");
    const QString none;
    QTest::newRow("own folder") << "state/a.cpp" << "state/b.hpp" << none;
    QTest::newRow("own folder by bare name") << "state/a.cpp" << "b.hpp" << none;
    QTest::newRow("down one layer") << "state/a.cpp" << "bridge/c.hpp" << none;
    QTest::newRow("down to the bottom") << "app/m.cpp" << "i18n/i.hpp" << none;
    QTest::newRow("a core header") << "state/a.cpp" << "base/observable.hpp" << none;
    QTest::newRow("a generated file") << "bridge/c.cpp" << "c_test.moc" << none;
    QTest::newRow("up one layer") << "state/a.cpp" << "chat/d.hpp" << "state includes from the higher chat";
    QTest::newRow("up to the root") << "i18n/i.cpp" << "app/s.hpp" << "i18n includes from the higher app";
    QTest::newRow("up by bare name") << "bridge/c.cpp" << "s.hpp" << "bridge includes from the higher app";
    QTest::newRow("between the bottom folders") << "theme/t.cpp" << "i18n/i.hpp"
                                                << "theme includes from its sibling i18n";
    QTest::newRow("between screens") << "chat/d.cpp" << "setup/e.hpp" << "chat includes from its sibling setup";
    QTest::newRow("a listed sibling edge") << "settings/f.cpp" << "setup/e.hpp" << none;
    QTest::newRow("a listed edge runs one way") << "setup/e.cpp" << "settings/f.hpp"
                                                << "setup includes from its sibling settings";
    QTest::newRow("a folder without a layer") << "extra/x.cpp" << "state/b.hpp" << "folder extra has no layer";
  }
  void rule() {
    QFETCH(QString, file);
    QFETCH(QString, target);
    QFETCH(QString, expected);
    const QSet<QString> files = {"state/a.cpp", "state/b.hpp", "bridge/c.hpp", "bridge/c.cpp", "i18n/i.hpp",
                                 "i18n/i.cpp",  "chat/d.hpp",  "chat/d.cpp",   "setup/e.hpp",  "setup/e.cpp",
                                 "settings/f.hpp", "settings/f.cpp", "theme/t.cpp", "app/s.hpp", "app/m.cpp"};
    QCOMPARE(violation({file, 1, target}, files), expected);
  }

  void includesAreFoundWithTheirLines() {
    const QList<Include> found =
        includesOf("state/a.cpp", "#include \"state/b.hpp\"\n\n#include <QObject>\n  #  include \"chat/d.hpp\"\n"
                                  "Q_MOC_INCLUDE(\"app/s.hpp\")\n");
    QCOMPARE(found.size(), 3);
    QCOMPARE(found[0].target, QStringLiteral("state/b.hpp"));
    QCOMPARE(found[0].line, 1);
    QCOMPARE(found[1].target, QStringLiteral("chat/d.hpp"));
    QCOMPARE(found[1].line, 4);
    QCOMPARE(found[2].target, QStringLiteral("app/s.hpp"));
    QCOMPARE(found[2].line, 5);
  }

  void everyDesktopFileKeepsItsLayer() {
    const QStringList files = sourceFiles();
    QVERIFY(files.contains(QStringLiteral("app/main.cpp")));
    const QSet<QString> known = fileSet(files);
    QStringList problems;
    for (const QString& path : files) {
      QFile file(kSourceRoot + QLatin1Char('/') + path);
      QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
      for (const Include& include : includesOf(path, QString::fromUtf8(file.readAll()))) {
        const QString problem = violation(include, known);
        if (!problem.isEmpty()) {
          problems << QStringLiteral("src/desktop/%1:%2: #include \"%3\": %4")
                          .arg(include.file)
                          .arg(include.line)
                          .arg(include.target, problem);
        }
      }
    }
    QVERIFY2(problems.isEmpty(), qPrintable(QLatin1Char('\n') + problems.join(QLatin1Char('\n'))));
  }
};

QUORVANE_DESKTOP_TEST(IncludeLayersTest, Guiless)
#include "include_layers_test.moc"
