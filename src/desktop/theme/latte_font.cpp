/*
 * Builds fonts from two fixed family lists and measures or shortens text in a given font. The
 * proportional and monospaced fonts share one helper, while derived fonts start from a copy of the
 * token and so keep its families. Shortening measures each candidate with naturalWidth, so a cut
 * line agrees with the width reported for the same text.
 */
#include "theme/latte_font.hpp"

#include <QtCore/QTextBoundaryFinder>
#include <QtGui/QTextLayout>

#include "theme/emoji_text.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace quorvane::desktop {
namespace {

QFont make(const QStringList& families, int pixelSize, QFont::Weight weight, bool fixed) {
  QFont font;
  font.setFamilies(families);
  font.setPixelSize(pixelSize);
  font.setWeight(weight);
  // The hint steers Qt's fallback towards a fixed-pitch font when none of the named families is
  // installed.
  if (fixed) font.setStyleHint(QFont::Monospace);
  return font;
}

}  // namespace

QStringList LatteFont::sansFamilies() {
  static const QStringList families{QStringLiteral("Noto Sans"), QStringLiteral("Noto Sans CJK SC")};
  return families;
}

QStringList LatteFont::monoFamilies() {
  static const QStringList families{QStringLiteral("Noto Sans Mono"), QStringLiteral("Noto Sans Mono CJK SC")};
  return families;
}

QFont LatteFont::sans(int pixelSize, QFont::Weight weight) {
  return make(sansFamilies(), pixelSize, weight, false);
}

QFont LatteFont::monospaced(int pixelSize, QFont::Weight weight) {
  return make(monoFamilies(), pixelSize, weight, true);
}

QFont LatteFont::derived(const QFont& token, const QVariantMap& changes) {
  QFont font = token;
  for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
    const QString& key = it.key();
    if (key == QLatin1String("pixelSize")) {
      // toInt gives 0 for a value that is not a number, and Qt refuses pixel sizes of 0 or less,
      // hence the minimum of 1.
      font.setPixelSize(qMax(1, it.value().toInt()));
    } else if (key == QLatin1String("weight")) {
      font.setWeight(static_cast<QFont::Weight>(it.value().toInt()));
    } else if (key == QLatin1String("letterSpacing")) {
      font.setLetterSpacing(QFont::AbsoluteSpacing, it.value().toReal());
    } else if (key == QLatin1String("capitalization")) {
      font.setCapitalization(static_cast<QFont::Capitalization>(it.value().toInt()));
    } else {
      qWarning("LatteFont.derived: unknown change \"%s\"", qPrintable(key));
    }
  }
  return font;
}

QFont LatteFont::heading(int level) {
  // Filled on the first call; later calls copy an entry. Levels out of range take the nearest one:
  // 0 gives level 1, 9 gives level 6.
  static const std::array<QFont, 6> fonts = [] {
    std::array<QFont, 6> out;
    for (int i = 0; i < 6; ++i) {
      const int l = i + 1;
      out[static_cast<std::size_t>(i)] = sans(l == 1 ? 18 : l == 2 ? 16 : 13, QFont::DemiBold);
      if (l >= 5) out[static_cast<std::size_t>(i)].setCapitalization(QFont::AllUppercase);
    }
    return out;
  }();
  return fonts[static_cast<std::size_t>(std::clamp(level, 1, 6) - 1)];
}

double LatteFont::naturalWidth(const QString& text, const QFont& font) {
  // Laid out as the Text item lays out plain text: one line per line break.
  QString lines = text;
  // QTextLayout breaks lines at the line separator, not at '\n'. The swap is one character for
  // one, and the emoji formats are computed from this same string, so their ranges match the
  // layout.
  lines.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(lines, font);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  // Qt's own text rendering, as the views draw text, lays out with design metrics.
  option.setUseDesignMetrics(true);
  layout.setTextOption(option);
  layout.setFormats(emojiFormats(lines));
  layout.setCacheEnabled(false);
  double widest = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // A width no real text reaches, so a line ends only at a separator and its natural width is
    // that of the whole line.
    line.setLineWidth(std::numeric_limits<double>::max() / 4);
    widest = std::max(widest, line.naturalTextWidth());
  }
  layout.endLayout();
  return widest;
}

QString LatteFont::elidedLine(const QString& text, const QFont& font, double width) {
  // The first line only, as a one-line Text item shows it.
  qsizetype end = 0;
  while (end < text.size() && text.at(end) != QLatin1Char('\n') && text.at(end) != QLatin1Char('\r') &&
         text.at(end) != QChar::LineSeparator && text.at(end) != QChar::ParagraphSeparator) {
    ++end;
  }
  const QString line = text.left(end);
  const bool more = end < text.size();
  // Text after the first line forces the ellipsis even when that line fits: "ab\ncd" becomes "ab…"
  // in a wide enough space.
  if (!more && naturalWidth(line, font) <= width) return line;
  // Cut between grapheme clusters, so no emoji sequence or accent is split.
  QList<qsizetype> cuts{0};
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
  // toNextBoundary returns -1 past the end, which stops the loop. The list then runs from 0 to the
  // line's full length.
  for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) cuts.append(at);
  const QString ellipsis(QChar(0x2026));
  qsizetype low = 0;
  qsizetype high = cuts.size() - 1;
  // The longest prefix that fits with the ellipsis; the ellipsis alone at least.
  while (low < high) {
    // Rounded up so that the search always shrinks: with low 0 and high 1, rounding down would
    // give 0 and low would never move. For four cuts, 2 is tried first, then 3 if it fits or 1 if
    // not.
    const qsizetype middle = (low + high + 1) / 2;
    if (naturalWidth(line.left(cuts[middle]) + ellipsis, font) <= width) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return line.left(cuts[low]) + ellipsis;
}

}  // namespace quorvane::desktop
