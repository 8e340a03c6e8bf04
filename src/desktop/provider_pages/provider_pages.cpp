#include "provider_pages/provider_pages.hpp"

#include <algorithm>

#include "i18n/i18n.hpp"
#include "provider_pages/provider_text_rules.hpp"

namespace quorvane {

namespace {
template <typename Entry>
std::optional<Entry> findEntry(const std::vector<Entry>& entries, const QString& id) {
  const std::string key = id.toStdString();
  auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == key; });
  if (found == entries.end()) return std::nullopt;
  return *found;
}
}  // namespace

// --- OpenCode -------------------------------------------------------------------

QString OpenCodePageController::configFile() const {
  return info_ ? QString::fromStdString(info_->config_file) : QString();
}

void OpenCodePageController::setInfo(OpenCodeProvidersInfo info) {
  std::vector<ProviderRow> rows;
  for (const OpenCodeProviderEntry& e : info.providers) {
    rows.push_back({QString::fromStdString(e.id), providertext::rowTitle(e.name, e.id),
                    providertext::baseUrlText(e.base_url), QString::fromStdString(e.npm), !e.api_key.empty(),
                    static_cast<int>(e.models.size()), QString(), false});
  }
  info_ = std::move(info);
  rows_.setRows(std::move(rows));
  Q_EMIT infoChanged();
}

void OpenCodePageController::reload() {
  load([](ProviderBackend& b) { return b.openCodeProviders(); },
       [this](OpenCodeProvidersInfo info) { setInfo(std::move(info)); });
}

std::vector<NpmPackageOption> OpenCodePageController::packages() const {
  return info_ ? info_->npm_packages : OpenCodeProviderConfigStore::npm_packages();
}

void OpenCodePageController::openNew() {
  if (busy()) return;
  OpenCodeProviderEntry entry;
  const std::vector<NpmPackageOption> choices = packages();
  if (!choices.empty()) entry.npm = choices.front().value;
  editing_ = entry;
  openSheet(true);
}

void OpenCodePageController::openEdit(const QString& id) {
  if (busy() || !info_) return;
  std::optional<OpenCodeProviderEntry> entry = findEntry(info_->providers, id);
  if (!entry) return;
  editing_ = std::move(entry);
  openSheet(editing_->id.empty());
}

void OpenCodePageController::save(const OpenCodeProviderEntry& entry) {
  write([entry](ProviderBackend& b) { return b.saveOpenCodeProvider(entry); },
        [this](OpenCodeProvidersInfo info) { setInfo(std::move(info)); }, true);
}

void OpenCodePageController::removeProvider(const QString& id) {
  write([key = id.toStdString()](ProviderBackend& b) { return b.deleteOpenCodeProvider(key); },
        [this](OpenCodeProvidersInfo info) { setInfo(std::move(info)); }, false);
}

// --- Claude Code ---------------------------------------------------------------------

QString ClaudePageController::configFile() const {
  return info_ ? QString::fromStdString(info_->config_file) : QString();
}

QString ClaudePageController::displayName() const {
  return providertext::claudeDisplayName(current(), QString());
}

QString ClaudePageController::baseUrlText() const { return providertext::baseUrlText(current().base_url); }

bool ClaudePageController::hasKey() const { return !current().api_key.empty(); }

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
  load([](ProviderBackend& b) { return b.claudeProvider(); },
       [this](ClaudeProvidersInfo info) {
         info_ = std::move(info);
         Q_EMIT infoChanged();
       });
}

void ClaudePageController::openNew() {
  if (busy()) return;
  setConfirmId({});
  editing_ = current();
  openSheet(false);
}

void ClaudePageController::openEdit(const QString& id) {
  Q_UNUSED(id);
  openNew();
}

void ClaudePageController::save(const ClaudeProviderEntry& entry) {
  write([entry](ProviderBackend& b) { return b.saveClaudeProvider(entry); },
        [this](ClaudeProvidersInfo info) {
          info_ = std::move(info);
          Q_EMIT infoChanged();
        },
        true);
}

void ClaudePageController::removeProvider(const QString& id) {
  Q_UNUSED(id);
  write([](ProviderBackend& b) { return b.deleteClaudeProvider(); },
        [this](ClaudeProvidersInfo info) {
          info_ = std::move(info);
          Q_EMIT infoChanged();
        },
        false);
}

// --- Codex -----------------------------------------------------------------------------

QString CodexPageController::configFile() const {
  return info_ ? QString::fromStdString(info_->config_file) : QString();
}

void CodexPageController::setInfo(CodexProvidersInfo info) {
  std::vector<ProviderRow> rows;
  for (const CodexProviderEntry& e : info.providers) {
    rows.push_back({QString::fromStdString(e.id), providertext::rowTitle(e.name, e.id),
                    providertext::baseUrlText(e.base_url), QString::fromStdString(e.wire_api), !e.api_key.empty(), 0,
                    QString::fromStdString(e.model), e.active});
  }
  info_ = std::move(info);
  rows_.setRows(std::move(rows));
  Q_EMIT infoChanged();
}

void CodexPageController::reload() {
  load([](ProviderBackend& b) { return b.codexProviders(); },
       [this](CodexProvidersInfo info) { setInfo(std::move(info)); });
}

std::vector<WireApiOption> CodexPageController::wireApis() const {
  return info_ ? info_->wire_apis : CodexProviderConfigStore::wire_apis();
}

void CodexPageController::openNew() {
  if (busy()) return;
  editing_ = CodexProviderEntry{};
  openSheet(true);
}

void CodexPageController::openEdit(const QString& id) {
  if (busy() || !info_) return;
  std::optional<CodexProviderEntry> entry = findEntry(info_->providers, id);
  if (!entry) return;
  editing_ = std::move(entry);
  openSheet(editing_->id.empty());
}

void CodexPageController::activate(const QString& id) {
  if (busy()) return;
  write([key = id.toStdString()](ProviderBackend& b) { return b.activateCodexProvider(key); },
        [this](CodexProvidersInfo info) { setInfo(std::move(info)); }, false);
}

void CodexPageController::save(const CodexProviderEntry& entry) {
  write([entry](ProviderBackend& b) { return b.saveCodexProvider(entry); },
        [this](CodexProvidersInfo info) { setInfo(std::move(info)); }, true);
}

void CodexPageController::removeProvider(const QString& id) {
  write([key = id.toStdString()](ProviderBackend& b) { return b.deleteCodexProvider(key); },
        [this](CodexProvidersInfo info) { setInfo(std::move(info)); }, false);
}

// --- pi -----------------------------------------------------------------------------------

QString PiPageController::configFile() const {
  return info_ ? QString::fromStdString(info_->config_file) : QString();
}

void PiPageController::setInfo(PiProvidersInfo info) {
  std::vector<ProviderRow> rows;
  for (const PiProviderEntry& e : info.providers) {
    rows.push_back({QString::fromStdString(e.id), providertext::rowTitle(e.name, e.id),
                    providertext::baseUrlText(e.base_url), QString::fromStdString(e.api), !e.api_key.empty(),
                    static_cast<int>(e.models.size()), QString(), e.is_default});
  }
  info_ = std::move(info);
  rows_.setRows(std::move(rows));
  Q_EMIT infoChanged();
}

void PiPageController::reload() {
  load([](ProviderBackend& b) { return b.piProviders(); }, [this](PiProvidersInfo info) { setInfo(std::move(info)); });
}

std::vector<PiApiOption> PiPageController::apis() const {
  return info_ ? info_->apis : PiProviderConfigStore::apis();
}

void PiPageController::openNew() {
  if (busy()) return;
  editing_ = PiProviderEntry{};
  openSheet(true);
}

void PiPageController::openEdit(const QString& id) {
  if (busy() || !info_) return;
  std::optional<PiProviderEntry> entry = findEntry(info_->providers, id);
  if (!entry) return;
  editing_ = std::move(entry);
  openSheet(editing_->id.empty());
}

void PiPageController::activate(const QString& id) {
  if (busy()) return;
  write([key = id.toStdString()](ProviderBackend& b) { return b.activatePiProvider(key, std::nullopt); },
        [this](PiProvidersInfo info) { setInfo(std::move(info)); }, false);
}

void PiPageController::save(const PiProviderEntry& entry) {
  write([entry](ProviderBackend& b) { return b.savePiProvider(entry); },
        [this](PiProvidersInfo info) { setInfo(std::move(info)); }, true);
}

void PiPageController::removeProvider(const QString& id) {
  write([key = id.toStdString()](ProviderBackend& b) { return b.deletePiProvider(key); },
        [this](PiProvidersInfo info) { setInfo(std::move(info)); }, false);
}

}  // namespace quorvane
