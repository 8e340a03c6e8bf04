// What the settings overlay's frame and its general, machine and pairing
// sections show, decided from the store's values: the sections' labels and
// icons, the service state's text key, the language rows, the machine rows
// and the pairing code's expiry time. Pure functions; safe from any thread.
#pragma once

#include <QtCore/QString>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/desktop_records.hpp"
#include "desktop/desktop_status.hpp"
#include "i18n/i18n.hpp"
#include "i18n/lkey.hpp"
#include "state/display_types.hpp"

namespace quorvane::desktop::settings {

/// The navigation label of a section (also the header's title).
LKey sectionLabel(SettingsSection section);
/// The bundled icon of a section.
std::string_view sectionIcon(SettingsSection section);

/// The text key of a service state: "online", "starting" and "offline" have
/// their own; any other text (no status: "idle") reads as idle.
LKey serviceStateKey(std::string_view runtimeState);

/// One row of the language card: its mode and label, and the language named
/// by its "Current: …" description (none: no description).
struct LanguageRow {
  I18n::LangMode mode = I18n::LangMode::System;
  LKey label = LKey::LangSystem;
  std::optional<LKey> current;
  bool operator==(const LanguageRow&) const = default;
};
/// The three rows (system, Chinese, English) for the language in use.
std::array<LanguageRow, 3> languageRows(I18n::Language inUse);

/// The machine card's values; "—" stands for every value a missing status
/// snapshot cannot give.
struct MachineValues {
  std::string deviceName;
  std::string deviceId;
  std::string platform;  ///< the operating system, " · v" and the version
  std::string address;   ///< "http://" + LAN address (or "—") + ":" + port
  bool mdnsRunning = false;
  bool operator==(const MachineValues&) const = default;
};
/// `osName` is the operating system as shown to people (its pretty name,
/// else "Linux" and the kernel release); it replaces the snapshot's
/// platform word.
MachineValues machineValues(const std::optional<DesktopStatus>& status, const std::string& osName);

/// The time of day at which the pairing code expires, in `language`'s
/// medium time style; none without a code expiry or when it is not an
/// ISO 8601 internet date-time.
std::optional<QString> expiryText(const std::optional<PairingInfo>& pairing, TextLanguage language);

}  // namespace quorvane::desktop::settings
