/*
 * Maps settings sections to their text and back; the reverse lookup compares against the forward
 * one, so both directions share one table.
 */
#include "display_types.hpp"

namespace quorvane::desktop {

std::string_view rawValue(SettingsSection section) {
  switch (section) {
    case SettingsSection::General: return "general";
    case SettingsSection::Machine: return "machine";
    case SettingsSection::Models: return "models";
    case SettingsSection::Environment: return "environment";
    case SettingsSection::Pairing: return "pairing";
  }
  // Reached only when the value matches none of the cases above.
  return "general";
}

std::optional<SettingsSection> settingsSectionFromRaw(std::string_view raw) {
  for (SettingsSection s : kAllSettingsSections) {
    if (rawValue(s) == raw) return s;
  }
  return std::nullopt;
}

}  // namespace quorvane::desktop
