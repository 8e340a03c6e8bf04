#include "theme/latte_font.hpp"

#include <QtGui/QFontDatabase>

namespace quorvane::desktop {
namespace {

QStringList withCjk(const QString& first, const QString& cjk) {
  QStringList families;
  if (!first.isEmpty()) families << first;
  if (!families.contains(cjk)) families << cjk;
  return families;
}

QFont make(const QStringList& families, int pixelSize, QFont::Weight weight, bool fixed) {
  QFont font;
  font.setFamilies(families);
  font.setPixelSize(pixelSize);
  font.setWeight(weight);
  if (fixed) font.setStyleHint(QFont::Monospace);
  return font;
}

}  // namespace

QStringList LatteFont::sansFamilies() {
  static const QStringList families =
      withCjk(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family(),
              QStringLiteral("Noto Sans CJK SC"));
  return families;
}

QStringList LatteFont::monoFamilies() {
  static const QStringList families =
      withCjk(QFontDatabase::systemFont(QFontDatabase::FixedFont).family(),
              QStringLiteral("Noto Sans Mono CJK SC"));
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

}  // namespace quorvane::desktop
