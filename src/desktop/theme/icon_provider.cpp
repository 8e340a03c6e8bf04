/*
 * Serves the SVG icons in the application's resources to QML as tinted raster images. The id of a
 * request is split into a name and colours, the drawing is rendered from them, and a transparent
 * image of the wanted size stands in when either step fails.
 */
#include "theme/icon_provider.hpp"

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtGui/QPainter>
#include <QtQml/QQmlEngine>
#include <QtSvg/QSvgRenderer>

#include <algorithm>

namespace quorvane::desktop {
namespace {

constexpr int kDefaultSide = 16;

QString iconPath(const QString& name) {
  return QStringLiteral(":/Quorvane/Desktop/theme/icons/%1.svg").arg(name);
}

}  // namespace

IconProvider::IconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

std::optional<IconProvider::Request> IconProvider::parseId(const QString& id) {
  // The name admits no slash and no empty part between points, so it stays a single file name
  // within the icon folder.
  static const QRegularExpression pattern(
      QStringLiteral("^([a-z0-9]+(?:\\.[a-z0-9]+)*)(?:\\?color=(#[0-9a-fA-F]{6})(?:&outline=(#[0-9a-fA-F]{6}))?)?$"));
  const QRegularExpressionMatch match = pattern.match(id);
  if (!match.hasMatch()) return std::nullopt;
  Request request{match.captured(1), QColor(Qt::black), std::nullopt};
  if (match.hasCaptured(2)) request.color = QColor::fromString(match.captured(2));
  if (match.hasCaptured(3)) request.outline = QColor::fromString(match.captured(3));
  return request;
}

bool IconProvider::hasIcon(const QString& name) { return QFile::exists(iconPath(name)); }

QImage IconProvider::render(const QString& name, const QSize& size, const QColor& color,
                            const std::optional<QColor>& outline) {
  if (size.isEmpty()) return {};
  QSvgRenderer renderer(iconPath(name));
  if (!renderer.isValid()) return {};
  const auto tinted = [&](const QColor& tint) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    // SourceIn keeps the alpha already drawn and replaces the colour. This needs the transparent
    // fill above: on an opaque ground the whole rectangle would take the tint.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), tint);
    painter.end();
    return image;
  };
  if (!outline) return tinted(color);
  // The rim: the shape in the outline's colour, stamped at every offset
  // within its width, under the shape itself.
  const QImage rim = tinted(*outline);
  // A sixteenth of the shorter side, rounded up by the integer division: 16 gives 1, 17 gives 2
  // and 40 gives 3.
  const int width = (std::min(size.width(), size.height()) + 15) / 16;
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  for (int dy = -width; dy <= width; ++dy) {
    for (int dx = -width; dx <= width; ++dx) {
      // Keeps the offsets within a disc, so the rim is round: for width 1 the four corners (1 + 1
      // > 1) drop out and five stamps remain.
      if (dx * dx + dy * dy <= width * width) painter.drawImage(QPoint(dx, dy), rim);
    }
  }
  painter.drawImage(QPoint(0, 0), tinted(color));
  painter.end();
  return image;
}

QImage IconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
  // Each dimension falls back on its own: a request of 32 by 0 gives 32 by 16.
  const QSize side(requestedSize.width() > 0 ? requestedSize.width() : kDefaultSide,
                   requestedSize.height() > 0 ? requestedSize.height() : kDefaultSide);
  QImage image;
  if (auto request = parseId(id)) image = render(request->name, side, request->color, request->outline);
  if (image.isNull()) {
    image = QImage(side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
  }
  if (size != nullptr) *size = image.size();
  return image;
}

void installImageProviders(QQmlEngine& engine) {
  // The engine takes ownership of the provider, so nothing here deletes it.
  engine.addImageProvider(QStringLiteral("icon"), new IconProvider);
}

}  // namespace quorvane::desktop
