// The store's small enumerations that the views compare against: the pages
// of the settings overlay and what the sidebar shows above its groups. QML
// sees them as `SettingsSection.Pairing` and `SidebarNotice.FilterEmpty`.
#pragma once

#include <QtCore/QObject>
#include <QtQml/qqmlregistration.h>

#include <array>

namespace quorvane::desktop {

namespace settings_section {
Q_NAMESPACE
QML_NAMED_ELEMENT(SettingsSection)
/// The pages of the settings overlay, in display order.
enum class SettingsSection { General, Machine, Models, Environment, Pairing };
Q_ENUM_NS(SettingsSection)
}  // namespace settings_section
using settings_section::SettingsSection;

inline constexpr std::array<SettingsSection, 5> kAllSettingsSections{
    SettingsSection::General, SettingsSection::Machine, SettingsSection::Models, SettingsSection::Environment,
    SettingsSection::Pairing};

namespace sidebar_notice {
Q_NAMESPACE
QML_NAMED_ELEMENT(SidebarNotice)
/// What stands above the sidebar's groups: nothing, the "no conversation at
/// all" line, or the "the filter leaves no group" line.
enum class SidebarNotice { None, NoConversations, FilterEmpty };
Q_ENUM_NS(SidebarNotice)
}  // namespace sidebar_notice
using sidebar_notice::SidebarNotice;

}  // namespace quorvane::desktop
