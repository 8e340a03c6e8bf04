/*
 * Finds the stretches of a text that are to be drawn as emoji and puts one font family on them,
 * either as layout formats or directly in a QTextDocument. The search scans the code points first
 * and walks ICU grapheme clusters only when that scan finds a candidate, judging each cluster as a
 * whole. Layout formats and document marking share this search and a single fontconfig lookup.
 * TextEmoji repeats the marking on each contentsChanged of its document and ignores the signal
 * that its own marking causes.
 */
#include "theme/emoji_text.hpp"

#include <QtGui/QFontDatabase>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCharFormat>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>

#include <fontconfig/fontconfig.h>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>

#include <memory>

namespace quorvane::desktop {
namespace {

constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char32_t kTextPresentation = 0xFE0E;
constexpr char32_t kEmojiPresentation = 0xFE0F;
constexpr char32_t kCombiningKeycap = 0x20E3;

bool has(UChar32 c, UProperty property) { return u_hasBinaryProperty(c, property) != 0; }

// Whether any code point of `text` can take part in an emoji sequence
// drawn as emoji; most text has none and is not segmented at all.
bool mayHoldEmoji(QStringView text) {
  // Qt and ICU both hold text as UTF-16, so ICU reads the view's own units and its indices are
  // positions in `text`.
  const auto* units = reinterpret_cast<const UChar*>(text.utf16());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    // Moves `i` on by one unit, or by two for a surrogate pair, which is why the loop has no step
    // of its own.
    U16_NEXT(units, i, length, c);
    // Digits, # and * carry the Unicode Emoji property but none of those tested here, so "12" is
    // passed over, while a keycap is caught by its U+20E3.
    if (c == kEmojiPresentation || c == kCombiningKeycap || has(c, UCHAR_EMOJI_PRESENTATION) ||
        has(c, UCHAR_REGIONAL_INDICATOR) || (c >= 0x80 && has(c, UCHAR_EXTENDED_PICTOGRAPHIC))) {
      return true;
    }
  }
  return false;
}

// Whether the grapheme cluster `units[start, end)` is drawn as an emoji.
bool isEmojiCluster(const UChar* units, int32_t start, int32_t end) {
  // The cluster must hold at least one unit, because this first read has no bounds check.
  UChar32 first = 0;
  int32_t i = start;
  U16_NEXT(units, i, end, first);
  bool presentation = false;
  bool keycap = false;
  bool modifier = false;
  bool joinedPictograph = false;
  bool joiner = false;
  for (bool second = true; i < end; second = false) {
    UChar32 c = 0;
    U16_NEXT(units, i, end, c);
    // A text selector after the first code point overrules whatever else the cluster holds.
    if (c == kTextPresentation) return false;
    if (c == kEmojiPresentation) presentation = true;
    if (c == kCombiningKeycap) keycap = true;
    // A skin tone counts only directly after the first code point, hence the flag that is true for
    // one pass.
    if (second && has(c, UCHAR_EMOJI_MODIFIER)) modifier = true;
    if (joiner && has(c, UCHAR_EXTENDED_PICTOGRAPHIC)) joinedPictograph = true;
    // Remembers the joiner for the next pass alone. In U+2764 U+200D U+1F525 the second step sets
    // it and the third, a pictograph, then sets `joinedPictograph`, so the heart counts without
    // U+FE0F.
    joiner = c == kZeroWidthJoiner;
  }
  if (has(first, UCHAR_REGIONAL_INDICATOR)) return true;
  // Must come before the general test, since these characters have the Emoji property too: "1"
  // with U+FE0F alone stays text, and with U+20E3 it is a keycap.
  if ((first >= '0' && first <= '9') || first == '#' || first == '*') return keycap;
  if (!has(first, UCHAR_EMOJI) && !has(first, UCHAR_EXTENDED_PICTOGRAPHIC)) return false;
  // Having the Emoji property is not enough: U+26A0 alone stays text, and followed by U+FE0F it is
  // an emoji.
  return has(first, UCHAR_EMOJI_PRESENTATION) || presentation || keycap ||
         (modifier && has(first, UCHAR_EMOJI_MODIFIER_BASE)) ||
         (joinedPictograph && has(first, UCHAR_EXTENDED_PICTOGRAPHIC));
}

// The iterator belongs to the calling thread and still refers to the last text after use, so set a
// text before moving it. Null when ICU could not make one; that result is kept, and the thread
// does not try again.
icu::BreakIterator* graphemes() {
  // One per thread: a break iterator holds the text it walks.
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return iterator.get();
}

QString matchEmojiFamily() {
  const QString fallback = QStringLiteral("Noto Color Emoji");
  if (FcInit() == FcFalse) return fallback;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("emoji"));
  if (pattern == nullptr) return fallback;
  // Both substitutions must precede the match: they apply the configuration's rules for the
  // "emoji" alias and fill in the defaults that FcFontMatch() relies on.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  QString family = fallback;
  if (match != nullptr) {
    FcChar8* name = nullptr;
    FcBool colour = FcFalse;
    // A system without a colour font still matches something: a text font
    // is no emoji font, so the name stays the usual one.
    if (FcPatternGetBool(match, FC_COLOR, 0, &colour) == FcResultMatch && colour == FcTrue &&
        FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name != nullptr) {
      // `name` points into `match`, so it is copied before the pattern is destroyed.
      family = QString::fromUtf8(reinterpret_cast<const char*>(name));
    }
    FcPatternDestroy(match);
  }
  return family;
}

QTextCharFormat emojiFormat() {
  QTextCharFormat format;
  format.setFontFamilies(QStringList{emojiFamily()});
  return format;
}

// Whether every fragment of `block` over `span` already has the emoji font.
bool inEmojiFont(const QTextBlock& block, const TextSpan& span, const QString& family) {
  // Fragments give document positions and spans block positions, so both are compared relative to
  // the block. The ranges are half-open: for a span at 4 of length 2, a fragment covering 0 to 4
  // is skipped and one starting at 4 is checked.
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    const QTextFragment fragment = it.fragment();
    const qsizetype from = fragment.position() - block.position();
    const qsizetype to = from + fragment.length();
    if (to <= span.start || from >= span.start + span.length) continue;
    if (fragment.charFormat().fontFamilies().toStringList() != QStringList{family}) return false;
  }
  return true;
}

}  // namespace

QList<TextSpan> emojiSpans(QStringView text) {
  QList<TextSpan> spans;
  if (text.isEmpty() || !mayHoldEmoji(text)) return spans;
  icu::BreakIterator* iterator = graphemes();
  if (iterator == nullptr) return spans;
  const auto* units = reinterpret_cast<const UChar*>(text.utf16());
  const auto length = static_cast<int32_t>(text.size());
  // The iterator walks the text where it lies, without a copy.
  UErrorCode status = U_ZERO_ERROR;
  UText* walked = utext_openUChars(nullptr, units, length, &status);
  iterator->setText(walked, status);
  // ICU calls do nothing once `status` holds a failure, so one check covers both the opening and
  // the setText().
  if (U_FAILURE(status)) {
    utext_close(walked);
    return spans;
  }
  int32_t start = iterator->first();
  for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; start = end, end = iterator->next()) {
    if (!isEmojiCluster(units, start, end)) continue;
    // Neighbours grow the last span: clusters at 3 and 5, two units each, become one span at 3 of
    // length 4.
    if (!spans.isEmpty() && spans.last().start + spans.last().length == start) {
      spans.last().length += end - start;
    } else {
      spans.append(TextSpan{start, end - start});
    }
  }
  utext_close(walked);
  return spans;
}

QString emojiFamily() {
  // Set on the first call and kept, so a later change of the system's fonts is not noticed while
  // the process runs.
  static const QString family = matchEmojiFamily();
  return family;
}

QList<QTextLayout::FormatRange> emojiFormats(const QString& text) {
  QList<QTextLayout::FormatRange> formats;
  const QList<TextSpan> spans = emojiSpans(text);
  if (spans.isEmpty()) return formats;
  const QTextCharFormat format = emojiFormat();
  for (const TextSpan& span : spans) {
    formats.append(QTextLayout::FormatRange{static_cast<int>(span.start), static_cast<int>(span.length), format});
  }
  return formats;
}

bool markEmoji(QTextDocument& document) {
  const QString family = emojiFamily();
  QList<TextSpan> todo;
  // Collects first and edits afterwards, so no block changes while it is being walked. Changing
  // formats moves no text, so the collected positions stay right.
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    const QString text = block.text();
    for (const TextSpan& span : emojiSpans(text)) {
      if (!inEmojiFont(block, span, family)) todo.append(TextSpan{block.position() + span.start, span.length});
    }
  }
  if (todo.isEmpty()) return false;
  const bool undo = document.isUndoRedoEnabled();
  // Qt also clears the undo stack when undo is switched off, so earlier steps go too; the return
  // above spares a document with nothing to mark.
  document.setUndoRedoEnabled(false);
  const QTextCharFormat format = emojiFormat();
  QTextCursor cursor(&document);
  cursor.beginEditBlock();
  for (const TextSpan& span : todo) {
    cursor.setPosition(static_cast<int>(span.start));
    cursor.setPosition(static_cast<int>(span.start + span.length), QTextCursor::KeepAnchor);
    // Merging replaces only the font families and leaves the weight, colour and links of the text
    // as they were.
    cursor.mergeCharFormat(format);
  }
  cursor.endEditBlock();
  document.setUndoRedoEnabled(undo);
  return true;
}

void TextEmoji::setDocument(QQuickTextDocument* document) {
  if (document_ == document) return;
  QObject::disconnect(contents_);
  document_ = document;
  if (document_ != nullptr && document_->textDocument() != nullptr) {
    contents_ = connect(document_->textDocument(), &QTextDocument::contentsChanged, this, &TextEmoji::markNow);
  }
  // The signal reports later changes only, so the text already there is marked here.
  markNow();
  Q_EMIT documentChanged();
}

void TextEmoji::markNow() {
  // Marking changes the contents once more; that round finds them marked.
  if (marking_ || document_ == nullptr || document_->textDocument() == nullptr) return;
  // The edit emits contentsChanged while markEmoji() is still running, so the flag has to be set
  // around the whole call.
  marking_ = true;
  markEmoji(*document_->textDocument());
  marking_ = false;
}

}  // namespace quorvane::desktop
