// Emoji in outside text. Qt picks a font for each code point on its own,
// so a family list of text fonts draws an emoji sequence from whichever
// text font has a glyph for one of its parts: a warning sign in monochrome,
// a keycap as a digit with a box over the next letter, a thumb beside a
// brown square. The views therefore find each emoji sequence (by the
// Unicode emoji rules, on grapheme clusters) and give it the system's
// colour emoji font alone, so it is shaped as one glyph in colour, in its
// own room. Text and CJK keep the tokens' families. GUI thread only (the
// font database needs the application).
#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QStringView>
#include <QtGui/QTextLayout>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickTextDocument>

class QTextDocument;

namespace quorvane::desktop {

/// A stretch of UTF-16 code units.
struct TextSpan {
  qsizetype start = 0;
  qsizetype length = 0;
  friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

/// The emoji sequences of `text`, in order, neighbours merged into one span:
/// a grapheme cluster is an emoji when it is a flag (regional indicators), a
/// keycap (0-9, # or * with U+20E3), a character of emoji presentation, one
/// asked for in emoji presentation (U+FE0F), a modifier sequence or a ZWJ
/// sequence of pictographs; one asked for in text presentation (U+FE0E) is
/// not.
QList<TextSpan> emojiSpans(QStringView text);

/// The family of the system's colour emoji font: what fontconfig gives for
/// its "emoji" family, else "Noto Color Emoji". Looked up once.
QString emojiFamily();

/// `emojiSpans(text)` as layout formats that set the emoji font.
QList<QTextLayout::FormatRange> emojiFormats(const QString& text);

/// Gives every emoji sequence of `document` the emoji font, in one change
/// that keeps no undo step; a document whose emoji have it already is left
/// alone. Returns whether it changed the document.
bool markEmoji(QTextDocument& document);

/// `TextEmoji { document: edit.textDocument }`: keeps the emoji of a
/// read-only text view in the emoji font whenever its text changes.
class TextEmoji : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QQuickTextDocument* document READ document WRITE setDocument NOTIFY documentChanged)

 public:
  explicit TextEmoji(QObject* parent = nullptr) : QObject(parent) {}

  QQuickTextDocument* document() const { return document_; }
  void setDocument(QQuickTextDocument* document);

 Q_SIGNALS:
  void documentChanged();

 private:
  void markNow();

  QPointer<QQuickTextDocument> document_;
  QMetaObject::Connection contents_;
  bool marking_ = false;
};

}  // namespace quorvane::desktop
