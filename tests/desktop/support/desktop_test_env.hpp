// What every desktop test program shares: the QML engine set-up with the
// services a test attaches, and the real user defaults of the test's HOME
// (run_desktop_test.sh makes HOME a fresh folder).
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>

class QQmlEngine;

#include "app/desktop_services.hpp"

namespace quorvane {
class UserDefaults;
}
namespace quorvane::desktop {
class I18n;
}

namespace quorvane::test {
using namespace quorvane::desktop;

/// A real I18n over a defaults file in the test's HOME, attached to engines
/// through its DesktopServices record. `attach` readies an engine with the
/// program's own set-up (`setUpEngine`).
class DesktopTestServices {
 public:
  /// `uiLanguages` stands in for the system's preferred languages.
  explicit DesktopTestServices(const QStringList& uiLanguages = {QStringLiteral("en-US")});
  ~DesktopTestServices();

  UserDefaults& defaults() { return *defaults_; }
  I18n& i18n() { return *i18n_; }
  DesktopServices& services() { return *services_; }
  void attach(QQmlEngine& engine);

 private:
  std::unique_ptr<UserDefaults> defaults_;
  std::unique_ptr<I18n> i18n_;
  std::unique_ptr<DesktopServices> services_;
};

}  // namespace quorvane::test
