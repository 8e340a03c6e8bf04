// The three date forms in both languages, with TZ=UTC (set for every
// desktop test).
#include <QtTest/QtTest>

#include <cmath>
#include <limits>

#include "desktop/support/desktop_test_main.hpp"
#include "i18n/date_format.hpp"

using namespace quorvane;
using namespace quorvane::desktop;

// QTest::addColumn and QFETCH go through Qt's meta-type system, so the enum is registered there
// before it serves as a column type.
Q_DECLARE_METATYPE(quorvane::desktop::TextLanguage)

namespace {
// Tuesday 14 November 2023, 22:13:20 UTC.
constexpr double kTuesdayEvening = 1700000000000.0;
// Saturday 1 January 2000, 09:05:07 UTC.
constexpr double kSaturdayMorning = 946717507000.0;
}  // namespace

class DateFormatTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // Qt Test runs this first and skips the other tests if it fails. The expected strings are UTC
  // wall-clock times, so another zone would shift them all.
  void initTestCase() { QCOMPARE(qgetenv("TZ"), QByteArray("UTC")); }

  // Each row streams its values in the order of the columns added here.
  void forms_data() {
    QTest::addColumn<double>("ms");
    QTest::addColumn<TextLanguage>("language");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("clock");
    QTest::addColumn<QString>("expiry");
    // Only the English expiry uses a 12-hour clock: 22 becomes 10, with U+202F, a narrow no-break
    // space, before PM. An ordinary space there would not compare equal.
    QTest::newRow("en evening") << kTuesdayEvening << TextLanguage::En << "Tuesday 22:13"
                                << "22:13" << QString::fromUtf8("10:13:20\u202fPM");
    QTest::newRow("zh evening") << kTuesdayEvening << TextLanguage::Zh << "星期二 22:13"
                                << "22:13" << "22:13:20";
    // Hour 9 shows the padding: 09 in the message and clock forms, a bare 9 in the English expiry.
    QTest::newRow("en morning, two-digit hours") << kSaturdayMorning << TextLanguage::En
                                                 << "Saturday 09:05" << "09:05"
                                                 << QString::fromUtf8("9:05:07\u202fAM");
    QTest::newRow("zh morning") << kSaturdayMorning << TextLanguage::Zh << "星期六 09:05"
                                << "09:05" << "09:05:07";
  }
  void forms() {
    QFETCH(double, ms);
    QFETCH(TextLanguage, language);
    QFETCH(QString, message);
    QFETCH(QString, clock);
    QFETCH(QString, expiry);
    QCOMPARE(date_format::messageTime(ms, language), message);
    QCOMPARE(date_format::clockTime(ms, language), clock);
    QCOMPARE(date_format::expiry(ms, language), expiry);
  }

  void notAPositiveTimeIsEmpty_data() {
    QTest::addColumn<double>("ms");
    QTest::newRow("zero") << 0.0;
    QTest::newRow("negative") << -60000.0;
    // NaN needs its own row because every ordered comparison with it is false, so a plain "ms <=
    // 0" check would let it through.
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN();
  }
  void notAPositiveTimeIsEmpty() {
    QFETCH(double, ms);
    for (TextLanguage language : {TextLanguage::Zh, TextLanguage::En}) {
      QCOMPARE(date_format::messageTime(ms, language), QString());
      QCOMPARE(date_format::clockTime(ms, language), QString());
    }
  }

  // Unlike the other two forms, expiry has no empty result for zero: 0 ms is midnight UTC at the
  // epoch.
  void expiryFormatsAnyTime() {
    QCOMPARE(date_format::expiry(0, TextLanguage::Zh), QStringLiteral("00:00:00"));
  }
};

QUORVANE_DESKTOP_TEST(DateFormatTest, Guiless)
#include "date_format_test.moc"
