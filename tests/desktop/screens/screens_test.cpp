// Renders the component gallery in Chinese and English to
// <build>/screens/gallery-<lang>.png for people to look at, and checks what
// a machine can: the size, that the page is not blank, token colours where
// they must be, no truncated text, and that the drawn QR code decodes back
// to its text.
#include <QtCore/QDir>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickView>
#include <QtTest/QtTest>

#include "desktop/support/desktop_test_env.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/screen_check.hpp"
#include "desktop/support/wait_limit.hpp"
#include "support/test_paths.hpp"
#include "i18n/i18n.hpp"
#include "theme/latte.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using quorvane::desktop_test::waitLimitMs;

using quorvane::desktop::test::readQrCode;
using quorvane::desktop::test::saveScreen;
using quorvane::desktop::test::ScreenShot;
using quorvane::desktop::test::screensFolder;
using quorvane::desktop::test::waitForStillWindow;

namespace {

const QString kPairingUrl =
    QStringLiteral("quorvane://pair?host=127.0.0.1&port=8787&code=482913&name=gallery");

void collectTruncated(QQuickItem* item, QStringList& out) {
  if (item->property("truncated").toBool() && item->isVisible()) {
    out << item->property("text").toString();
  }
  for (QQuickItem* child : item->childItems()) collectTruncated(child, out);
}

}  // namespace

class ScreensTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void gallery_data() {
    QTest::addColumn<QString>("lang");
    QTest::addColumn<I18n::LangMode>("mode");
    QTest::addColumn<QString>("welcome");
    QTest::newRow("zh") << "zh" << I18n::LangMode::Zh << "欢迎使用 Quorvane";
    QTest::newRow("en") << "en" << I18n::LangMode::En << "Welcome to Quorvane";
  }
  void gallery() {
    QFETCH(QString, lang);
    QFETCH(I18n::LangMode, mode);
    QFETCH(QString, welcome);

    quorvane::test::DesktopTestServices services;
    services.i18n().setLangMode(mode);
    QQuickView view;
    services.attach(*view.engine());
    view.setInitialProperties({{"pairingUrl", kPairingUrl}});
    view.setSource(QUrl::fromLocalFile(QString::fromStdString(quorvane::test::source_dir() + "/tests/desktop/screens/Gallery.qml")));
    QVERIFY2(view.status() == QQuickView::Ready, qPrintable(view.errors().isEmpty()
                                                                ? QString()
                                                                : view.errors().first().toString()));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view, waitLimitMs()));
    QQuickItem* root = view.rootObject();
    QVERIFY(root);

    const ScreenShot grabbed = saveScreen(view, QStringLiteral("gallery-%1").arg(lang));
    QVERIFY2(grabbed.ok(), qPrintable(grabbed.error));
    const QImage& shot = grabbed.image;

    // Not blank, and the page background is the token colour.
    QVERIFY(grabbed.colours() > 50);
    QCOMPARE(QColor(shot.pixel(1070, 710)).name(), Latte::background().name());

    // The welcome line is the current language's, and nothing is cut off.
    QStringList truncated;
    collectTruncated(root, truncated);
    QVERIFY2(truncated.isEmpty(), qPrintable(truncated.join(" | ")));
    bool foundWelcome = false;
    const QList<QQuickItem*> items = root->findChildren<QQuickItem*>();
    for (QQuickItem* item : items) {
      if (item->property("text").toString() == welcome) foundWelcome = true;
    }
    QVERIFY(foundWelcome);

    // The QR code, cut out of the screenshot, reads back to its text.
    auto* qr = root->findChild<QQuickItem*>(QStringLiteral("qrCode"));
    QVERIFY(qr);
    const QRectF area = qr->mapRectToScene(QRectF(0, 0, qr->width(), qr->height()));
    const qreal dpr = view.devicePixelRatio();
    const QImage code = shot.copy(QRectF(area.topLeft() * dpr, area.size() * dpr).toRect());
    QCOMPARE(readQrCode(code), kPairingUrl);
  }
};

QUORVANE_DESKTOP_TEST(ScreensTest, Gui)
#include "screens_test.moc"
