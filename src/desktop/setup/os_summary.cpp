/*
 * Builds one display line for the operating system from os-release text and the kernel release.
 * `osSummary` gathers both from the system, and `osSummaryFrom` chooses between them; an
 * unreadable file or a failed `uname` simply becomes an empty string, which leads to the next
 * fallback.
 */
#include "setup/os_summary.hpp"

#include <sys/utsname.h>

#include <QFile>
#include <QStringList>

namespace quorvane::desktop {

namespace {

// os-release values may be quoted with " or ' and use backslash escapes.
QString unquote(QString value) {
  value = value.trimmed();
  // The size check keeps a lone quote character from counting as both the opening and the closing
  // one.
  if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
      value.back() == value.front()) {
    value = value.mid(1, value.size() - 2);
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
      // The backslash is dropped and the next character kept as it is; a backslash at the very end
      // stays.
      if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) ++i;
      out.append(value[i]);
    }
    return out;
  }
  return value;
}

QString readSmallFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.read(64 * 1024));
}

}  // namespace

QString osSummaryFrom(const QString& osRelease, const QString& kernelRelease) {
  const QStringList lines = osRelease.split(QLatin1Char('\n'));
  for (const QString& raw : lines) {
    const QString line = raw.trimmed();
    if (!line.startsWith(QLatin1String("PRETTY_NAME="))) continue;
    // 12 is the length of `PRETTY_NAME=`. An empty value does not end the search.
    const QString name = unquote(line.mid(12)).simplified();
    if (!name.isEmpty()) return name;
  }
  const QString release = kernelRelease.trimmed();
  return release.isEmpty() ? QStringLiteral("Linux") : QStringLiteral("Linux ") + release;
}

QString osSummary() {
  QString text = readSmallFile(QStringLiteral("/etc/os-release"));
  if (text.isEmpty()) text = readSmallFile(QStringLiteral("/usr/lib/os-release"));
  struct utsname names {};
  const QString kernel = ::uname(&names) == 0 ? QString::fromLocal8Bit(names.release) : QString();
  return osSummaryFrom(text, kernel);
}

}  // namespace quorvane::desktop
