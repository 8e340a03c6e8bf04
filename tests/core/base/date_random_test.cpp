/*
 * Checks dates and random values. A Date holds its time as a double, in seconds from
 * 2001-01-01T00:00:00Z; the tests put times in as Unix seconds, milliseconds or ISO 8601 text and
 * compare what comes back, up to both ends of the calendar. Random output has no fixed answer, so
 * those tests check its shape, range and spread over many draws.
 */
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "base/date.hpp"
#include "base/random.hpp"
#include "base/regex.hpp"

namespace quorvane {
namespace {

TEST(Date, ReferenceSecondsRoundTripExactly) {
  Date d = Date::from_reference(787654321.123456);
  EXPECT_EQ(Date::from_reference(d.reference_seconds), d);
  EXPECT_DOUBLE_EQ(Date::from_unix_seconds(978307200.0).reference_seconds, 0.0);
  // In reference seconds this is 721692800.123, which a double holds only nearly; the way back
  // still has to give the same millisecond.
  EXPECT_EQ(Date::from_unix_ms(1700000000123).unix_ms(), 1700000000123);
}

TEST(Date, Iso8601FormatsAndParses) {
  Date d = Date::from_unix_seconds(1765720952.5);  // 2025-12-14T14:02:32.5Z
  // The half second is cut, not rounded: 32.5 prints as 32.
  EXPECT_EQ(d.iso8601(), "2025-12-14T14:02:32Z");
  EXPECT_EQ(d.iso8601_ms(), "2025-12-14T14:02:32.500Z");
  struct Row {
    const char* text;
    double unix_seconds;
  } rows[] = {
      {"2025-12-14T14:02:32Z", 1765720952},
      {"2025-12-14T14:02:32.500Z", 1765720952.5},
      {"2025-12-14T15:02:32+01:00", 1765720952},
      {"2025-12-14T13:02:32-0100", 1765720952},
      {"2001-01-01T00:00:00Z", 978307200},
  };
  for (const auto& row : rows) {
    auto parsed = Date::parse_iso8601(row.text);
    ASSERT_TRUE(parsed) << row.text;
    EXPECT_NEAR(parsed->unix_seconds(), row.unix_seconds, 1e-6) << row.text;
  }
  // Refused in turn: empty text, no time, no zone, month 13, and text after the zone.
  for (const char* bad : {"", "2025-12-14", "2025-12-14T14:02:32", "2025-13-14T14:02:32Z", "2025-12-14T14:02:32Zjunk"}) {
    EXPECT_FALSE(Date::parse_iso8601(bad)) << bad;
  }
}

TEST(Date, AcceptedRangeIsYearsOneTo9999) {
  struct Row {
    double unix_seconds;
    bool in_range;
    const char* shown;  // what iso8601_ms prints; out-of-range dates clamp
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Both ends are tried half a second apart. From 6.7e16 on, the values times 1000 no longer fit a
  // signed 64-bit count of milliseconds (about 9.2e18), so the clamp has to come before the
  // conversion to an integer. NaN compares false with both ends and needs a case of its own: it
  // shows as Unix time 0.
  const Row rows[] = {
      {-62135596800.0, true, "0001-01-01T00:00:00.000Z"},
      {253402300799.5, true, "9999-12-31T23:59:59.500Z"},
      {0.0, true, "1970-01-01T00:00:00.000Z"},
      {-62135596800.5, false, "0001-01-01T00:00:00.000Z"},
      {253402300800.0, false, "9999-12-31T23:59:59.999Z"},
      {6.7e16 + Date::kReferenceOffset, false, "9999-12-31T23:59:59.999Z"},
      {1e300, false, "9999-12-31T23:59:59.999Z"},
      {-1e300, false, "0001-01-01T00:00:00.000Z"},
      {inf, false, "9999-12-31T23:59:59.999Z"},
      {-inf, false, "0001-01-01T00:00:00.000Z"},
      {nan, false, "1970-01-01T00:00:00.000Z"},
  };
  for (const auto& row : rows) {
    Date d = Date::from_unix_seconds(row.unix_seconds);
    EXPECT_EQ(d.in_range(), row.in_range) << row.unix_seconds;
    EXPECT_EQ(Date::from_reference_checked(d.reference_seconds).has_value(), row.in_range) << row.unix_seconds;
    EXPECT_EQ(d.iso8601_ms(), row.shown) << row.unix_seconds;
  }
  EXPECT_EQ(Date::from_unix_seconds(1e300).unix_ms(), 253402300799999);
  EXPECT_EQ(Date::from_unix_seconds(-1e300).unix_ms(), -62135596800000);
  EXPECT_EQ(Date::from_unix_seconds(nan).unix_ms(), 0);

  // Parsed texts are held to the same range once their offset applies.
  for (const char* outside : {"0000-12-31T23:59:59Z", "0001-01-01T00:30:00+01:00", "9999-12-31T23:30:00-01:00"}) {
    // The second text is 0000-12-31T23:30:00Z and the third 10000-01-01T00:30:00Z, though their
    // written years are in range.
    EXPECT_FALSE(Date::parse_iso8601(outside)) << outside;
  }
  for (const char* inside : {"0001-01-01T00:00:00.000Z", "9999-12-31T23:59:59.500Z"}) {
    auto parsed = Date::parse_iso8601(inside);
    ASSERT_TRUE(parsed) << inside;
    EXPECT_EQ(parsed->iso8601_ms(), inside);
  }
}

TEST(Random, UuidsAreUpperCaseVersion4AndDistinct) {
  auto shape = Regex::compile("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
  ASSERT_TRUE(shape);
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string u = random::uuid();
    EXPECT_EQ(shape->search(u), MatchOutcome::matched) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 200u);
  std::string h = random::hex(8);
  // The argument counts digits, not bytes.
  EXPECT_EQ(h.size(), 8u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos) << h;
}

TEST(Random, UniformStaysInRangeAndCoversIt) {
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    auto v = random::uniform(10);
    ASSERT_LT(v, 10u);
    seen.insert(v);
  }
  // With 2000 fair draws, the chance that one of the ten values is missing is below 1e-90.
  EXPECT_EQ(seen.size(), 10u);
}

}  // namespace
}  // namespace quorvane
