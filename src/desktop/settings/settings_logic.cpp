/*
 * Maps status, section, language and pairing data to the text keys, icon names, rows and strings a
 * settings screen shows, answering missing or unknown input with a fallback or no value instead of
 * an error.
 */
#include "settings/settings_logic.hpp"

#include "base/date.hpp"
#include "i18n/date_format.hpp"

namespace quorvane::desktop::settings {

LKey sectionLabel(SettingsSection section) {
  switch (section) {
    case SettingsSection::General: return LKey::SetNavGeneral;
    case SettingsSection::Machine: return LKey::SetNavMachine;
    case SettingsSection::Models: return LKey::MpTitle;
    case SettingsSection::Environment: return LKey::SetNavEnvironment;
    case SettingsSection::Pairing: return LKey::SetNavPairing;
  }
  return LKey::SetNavGeneral;
}

// Each result views a string literal. SettingsController::rebuild() passes its data() on without a
// length, so a returned view must end at a terminating zero.
std::string_view sectionIcon(SettingsSection section) {
  switch (section) {
    case SettingsSection::General: return "globe";
    case SettingsSection::Machine: return "info.circle";
    case SettingsSection::Models: return "square.stack.3d.up";
    case SettingsSection::Environment: return "cpu";
    case SettingsSection::Pairing: return "qrcode";
  }
  return "globe";
}

LKey serviceStateKey(std::string_view runtimeState) {
  if (runtimeState == "online") return LKey::StateOnline;
  if (runtimeState == "starting") return LKey::StateStarting;
  if (runtimeState == "offline") return LKey::StateOffline;
  // States are matched exactly, so other text, even "Online" with a capital, reads as idle.
  return LKey::StateIdle;
}

std::array<LanguageRow, 3> languageRows(I18n::Language inUse) {
  const bool zh = inUse == I18n::Language::Chinese;
  return {{
      {I18n::LangMode::System, LKey::LangSystem, zh ? LKey::LangZh : LKey::LangEn},
      {I18n::LangMode::Zh, LKey::LangZh, zh ? std::optional<LKey>(LKey::LangZh) : std::nullopt},
      {I18n::LangMode::En, LKey::LangEn, zh ? std::nullopt : std::optional<LKey>(LKey::LangEn)},
  }};
}

MachineValues machineValues(const std::optional<DesktopStatus>& status, const std::string& osName) {
  static const std::string dash = "\u2014";
  MachineValues v;
  // Without a status, dashes replace the values and mdnsRunning keeps its default; the platform
  // becomes "— · v—".
  if (!status) {
    v.deviceName = dash;
    v.deviceId = dash;
    v.platform = dash + " · v" + dash;
    v.address = dash;
    return v;
  }
  v.deviceName = status->host;
  v.deviceId = status->deviceId;
  v.platform = (osName.empty() ? status->platform : osName) + " · v" + status->version;
  // A missing LAN IP puts a dash in the host part; the port is shown either way.
  v.address = "http://" + status->lanIp.value_or(dash) + ":" + std::to_string(status->port);
  v.mdnsRunning = status->mdnsRunning;
  return v;
}

std::optional<QString> expiryText(const std::optional<PairingInfo>& pairing, TextLanguage language) {
  if (!pairing || !pairing->expiresAt) return std::nullopt;
  std::optional<Date> at = Date::parse_iso8601(*pairing->expiresAt);
  if (!at) return std::nullopt;
  // Turns seconds into milliseconds, so 90 becomes 90000.0. A missing or unparsable time has
  // already returned none.
  return date_format::expiry(at->unix_seconds() * 1000.0, language);
}

}  // namespace quorvane::desktop::settings
