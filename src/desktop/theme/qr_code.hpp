// QR codes for the pairing address: the text's UTF-8 bytes encoded with
// libqrencode at error correction M (8-bit mode, version chosen by length),
// and drawn crisp at any pixel size by nearest-neighbour sampling.
//
// The text is a secret-bearing URL: nothing here logs it or puts it in a URL.
// Pure functions; any thread.
#pragma once

#include <QtCore/QByteArray>
#include <QtGui/QColor>
#include <QtGui/QImage>

#include <optional>
#include <vector>

namespace quorvane::desktop {

/// The modules of a code with a quiet zone of `kQrQuietZone` modules on each
/// side already added: `extent` × `extent` cells, row by row.
struct QrMatrix {
  int extent = 0;
  std::vector<bool> dark;

  bool isDark(int x, int y) const { return dark[static_cast<size_t>(y * extent + x)]; }
};

inline constexpr int kQrQuietZone = 1;

/// None when the text is empty, too long for any QR version at level M, or
/// the encoder fails.
std::optional<QrMatrix> encodeQr(const QByteArray& utf8);

/// A `sizePx` × `sizePx` image of `matrix`: the pixel at (x, y) takes the
/// colour of the module at (⌊x·extent/size⌋, ⌊y·extent/size⌋), dark modules
/// in `foreground`, light ones in `background`. Null for a size below 1.
QImage renderQr(const QrMatrix& matrix, int sizePx, const QColor& foreground,
                const QColor& background);

}  // namespace quorvane::desktop
