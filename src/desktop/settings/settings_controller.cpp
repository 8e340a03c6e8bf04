/*
 * Gathers what a settings overlay shows from the app state and the language object, and passes the
 * user's choices back to them. setServices attaches the objects and connects their signals to
 * rebuild(), which refills both row models and the machine values and then emits changed(). The
 * title, section and pairing getters read the app state at the moment of the call, so they rely on
 * that same signal. Before anything is attached, getters return empty or default values and the
 * actions do nothing.
 */
#include "settings/settings_controller.hpp"

#include <QtCore/QPointer>

#include "setup/os_summary.hpp"
#include "state/background_calls.hpp"
#include "state/desktop_app_state.hpp"

namespace quorvane::desktop {

namespace {

// The operating system as the machine card names it, read once per process
// (two small files).
std::string currentOsName() {
  static const std::string name = osSummary().toStdString();
  return name;
}

TextLanguage textLanguage(I18n::Language language) {
  return language == I18n::Language::Chinese ? TextLanguage::Zh : TextLanguage::En;
}

}  // namespace

SettingsController::SettingsController(QObject* parent) : QObject(parent), sections_(this), languages_(this) {}

void SettingsController::setServices(DesktopAppState& app, I18n& i18n, BackgroundCalls& calls, std::string osName) {
  // The three pointers are set together, so elsewhere a non-null app_ also vouches for i18n_.
  app_ = &app;
  i18n_ = &i18n;
  calls_ = &calls;
  osName_ = std::move(osName);
  connect(app_, &DesktopAppState::statusChanged, this, &SettingsController::rebuild);
  connect(app_->pairingView(), &StorePairing::changed, this, &SettingsController::rebuild);
  connect(app_, &DesktopAppState::settingsSectionChanged, this, &SettingsController::rebuild);
  connect(i18n_, &I18n::languageChanged, this, &SettingsController::rebuild);
  connect(i18n_, &I18n::langModeChanged, this, &SettingsController::rebuild);
  // The signals report later changes, so the first fill has to be done by hand.
  rebuild();
}

void SettingsController::componentComplete() {
  if (givenStore_ == nullptr || givenI18n_ == nullptr || givenCalls_ == nullptr) return;
  setServices(*givenStore_, *givenI18n_, *givenCalls_, currentOsName());
}

SettingsSection SettingsController::section() const {
  return app_ != nullptr ? app_->settingsSection() : SettingsSection::General;
}

QString SettingsController::title() const {
  if (app_ == nullptr) return {};
  return i18n_->t(settings::sectionLabel(app_->settingsSection()));
}

QString SettingsController::serviceState() const {
  if (app_ == nullptr) return {};
  return i18n_->t(settings::serviceStateKey(app_->runtimeStateText().toStdString()));
}

QString SettingsController::runtimeState() const { return app_ != nullptr ? app_->runtimeStateText() : QString(); }

QString SettingsController::mdnsLine() const {
  if (i18n_ == nullptr) return {};
  return QStringLiteral("mDNS: ") + i18n_->t(machine_.mdnsRunning ? LKey::SetMdnsOn : LKey::SetMdnsOff);
}

// The checks run left to right, each making the next read valid. code(), pairingUrl() and
// expiryLine() dereference the pairing on the strength of this result.
bool SettingsController::hasCode() const { return app_ != nullptr && app_->pairing() && app_->pairing()->code; }

QString SettingsController::code() const {
  return hasCode() ? QString::fromStdString(*app_->pairing()->code) : QString();
}

QString SettingsController::pairingUrl() const {
  if (!hasCode() || !app_->pairing()->url) return {};
  return QString::fromStdString(*app_->pairing()->url);
}

QString SettingsController::expiryLine() const {
  if (!hasCode()) return {};
  auto time = settings::expiryText(app_->pairing(), textLanguage(i18n_->locale()));
  if (!time) return {};
  return i18n_->t(LKey::SetExpiry, {{QStringLiteral("time"), *time}});
}

void SettingsController::close() {
  if (app_ != nullptr) app_->setSettingsOpen(false);
}

void SettingsController::selectSection(const QString& raw) {
  if (app_ != nullptr) app_->setSettingsSectionText(raw);
}

void SettingsController::chooseLanguage(const QString& mode) {
  if (i18n_ == nullptr || calls_ == nullptr) return;
  const std::optional<I18n::LangMode> chosen = I18n::langModeFromRaw(mode);
  // An unknown key returns before the error line is cleared or the counter moves, so the refusal
  // of an earlier choice can still appear.
  if (!chosen) return;
  setLanguageError({});
  // Numbers this choice so that a late refusal can be told from a current one: if choice 1 fails
  // after choice 2 was made, the counter is 2 and the message of 1 is dropped.
  const std::uint64_t choice = ++languageChoice_;
  // The answer is the language object's: it takes effect with the overlay
  // closed meanwhile too. Only the error line belongs to this card.
  I18n* i18n = i18n_;
  // A guarded pointer, since the card may be destroyed before the answer comes; it then reads null
  // and the error is skipped.
  QPointer<SettingsController> card(this);
  offMain(*calls_, i18n, i18n->langModeWrite(*chosen), [i18n, card, choice](const Status& saved) {
    i18n->applyStoredLangMode();
    if (saved.is_ok()) return;
    if (SettingsController* shown = card.data(); shown != nullptr && shown->languageChoice_ == choice) {
      shown->setLanguageError(i18n->t(LKey::LangSaveFailed, "reason", QString::fromStdString(saved.message())));
    }
  });
}

void SettingsController::setLanguageError(const QString& error) {
  if (languageError_ == error) return;
  languageError_ = error;
  Q_EMIT languageErrorChanged();
}

void SettingsController::runSetupAgain() {
  if (app_ == nullptr) return;
  app_->setSettingsOpen(false);
  app_->setSetupWizardOpen(true);
}

void SettingsController::rebuild() {
  if (app_ == nullptr) return;
  machine_ = settings::machineValues(app_->snapshot().status, osName_);

  std::vector<SettingsRowsModel::Row> nav;
  for (SettingsSection s : kAllSettingsSections) {
    nav.push_back({std::string(rawValue(s)), i18n_->t(settings::sectionLabel(s)), {},
                   QString::fromUtf8(settings::sectionIcon(s).data()), s == app_->settingsSection()});
  }
  sections_.setRows(std::move(nav));

  std::vector<SettingsRowsModel::Row> langs;
  // The detail follows the language in use, the last flag the chosen mode. With mode System and
  // Chinese in use, the System and Zh rows both get the detail, but the flag is true for System
  // alone.
  for (const auto& row : settings::languageRows(i18n_->locale())) {
    QString detail;
    if (row.current) detail = i18n_->t(LKey::LangCurrent, {{QStringLiteral("name"), i18n_->t(*row.current)}});
    langs.push_back({I18n::langModeRaw(row.mode).toStdString(), i18n_->t(row.label), detail, {},
                     row.mode == i18n_->langMode()});
  }
  languages_.setRows(std::move(langs));
  Q_EMIT changed();
}

}  // namespace quorvane::desktop
