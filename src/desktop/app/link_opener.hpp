// The one way the desktop opens a link in the user's browser or mail
// program (QML singleton `LinkOpener`). Only http and https links with a
// host and mailto links are opened; any other scheme (javascript:, file:,
// data:, a custom handler) is refused, so text from agents or the network
// can never make us run or open something else. The rule is the one the
// chat's Markdown uses to make a link clickable, so every link drawn as one
// opens. GUI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace quorvane::desktop {

class LinkOpener : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  explicit LinkOpener(QObject* parent = nullptr) : QObject(parent) {}

  /// True for the links `open` would hand to the system (surrounding
  /// white space aside).
  static bool isOpenable(const QString& url);

  /// Opens `url` when it is openable; false when refused or when the
  /// system could not open it.
  Q_INVOKABLE bool open(const QString& url);
  Q_INVOKABLE bool canOpen(const QString& url) const { return isOpenable(url); }
};

}  // namespace quorvane::desktop
