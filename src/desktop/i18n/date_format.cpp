/*
 * Turns millisecond timestamps into text through ICU. `messageTime` and `clockTime` share
 * `withPattern`, which refuses unusable times and takes its formatter from a cache held by the
 * thread, while `expiry` builds a locale-style formatter on each call. When a formatter cannot be
 * built, the result is an empty string.
 */
#include "i18n/date_format.hpp"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace quorvane::desktop::date_format {
namespace {

icu::Locale localeFor(TextLanguage language) {
  return language == TextLanguage::Zh ? icu::Locale("zh", "CN") : icu::Locale("en", "US");
}

QString toQString(const icu::UnicodeString& text) {
  // Both types hold UTF-16, so the units are copied as they are. The length is passed because the
  // buffer need not end in a null.
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// One formatter per pattern and language on each thread, built on first use:
// building one loads the locale's data, which costs far more than a format.
// (A formatter is not safe to share between threads; each thread has its own.)
const icu::SimpleDateFormat* formatterFor(const char* pattern, TextLanguage language) {
  struct Entry {
    // Only the pointer is kept, so a pattern must live as long as the thread's cache; the callers
    // here pass string literals.
    const char* pattern;
    TextLanguage language;
    std::unique_ptr<icu::SimpleDateFormat> format;
  };
  thread_local std::vector<Entry> cache;
  for (const Entry& e : cache) {
    if (std::strcmp(e.pattern, pattern) == 0 && e.language == language) return e.format.get();
  }
  UErrorCode status = U_ZERO_ERROR;
  auto format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(pattern, -1, US_INV),
                                                        localeFor(language), status);
  // A failed build is not cached, so the next call tries again.
  if (U_FAILURE(status)) return nullptr;
  cache.push_back(Entry{pattern, language, std::move(format)});
  // The cache keeps ownership. Growing the vector moves the owning pointers and not the
  // formatters, so earlier results stay valid.
  return cache.back().format.get();
}

QString withPattern(const char* pattern, double ms, TextLanguage language) {
  // Written as a negation so that NaN is refused as well; `ms <= 0` would let it through.
  if (!(ms > 0) || !std::isfinite(ms)) return {};
  const icu::SimpleDateFormat* format = formatterFor(pattern, language);
  if (format == nullptr) return {};
  icu::UnicodeString out;
  format->format(static_cast<UDate>(ms), out);
  return toQString(out);
}

}  // namespace

QString messageTime(double msSince1970, TextLanguage language) {
  return withPattern("EEEE HH:mm", msSince1970, language);
}

QString clockTime(double msSince1970, TextLanguage language) {
  return withPattern("HH:mm", msSince1970, language);
}

QString expiry(double msSince1970, TextLanguage language) {
  // Zero and negative times are formatted here, unlike in `withPattern`.
  if (!std::isfinite(msSince1970)) return {};
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, localeFor(language)));
  if (!format) return {};
  icu::UnicodeString out;
  format->format(static_cast<UDate>(msSince1970), out);
  return toQString(out);
}

}  // namespace quorvane::desktop::date_format
