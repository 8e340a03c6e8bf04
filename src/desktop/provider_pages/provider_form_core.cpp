/*
 * Keeps the editing state of one provider form and runs its two background requests. `start` has
 * the subclass load the draft, then requests the catalog that feeds the preset menu. Typed text
 * and preset picks go through setters that signal only real changes, and `fetchModels` maps the
 * base URL to a known provider before asking the backend for models. Subclasses supply the agent
 * id, the draft, their own part of a preset pick and the use of fetched models.
 */
#include "provider_pages/provider_form_core.hpp"

#include "i18n/i18n.hpp"
#include "provider_pages/provider_text_rules.hpp"

namespace quorvane::desktop {

using providertext::trimSpacesTabs;

ProviderFormCore::ProviderFormCore(QObject* parent) : QObject(parent) {}

void ProviderFormCore::setPage(ProviderPageCore* page) {
  if (page_ == page) return;
  page_ = page;
  Q_EMIT pageChanged();
}

void ProviderFormCore::start() {
  // Returning here, or when `loadDraft` refuses, leaves `started_` false, so a later call can
  // still start the form.
  if (started_ || page_ == nullptr) return;
  if (!loadDraft()) return;
  started_ = true;
  Q_EMIT startedChanged();
  if (page_->i18n() != nullptr) {
    connect(page_->i18n(), &I18n::languageChanged, this, &ProviderFormCore::textsChanged);
  }
  Q_EMIT textsChanged();
  if (!catalog_.empty() || page_->backend() == nullptr) return;
  ProviderBackend* backend = page_->backend();
  // The background call captures only the backend pointer; the form's members are touched in the
  // result callback alone.
  offMain(*page_->calls(), this, detail::orNothing([backend]() { return backend->providerCatalog(); }),
          [this](std::optional<std::vector<ProviderCatalogEntry>> catalog) {
            // No catalog read: the form offers no presets.
            if (!catalog || !catalog_.empty()) return;
            catalog_ = std::move(*catalog);
            presets_.setCatalog(catalog_, page_ != nullptr ? page_->i18n() : nullptr);
            Q_EMIT presetChanged();
          });
}

void ProviderFormCore::initDraft(bool isNew, const std::string& name, const std::string& key,
                                 const std::string& baseUrl, const std::string& apiKey) {
  isNew_ = isNew;
  // Goes through `setKey` rather than `typeKey`, so a loaded key leaves `keyDirty_` false.
  setName(QString::fromStdString(name));
  setKey(QString::fromStdString(key));
  setBaseUrl(QString::fromStdString(baseUrl));
  setApiKey(QString::fromStdString(apiKey));
}

void ProviderFormCore::setName(const QString& name) {
  if (name_ == name) return;
  name_ = name;
  Q_EMIT nameChanged();
}

void ProviderFormCore::setKey(const QString& key) {
  if (key_ == key) return;
  key_ = key;
  Q_EMIT keyChanged();
}

void ProviderFormCore::setBaseUrl(const QString& url) {
  if (baseUrl_ == url) return;
  baseUrl_ = url;
  Q_EMIT baseUrlChanged();
  // `canFetch` depends on the base URL but notifies through `fetchChanged`, so bindings to it need
  // this second signal.
  Q_EMIT fetchChanged();
}

void ProviderFormCore::setApiKey(const QString& key) {
  if (apiKey_ == key) return;
  apiKey_ = key;
  Q_EMIT apiKeyChanged();
}

bool ProviderFormCore::canFetch() const { return !fetching_ && !trimSpacesTabs(baseUrl_).isEmpty(); }

void ProviderFormCore::typeName(const QString& name) {
  setName(name);
  // A blank name derives nothing, so clearing the name field leaves the last key in place.
  if (!keyDirty_ && isNew_ && !trimSpacesTabs(name).isEmpty()) setKey(providertext::slugKey(name));
}

void ProviderFormCore::typeKey(const QString& key) {
  if (!keyDirty_) {
    keyDirty_ = true;
    // `keyDirty` shares this signal, and `setKey` stays silent when the typed text equals the
    // current key, so the flag's change is announced here.
    Q_EMIT keyChanged();
  }
  setKey(key);
}

void ProviderFormCore::pickPreset(const QString& id) {
  if (id == presetId_) return;
  // The id is recorded before the lookup, so an id absent from the catalog still becomes the
  // chosen one while the fields stay as they were.
  presetId_ = id;
  Q_EMIT presetChanged();
  if (id.isEmpty()) return;
  const std::string wanted = id.toStdString();
  for (const ProviderCatalogEntry& preset : catalog_) {
    if (preset.id != wanted) continue;
    const ProviderCatalogEndpoint endpoint = ProviderCatalog::resolve_preset_endpoint(preset, agentId());
    const QString label = providertext::presetLabel(preset);
    // The rows (a form's model list) come first, then name, key and base URL.
    applyPresetExtras(preset, endpoint);
    // Name and base URL are filled only when blank, but an untyped key of a new entry is always
    // derived again. With the name "My relay" already typed, a pick keeps that name and sets the
    // key to the slug of the preset's label.
    if (trimSpacesTabs(name_).isEmpty()) setName(label);
    if (!keyDirty_ && isNew_) setKey(providertext::slugKey(label));
    if (trimSpacesTabs(baseUrl_).isEmpty()) setBaseUrl(QString::fromStdString(endpoint.base_url));
    return;
  }
}

void ProviderFormCore::cancel() {
  if (page_ != nullptr) page_->closeSheet();
}

bool ProviderFormCore::showCheck(std::optional<LKey> failed) {
  // Passing no failure gives an empty message, which clears the one left by an earlier check.
  const QString message = failed ? text(*failed) : QString();
  if (error_ != message) {
    error_ = message;
    Q_EMIT errorChanged();
  }
  return !failed.has_value();
}

QString ProviderFormCore::text(LKey key) const {
  const I18n* i18n = page_ != nullptr ? page_->i18n() : nullptr;
  if (i18n != nullptr) return i18n->t(key);
  const std::string_view raw = lkeyRaw(key);
  // The size is passed explicitly because a `string_view` need not end in a null character.
  return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

void ProviderFormCore::setFetchError(const QString& text) {
  if (fetchError_ == text) return;
  fetchError_ = text;
  Q_EMIT fetchChanged();
}

void ProviderFormCore::setFetching(bool fetching) {
  if (fetching_ == fetching) return;
  fetching_ = fetching;
  Q_EMIT fetchChanged();
}

void ProviderFormCore::fetchModels() {
  if (!canFetch() || page_ == nullptr || page_->backend() == nullptr) return;
  // The match does not use `catalog_`, so a fetch does not have to wait for the preset menu to
  // load.
  const ProviderCatalogEntry* preset =
      ProviderCatalog::match_by_base_url(providertext::normalizedBase(baseUrl_).toStdString());
  if (preset == nullptr) {
    setFetchError(text(LKey::OcFetchUnsupported));
    return;
  }
  // From here `canFetch` is false, so another `fetchModels` call returns at its first line until
  // the result arrives.
  setFetching(true);
  setFetchError({});
  ProviderBackend* backend = page_->backend();
  // The id and API key are copied into the call, so edits to the form meanwhile do not reach the
  // running request.
  offMainNewest(*page_->calls(), this, fetchSlot_,
          [backend, id = preset->id, key = apiKey_.toStdString()]() {
            return backend->fetchProviderModels(id, key);
          },
          [this](ModelListResult result) {
            if (result.ok()) {
              applyFetched(result.models);
            } else if (page_ != nullptr && page_->i18n() != nullptr) {
              setFetchError(providertext::fetchErrorMessage(*result.error, *page_->i18n(), LKey::OcFetchUnsupported));
            } else {
              setFetchError(QString::fromStdString(result.error->description()));
            }
            // Runs after success and failure alike; without it `canFetch` would stay false and
            // block further fetches.
            setFetching(false);
          });
}

}  // namespace quorvane::desktop
