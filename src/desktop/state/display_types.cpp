#include "display_types.hpp"

namespace quorvane::desktop {

std::string_view rawValue(SettingsSection section) {
  switch (section) {
    case SettingsSection::general: return "general";
    case SettingsSection::machine: return "machine";
    case SettingsSection::models: return "models";
    case SettingsSection::environment: return "environment";
    case SettingsSection::pairing: return "pairing";
  }
  return "general";
}

std::optional<SettingsSection> settingsSectionFromRaw(std::string_view raw) {
  for (SettingsSection s : kAllSettingsSections) {
    if (rawValue(s) == raw) return s;
  }
  return std::nullopt;
}

}  // namespace quorvane::desktop
