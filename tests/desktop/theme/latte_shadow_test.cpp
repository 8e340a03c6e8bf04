// The card shadow as drawn: right beside the card's edge it darkens the page
// by exactly the token's opacity, and it fades outwards from there.
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtQml/QQmlComponent>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <QtTest/QtTest>

#include "desktop/support/desktop_test_env.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/screen_check.hpp"
#include "desktop/support/wait_limit.hpp"
#include "theme/latte.hpp"

using namespace quorvane::desktop;
using quorvane::desktop_test::waitLimitMs;

namespace {

/// How much of `shadow` lies over `page` in `seen`, from the channel that
/// differs most between them.
double coverage(const QColor& seen, const QColor& page, const QColor& shadow) {
  const double dr = page.redF() - shadow.redF();
  const double dg = page.greenF() - shadow.greenF();
  const double db = page.blueF() - shadow.blueF();
  if (qAbs(dr) >= qAbs(dg) && qAbs(dr) >= qAbs(db)) return (page.redF() - seen.redF()) / dr;
  if (qAbs(dg) >= qAbs(db)) return (page.greenF() - seen.greenF()) / dg;
  return (page.blueF() - seen.blueF()) / db;
}

}  // namespace

class LatteShadowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void reachesTheTokensOpacityAtTheEdge() {
    quorvane::test::DesktopTestServices services;
    QQuickView view;
    services.attach(*view.engine());
    QQmlComponent component(view.engine());
    component.setData("import QtQuick\nimport Quorvane.Desktop\n"
                      "Rectangle { width: 400; height: 400; color: Latte.background\n"
                      "  LatteShadow { x: 100; y: 100; width: 200; height: 200; cornerRadius: 16\n"
                      "                spec: Latte.shadowPanel }\n"
                      "  Rectangle { x: 100; y: 100; width: 200; height: 200; radius: 16; color: Latte.card } }",
                      QUrl("qrc:/test/Shadow.qml"));
    auto* root = qobject_cast<QQuickItem*>(component.create());
    QVERIFY2(root != nullptr, qPrintable(component.errorString()));
    view.setContent(QUrl(), &component, root);
    view.resize(400, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view, waitLimitMs()));
    QVERIFY(quorvane::desktop::test::waitForStillWindow(view));
    const QImage image = view.grabWindow();
    const QColor page = Latte::background();
    const LatteShadowSpec spec = Latte::shadowPanel();
    const QColor ink = spec.color;
    // Mid-height on the right edge (the shadow hangs 10 lower): the first
    // pixel outside the card, then further out.
    const int y = 200;
    const double atEdge = coverage(image.pixelColor(300, y), page, ink);
    QVERIFY2(qAbs(atEdge - ink.alphaF()) < 0.01,
             qPrintable(QStringLiteral("%1 at the edge, the token says %2").arg(atEdge).arg(ink.alphaF())));
    const double halfway = coverage(image.pixelColor(300 + int(spec.radius / 4), y), page, ink);
    const double outside = coverage(image.pixelColor(300 + int(spec.radius / 2) + 2, y), page, ink);
    QVERIFY2(halfway < atEdge && halfway > 0, qPrintable(QString::number(halfway)));
    QVERIFY2(qAbs(outside) < 0.005, qPrintable(QString::number(outside)));
  }
};

QUORVANE_DESKTOP_TEST(LatteShadowTest, Gui)
#include "latte_shadow_test.moc"
