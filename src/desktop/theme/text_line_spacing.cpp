#include "theme/text_line_spacing.hpp"

#include <QtCore/QMetaMethod>
#include <QtCore/QUrl>
#include <QtGui/QCursor>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextFrame>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>

#include <cmath>

#include "theme/emoji_text.hpp"

namespace quorvane::desktop {

namespace {

bool hasSpacing(const QTextBlockFormat& format, double spacing) {
  return format.lineHeightType() == QTextBlockFormat::LineDistanceHeight && format.lineHeight() == spacing;
}

// Qt adds a line's distance below every line, the last one too; the space
// belongs between lines only, so the document's bottom margin gives the last
// line's back. (Qt keeps the margin in whole pixels: the last line keeps the
// distance's rounding, under half a pixel.)
void takeBackLastLineSpacing(QTextDocument& document, double spacing) {
  QTextFrame* root = document.rootFrame();
  QTextFrameFormat format = root->frameFormat();
  const double bottom = document.documentMargin() - spacing;
  // A margin read in from HTML is already whole.
  if (format.bottomMargin() == bottom || format.bottomMargin() == std::round(bottom)) return;
  format.setBottomMargin(bottom);
  root->setFrameFormat(format);
}

// The text view that holds `holder`.
QQuickItem* editOf(QQuickTextDocument* holder) {
  return holder == nullptr ? nullptr : qobject_cast<QQuickItem*>(holder->parent());
}

}  // namespace

void TextLineSpacing::apply(QTextDocument& document, double spacing) {
  bool missing = false;
  for (QTextBlock block = document.begin(); block.isValid() && !missing; block = block.next()) {
    missing = !hasSpacing(block.blockFormat(), spacing);
  }
  if (missing) {
    QTextBlockFormat format;
    format.setLineHeight(spacing, QTextBlockFormat::LineDistanceHeight);
    QTextCursor cursor(&document);
    cursor.select(QTextCursor::Document);
    cursor.mergeBlockFormat(format);
  }
  takeBackLastLineSpacing(document, spacing);
}

QString TextLineSpacing::spacedHtml(const QString& html, double spacing) {
  // The root frame's own table: its bottom margin takes back the last
  // line's distance; the paragraph's format gives every block its distance.
  const QString px = QString::number(spacing, 'g', 6);
  const QString back = QString::number(-spacing, 'g', 6);
  return QStringLiteral("<table style=\"-qt-table-type: root; margin-top:0px; margin-left:0px; margin-right:0px; "
                        "margin-bottom:%1px;\"><tr><td style=\"border: none;\"><p style=\"margin:0px; "
                        "line-height:%2px; -qt-line-height-type: line-distance;\">")
             .arg(back, px) +
         html + QStringLiteral("</p></td></tr></table>");
}

void TextLineSpacing::setDocument(QQuickTextDocument* document) {
  if (document_ == document) return;
  QObject::disconnect(contents_);
  document_ = document;
  if (document_ != nullptr && document_->textDocument() != nullptr) {
    contents_ = connect(document_->textDocument(), &QTextDocument::contentsChanged, this, &TextLineSpacing::applyNow);
    if (textWidth_ >= 0) document_->textDocument()->setTextWidth(textWidth_);
  }
  if (hasPlainText_) writePlainText();
  if (hasHtml_) writeHtml();
  applyNow();
  followLinks();
  Q_EMIT documentChanged();
}

void TextLineSpacing::componentComplete() {
  complete_ = true;
  if (hasPlainText_) writePlainText();
  if (hasHtml_) writeHtml();
  applyNow();
  followLinks();
}

void TextLineSpacing::setLinkCursor(bool on) {
  if (linkCursor_ == on) return;
  linkCursor_ = on;
  followLinks();
  Q_EMIT linkCursorChanged();
}

void TextLineSpacing::followLinks() {
  QObject::disconnect(hovered_);
  hovered_ = {};
  if (!complete_ || !linkCursor_) return;
  // The edit holds its document; it names the link under the mouse.
  QQuickItem* edit = editOf(document_.data());
  if (edit == nullptr) return;
  // Every edit is a text edit: its signal and this slot are looked up once.
  static const QMetaMethod signal = edit->metaObject()->method(edit->metaObject()->indexOfSignal("linkHovered(QString)"));
  static const QMetaMethod slot =
      staticMetaObject.method(staticMetaObject.indexOfSlot("linkHovered(QString)"));
  hovered_ = connect(edit, signal, this, slot);
  if (edit->cursor().shape() != Qt::IBeamCursor) edit->setCursor(QCursor(Qt::IBeamCursor));
}

void TextLineSpacing::linkHovered(const QString& link) {
  QQuickItem* edit = editOf(document_.data());
  if (edit == nullptr) return;
  const Qt::CursorShape shape = link.isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor;
  if (edit->cursor().shape() != shape) edit->setCursor(QCursor(shape));
}

void TextLineSpacing::setTextWidth(double width) {
  if (textWidth_ == width) return;
  textWidth_ = width;
  // Only ahead of the edit: once it has laid its text out it keeps the
  // document's width itself.
  if (document_ != nullptr && document_->textDocument() != nullptr && width >= 0 &&
      document_->textDocument()->isEmpty()) {
    document_->textDocument()->setTextWidth(width);
  }
  Q_EMIT textWidthChanged();
}

void TextLineSpacing::setPlainText(const QString& text) {
  if (hasPlainText_ && plainText_ == text) return;
  plainText_ = text;
  hasPlainText_ = true;
  writePlainText();
  Q_EMIT plainTextChanged();
}

void TextLineSpacing::setHtml(const QString& html) {
  if (hasHtml_ && html_ == html) return;
  html_ = html;
  hasHtml_ = true;
  writeHtml();
  Q_EMIT htmlChanged();
}

void TextLineSpacing::writeHtml() {
  QQuickItem* edit = editOf(document_.data());
  if (!complete_ || edit == nullptr) return;
  // Straight into the edit's text: ahead of its completion it keeps the
  // text and reads it in when it completes, with its base URL and at its
  // width, laid out once; later it reads a new text in at once.
  edit->setProperty("text", spacedHtml(html_, spacing_));
}

void TextLineSpacing::writePlainText() {
  QQuickTextDocument* holder = document_.data();
  if (!complete_ || holder == nullptr || holder->textDocument() == nullptr) return;
  QTextDocument& document = *holder->textDocument();
  // The edit gives the document its base URL when it completes, which lays
  // the whole text out again unless the document already has that URL.
  if (QObject* edit = holder->parent(); edit != nullptr) {
    const QUrl base = edit->property("baseUrl").toUrl();
    const QQmlContext* context = qmlContext(edit);
    document.setBaseUrl(context != nullptr ? context->resolvedUrl(base) : base);
  }
  // One change: the text, every block's distance and the frame's margin,
  // laid out once when it ends. Read-only text keeps no undo steps.
  applying_ = true;
  const bool undo = document.isUndoRedoEnabled();
  document.setUndoRedoEnabled(false);
  QTextCursor cursor(&document);
  cursor.beginEditBlock();
  cursor.select(QTextCursor::Document);
  cursor.removeSelectedText();
  cursor.setCharFormat(QTextCharFormat());
  QTextBlockFormat format;
  format.setLineHeight(spacing_, QTextBlockFormat::LineDistanceHeight);
  cursor.setBlockFormat(format);
  cursor.insertText(plainText_);
  markEmoji(document);
  takeBackLastLineSpacing(document, spacing_);
  cursor.endEditBlock();
  document.setUndoRedoEnabled(undo);
  applying_ = false;
}

void TextLineSpacing::setSpacing(double spacing) {
  if (spacing_ == spacing) return;
  spacing_ = spacing;
  if (hasHtml_) writeHtml();
  applyNow();
  Q_EMIT spacingChanged();
}

void TextLineSpacing::applyNow() {
  // Setting the format changes the contents once more; that round finds
  // every block done.
  // An empty document has nothing to space: its text brings the next round.
  if (!complete_ || applying_ || document_ == nullptr || document_->textDocument() == nullptr ||
      document_->textDocument()->isEmpty()) {
    return;
  }
  applying_ = true;
  apply(*document_->textDocument(), spacing_);
  markEmoji(*document_->textDocument());
  applying_ = false;
}

}  // namespace quorvane::desktop
