// QR codes: what is drawn decodes back to the text (zbarimg) at several
// sizes; colours change nothing but the colours; text over capacity gives no
// image.
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QPainter>
#include <QtTest/QtTest>

#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/wait_limit.hpp"
#include "theme/qr_code.hpp"
#include "theme/qr_code_item.hpp"

using namespace quorvane;
using namespace quorvane::desktop;

namespace {

// The name is percent-encoded, so the text is plain ASCII and takes one byte per character in
// UTF-8.
const QString kPairingUrl = QStringLiteral(
    "quorvane://pair?host=192.168.1.23&port=8787&code=482913&name=%E5%BC%A0%E4%B8%89%E7%9A%84Linux");

// zbarimg's answer for `image` drawn on a white margin.
QString decode(const QImage& image, const QString& folder) {
  // Adds 20 white pixels on every side, so a 120 pixel code becomes a 160 pixel picture.
  QImage framed(image.width() + 40, image.height() + 40, QImage::Format_RGB32);
  framed.fill(Qt::white);
  QPainter painter(&framed);
  painter.drawImage(20, 20, image);
  painter.end();
  const QString path = folder + QStringLiteral("/code.png");
  // Failures come back as marker texts, since QVERIFY's bare return cannot be used in a function
  // returning QString. The caller's comparison then shows the marker.
  if (!framed.save(path)) return QStringLiteral("<not saved>");
  QProcess zbar;
  zbar.start(QStringLiteral("zbarimg"), {"--raw", "-q", path});
  // Also false when zbarimg cannot be started, so the tool has to be on the PATH.
  if (!zbar.waitForFinished(desktop_test::waitLimitMs())) return QStringLiteral("<zbarimg did not finish>");
  QString out = QString::fromUtf8(zbar.readAllStandardOutput());
  if (out.endsWith(QLatin1Char('\n'))) out.chop(1);
  return out;
}

}  // namespace

// The slots share one temporary folder; each decode overwrites code.png there.
class QrCodeTest : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;

 private Q_SLOTS:
  void decodesBack_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<QColor>("foreground");
    QTest::addColumn<QColor>("background");
    QTest::newRow("120") << 120 << QColor(Qt::black) << QColor(Qt::white);
    QTest::newRow("148") << 148 << QColor(Qt::black) << QColor(Qt::white);
    QTest::newRow("200, theme colours") << 200 << QColor("#4a3526") << QColor("#fefdfb");
  }
  void decodesBack() {
    QFETCH(int, size);
    QFETCH(QColor, foreground);
    QFETCH(QColor, background);
    const auto matrix = encodeQr(kPairingUrl.toUtf8());
    // Returns from the slot on failure, so the dereference below always has a matrix.
    QVERIFY(matrix.has_value());
    const QImage image = renderQr(*matrix, size, foreground, background);
    QCOMPARE(image.size(), QSize(size, size));
    QCOMPARE(decode(image, dir_.path()), kPairingUrl);
  }

  void pixelsFollowTheModules() {
    const auto matrix = encodeQr(QByteArrayLiteral("hello"));
    QVERIFY(matrix.has_value());
    QCOMPARE(matrix->extent, 21 + 2 * kQrQuietZone);  // version 1
    // An extent of 23 gives 164 pixels, so modules are 7 or 8 pixels wide. The step of 5 below is
    // smaller than that and lands in every module.
    const int size = matrix->extent * 7 + 3;  // not a whole multiple
    const QImage image = renderQr(*matrix, size, Qt::red, Qt::green);
    for (int y = 0; y < size; y += 5) {
      for (int x = 0; x < size; x += 5) {
        // Multiplies before dividing, as x / size would be 0 in integers: with 23 and 164, x = 7
        // gives module 0 and x = 8 module 1.
        const bool dark = matrix->isDark(x * matrix->extent / size, y * matrix->extent / size);
        QCOMPARE(image.pixel(x, y), dark ? QColor(Qt::red).rgb() : QColor(Qt::green).rgb());
      }
    }
    // The quiet zone is light; the finder pattern's corner is dark.
    QCOMPARE(image.pixel(0, 0), QColor(Qt::green).rgb());
    // The middle of module 1 on both axes, the first one inside a quiet zone one module wide: 164
    // * 3 / 2 / 23 = pixel 10.
    QCOMPARE(image.pixel(size * 3 / 2 / matrix->extent, size * 3 / 2 / matrix->extent),
             QColor(Qt::red).rgb());
  }

  void otherColoursSamePattern() {
    const auto matrix = encodeQr(kPairingUrl.toUtf8());
    QVERIFY(matrix.has_value());
    const QImage a = renderQr(*matrix, 150, Qt::black, Qt::white);
    const QImage b = renderQr(*matrix, 150, Qt::blue, Qt::yellow);
    for (int y = 0; y < 150; ++y) {
      for (int x = 0; x < 150; ++x) {
        // Holds if a pixel is foreground in both images or in neither.
        QCOMPARE(a.pixel(x, y) == QColor(Qt::black).rgb(), b.pixel(x, y) == QColor(Qt::blue).rgb());
      }
    }
  }

  void nothingToDraw_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    // Byte mode ends at 2953 bytes in the largest QR code. Lowercase matters: capitals could use
    // the denser alphanumeric mode, which holds up to 4296.
    QTest::newRow("over capacity") << QString(3000, QLatin1Char('x'));
  }
  void nothingToDraw() {
    QFETCH(QString, text);
    QVERIFY(!encodeQr(text.toUtf8()).has_value());
    QrCodeItem item;
    item.setText(text);
    QVERIFY(!item.valid());
    QVERIFY(item.image(148).isNull());
  }

  void itemRebuildsOnChange() {
    QrCodeItem item;
    QSignalSpy textSpy(&item, &QrCodeItem::textChanged);
    item.setText(kPairingUrl);
    // Setting the same text again must not signal, so the count stays 1.
    item.setText(kPairingUrl);
    QCOMPARE(textSpy.count(), 1);
    QVERIFY(item.valid());
    QCOMPARE(decode(item.image(148), dir_.path()), kPairingUrl);
    // A new colour alone must reach the next image, without another setText.
    item.setForeground(QColor("#945d38"));
    QCOMPARE(item.image(148).pixel(148 * 3 / 2 / item.extent(), 148 * 3 / 2 / item.extent()),
             QColor("#945d38").rgb());
    item.setText(QStringLiteral("https://example.com/other"));
    QCOMPARE(decode(item.image(120), dir_.path()), QStringLiteral("https://example.com/other"));
  }
};

QUORVANE_DESKTOP_TEST(QrCodeTest, Guiless)
#include "qr_code_test.moc"
