/*
 * Connects each agent's page to its calls on the provider backend. Loads go through loadInto and
 * writes through writeInto; both run the call off the GUI thread and put the answer into info_,
 * after which showInfo rebuilds the rows on the pages that list providers. Opening the sheet
 * copies an entry into editing_, where the form picks it up, and the form's submit comes back
 * through save. The flag passed to writeInto is true only for saves, since only those close the
 * sheet.
 */
#include "provider_pages/provider_pages.hpp"

#include "i18n/i18n.hpp"
#include "provider_pages/provider_text_rules.hpp"

namespace quorvane::desktop {

// --- OpenCode -------------------------------------------------------------------

void OpenCodePageController::showInfo() {
  // adopt sets info_ before it calls this, so info_ can be read without a test.
  std::vector<ProviderRow> rows;
  for (const OpenCodeProviderEntry& e : info_->providers) {
    rows.push_back({QString::fromStdString(e.id), providertext::rowTitle(e.name, e.id),
                    providertext::baseUrlText(e.base_url), QString::fromStdString(e.npm), !e.api_key.empty(),
                    static_cast<int>(e.models.size()), QString(), false});
  }
  rows_.setRows(std::move(rows));
}

void OpenCodePageController::reload() {
  loadInto(info_, [](ProviderBackend& b) { return b.openCodeProviders(); });
}

std::vector<NpmPackageOption> OpenCodePageController::packages() const {
  // Before the first answer the store's built-in list is used, so a new entry can be opened
  // without waiting for a load.
  return info_ ? info_->npm_packages : OpenCodeProviderConfigStore::npm_packages();
}

void OpenCodePageController::openNew() {
  OpenCodeProviderEntry entry;
  const std::vector<NpmPackageOption> choices = packages();
  // A new entry starts with the first package, so the form does not open without a choice.
  if (!choices.empty()) entry.npm = choices.front().value;
  openBlank(editing_, std::move(entry));
}

void OpenCodePageController::openEdit(const QString& id) { openListed(info_, editing_, id); }

void OpenCodePageController::save(const OpenCodeProviderEntry& entry) {
  // The entry is captured by value because the call runs later on another thread, when the form's
  // own entry is gone.
  writeInto(info_, [entry](ProviderBackend& b) { return b.saveOpenCodeProvider(entry); }, true);
}

void OpenCodePageController::removeProvider(const QString& id) {
  // The id is converted here on the GUI thread, and the call owns its copy.
  writeInto(info_, [key = id.toStdString()](ProviderBackend& b) { return b.deleteOpenCodeProvider(key); }, false);
}

// --- Claude Code ---------------------------------------------------------------------

QString ClaudePageController::displayName() const {
  return providertext::claudeDisplayName(current(), QString());
}

QString ClaudePageController::baseUrlText() const { return providertext::baseUrlText(current().base_url); }

bool ClaudePageController::hasKey() const { return !current().api_key.empty(); }

QStringList ClaudePageController::tierLabels() const {
  // Sonnet, opus, haiku: the same order as the form's tiers.
  return {QStringLiteral("SONNET"), QStringLiteral("OPUS"), QStringLiteral("HAIKU")};
}

QStringList ClaudePageController::tierModels() const {
  QStringList models;
  for (const ClaudeTierEntry& tier : providertext::allTiers(current())) models << QString::fromStdString(tier.model);
  return models;
}

QStringList ClaudePageController::otherKeys() const {
  QStringList keys;
  for (const std::string& key : current().other_keys) keys << QString::fromStdString(key);
  return keys;
}

QString ClaudePageController::otherKeysText() const { return otherKeys().join(QStringLiteral("  ·  ")); }

void ClaudePageController::reload() {
  loadInto(info_, [](ProviderBackend& b) { return b.claudeProvider(); });
}

void ClaudePageController::openNew() {
  // Tested first, so a running write does not have the draft replaced under it.
  if (busy()) return;
  // Opening the sheet disarms a delete button that was waiting for its second click.
  setConfirmId({});
  // There is only one configuration, so "new" edits the present one, and the sheet is not marked
  // as new.
  editing_ = current();
  openSheet(false);
}

void ClaudePageController::openEdit(const QString& id) {
  Q_UNUSED(id);
  // The id has no meaning here; any value opens the same single entry.
  openNew();
}

void ClaudePageController::save(const ClaudeProviderEntry& entry) {
  writeInto(info_, [entry](ProviderBackend& b) { return b.saveClaudeProvider(entry); }, true);
}

void ClaudePageController::removeProvider(const QString& id) {
  Q_UNUSED(id);
  // Deletes the one configuration whatever id was confirmed.
  writeInto(info_, [](ProviderBackend& b) { return b.deleteClaudeProvider(); }, false);
}

// --- Codex -----------------------------------------------------------------------------

void CodexPageController::showInfo() {
  std::vector<ProviderRow> rows;
  for (const CodexProviderEntry& e : info_->providers) {
    // Codex has one model per provider, so the count is 0 and the model's name fills the text
    // field that the OpenCode rows leave empty. The last value marks the active provider.
    rows.push_back({QString::fromStdString(e.id), providertext::rowTitle(e.name, e.id),
                    providertext::baseUrlText(e.base_url), QString::fromStdString(e.wire_api), !e.api_key.empty(), 0,
                    QString::fromStdString(e.model), e.active});
  }
  rows_.setRows(std::move(rows));
}

void CodexPageController::reload() {
  loadInto(info_, [](ProviderBackend& b) { return b.codexProviders(); });
}

std::vector<WireApiOption> CodexPageController::wireApis() const {
  // Falls back to the store's list until an answer has arrived.
  return info_ ? info_->wire_apis : CodexProviderConfigStore::wire_apis();
}

void CodexPageController::openNew() { openBlank(editing_, CodexProviderEntry{}); }

void CodexPageController::openEdit(const QString& id) { openListed(info_, editing_, id); }

void CodexPageController::activate(const QString& id) {
  // Activation has no confirming step that tests for a running write, so it is tested here.
  if (busy()) return;
  writeInto(info_, [key = id.toStdString()](ProviderBackend& b) { return b.activateCodexProvider(key); }, false);
}

void CodexPageController::save(const CodexProviderEntry& entry) {
  writeInto(info_, [entry](ProviderBackend& b) { return b.saveCodexProvider(entry); }, true);
}

void CodexPageController::removeProvider(const QString& id) {
  writeInto(info_, [key = id.toStdString()](ProviderBackend& b) { return b.deleteCodexProvider(key); }, false);
}

// --- pi -----------------------------------------------------------------------------------

void PiPageController::showInfo() {
  std::vector<ProviderRow> rows;
  for (const PiProviderEntry& e : info_->providers) {
    // Uses the model count as the OpenCode rows do, but the last value marks the default provider.
    rows.push_back({QString::fromStdString(e.id), providertext::rowTitle(e.name, e.id),
                    providertext::baseUrlText(e.base_url), QString::fromStdString(e.api), !e.api_key.empty(),
                    static_cast<int>(e.models.size()), QString(), e.is_default});
  }
  rows_.setRows(std::move(rows));
}

void PiPageController::reload() {
  loadInto(info_, [](ProviderBackend& b) { return b.piProviders(); });
}

std::vector<PiApiOption> PiPageController::apis() const {
  return info_ ? info_->apis : PiProviderConfigStore::apis();
}

std::vector<std::string> PiPageController::shippedProviders() const {
  // The form's submit check reads this list, so it has to give an answer even before a load.
  return info_ ? info_->shipped_providers : PiProviderConfigStore::always_shipped_providers();
}

void PiPageController::openNew() { openBlank(editing_, PiProviderEntry{}); }

void PiPageController::openEdit(const QString& id) { openListed(info_, editing_, id); }

void PiPageController::activate(const QString& id) {
  // As for Codex, a click during a running write is dropped, not queued.
  if (busy()) return;
  writeInto(info_,
            [key = id.toStdString()](ProviderBackend& b) { return b.activatePiProvider(key, std::nullopt); }, false);
}

void PiPageController::save(const PiProviderEntry& entry) {
  writeInto(info_, [entry](ProviderBackend& b) { return b.savePiProvider(entry); }, true);
}

void PiPageController::removeProvider(const QString& id) {
  // Reached through confirmDelete, which has already disarmed the row and made sure no write is
  // running.
  writeInto(info_, [key = id.toStdString()](ProviderBackend& b) { return b.deletePiProvider(key); }, false);
}

}  // namespace quorvane::desktop
