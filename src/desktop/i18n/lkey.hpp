// The desktop's message keys. Every user-interface text is looked up by an
// `LKey`; the rows of lkey_table.inc give each key its raw value (the stable
// text name, also the last fall-back text) and its Chinese and English texts.
// QML sees the enumeration as `LKey` and writes `LKey.TopNewChat`.
// Everything here is immutable after static initialisation and safe to read
// from any thread.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <optional>
#include <string_view>

namespace quorvane::desktop {
namespace lkey {
Q_NAMESPACE
QML_NAMED_ELEMENT(LKey)

enum class LKey : int {
#define X(name, raw, zh, en) name,
#include "i18n/lkey_table.inc"
#undef X
};
Q_ENUM_NS(LKey)

}  // namespace lkey

using lkey::LKey;

/// Number of keys, the pending-approval group included.
inline constexpr int kLKeyCount = 0
#define X(name, raw, zh, en) +1
#include "i18n/lkey_table.inc"
#undef X
    ;

/// The two languages a text exists in.
enum class TextLanguage { Zh, En };

/// Every key in declaration order.
const std::array<LKey, kLKeyCount>& allLKeys();
/// The key's raw value, such as "side.newChat".
std::string_view lkeyRaw(LKey key);
/// The key whose raw value is exactly `raw` (case-sensitive); none otherwise.
std::optional<LKey> lkeyFromRaw(std::string_view raw);
/// The key's text in `language` exactly as the table holds it, placeholders
/// unfilled; none when the table has no text for the key.
std::optional<std::string_view> lkeyText(LKey key, TextLanguage language);
/// Whether `value` (an integer from QML) names a key.
bool isLKey(int value);

/// Placeholder names the views pass most often.
inline constexpr std::string_view pAgent = "agent";
inline constexpr std::string_view pPath = "path";
inline constexpr std::string_view pN = "n";
inline constexpr std::string_view pName = "name";
inline constexpr std::string_view pVersion = "version";
inline constexpr std::string_view pTime = "time";
inline constexpr std::string_view pLabel = "label";

}  // namespace quorvane::desktop
