// The tray icon's picture shows on light and dark panels alike: drawn over
// black and over white, a good share of its shape stands out from the panel
// by a contrast of at least 3:1, at the size the tray loads it and larger.
// The pictures are also saved under <build>/screens/ for people to look at.
#include <QtCore/QDir>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtTest/QtTest>

#include <algorithm>
#include <cmath>

#include "app/shell.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "support/test_paths.hpp"
#include "theme/icon_provider.hpp"

using namespace quorvane;
using namespace quorvane::desktop;

namespace {

double channel(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

/// Relative luminance of an opaque colour (WCAG).
double luminance(const QColor& c) {
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QImage over(const QImage& icon, const QColor& panel) {
  QImage image(icon.size(), QImage::Format_RGB32);
  image.fill(panel);
  QPainter painter(&image);
  painter.drawImage(QPoint(0, 0), icon);
  return image;
}

}  // namespace

class TrayIconTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void showsOnLightAndDarkPanels_data() {
    QTest::addColumn<int>("side");  // 0: the size the tray loads without asking one
    QTest::newRow("tray's own size") << 0;
    QTest::newRow("22 px") << 22;
    QTest::newRow("32 px") << 32;
  }
  void showsOnLightAndDarkPanels() {
    QFETCH(int, side);
    const QString source = Shell::trayIconSource();
    const QString prefix = QStringLiteral("image://icon/");
    QVERIFY(source.startsWith(prefix));
    IconProvider provider;
    QSize size;
    const QImage icon =
        provider.requestImage(source.mid(prefix.size()), &size, side > 0 ? QSize(side, side) : QSize());
    QVERIFY(!icon.isNull());

    // The shape: pixels at least half covered.
    int shape = 0;
    for (int y = 0; y < icon.height(); ++y) {
      for (int x = 0; x < icon.width(); ++x) shape += icon.pixelColor(x, y).alpha() >= 128 ? 1 : 0;
    }
    QVERIFY2(shape > icon.width() * icon.height() / 8, qPrintable(QString::number(shape)));

    const QString folder = QString::fromStdString(quorvane::test::binary_dir() + "/screens");
    QDir().mkpath(folder);
    for (const QColor panel : {QColor(Qt::black), QColor(Qt::white)}) {
      const QImage shown = over(icon, panel);
      int standsOut = 0;
      for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) standsOut += contrast(shown.pixelColor(x, y), panel) >= 3.0 ? 1 : 0;
      }
      // A quarter of the shape's area: the glyph reads, not a stray pixel.
      QVERIFY2(standsOut * 4 >= shape, qPrintable(QStringLiteral("%1 of %2 pixels stand out on %3")
                                                      .arg(standsOut)
                                                      .arg(shape)
                                                      .arg(panel.name())));
      const QString name = QStringLiteral("%1/tray-icon-%2-on-%3.png")
                               .arg(folder)
                               .arg(icon.width())
                               .arg(panel == QColor(Qt::black) ? "black" : "white");
      QVERIFY(shown.scaled(icon.size() * 8, Qt::KeepAspectRatio, Qt::FastTransformation).save(name));
    }
  }
};

QUORVANE_DESKTOP_TEST(TrayIconTest, Gui)
#include "tray_icon_test.moc"
