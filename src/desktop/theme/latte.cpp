/*
 * Converts hue, saturation and lightness to sRGB, adds an opacity limited to 0 to 1, and builds
 * the shadow specs from the resulting colours.
 */
#include "theme/latte.hpp"

#include <algorithm>
#include <cmath>

namespace quorvane::desktop {

LatteRgb latteRgb(double h, double s, double l) {
  // fmod keeps the sign of its argument, so 360 is added before the second one: -30 becomes 330,
  // and 390 becomes 30.
  const double hue = std::fmod(std::fmod(h, 360.0) + 360.0, 360.0);
  double sat = s / 100.0;
  double light = l / 100.0;
  if (!(sat > 0)) {
    const double grey = std::clamp(light, 0.0, 1.0);
    return {grey, grey, grey};
  }
  sat = std::min(sat, 1.0);
  light = std::clamp(light, 0.0, 1.0);
  const double q = light < 0.5 ? light * (1 + sat) : light + sat - light * sat;
  const double p = 2 * light - q;
  // t is the hue as a fraction of a turn, shifted by up to a third either way, so one wrap brings
  // it into range. q is the highest channel value and p the lowest.
  auto channel = [p, q](double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 1.0 / 2) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
  };
  const double h01 = hue / 360.0;
  return {channel(h01 + 1.0 / 3), channel(h01), channel(h01 - 1.0 / 3)};
}

QColor latteColor(double h, double s, double l, double opacity) {
  const LatteRgb rgb = latteRgb(h, s, l);
  return QColor::fromRgbF(static_cast<float>(rgb.r), static_cast<float>(rgb.g),
                          static_cast<float>(rgb.b),
                          static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
}

Latte::Latte(QObject* parent) : QObject(parent) {}

LatteShadowSpec Latte::shadowXs() { return {latteColor(30, 20, 20, 0.08), 2, 0, 1}; }
LatteShadowSpec Latte::shadowPanel() { return {latteColor(30, 20, 20, 0.09), 30, 0, 10}; }
LatteShadowSpec Latte::shadowPopup() { return {latteColor(28, 36, 18, 0.14), 28, 0, 8}; }

}  // namespace quorvane::desktop
