// Extra space between the lines of a text view's document: QML's TextEdit
// has no line spacing of its own, so this sets every block's line distance
// (`QTextBlockFormat::LineDistanceHeight`) and sets it again whenever the
// document's text is replaced. Only the space between lines grows: the
// document gets no extra space below its last line. QML:
//   TextLineSpacing { document: edit.textDocument; spacing: LatteFont.baseLineSpacing }
// GUI thread only.
#pragma once

#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickTextDocument>

class QTextDocument;

namespace quorvane::desktop {

class TextLineSpacing : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QQuickTextDocument* document READ document WRITE setDocument NOTIFY documentChanged)
  Q_PROPERTY(double spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)

 public:
  explicit TextLineSpacing(QObject* parent = nullptr) : QObject(parent) {}

  QQuickTextDocument* document() const { return document_; }
  void setDocument(QQuickTextDocument* document);
  double spacing() const { return spacing_; }
  void setSpacing(double spacing);

  /// Gives every block of `document` a line distance of `spacing` logical
  /// pixels, and takes the distance below the last line back with the
  /// document's bottom margin; what has it already is left alone.
  static void apply(QTextDocument& document, double spacing);

 Q_SIGNALS:
  void documentChanged();
  void spacingChanged();

 private:
  void applyNow();

  QPointer<QQuickTextDocument> document_;
  QMetaObject::Connection contents_;
  double spacing_ = 0;
  bool applying_ = false;
};

}  // namespace quorvane::desktop
