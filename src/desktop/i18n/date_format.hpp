// The desktop's three date forms in a given language, formatted with ICU in
// the process's time zone (TZ).
// Each thread keeps its own formatters, so the functions are safe to call
// from any thread.
#pragma once

#include <QtCore/QString>

#include "i18n/lkey.hpp"

namespace quorvane::desktop::date_format {

/// Full weekday name and 24-hour time ("EEEE HH:mm"), such as "Monday 09:05"
/// or "星期一 09:05". Empty unless `msSince1970` is greater than 0.
QString messageTime(double msSince1970, TextLanguage language);
/// 24-hour time ("HH:mm"). Empty unless `msSince1970` is greater than 0.
QString clockTime(double msSince1970, TextLanguage language);
/// The locale's medium time style (hours, minutes and seconds), for any time.
QString expiry(double msSince1970, TextLanguage language);

}  // namespace quorvane::desktop::date_format
