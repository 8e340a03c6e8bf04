/*
 * Backs an editing form with a private copy of one provider's configuration. start() needs a page:
 * it copies the page's draft and catalog, and later edits stay in draft_ until submit() passes it
 * to the page. The field setters, a preset and a fetched model change the draft and then call
 * edited(), which refreshes what the form reads from it. The selected preset and the fetch status
 * are separate state with their own signals.
 */
#include "settings/provider_form_controller.hpp"

#include <QtCore/QUrl>

#include <array>

#include "i18n/i18n.hpp"
#include "provider_pages/provider_text_rules.hpp"

namespace quorvane::desktop {

namespace {

// The choices of the two pickers: the value stored and its label.
struct Choice {
  const char* value;
  LKey label;
};
constexpr std::array<Choice, 3> kApiFormats{{{"anthropic", LKey::MpFormatAnthropic},
                                             {"openai_chat", LKey::MpFormatOpenaiChat},
                                             {"openai_responses", LKey::MpFormatOpenaiResponses}}};
constexpr std::array<Choice, 3> kAuthStyles{{{"auto", LKey::MpAuthAuto},
                                             {"bearer", LKey::MpAuthBearer},
                                             {"x-api-key", LKey::MpAuthXApiKey}}};

// Compares the stored value, not the label, so the result does not depend on the language. A draft
// value outside the list gives -1.
template <std::size_t N>
int indexOf(const std::array<Choice, N>& choices, const std::string& value) {
  for (std::size_t i = 0; i < N; ++i) {
    if (value == choices[i].value) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

ProviderFormController::ProviderFormController(QObject* parent) : QObject(parent) {}

void ProviderFormController::setPage(ModelProvidersController* page) {
  if (page == page_) return;
  page_ = page;
  Q_EMIT pageChanged();
}

void ProviderFormController::start() {
  // Without a page nothing is marked as started, so a later call can still do the work. After that
  // a repeated call returns here, which keeps typed edits from being overwritten and signals from
  // being connected twice.
  if (started_ || page_ == nullptr) return;
  started_ = true;
  if (page_->editingDraft()) draft_ = *page_->editingDraft();
  catalog_ = page_->catalog();
  connect(page_, &ModelProvidersController::savingChanged, this, &ProviderFormController::canSaveChanged);
  if (page_->i18n() != nullptr) {
    connect(page_->i18n(), &I18n::languageChanged, this, &ProviderFormController::textsChanged);
    presetMenu_.setCatalog(catalog_, page_->i18n());
  }
  Q_EMIT draftChanged();
  Q_EMIT canSaveChanged();
  Q_EMIT presetChanged();
  Q_EMIT textsChanged();
}

void ProviderFormController::edited() {
  Q_EMIT draftChanged();
  Q_EMIT canSaveChanged();
}

void ProviderFormController::setName(const QString& v) {
  if (v == name()) return;
  draft_.name = v.toStdString();
  edited();
}
void ProviderFormController::setBaseUrl(const QString& v) {
  if (v == baseUrl()) return;
  draft_.base_url = v.toStdString();
  edited();
}
void ProviderFormController::setApiKey(const QString& v) {
  if (v == apiKey()) return;
  draft_.api_key = v.toStdString();
  edited();
}
void ProviderFormController::setModel(const QString& v) {
  // Clearing the field stores no value instead of an empty string. The comparison uses the
  // optionals because model() shows both as empty text: a draft holding an empty string still
  // becomes none here.
  const std::optional<std::string> next = v.isEmpty() ? std::nullopt : std::optional<std::string>(v.toStdString());
  if (next == draft_.model) return;
  draft_.model = next;
  edited();
}
void ProviderFormController::setNotes(const QString& v) {
  const std::optional<std::string> next = v.isEmpty() ? std::nullopt : std::optional<std::string>(v.toStdString());
  if (next == draft_.notes) return;
  draft_.notes = next;
  edited();
}
void ProviderFormController::setApiFormat(const QString& v) {
  if (v == apiFormat()) return;
  draft_.api_format = v.toStdString();
  edited();
}
void ProviderFormController::setAuthStyle(const QString& v) {
  if (v == authStyle()) return;
  draft_.auth_style = v.toStdString();
  edited();
}
QString ProviderFormController::text(LKey key) const {
  const I18n* i18n = page_ != nullptr ? page_->i18n() : nullptr;
  return i18n != nullptr ? i18n->t(key) : QString();
}

QStringList ProviderFormController::apiFormatLabels() const {
  QStringList labels;
  for (const Choice& choice : kApiFormats) labels << text(choice.label);
  return labels;
}

int ProviderFormController::apiFormatIndex() const { return indexOf(kApiFormats, draft_.api_format); }

void ProviderFormController::chooseApiFormat(int index) {
  // The range check comes before the cast: -1, the index of an unlisted value, would turn into a
  // huge std::size_t.
  if (index < 0 || index >= static_cast<int>(kApiFormats.size())) return;
  setApiFormat(QString::fromUtf8(kApiFormats[static_cast<std::size_t>(index)].value));
}

QStringList ProviderFormController::authStyleLabels() const {
  QStringList labels;
  for (const Choice& choice : kAuthStyles) labels << text(choice.label);
  return labels;
}

int ProviderFormController::authStyleIndex() const { return indexOf(kAuthStyles, draft_.auth_style); }

void ProviderFormController::chooseAuthStyle(int index) {
  if (index < 0 || index >= static_cast<int>(kAuthStyles.size())) return;
  setAuthStyle(QString::fromUtf8(kAuthStyles[static_cast<std::size_t>(index)].value));
}

void ProviderFormController::setIsFullUrl(bool v) {
  if (v == draft_.is_full_url) return;
  draft_.is_full_url = v;
  edited();
}

QString ProviderFormController::effectiveEndpoint() const {
  return QString::fromStdString(
      ProviderCatalog::preview_endpoint(draft_.base_url, draft_.api_format, draft_.is_full_url));
}

bool ProviderFormController::canSave() const {
  if (page_ != nullptr && page_->saving()) return false;
  return !providertext::trimSpacesTabs(name()).isEmpty() && !providertext::trimSpacesTabs(baseUrl()).isEmpty();
}

const ProviderCatalogEntry* ProviderFormController::activeCatalog() const {
  // The returned pointer leads into catalog_, so it holds until that vector changes. An id absent
  // from the catalog gives null, which the preset getters turn into empty results.
  for (const ProviderCatalogEntry& entry : catalog_) {
    if (QString::fromStdString(entry.id) == selectedPreset_) return &entry;
  }
  return nullptr;
}

bool ProviderFormController::chinese() const {
  return page_ != nullptr && page_->i18n() != nullptr && page_->i18n()->locale() == I18n::Language::Chinese;
}

QString ProviderFormController::presetLabel() const {
  const ProviderCatalogEntry* entry = activeCatalog();
  if (entry == nullptr) return {};
  return QString::fromStdString(chinese() ? entry->display_name : entry->name);
}

QStringList ProviderFormController::modelSuggestions() const {
  QStringList out;
  if (const ProviderCatalogEntry* entry = activeCatalog()) {
    for (const std::string& m : entry->models) out << QString::fromStdString(m);
  }
  return out;
}

QString ProviderFormController::consoleUrl() const {
  const ProviderCatalogEntry* entry = activeCatalog();
  if (entry == nullptr || entry->console_url.empty()) return {};
  const QUrl url(QString::fromStdString(entry->console_url), QUrl::StrictMode);
  // A text such as host/path parses as a valid relative URL, so validity alone is not enough;
  // without a scheme the result is empty.
  return url.isValid() && !url.scheme().isEmpty() ? url.toString() : QString();
}

void ProviderFormController::setFetch(bool fetching, const QString& error) {
  if (fetching == fetching_ && error == fetchError_) return;
  fetching_ = fetching;
  fetchError_ = error;
  Q_EMIT fetchChanged();
}

void ProviderFormController::applyPreset(const QString& id) {
  selectedPreset_ = id;
  // Sent before the lookup, so an id without an entry still changes the selection while the draft
  // stays as it is.
  Q_EMIT presetChanged();
  const ProviderCatalogEntry* entry = activeCatalog();
  if (entry == nullptr) return;
  draft_.name = chinese() ? entry->display_name : entry->name;
  draft_.base_url = entry->base_url;
  draft_.api_format = entry->api_format;
  draft_.auth_style = entry->auth_style;
  // A model already chosen survives a change of preset, even if the new entry does not list it; a
  // missing or empty one takes the entry's first model. The API key, notes and full-URL flag are
  // kept too.
  if (!draft_.model || draft_.model->empty()) {
    draft_.model = entry->models.empty() ? std::nullopt : std::optional<std::string>(entry->models.front());
  }
  edited();
  // Drops the error of an earlier fetch but passes the running flag through, so a fetch in
  // progress still blocks a second one.
  setFetch(fetching_, {});
}

void ProviderFormController::fetchModels() {
  if (page_ == nullptr || page_->providers() == nullptr || fetching_) return;
  const I18n* i18n = page_->i18n();
  // The vendor is found from the base URL as it stands now, not from selectedPreset_, so editing
  // the URL can change which list is fetched.
  const ProviderCatalogEntry* match = ProviderCatalog::match_by_base_url(draft_.base_url);
  if (match == nullptr) {
    setFetch(false, i18n != nullptr ? i18n->t(LKey::MpFetchUnsupported) : QString());
    return;
  }
  setFetch(true, {});
  ProviderBackend* backend = page_->providers();
  // The id and key are copied into the call, so edits made while it runs do not reach it. The key
  // is an empty string, not none, when the field is blank.
  const std::string presetId = match->id;
  const std::optional<std::string> key = draft_.api_key;
  offMainNewest(*page_->calls(), this, fetchSlot_,
          [backend, presetId, key]() { return backend->fetchProviderModels(presetId, key); },
          [this, i18n](ModelListResult result) {
            QString error;
            if (result.error) {
              if (i18n != nullptr) error = providertext::fetchErrorMessage(*result.error, *i18n, LKey::MpFetchUnsupported);
            } else if (result.models.empty()) {
              if (i18n != nullptr) error = i18n->t(LKey::MpFetchFailed);
            } else if (!draft_.model || draft_.model->empty()) {
              // The draft is checked when the answer arrives, not when the fetch starts, so a
              // model typed in between is kept.
              draft_.model = result.models.front();
              edited();
            }
            setFetch(false, error);
          });
}

void ProviderFormController::submit() {
  if (page_ == nullptr || !canSave()) return;
  page_->save(draft_);
}

void ProviderFormController::cancel() {
  if (page_ != nullptr) page_->cancelEdit();
}

}  // namespace quorvane::desktop
