// Icons: ids parse strictly, every bundled icon draws, and tinting keeps
// the drawing's shape in the asked colour.
#include <QtCore/QDirIterator>
#include <QtGui/QGuiApplication>
#include <QtTest/QtTest>

#include "desktop/support/desktop_test_main.hpp"
#include "theme/icon_provider.hpp"


using namespace quorvane;
using namespace quorvane::desktop;

class IconProviderTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // A row with an empty name expects a refusal; its colour is then not looked at.
  void parseId_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");  // empty: refused
    QTest::addColumn<QString>("color");
    // An id without a colour is drawn in black.
    QTest::newRow("plain") << "power" << "power" << "#000000";
    QTest::newRow("dotted with colour") << "wand.and.stars?color=#bb731b" << "wand.and.stars"
                                        << "#bb731b";
    // QColor::name() writes lower-case hex, so the expected colour is lower-case whatever the id
    // used.
    QTest::newRow("upper-case hex") << "xmark?color=#AE4732" << "xmark" << "#ae4732";
    QTest::newRow("path escape") << "../icons/power" << "" << "";
    QTest::newRow("slash") << "theme/power" << "" << "";
    QTest::newRow("empty") << "" << "" << "";
    // QColor itself can read #fff and red, but an id has to spell out all six digits.
    QTest::newRow("short colour") << "power?color=#fff" << "" << "";
    QTest::newRow("named colour") << "power?color=red" << "" << "";
    QTest::newRow("other query") << "power?size=3" << "" << "";
    QTest::newRow("double point") << "wand..stars" << "" << "";
  }
  void parseId() {
    QFETCH(QString, id);
    QFETCH(QString, name);
    QFETCH(QString, color);
    const auto request = IconProvider::parseId(id);
    // Must return here: a refused id has no request to read the name and colour from.
    if (name.isEmpty()) {
      QVERIFY(!request.has_value());
      return;
    }
    QVERIFY(request.has_value());
    QCOMPARE(request->name, name);
    QCOMPARE(request->color.name(), color);
  }

  void anOutlineFollowsTheColour() {
    const auto outlined = IconProvider::parseId("power?color=#eff1f5&outline=#4C4F69");
    QVERIFY(outlined.has_value());
    QCOMPARE(outlined->color.name(), QStringLiteral("#eff1f5"));
    QVERIFY(outlined->outline.has_value());
    QCOMPARE(outlined->outline->name(), QStringLiteral("#4c4f69"));
    QVERIFY(!IconProvider::parseId("power?color=#eff1f5")->outline.has_value());
    // Refused in turn: an outline without a colour, an outline before the colour, a short outline
    // colour and an empty one.
    for (const char* refused : {"power?outline=#4c4f69", "power?outline=#4c4f69&color=#eff1f5",
                                "power?color=#eff1f5&outline=#fff", "power?color=#eff1f5&outline="}) {
      QVERIFY2(!IconProvider::parseId(QString::fromLatin1(refused)).has_value(), refused);
    }
    // The rim surrounds the shape: it shows in the outline's colour and
    // covers more of the picture than the shape alone.
    const QImage image = IconProvider::render("square", QSize(32, 32), QColor("#eff1f5"), QColor("#4c4f69"));
    // The rim is drawn within the size asked for and does not enlarge the picture.
    QCOMPARE(image.size(), QSize(32, 32));
    const QImage plain = IconProvider::render("square", QSize(32, 32), QColor("#eff1f5"));
    int rim = 0;
    int drawn = 0;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        // Counts pixels that are drawn at all, soft edges included, as the outlined picture is
        // counted below, so the two areas compare like with like.
        drawn += plain.pixelColor(x, y).alpha() > 0 ? 1 : 0;
        // Only opaque pixels count as rim, since a soft edge may blend colours. Alpha is tested by
        // itself because rgb() reports every colour as opaque.
        if (image.pixelColor(x, y).alpha() == 255 && image.pixelColor(x, y).rgb() == QColor("#4c4f69").rgb()) ++rim;
      }
    }
    QVERIFY(rim > 0);
    int outlinedArea = 0;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) outlinedArea += image.pixelColor(x, y).alpha() > 0 ? 1 : 0;
    }
    QVERIFY(outlinedArea > drawn);  // the rim reaches past the shape
  }

  void everyBundledIconDrawsInItsColour() {
    // The icons are listed from the resources, so a newly bundled SVG is tested without a change
    // here.
    QDirIterator it(QStringLiteral(":/Quorvane/Desktop/theme/icons"), {"*.svg"});
    int count = 0;
    const QColor tint("#bb731b");
    while (it.hasNext()) {
      // completeBaseName() cuts only the last suffix: wand.and.stars.svg gives "wand.and.stars",
      // where baseName() would give "wand".
      const QString name = it.nextFileInfo().completeBaseName();
      QVERIFY2(IconProvider::hasIcon(name), qPrintable(name));
      const QImage image = IconProvider::render(name, QSize(32, 32), tint);
      QCOMPARE(image.size(), QSize(32, 32));
      int drawn = 0;
      for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
          const QColor pixel = image.pixelColor(x, y);
          // Partly transparent pixels are passed over, as rounding in their blending can shift the
          // colour slightly; opaque ones must match the tint exactly.
          if (pixel.alpha() == 255) {
            ++drawn;
            QCOMPARE(pixel.rgb(), tint.rgb());
          }
        }
      }
      // At least 11 opaque pixels of the 1024, so an icon that renders blank fails under its own
      // name.
      QVERIFY2(drawn > 10, qPrintable(name));
      ++count;
    }
    // Without a minimum the test would pass on a missing or emptied directory, where the loop
    // never runs.
    QVERIFY(count >= 40);
  }

  void requestedSizeAndUnknownNames() {
    IconProvider provider;
    QSize size;
    const QImage image = provider.requestImage("plus?color=#945d38", &size, QSize(48, 48));
    QCOMPARE(size, QSize(48, 48));
    // The arms of the plus cross at the centre, so that pixel carries the full colour.
    QCOMPARE(image.pixelColor(24, 24).rgb(), QColor("#945d38").rgb());
    // An unknown name with no size asked for still gives a picture: 16 by 16 and transparent at
    // its centre.
    const QImage fallback = provider.requestImage("no.such.icon", &size, QSize());
    QCOMPARE(size, QSize(16, 16));
    QCOMPARE(fallback.pixelColor(8, 8).alpha(), 0);
  }
};

QUORVANE_DESKTOP_TEST(IconProviderTest, Gui)
#include "icon_provider_test.moc"
