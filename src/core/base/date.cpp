/*
 * Turns a `Date` into ISO 8601 text or whole milliseconds and parses such text back, working in
 * Unix seconds throughout. Output goes through `clamped`, so that the integer casts and `gmtime_r`
 * only see times of years 1 to 9999. Input is instead refused when out of range, by way of
 * `in_range`. Nothing here keeps state between calls.
 */
#include "base/date.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace quorvane {

Date Date::now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  double s = std::chrono::duration<double>(since).count();
  return from_unix_seconds(s);
}

namespace {

// The range is half-open: the first second of year 1 passes, the first of year 10000 does not.
bool in_unix_range(double unix_seconds) {
  return std::isfinite(unix_seconds) && unix_seconds >= Date::kMinUnixSeconds && unix_seconds < Date::kEndUnixSeconds;
}

// The latest time that formats: within the last millisecond of year 9999,
// half a millisecond from its end so that rounding of the double cannot
// carry it into year 10000 or back to the millisecond before.
constexpr double kLastUnixSeconds = Date::kEndUnixSeconds - 0.0005;

// NaN needs its own test because it fails both comparisons below; it becomes 1970-01-01, while the
// infinities land on the two ends.
double clamped(double unix_seconds) {
  if (std::isnan(unix_seconds)) return 0.0;
  if (unix_seconds < Date::kMinUnixSeconds) return Date::kMinUnixSeconds;
  if (unix_seconds > kLastUnixSeconds) return kLastUnixSeconds;
  return unix_seconds;
}

}  // namespace

std::optional<Date> Date::from_reference_checked(double seconds) {
  Date date{seconds};
  if (!date.in_range()) return std::nullopt;
  return date;
}

bool Date::in_range() const { return in_unix_range(unix_seconds()); }

std::int64_t Date::unix_ms() const {
  // The floor matters before 1970, where a cast alone would round towards zero: -1.5 ms gives -2,
  // not -1.
  return static_cast<std::int64_t>(std::floor(clamped(unix_seconds()) * 1000.0));
}

namespace {

std::string format(double unix_seconds, bool with_ms) {
  unix_seconds = clamped(unix_seconds);
  // Rounding down keeps the fraction non-negative: -0.25 splits into -1 and 750 ms, which prints
  // as 1969-12-31T23:59:59.750Z.
  double whole = std::floor(unix_seconds);
  auto t = static_cast<std::time_t>(whole);
  int ms = static_cast<int>(std::floor((unix_seconds - whole) * 1000.0));
  if (ms > 999) ms = 999;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[96];
  if (with_ms) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  }
  return buf;
}

// Reads exactly `n` digits, refusing signs and spaces; on false, `out` may hold a partial number.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::string Date::iso8601() const { return format(unix_seconds(), false); }
std::string Date::iso8601_ms() const { return format(unix_seconds(), true); }

std::optional<Date> Date::parse_iso8601(std::string_view s) {
  int y, mo, d, h, mi, se;
  // The size test must precede the fixed-index reads, which rely on the short circuit.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se)) {
    return std::nullopt;
  }
  // Second 60 admits a leap second; `timegm` carries it into the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
  std::size_t pos = 19;
  double fraction = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    double scale = 0.1;
    std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      fraction += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  int offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int sign = s[pos] == '-' ? -1 : 1;
    int oh, om;
    if (!digits(s, pos + 1, 2, oh)) return std::nullopt;
    std::size_t p = pos + 3;
    if (p < s.size() && s[p] == ':') ++p;
    if (!digits(s, p, 2, om)) return std::nullopt;
    offset = sign * (oh * 3600 + om * 60);
    pos = p + 2;
  } else {
    // A time without a zone is refused rather than taken as UTC or local time.
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = se;
  std::time_t t = timegm(&tm);
  // The offset is subtracted to reach UTC: 14:00+02:00 has offset 7200 and becomes 12:00Z.
  Date date = from_unix_seconds(static_cast<double>(t) - offset + fraction);
  if (!date.in_range()) return std::nullopt;
  return date;
}

}  // namespace quorvane
