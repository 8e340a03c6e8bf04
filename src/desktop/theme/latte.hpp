// The colour tokens of the desktop's light, warm palette, and the one
// colour constructor they are all made with. QML reads them from the
// singleton `Latte` (`Latte.mutedForeground`). Tokens never change; the
// object holds no state, so any thread may read it.
#pragma once

#include <QtCore/QObject>
#include <QtGui/QColor>
#include <QtQml/qqmlregistration.h>

namespace quorvane::desktop {

/// sRGB components from 0 to 1.
struct LatteRgb {
  double r = 0;
  double g = 0;
  double b = 0;
};

/// Hue in degrees (any value, wrapped into 0 to under 360), saturation and
/// lightness in percent, to sRGB. Saturation of 0 or less gives the grey of
/// the lightness; saturation is limited to 100 and lightness to 0 to 100.
LatteRgb latteRgb(double h, double s, double l);
/// The same as a colour with `opacity` (0 to 1).
QColor latteColor(double h, double s, double l, double opacity = 1.0);

/// A shadow: colour, blur radius and offset, in points.
struct LatteShadowSpec {
  Q_GADGET
  QML_VALUE_TYPE(latteShadowSpec)
  Q_PROPERTY(QColor color MEMBER color CONSTANT)
  Q_PROPERTY(double radius MEMBER radius CONSTANT)
  Q_PROPERTY(double x MEMBER x CONSTANT)
  Q_PROPERTY(double y MEMBER y CONSTANT)

 public:
  QColor color;
  double radius = 0;
  double x = 0;
  double y = 0;
};

class Latte : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

#define QUORVANE_LATTE_COLOURS(X)                                                       \
  X(background, 40, 44, 97) X(foreground, 24, 32, 22) X(card, 42, 50, 99)                \
  X(cardForeground, 24, 32, 22) X(popover, 42, 50, 99) X(popoverForeground, 24, 32, 22)  \
  X(primary, 24, 45, 40) X(primaryForeground, 42, 55, 98) X(secondary, 36, 38, 91)       \
  X(secondaryForeground, 24, 32, 26) X(muted, 38, 33, 92) X(mutedForeground, 27, 20, 44) \
  X(accent, 34, 42, 88) X(accentForeground, 24, 32, 24) X(destructive, 10, 55, 44)       \
  X(destructiveForeground, 42, 55, 98) X(success, 96, 28, 36) X(warning, 33, 75, 42)     \
  X(border, 33, 26, 85) X(input, 36, 30, 88) X(inputField, 42, 55, 99)                   \
  X(inputBorder, 33, 24, 80) X(ring, 24, 45, 40) X(terminalBg, 39, 38, 95)               \
  X(terminalForeground, 24, 30, 26) X(code, 38, 36, 93) X(codeForeground, 24, 30, 24)    \
  X(codeBorder, 33, 24, 82) X(outputNormal, 24, 25, 32) X(outputSystem, 27, 20, 46)      \
  X(outputRemote, 28, 55, 40) X(outputUserInput, 24, 35, 22)

#define QUORVANE_LATTE_PROPERTY(name, h, s, l) \
  Q_PROPERTY(QColor name READ name CONSTANT)
  QUORVANE_LATTE_COLOURS(QUORVANE_LATTE_PROPERTY)
#undef QUORVANE_LATTE_PROPERTY

  Q_PROPERTY(quorvane::desktop::LatteShadowSpec shadowXs READ shadowXs CONSTANT)
  Q_PROPERTY(quorvane::desktop::LatteShadowSpec shadowPanel READ shadowPanel CONSTANT)
  Q_PROPERTY(quorvane::desktop::LatteShadowSpec shadowPopup READ shadowPopup CONSTANT)

 public:
  explicit Latte(QObject* parent = nullptr);

#define QUORVANE_LATTE_GETTER(name, h, s, l) \
  static QColor name() { return latteColor(h, s, l); }
  QUORVANE_LATTE_COLOURS(QUORVANE_LATTE_GETTER)
#undef QUORVANE_LATTE_GETTER

  static LatteShadowSpec shadowXs();
  static LatteShadowSpec shadowPanel();
  static LatteShadowSpec shadowPopup();

  /// The constructor for QML views that state a colour of their own.
  Q_INVOKABLE static QColor hsl(double h, double s, double l, double opacity = 1.0) {
    return latteColor(h, s, l, opacity);
  }
};

}  // namespace quorvane::desktop
