/*
 * Turns text into a grid of dark and light cells with libqrencode, then paints such a grid into a
 * square image. The two steps meet only in QrMatrix, so one encoded grid can be drawn again at
 * other sizes and colours without encoding it anew.
 */
#include "theme/qr_code.hpp"

#include <qrencode.h>

#include <memory>

namespace quorvane::desktop {

std::optional<QrMatrix> encodeQr(const QByteArray& utf8) {
  if (utf8.isEmpty()) return std::nullopt;
  // QRcode_encodeString reads a NUL-terminated string; QByteArray keeps one.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
  if (!code || code->width <= 0) return std::nullopt;
  QrMatrix matrix;
  const int modules = code->width;
  matrix.extent = modules + 2 * kQrQuietZone;
  // All cells start light, quiet zone included, so the loop writes only the code's own modules. A
  // code of 21 modules has an extent of 23 and 529 cells.
  matrix.dark.assign(static_cast<size_t>(matrix.extent) * static_cast<size_t>(matrix.extent),
                     false);
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) {
      // Only the lowest bit tells dark from light; libqrencode uses the others for the module's
      // role.
      const bool dark = (code->data[y * modules + x] & 1) != 0;
      const int row = y + kQrQuietZone;
      const int column = x + kQrQuietZone;
      matrix.dark[static_cast<size_t>(row * matrix.extent + column)] = dark;
    }
  }
  return matrix;
}

QImage renderQr(const QrMatrix& matrix, int sizePx, const QColor& foreground,
                const QColor& background) {
  if (sizePx < 1 || matrix.extent < 1) return {};
  QImage image(sizePx, sizePx, QImage::Format_ARGB32_Premultiplied);
  const QRgb dark = foreground.rgba();
  const QRgb light = background.rgba();
  // The image format stores premultiplied pixels, so translucent colours must be converted before
  // they are written.
  const QRgb darkPremultiplied = qPremultiply(dark);
  const QRgb lightPremultiplied = qPremultiply(light);
  std::vector<int> cell(static_cast<size_t>(sizePx));
  for (int i = 0; i < sizePx; ++i) {
    // Multiplied before dividing, in 64 bits so that large sizes do not overflow. As i stays below
    // sizePx, the result stays below the extent: with extent 23 and size 46, pixels 0 and 1 read
    // cell 0 and pixel 45 reads cell 22.
    cell[static_cast<size_t>(i)] =
        static_cast<int>(static_cast<long long>(i) * matrix.extent / sizePx);
  }
  for (int y = 0; y < sizePx; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    const int row = cell[static_cast<size_t>(y)];
    for (int x = 0; x < sizePx; ++x) {
      line[x] = matrix.isDark(cell[static_cast<size_t>(x)], row) ? darkPremultiplied
                                                                  : lightPremultiplied;
    }
  }
  return image;
}

}  // namespace quorvane::desktop
