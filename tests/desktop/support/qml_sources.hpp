// The desktop's QML sources as the lint tests read them.
#pragma once

#include <QtCore/QMap>
#include <QtCore/QString>

namespace quorvane::desktop::test {

/// Every *.qml under src/desktop: path relative to src/desktop -> text.
QMap<QString, QString> desktopQmlSources();

/// `text` with its comments and string literals blanked, in one pass so that
/// neither hides the other (a quote in a comment, "//" in a string); line
/// breaks stay, so line numbers still hold.
QString qmlCodeOnly(const QString& text);

}  // namespace quorvane::desktop::test
