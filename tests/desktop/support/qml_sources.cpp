/*
 * Collects the QML files of the source tree into a map ordered by relative path, and reduces QML
 * text to its code. The reduction walks the matches of a single pattern, copying the text between
 * them and putting a short substitute in place of each.
 */
#include "desktop/support/qml_sources.hpp"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>

#include "support/test_paths.hpp"

namespace quorvane::desktop::test {

QMap<QString, QString> desktopQmlSources() {
  const QString root = QString::fromStdString(quorvane::test::source_dir() + "/src/desktop");
  QMap<QString, QString> files;
  QDirIterator it(root, {"*.qml"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) files.insert(QDir(root).relativeFilePath(path), QString::fromUtf8(file.readAll()));
  }
  return files;
}

QString qmlCodeOnly(const QString& text) {
  // The leftmost match wins, and the next search starts after its end. The dot matches line breaks
  // so that a block comment can span lines.
  static const QRegularExpression skipped(
      QStringLiteral("//[^\\n]*|/\\*.*?\\*/|\"(?:[^\"\\\\\\n]|\\\\.)*\"|'(?:[^'\\\\\\n]|\\\\.)*'"),
      QRegularExpression::DotMatchesEverythingOption);
  QString out;
  qsizetype from = 0;
  auto it = skipped.globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    out += text.mid(from, m.capturedStart() - from);
    const QString piece = m.captured(0);
    if (piece.startsWith(QLatin1Char('"')) || piece.startsWith(QLatin1Char('\''))) {
      // The empty quotes show that a string stood here: `a: "x//y" // z` becomes `a: ""` and a
      // space.
      out += QStringLiteral("\"\"");
    } else {
      // A block comment over three lines leaves two line breaks; a `//` comment leaves nothing,
      // its own break lying outside the match.
      out += QString(piece.count(QLatin1Char('\n')), QLatin1Char('\n'));
    }
    from = m.capturedEnd();
  }
  return out + text.mid(from);
}

}  // namespace quorvane::desktop::test
