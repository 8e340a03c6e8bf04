/*
 * Keeps the encoded matrix and the last rendered image in step with the item's properties, and
 * paints that image centred in the item. Setters drop the image and request a repaint; the next
 * paint renders it again through image().
 */
#include "theme/qr_code_item.hpp"

#include <QtGui/QPainter>
#include <QtQuick/QQuickWindow>

#include <cmath>

namespace quorvane::desktop {

QrCodeItem::QrCodeItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(false);
  setOpaquePainting(false);
}

void QrCodeItem::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  // Encoded before textChanged is emitted, because `valid` and `extent` notify through that signal
  // and read the matrix.
  matrix_ = encodeQr(text_.toUtf8());
  cached_ = QImage();
  Q_EMIT textChanged();
  update();
}

void QrCodeItem::setForeground(const QColor& color) {
  if (color == foreground_) return;
  foreground_ = color;
  cached_ = QImage();
  Q_EMIT foregroundChanged();
  update();
}

void QrCodeItem::setBackground(const QColor& color) {
  if (color == background_) return;
  background_ = color;
  cached_ = QImage();
  Q_EMIT backgroundChanged();
  update();
}

QImage QrCodeItem::image(int sizePx) const {
  if (!matrix_ || sizePx < 1) return {};
  // Only the size is compared, so each setter must clear the cache. A cleared image has width 0,
  // which never equals a valid size.
  if (cached_.width() != sizePx) cached_ = renderQr(*matrix_, sizePx, foreground_, background_);
  return cached_;
}

void QrCodeItem::paint(QPainter* painter) {
  const double side = std::min(width(), height());
  if (side <= 0) return;
  const double dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
  // Rendered in device pixels: a side of 100 at a ratio of 1.5 gives a 150 pixel image.
  const QImage picture = image(static_cast<int>(std::lround(side * dpr)));
  if (picture.isNull()) return;
  const QRectF target((width() - side) / 2, (height() - side) / 2, side, side);
  // Rounding can leave the image slightly off the target's size; smoothing would then blur the
  // module edges.
  painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter->drawImage(target, picture);
}

}  // namespace quorvane::desktop
