// Icons for QML: `image://icon/<name>?color=#rrggbb` renders the bundled
// theme/icons/<name>.svg (names as the views use them, such as
// "wand.and.stars") at the requested size and tints every drawn pixel with
// the colour (black without one), keeping the drawing's own alpha.
// `&outline=#rrggbb` after the colour draws the shape with a rim of that
// colour around it (1 px per 16 px of side, rounded up), so that a light shape on a
// dark rim shows on light and dark backgrounds alike. Works on
// every scene-graph backend and device pixel ratio. An unknown name or a
// malformed id gives an empty image. Thread-safe: the engine may call
// requestImage() from its loader threads; each call uses its own renderer.
#pragma once

#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtQuick/QQuickImageProvider>

#include <optional>

class QQmlEngine;

namespace quorvane::desktop {

class IconProvider : public QQuickImageProvider {
 public:
  IconProvider();

  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

  /// The icon `name` at `size` tinted `color`, with a rim of `outline`
  /// around it when given; null for an unknown name.
  static QImage render(const QString& name, const QSize& size, const QColor& color,
                       const std::optional<QColor>& outline = std::nullopt);
  /// Whether a bundled icon of that name exists.
  static bool hasIcon(const QString& name);

  struct Request {
    QString name;
    QColor color;
    std::optional<QColor> outline;
  };
  /// Splits "<name>?color=#rrggbb&outline=#rrggbb" (both parts optional, the
  /// outline only after a colour); none when the name holds anything but
  /// lower-case letters, digits and points, or a colour is not #rrggbb.
  static std::optional<Request> parseId(const QString& id);
};

/// Registers the desktop's image providers ("icon") on `engine`.
void installImageProviders(QQmlEngine& engine);

}  // namespace quorvane::desktop
