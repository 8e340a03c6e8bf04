/*
 * Builds the user defaults, an I18n over them and a services record that points at that I18n, then
 * hands the record to an engine through setUpEngine.
 */
#include "desktop/support/desktop_test_env.hpp"

#include <QtQml/QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>

#include "app/desktop_services.hpp"
#include "base/user_defaults.hpp"
#include "i18n/i18n.hpp"

// A statically linked QML plugin registers only if something refers to it by name.
Q_IMPORT_QML_PLUGIN(Quorvane_DesktopPlugin)

namespace quorvane::test {
using namespace quorvane::desktop;

DesktopTestServices::DesktopTestServices(const QStringList& uiLanguages)
    : defaults_(std::make_unique<UserDefaults>(UserDefaults::standard_path())),
      i18n_(std::make_unique<I18n>(*defaults_, uiLanguages)),
      services_(std::make_unique<DesktopServices>()) {
  services_->i18n = i18n_.get();
}

// Defined here, where UserDefaults and I18n are complete types. The record is destroyed first,
// then the I18n it points at, then the defaults.
DesktopTestServices::~DesktopTestServices() = default;

void DesktopTestServices::attach(QQmlEngine& engine) { setUpEngine(engine, *services_); }

}  // namespace quorvane::test
