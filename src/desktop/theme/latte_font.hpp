// The desktop's font tokens. Sizes are pixel sizes (a point of the design is
// a logical pixel). The proportional family is Noto Sans with Noto Sans CJK
// SC behind it, the monospaced one Noto Sans Mono with Noto Sans Mono CJK SC
// behind it: Latin, Greek and Cyrillic come from a font that places
// combining marks on their letters (Qt misplaces them with the CJK fonts'
// Latin glyphs), Chinese from the CJK font. Emoji take the colour emoji font
// run by run (theme/emoji_text.hpp). QML reads them from the singleton `LatteFont`. Created once;
// read on the GUI thread (QFontDatabase needs the application).
#pragma once

#include <QtCore/QObject>
#include <QtCore/QVariantMap>
#include <QtGui/QFont>
#include <QtQml/qqmlregistration.h>

namespace quorvane::desktop {

class LatteFont : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QFont base READ base CONSTANT)
  Q_PROPERTY(QFont mono READ mono CONSTANT)
  Q_PROPERTY(QFont mono11 READ mono11 CONSTANT)
  Q_PROPERTY(QFont monoXS READ monoXS CONSTANT)
  Q_PROPERTY(QFont xs READ xs CONSTANT)
  Q_PROPERTY(QFont xsSemibold READ xsSemibold CONSTANT)
  Q_PROPERTY(QFont sm READ sm CONSTANT)
  Q_PROPERTY(QFont font10 READ font10 CONSTANT)
  Q_PROPERTY(QFont font9 READ font9 CONSTANT)
  Q_PROPERTY(QFont font11 READ font11 CONSTANT)
  Q_PROPERTY(QFont xl READ xl CONSTANT)
  Q_PROPERTY(QFont landing READ landing CONSTANT)
  Q_PROPERTY(double baseLineSpacing READ baseLineSpacing CONSTANT)
  Q_PROPERTY(QStringList sansFamilies READ sansFamilies CONSTANT)
  Q_PROPERTY(QStringList monoFamilies READ monoFamilies CONSTANT)

 public:
  explicit LatteFont(QObject* parent = nullptr) : QObject(parent) {}

  static QFont base() { return sans(14); }
  static QFont mono() { return monospaced(12); }
  static QFont mono11() { return monospaced(11); }
  static QFont monoXS() { return monospaced(10); }
  static QFont xs() { return sans(12); }
  static QFont xsSemibold() { return sans(12, QFont::DemiBold); }
  static QFont sm() { return sans(14); }
  static QFont font10() { return sans(10); }
  static QFont font9() { return sans(9); }
  static QFont font11() { return sans(11); }
  static QFont xl() { return monospaced(20, QFont::DemiBold); }
  static QFont landing() { return sans(36, QFont::DemiBold); }
  static double baseLineSpacing() { return 6.3; }

  static QStringList sansFamilies();
  static QStringList monoFamilies();

  /// A proportional or monospaced font of `pixelSize` and `weight`.
  static QFont sans(int pixelSize, QFont::Weight weight = QFont::Normal);
  static QFont monospaced(int pixelSize, QFont::Weight weight = QFont::Normal);
  /// `token`, whole (its families included), with the changes in `changes`:
  /// "pixelSize", "weight" (a `Font` weight), "letterSpacing" (logical
  /// pixels) and "capitalization" (a `Font` capitalization). A view that
  /// needs a token at another weight or size takes it from here, so that no
  /// view keeps only a token's first family. An unknown key is reported.
  Q_INVOKABLE static QFont derived(const QFont& token, const QVariantMap& changes);
  /// A Markdown heading's font for `level` (1 to 6): 18, 16 or 13 pixels,
  /// semibold, upper-case from level 5. One per level, made once.
  Q_INVOKABLE static QFont heading(int level);
  /// The width of the widest line of `text` in `font`, unwrapped: what a
  /// plain-text `Text` item reports as its implicit width, without the item.
  /// Emoji sequences are measured in the emoji font, as the views draw them.
  Q_INVOKABLE static double naturalWidth(const QString& text, const QFont& font);
  /// The first line of `text` as it fits in `width`: whole, or cut between
  /// grapheme clusters and ended with "…" (at least the "…"); a text of
  /// more lines is cut after its first.
  Q_INVOKABLE static QString elidedLine(const QString& text, const QFont& font, double width);
};

}  // namespace quorvane::desktop
