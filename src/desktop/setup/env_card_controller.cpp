/*
 * Turns the shared store's report, task flags and version list into the values and rows that one
 * card shows. The store's report and task signals lead to rebuild(), which recomputes the Node.js
 * value and the three lists and then emits changed(), the signal the derived properties depend on.
 * User actions go the other way: they are checked against the running tasks and then passed to the
 * store. Until setServices() has attached a store, the methods that need one return early or give
 * empty or false values.
 */
#include "setup/env_card_controller.hpp"

#include "i18n/i18n.hpp"

namespace quorvane::desktop {

EnvCardController::EnvCardController(QObject* parent)
    : QObject(parent), chips_(this), agents_(this), methods_(this) {}

void EnvCardController::setServices(EnvCardStore& store, const I18n* i18n) {
  store_ = &store;
  i18n_ = i18n;
  connect(store_, &EnvCardStore::envChanged, this, &EnvCardController::rebuild);
  // The checking state is read live from the store and appears in no row, so announcing the
  // properties is enough here.
  connect(store_, &EnvCardStore::checkingChanged, this, &EnvCardController::changed);
  connect(store_, &EnvCardStore::tasksChanged, this, &EnvCardController::rebuild);
  connect(store_, &EnvCardStore::versionsChanged, this, &EnvCardController::applyVersions);
  connect(store_, &EnvCardStore::taskStarted, this, [this] { setLogOpen(true); });
  // Opening at the end as well brings back a log that the user closed while the task ran.
  connect(store_, &EnvCardStore::taskEnded, this, [this] { setLogOpen(true); });
  // Rows hold text that is already translated, so a new language only reaches them through a
  // rebuild.
  if (i18n_ != nullptr) connect(i18n_, &I18n::languageChanged, this, &EnvCardController::rebuild);
  Q_EMIT storeChanged();
  rebuild();
}

void EnvCardController::componentComplete() {
  // A test that called setServices() itself leaves the given store null, and its services then
  // stay in place.
  if (givenCardStore_ != nullptr) setServices(*givenCardStore_, givenI18n_);
  load();
}

void EnvCardController::load() {
  if (store_ == nullptr) return;
  store_->loadIfNeeded();
  // A list the store already holds is applied at once instead of waiting for versionsChanged.
  if (store_->versions()) applyVersions();
  rebuild();
}

void EnvCardController::applyVersions() {
  if (store_ == nullptr || !store_->versions()) return;
  versions_ = *store_->versions();
  // Replaces whatever chip was chosen before; the typed version is kept.
  selection_ = envcard::initialSelection(versions_);
  rebuild();
}

QString EnvCardController::text(LKey key) const { return i18n_ != nullptr ? i18n_->t(key) : QString(); }

QString EnvCardController::npmVersion() const {
  if (!hasEnv()) return {};
  const auto& t = store_->env()->npm;
  // An absent tool and an installed one without a version both end up as the empty string.
  return QString::fromStdString(envcard::toolValue(t.installed, t.version).value_or(""));
}

QString EnvCardController::nvmVersion() const {
  if (!hasEnv()) return {};
  const auto& t = store_->env()->nvm;
  return QString::fromStdString(envcard::toolValue(t.installed, t.version).value_or(""));
}

QString EnvCardController::pythonVersion() const {
  if (!hasEnv()) return {};
  const auto& t = store_->env()->python;
  return QString::fromStdString(envcard::toolValue(t.installed, t.version).value_or(""));
}

QString EnvCardController::hintText() const {
  if (store_ == nullptr || i18n_ == nullptr) return {};
  auto hint = envcard::nodeHint(store_->env());
  if (!hint) return {};
  // Both parameters are passed for either hint; for the missing Node.js hint the version is empty.
  return i18n_->t(hint->key, {{QStringLiteral("n"), QString::number(envcard::kMinNodeMajor)},
                              {QStringLiteral("version"), QString::fromStdString(hint->version)}});
}

bool EnvCardController::nvmSectionShown() const { return store_ != nullptr && envcard::nvmSectionShown(store_->env()); }

bool EnvCardController::installNodeEnabled() const {
  if (store_ == nullptr) return false;
  return envcard::installNodeEnabled(store_->env(), selection_, customVersion_, store_->anyRunning());
}

void EnvCardController::setSelection(const QString& selection) {
  std::string next = selection.toStdString();
  if (next == selection_) return;
  selection_ = std::move(next);
  // The selected flag is part of each chip row, so the chips must be rebuilt and not just
  // announced.
  rebuild();
}

void EnvCardController::setCustomVersion(const QString& text) {
  if (text == customVersion_) return;
  customVersion_ = text;
  // The typed text is in no row; changed() makes the views read the install button's state again.
  Q_EMIT changed();
}

void EnvCardController::setLogOpen(bool open) {
  if (open == logOpen_) return;
  logOpen_ = open;
  Q_EMIT logOpenChanged();
}

void EnvCardController::refresh() {
  if (store_ == nullptr || store_->checking() || store_->anyRunning()) return;
  store_->refresh();
}

void EnvCardController::installNvm() {
  if (store_ == nullptr || store_->anyRunning()) return;
  store_->installNvm();
}

void EnvCardController::installNode() {
  if (!installNodeEnabled()) return;
  // The check above has established both a store and a non-empty version, so neither dereference
  // can fail.
  store_->installNode(*envcard::installVersion(selection_, customVersion_));
}

void EnvCardController::installAgentCli(const QString& agentId, const QString& methodId) {
  if (store_ == nullptr || store_->anyRunning()) return;
  store_->installAgentCli(agentId, methodId);
}

void EnvCardController::updateAgentCli(const QString& agentId) {
  if (store_ == nullptr || store_->anyRunning()) return;
  store_->updateAgentCli(agentId);
}

void EnvCardController::rebuild() {
  if (store_ == nullptr) return;
  const envcard::Report& env = store_->env();
  // Kept as a member because the Node.js getters read it, so it must be fresh before changed()
  // goes out.
  node_ = envcard::nodeValue(env);

  std::vector<EnvChipsModel::Row> chipRows;
  const QString ltsWord = text(LKey::EnvVersionLts);
  for (const auto& o : envcard::verChips(versions_)) {
    chipRows.push_back({o.version, QString::fromStdString(envcard::chipLabel(o)), envcard::chipTooltip(o, ltsWord),
                        o.version == selection_});
  }
  chips_.setRows(std::move(chipRows));

  std::vector<EnvAgentsModel::Row> agentRows;
  std::vector<EnvMethodsModel::Row> methodRows;
  if (env) {
    for (const auto& a : env->agents) {
      const bool installing = isRunning(envcard::cliInstallKey(a.id));
      agentRows.push_back({a.id, QString::fromStdString(a.name), a.installed,
                           QString::fromStdString(a.version.value_or("")), installing,
                           isRunning(envcard::cliUpdateKey(a.id))});
      // An installed tool contributes no method rows, only its agent row.
      if (a.installed) continue;
      for (const auto& m : a.methods) {
        EnvMethodsModel::Row row;
        row.agentId = a.id;
        row.methodId = m.id;
        row.label = text(envcard::methodLabel(m.id));
        if (auto reason = envcard::blockedReason(m)) {
          QVariantMap params;
          if (reason->n) params.insert(QStringLiteral("n"), QString::number(*reason->n));
          row.detail = i18n_ != nullptr ? i18n_->t(reason->key, params) : QString();
          row.tooltip = row.detail;
          row.blocked = true;
        } else {
          row.detail = text(envcard::methodDescription(m.id));
          row.tooltip = QString::fromStdString(m.display);
        }
        row.recommended = m.recommended;
        // The install task's key names only the agent, so all of its method rows show the same
        // running state.
        row.installing = installing;
        // A method id such as "npm" can occur under several agents, so the key joins both ids.
        row.rowKey = a.id + "/" + m.id;
        methodRows.push_back(std::move(row));
      }
    }
  }
  agents_.setRows(std::move(agentRows));
  methods_.setRows(std::move(methodRows));
  // Comes last so that views reading the properties find the lists already in the same state.
  Q_EMIT changed();
}

}  // namespace quorvane::desktop
