// `QrCode { text; foreground; background }`: the QR code of `text` filling
// the item's square (the smaller of width and height), painted crisp at the
// window's device pixel ratio. A text that cannot be encoded (empty, or over
// the capacity of any version) draws nothing and `valid` is false.
//
// A painted item rather than an image URL: the text is the pairing address
// with its code, which must not reach an image cache or a load-error log.
// GUI thread (QQuickItem); the scene graph calls paint() while the GUI
// thread waits for it.
#pragma once

#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickPaintedItem>

#include <optional>

#include "theme/qr_code.hpp"

namespace quorvane::desktop {

class QrCodeItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(QrCode)
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  Q_PROPERTY(QColor foreground READ foreground WRITE setForeground NOTIFY foregroundChanged)
  Q_PROPERTY(QColor background READ background WRITE setBackground NOTIFY backgroundChanged)
  Q_PROPERTY(bool valid READ valid NOTIFY textChanged)
  Q_PROPERTY(int extent READ extent NOTIFY textChanged)

 public:
  explicit QrCodeItem(QQuickItem* parent = nullptr);

  QString text() const { return text_; }
  void setText(const QString& text);
  QColor foreground() const { return foreground_; }
  void setForeground(const QColor& color);
  QColor background() const { return background_; }
  void setBackground(const QColor& color);
  bool valid() const { return matrix_.has_value(); }
  /// Modules per side, quiet zone included; 0 without a code.
  int extent() const { return matrix_ ? matrix_->extent : 0; }

  /// The image for a side of `sizePx` device pixels (cached for the last
  /// size and colours); null without a code.
  QImage image(int sizePx) const;

  void paint(QPainter* painter) override;

 Q_SIGNALS:
  void textChanged();
  void foregroundChanged();
  void backgroundChanged();

 private:
  QString text_;
  QColor foreground_{Qt::black};
  QColor background_{Qt::white};
  std::optional<QrMatrix> matrix_;
  mutable QImage cached_;
};

}  // namespace quorvane::desktop
