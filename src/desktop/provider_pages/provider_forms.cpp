/*
 * Moves provider entries between a page controller and the editable fields of its form. For each
 * agent, loadDraft copies the page's entry into the shared draft and the form's own fields,
 * applyPresetExtras and applyFetched change that draft, and submit trims it, runs the matching
 * providertext check and hands a fresh entry to the page's save. The forms with a list of choices
 * copy that list in loadDraft, and their index methods work on the copy. No store is written here:
 * the page starts the write, and its answer decides whether the sheet closes.
 */
#include "provider_pages/provider_forms.hpp"

#include "i18n/i18n.hpp"
#include "provider_pages/provider_text_rules.hpp"

namespace quorvane::desktop {

using providertext::trimSpacesTabs;

namespace {

// For fields that submit needs only once; base URLs are trimmed separately because the check needs
// them as a QString first.
std::string trimmed(const QString& text) { return trimSpacesTabs(text).toStdString(); }

// Keeps the order of the options, so a label's place is the index that the choose methods expect.
template <typename Option>
QStringList labelsOf(const std::vector<Option>& options) {
  QStringList labels;
  for (const Option& option : options) labels << QString::fromStdString(option.label);
  return labels;
}

// Matches the stored value exactly, not the label, and the first match wins. With the values "a"
// and "b", "b" gives 1 and "c" gives -1.
template <typename Option>
int indexOf(const std::vector<Option>& options, const QString& value) {
  const std::string wanted = value.toStdString();
  for (size_t i = 0; i < options.size(); ++i) {
    if (options[i].value == wanted) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

// --- OpenCode -------------------------------------------------------------------

bool OpenCodeFormController::loadDraft() {
  auto* page = qobject_cast<OpenCodePageController*>(this->page());
  // A page of another type casts to null. Returning here leaves the previous draft untouched, as
  // no field has been written yet.
  if (page == nullptr || !page->editing()) return false;
  const OpenCodeProviderEntry& entry = *page->editing();
  // The choices must be in place before setNpm: its signal makes QML read packageIndex again,
  // which searches packages_.
  packages_ = page->packages();
  // An empty id marks a new entry, the same test openListed uses when it opens the sheet.
  initDraft(entry.id.empty(), entry.name, entry.id, entry.base_url, entry.api_key);
  setNpm(QString::fromStdString(entry.npm));
  std::vector<providertext::ModelPair> pairs;
  // The third value is the original id. It starts equal to the id, and submit passes both on to
  // the store.
  for (const OpenCodeModelEntry& m : entry.models) pairs.push_back({m.id, m.name, m.id});
  models_.setRows(providertext::encodeRows(pairs));
  return true;
}

QStringList OpenCodeFormController::packageLabels() const { return labelsOf(packages_); }

int OpenCodeFormController::packageIndex() const { return indexOf(packages_, npm_); }

void OpenCodeFormController::choosePackage(int index) {
  // The range test comes before the cast, since -1 as a size_t would be a huge index. With three
  // packages only 0 to 2 pass.
  if (index < 0 || index >= static_cast<int>(packages_.size())) return;
  setNpm(QString::fromStdString(packages_[static_cast<size_t>(index)].value));
}

// Takes a value that is not among packages_ as well; packageIndex is then -1, and submit still
// sends the value.
void OpenCodeFormController::setNpm(const QString& npm) {
  if (npm_ == npm) return;
  npm_ = npm;
  Q_EMIT npmChanged();
}

void OpenCodeFormController::applyPresetExtras(const ProviderCatalogEntry& preset,
                                               const ProviderCatalogEndpoint& endpoint) {
  // Only the preset's first model is offered to the rows; a preset without models passes an empty
  // string.
  const QString first = preset.models.empty() ? QString() : QString::fromStdString(preset.models.front());
  const QStringList rows = providertext::rowsWithPresetModel(models_.rows(), first);
  if (rows != models_.rows()) models_.setRows(rows);
  // A package named by the endpoint replaces the present choice, even one the user made; an
  // endpoint without one leaves it alone.
  if (!endpoint.npm.empty()) setNpm(QString::fromStdString(endpoint.npm));
}

void OpenCodeFormController::applyFetched(const std::vector<std::string>& ids) {
  // An empty answer keeps what the user typed and says the fetch gave nothing.
  if (ids.empty()) {
    setFetchError(text(LKey::MpFetchFailed));
    return;
  }
  models_.setRows(providertext::mergeFetchedRows(models_.rows(), ids));
}

void OpenCodeFormController::submit() {
  // The local variable hides the method of the same name, so the method has to be called through
  // this.
  const QString key = providertext::normalizedKey(this->key());
  const QString base = trimSpacesTabs(baseUrl());
  // Decoded once, so the count that is checked and the models that are saved come from the same
  // rows.
  const std::vector<providertext::ModelPair> pairs = providertext::decodeRows(models_.rows());
  // A failed check returns before an entry is built, so the draft stays as typed and nothing
  // reaches the page.
  if (!showCheck(providertext::checkOpenCodeSubmit(key, base, static_cast<int>(pairs.size())))) return;
  OpenCodeProviderEntry entry;
  entry.id = key.toStdString();
  entry.name = trimmed(name());
  entry.npm = npm_.toStdString();
  entry.base_url = base.toStdString();
  entry.api_key = trimmed(apiKey());
  for (const providertext::ModelPair& m : pairs) entry.models.push_back({m.id, m.name, m.originalId});
  if (auto* page = qobject_cast<OpenCodePageController*>(this->page())) page->save(entry);
}

// --- Claude Code -------------------------------------------------------------------

bool ClaudeFormController::loadDraft() {
  auto* page = qobject_cast<ClaudePageController*>(this->page());
  if (page == nullptr) return false;
  // Unlike the other pages, this one has an entry to edit at all times, so there is no test for a
  // missing one.
  const ClaudeProviderEntry& entry = page->editing();
  // Claude Code has a single configuration without an id, so the draft is never a new one and its
  // key is blank.
  initDraft(false, entry.name, "", entry.base_url, entry.api_key);
  static const char* const kTiers[] = {"sonnet", "opus", "haiku"};
  // Places each tier by its name, not by its position in the entry: "opus" goes to index 1 even
  // when it comes first. A tier with another name is skipped, and of two with the same name the
  // later one wins.
  for (const ClaudeTierEntry& tier : entry.tiers) {
    for (int i = 0; i < 3; ++i) {
      if (tier.tier == kTiers[i]) {
        tierModels_[i] = QString::fromStdString(tier.model);
        tierNames_[i] = QString::fromStdString(tier.name);
      }
    }
  }
  otherKeys_ = entry.other_keys;
  // The loop writes the lists directly instead of through the setters, so one signal covers all
  // the changes.
  Q_EMIT tiersChanged();
  return true;
}

void ClaudeFormController::setTierModel(int tier, const QString& model) {
  // The range test must stand before at(), which requires a valid index.
  if (tier < 0 || tier > 2 || tierModels_.at(tier) == model) return;
  tierModels_[tier] = model;
  Q_EMIT tiersChanged();
}

void ClaudeFormController::setTierName(int tier, const QString& name) {
  // Names and models share tiersChanged, so a changed name makes QML read both lists again.
  if (tier < 0 || tier > 2 || tierNames_.at(tier) == name) return;
  tierNames_[tier] = name;
  Q_EMIT tiersChanged();
}

// Built anew on each read, so a change of language shows as soon as textsChanged is emitted. The
// order must stay that of kTiers, because a row's index is also its tier.
QStringList ClaudeFormController::tierTitles() const {
  return {text(LKey::ClSonnet), text(LKey::ClOpus), text(LKey::ClHaiku)};
}

QStringList ClaudeFormController::tierPlaceholders() const {
  return {QStringLiteral("claude-sonnet-4-6"), QStringLiteral("claude-opus-4-6"), QStringLiteral("claude-haiku-4-5")};
}

// For display only; submit sends otherKeys_ itself, never this joined text.
QString ClaudeFormController::otherKeysText() const {
  QStringList keys;
  for (const std::string& key : otherKeys_) keys << QString::fromStdString(key);
  return keys.join(QStringLiteral("  ·  "));
}

void ClaudeFormController::setAdvancedOpen(bool open) {
  if (advancedOpen_ == open) return;
  advancedOpen_ = open;
  Q_EMIT advancedOpenChanged();
}

// Puts the preset's first model into the first blank tier and stops. With sonnet "a", opus blank
// and haiku blank, the model "m" goes to opus and haiku stays blank. When all three are filled,
// nothing changes.
void ClaudeFormController::applyPresetExtras(const ProviderCatalogEntry& preset, const ProviderCatalogEndpoint&) {
  if (preset.models.empty() || preset.models.front().empty()) return;
  for (int i = 0; i < 3; ++i) {
    if (trimSpacesTabs(tierModels_.at(i)).isEmpty()) {
      setTierModel(i, QString::fromStdString(preset.models.front()));
      return;
    }
  }
}

void ClaudeFormController::submit() {
  const QString base = trimSpacesTabs(baseUrl());
  if (!showCheck(providertext::checkClaudeSubmit(base))) return;
  ClaudeProviderEntry entry;
  entry.name = name().toStdString();
  entry.base_url = base.toStdString();
  entry.api_key = trimmed(apiKey());
  static const char* const kTiers[] = {"sonnet", "opus", "haiku"};
  for (int i = 0; i < 3; ++i) {
    // All three tiers are sent, blank ones too, so the entry also tells the store which tiers the
    // user has cleared.
    entry.tiers.push_back({kTiers[i], trimmed(tierModels_.at(i)), trimmed(tierNames_.at(i))});
  }
  // Goes back exactly as loaded, since the form has no way to edit these keys.
  entry.other_keys = otherKeys_;
  if (auto* page = qobject_cast<ClaudePageController*>(this->page())) page->save(entry);
}

// --- Codex -------------------------------------------------------------------------------

bool CodexFormController::loadDraft() {
  auto* page = qobject_cast<CodexPageController*>(this->page());
  if (page == nullptr || !page->editing()) return false;
  const CodexProviderEntry& entry = *page->editing();
  // Copied before setWireApi, whose signal makes QML look up wireApiIndex in this list.
  wireApis_ = page->wireApis();
  initDraft(entry.id.empty(), entry.name, entry.id, entry.base_url, entry.api_key);
  // Current Codex releases refuse "chat", so a blank wire API means "responses".
  setWireApi(entry.wire_api.empty() ? QString::fromUtf8(CodexProviderConfigStore::kDefaultWireApi.data(),
                                                        CodexProviderConfigStore::kDefaultWireApi.size())
                                    : QString::fromStdString(entry.wire_api));
  setModel(QString::fromStdString(entry.model));
  // No control of the form changes this flag; it is kept so that submit can send it back with the
  // edited entry.
  active_ = entry.active;
  return true;
}

QStringList CodexFormController::wireApiLabels() const { return labelsOf(wireApis_); }

int CodexFormController::wireApiIndex() const { return indexOf(wireApis_, wireApi_); }

void CodexFormController::chooseWireApi(int index) {
  // Also ignores the -1 that wireApiIndex reports for a value outside the list.
  if (index < 0 || index >= static_cast<int>(wireApis_.size())) return;
  setWireApi(QString::fromStdString(wireApis_[static_cast<size_t>(index)].value));
}

void CodexFormController::setWireApi(const QString& wireApi) {
  if (wireApi_ == wireApi) return;
  wireApi_ = wireApi;
  Q_EMIT wireApiChanged();
}

void CodexFormController::setModel(const QString& model) {
  // The model is writable from QML, so stopping at an equal value keeps a two-way binding from
  // signalling in circles.
  if (model_ == model) return;
  model_ = model;
  Q_EMIT modelChanged();
}

void CodexFormController::applyPresetExtras(const ProviderCatalogEntry& preset,
                                            const ProviderCatalogEndpoint& endpoint) {
  // The endpoint's wire API overrides the present one, while the preset's model below only fills a
  // blank field: "x" stays "x", but a field of spaces becomes the preset's first model.
  if (!endpoint.wire_api.empty()) setWireApi(QString::fromStdString(endpoint.wire_api));
  if (trimSpacesTabs(model_).isEmpty() && !preset.models.empty()) {
    setModel(QString::fromStdString(preset.models.front()));
  }
}

void CodexFormController::applyFetched(const std::vector<std::string>& ids) {
  // Takes the first fetched id only when the field is blank, so a fetch never replaces a typed
  // model. An empty answer changes nothing.
  if (!ids.empty() && trimSpacesTabs(model_).isEmpty()) setModel(QString::fromStdString(ids.front()));
}

void CodexFormController::submit() {
  const QString key = providertext::normalizedKey(this->key());
  const QString base = trimSpacesTabs(baseUrl());
  // Key and base URL are checked in the same trimmed or normalised form in which they are saved
  // below.
  if (!showCheck(providertext::checkCodexSubmit(key, base))) return;
  CodexProviderEntry entry;
  entry.id = key.toStdString();
  entry.name = trimmed(name());
  entry.base_url = base.toStdString();
  entry.wire_api = wireApi_.toStdString();
  entry.api_key = trimmed(apiKey());
  entry.model = trimmed(model_);
  entry.active = active_;
  if (auto* page = qobject_cast<CodexPageController*>(this->page())) page->save(entry);
}

// --- pi ------------------------------------------------------------------------------------

bool PiFormController::loadDraft() {
  auto* page = qobject_cast<PiPageController*>(this->page());
  if (page == nullptr || !page->editing()) return false;
  const PiProviderEntry& entry = *page->editing();
  // Must precede setApi, because apiIndex is read again on its signal and searches this list.
  apis_ = page->apis();
  initDraft(entry.id.empty(), entry.name, entry.id, entry.base_url, entry.api_key);
  // A blank API is shown as the store's default, so saving an untouched draft writes that default
  // out by name.
  setApi(entry.api.empty() ? QString::fromUtf8(PiProviderConfigStore::kDefaultAPI.data(),
                                               PiProviderConfigStore::kDefaultAPI.size())
                           : QString::fromStdString(entry.api));
  // Carried through to submit unchanged; the default provider is chosen with the page's activate,
  // not in this form.
  isDefault_ = entry.is_default;
  std::vector<providertext::ModelPair> pairs;
  for (const PiModelEntry& m : entry.models) pairs.push_back({m.id, m.name, m.id});
  models_.setRows(providertext::encodeRows(pairs));
  return true;
}

QStringList PiFormController::apiLabels() const { return labelsOf(apis_); }

int PiFormController::apiIndex() const { return indexOf(apis_, api_); }

void PiFormController::chooseApi(int index) {
  if (index < 0 || index >= static_cast<int>(apis_.size())) return;
  setApi(QString::fromStdString(apis_[static_cast<size_t>(index)].value));
}

void PiFormController::setApi(const QString& api) {
  if (api_ == api) return;
  api_ = api;
  Q_EMIT apiChanged();
}

void PiFormController::applyPresetExtras(const ProviderCatalogEntry& preset, const ProviderCatalogEndpoint& endpoint) {
  // Follows the same row rule as the OpenCode form, but takes the protocol from the endpoint's
  // pi_api field.
  const QString first = preset.models.empty() ? QString() : QString::fromStdString(preset.models.front());
  const QStringList rows = providertext::rowsWithPresetModel(models_.rows(), first);
  if (rows != models_.rows()) models_.setRows(rows);
  if (!endpoint.pi_api.empty()) setApi(QString::fromStdString(endpoint.pi_api));
}

void PiFormController::submit() {
  const QString key = providertext::normalizedKey(this->key());
  const QString base = trimSpacesTabs(baseUrl());
  const std::vector<providertext::ModelPair> pairs = providertext::decodeRows(models_.rows());
  // Looked up before the check, not at the end as in the other forms, because the check needs the
  // page's list of shipped providers. Without a page the store's built-in list is used.
  auto* page = qobject_cast<PiPageController*>(this->page());
  const std::vector<std::string> shipped =
      page != nullptr ? page->shippedProviders() : PiProviderConfigStore::always_shipped_providers();
  if (!showCheck(providertext::checkPiSubmit(key, base, static_cast<int>(pairs.size()), apiKey(), shipped))) return;
  PiProviderEntry entry;
  entry.id = key.toStdString();
  entry.name = trimmed(name());
  entry.base_url = base.toStdString();
  entry.api_key = trimmed(apiKey());
  entry.api = api_.toStdString();
  for (const providertext::ModelPair& m : pairs) entry.models.push_back({m.id, m.name, m.originalId});
  entry.is_default = isDefault_;
  if (page != nullptr) page->save(entry);
}

}  // namespace quorvane::desktop
