// Extra space between the lines of a text view's document: QML's TextEdit
// has no line spacing of its own, so this sets every block's line distance
// (`QTextBlockFormat::LineDistanceHeight`) and sets it again whenever the
// document's text is replaced. Only the space between lines grows: the
// document gets no extra space below its last line. QML:
//   TextLineSpacing { document: edit.textDocument; spacing: LatteFont.baseLineSpacing }
// Each change of the format lays the whole document out again, so a view
// that cares brings its text with the spacing already in it: rich text
// through `html` (inline HTML, which it gives the edit as its `text`, spaced
// by `spacedHtml`), plain text through `plainText` (which then stands for
// the edit's `text`, written with its spacing in one change); and `textWidth`
// (the edit's width) gives the document its width before the text arrives,
// so the text is laid out once, at its width. With `linkCursor` it also
// gives the edit its mouse cursor: the text cursor over the whole view
// (selectable or not) and the pointing hand over a link, which saves each
// rich text a hover handler of its own. Emoji sequences get the colour
// emoji font (theme/emoji_text.hpp), plain text's in the same change.
// GUI thread only.
#pragma once

#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtQml/QQmlParserStatus>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickTextDocument>

class QTextDocument;

namespace quorvane::desktop {

class TextLineSpacing : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(QQuickTextDocument* document READ document WRITE setDocument NOTIFY documentChanged)
  Q_PROPERTY(double spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)
  Q_PROPERTY(double textWidth READ textWidth WRITE setTextWidth NOTIFY textWidthChanged)
  Q_PROPERTY(QString plainText READ plainText WRITE setPlainText NOTIFY plainTextChanged)
  Q_PROPERTY(QString html READ html WRITE setHtml NOTIFY htmlChanged)
  Q_PROPERTY(bool linkCursor READ linkCursor WRITE setLinkCursor NOTIFY linkCursorChanged)

 public:
  explicit TextLineSpacing(QObject* parent = nullptr) : QObject(parent) {}

  QQuickTextDocument* document() const { return document_; }
  void setDocument(QQuickTextDocument* document);
  double spacing() const { return spacing_; }
  void setSpacing(double spacing);
  double textWidth() const { return textWidth_; }
  void setTextWidth(double width);
  QString plainText() const { return plainText_; }
  void setPlainText(const QString& text);
  QString html() const { return html_; }
  /// A view sets either `html` or `plainText`, never both.
  void setHtml(const QString& html);
  bool linkCursor() const { return linkCursor_; }
  void setLinkCursor(bool on);

  /// `html` (inline HTML from the Markdown views) inside a document frame
  /// that carries `spacing` as `apply` would set it, so the document is
  /// spaced as it is read in.
  Q_INVOKABLE static QString spacedHtml(const QString& html, double spacing);

  void classBegin() override {}
  void componentComplete() override;

  /// Gives every block of `document` a line distance of `spacing` logical
  /// pixels, and takes the distance below the last line back with the
  /// document's bottom margin; what has it already is left alone.
  static void apply(QTextDocument& document, double spacing);

 Q_SIGNALS:
  void documentChanged();
  void spacingChanged();
  void textWidthChanged();
  void plainTextChanged();
  void htmlChanged();
  void linkCursorChanged();

 private Q_SLOTS:
  void linkHovered(const QString& link);

 private:
  void followLinks();
  void applyNow();
  void writePlainText();
  void writeHtml();

  QPointer<QQuickTextDocument> document_;
  QMetaObject::Connection contents_;
  QMetaObject::Connection hovered_;
  double spacing_ = 0;
  double textWidth_ = -1;
  QString plainText_;
  bool hasPlainText_ = false;
  QString html_;
  bool hasHtml_ = false;
  bool linkCursor_ = false;
  // Whether QML has set every property: plain text waits for the edit's
  // font and wrapping, which it would otherwise be laid out again for.
  bool complete_ = false;
  bool applying_ = false;
};

}  // namespace quorvane::desktop
