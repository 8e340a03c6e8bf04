#include "theme/text_line_spacing.hpp"

#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextFrame>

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
  if (format.bottomMargin() == bottom) return;
  format.setBottomMargin(bottom);
  root->setFrameFormat(format);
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

void TextLineSpacing::setDocument(QQuickTextDocument* document) {
  if (document_ == document) return;
  QObject::disconnect(contents_);
  document_ = document;
  if (document_ != nullptr && document_->textDocument() != nullptr) {
    contents_ = connect(document_->textDocument(), &QTextDocument::contentsChanged, this, &TextLineSpacing::applyNow);
  }
  applyNow();
  Q_EMIT documentChanged();
}

void TextLineSpacing::setSpacing(double spacing) {
  if (spacing_ == spacing) return;
  spacing_ = spacing;
  applyNow();
  Q_EMIT spacingChanged();
}

void TextLineSpacing::applyNow() {
  // Setting the format changes the contents once more; that round finds
  // every block done.
  if (applying_ || document_ == nullptr || document_->textDocument() == nullptr) return;
  applying_ = true;
  apply(*document_->textDocument(), spacing_);
  applying_ = false;
}

}  // namespace quorvane::desktop
