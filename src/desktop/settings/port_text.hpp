// How the model-provider page reads the proxy port field. Pure functions,
// any thread.
#pragma once

#include <QtCore/QString>

#include <cstdint>
#include <optional>

namespace quorvane::desktop::porttext {

/// The default port of the forwarding proxy, also the field's placeholder.
inline constexpr std::int64_t kDefaultProxyPort = 15721;

/// A whole decimal number: an optional leading "+" or "-", then ASCII digits
/// only (no spaces), within the 64-bit signed range; none otherwise.
std::optional<std::int64_t> parseWhole(const QString& text);
/// The port the field names: a whole number within 1–65535; none otherwise.
std::optional<std::int64_t> acceptedPort(const QString& text);
/// The port the on/off button stores: the field's port when it names one,
/// else the stored port, else the default.
std::int64_t togglePort(const QString& text, std::optional<std::int64_t> stored);

}  // namespace quorvane::desktop::porttext
