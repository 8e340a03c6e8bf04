// What the four provider edit forms share: the name and key fields with key
// derivation, base URL and API key, the vendor preset menu, the validation
// message, and the model-list fetch.
//
// Key derivation: while the entry is new and the user has not typed into the
// key field, a non-blank name typed and a preset picked set the key to their
// slug. The first change typed into the key field (`typeKey`) stops that for
// the life of the form; a key set by derivation never counts as typed.
//
// A form is created for one opening of its page's sheet, with `page` set
// (QML sets it before `componentComplete`; a test calls `start`). It loads
// the preset catalog once, off the GUI thread. It never writes a file and
// never closes itself: `submit` checks the fields in a fixed order, shows
// the first failure in `error`, and hands a clean entry to the page.
// A result that arrives after the form is gone is dropped. GUI thread only.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtQml/QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "i18n/lkey.hpp"
#include "provider_pages/preset_menu_model.hpp"
#include "provider_pages/provider_page_core.hpp"
#include "state/request_generation.hpp"

namespace quorvane::desktop {

class ProviderFormCore : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  QML_UNCREATABLE("The base of the provider forms")
  Q_PROPERTY(quorvane::desktop::ProviderPageCore* page READ page WRITE setPage NOTIFY pageChanged)
  Q_PROPERTY(bool isNew READ isNew NOTIFY startedChanged)
  Q_PROPERTY(QString name READ name NOTIFY nameChanged)
  Q_PROPERTY(QString key READ key NOTIFY keyChanged)
  Q_PROPERTY(bool keyDirty READ keyDirty NOTIFY keyChanged)
  Q_PROPERTY(QString baseUrl READ baseUrl WRITE setBaseUrl NOTIFY baseUrlChanged)
  Q_PROPERTY(QString apiKey READ apiKey WRITE setApiKey NOTIFY apiKeyChanged)
  Q_PROPERTY(QString error READ error NOTIFY errorChanged)
  Q_PROPERTY(QString presetId READ presetId NOTIFY presetChanged)
  Q_PROPERTY(QString presetLabel READ presetLabel NOTIFY presetChanged)
  Q_PROPERTY(quorvane::desktop::PresetMenuModel* presets READ presets CONSTANT)
  Q_PROPERTY(bool fetching READ fetching NOTIFY fetchChanged)
  Q_PROPERTY(QString fetchError READ fetchError NOTIFY fetchChanged)
  Q_PROPERTY(bool canFetch READ canFetch NOTIFY fetchChanged)

 public:
  explicit ProviderFormCore(QObject* parent = nullptr);

  void classBegin() override {}
  void componentComplete() override { start(); }

  ProviderPageCore* page() const { return page_; }
  void setPage(ProviderPageCore* page);
  /// Takes the page's entry and loads the preset catalog; once.
  void start();

  bool isNew() const { return isNew_; }
  QString name() const { return name_; }
  QString key() const { return key_; }
  bool keyDirty() const { return keyDirty_; }
  QString baseUrl() const { return baseUrl_; }
  void setBaseUrl(const QString& url);
  QString apiKey() const { return apiKey_; }
  void setApiKey(const QString& key);
  QString error() const { return error_; }
  QString presetId() const { return presetId_; }
  QString presetLabel() const { return presets_.labelOf(presetId_); }
  PresetMenuModel* presets() { return &presets_; }
  bool fetching() const { return fetching_; }
  QString fetchError() const { return fetchError_; }
  bool canFetch() const;
  const std::vector<ProviderCatalogEntry>& catalog() const { return catalog_; }

  /// The user typed `name` into the name field.
  Q_INVOKABLE void typeName(const QString& name);
  /// The user typed into the key field (never called for a derived key).
  Q_INVOKABLE void typeKey(const QString& key);
  /// The preset menu chose `id` ("" for none). Choosing the chosen one
  /// again, "" or an unknown id fill nothing.
  Q_INVOKABLE void pickPreset(const QString& id);
  /// Checks the fields; hands the entry to the page or shows the failure.
  Q_INVOKABLE virtual void submit() = 0;
  /// Closes the sheet without saving.
  Q_INVOKABLE void cancel();
  /// Fetches the model list of the preset the base URL belongs to.
  Q_INVOKABLE void fetchModels();

 Q_SIGNALS:
  void pageChanged();
  void startedChanged();
  void nameChanged();
  void keyChanged();
  void baseUrlChanged();
  void apiKeyChanged();
  void errorChanged();
  void presetChanged();
  void fetchChanged();
  /// The form started or the language switched: texts the form shows
  /// changed.
  void textsChanged();

 protected:
  /// The agent id whose preset endpoint the form uses.
  virtual std::string agentId() const = 0;
  /// Fills the fields from the page's entry; false when `page` is not this
  /// form's page type.
  virtual bool loadDraft() = 0;
  /// The agent's own part of a preset pick (after the common fields).
  virtual void applyPresetExtras(const ProviderCatalogEntry& preset, const ProviderCatalogEndpoint& endpoint) = 0;
  /// A fetch succeeded with `ids`.
  virtual void applyFetched(const std::vector<std::string>& ids) { Q_UNUSED(ids); }

  void initDraft(bool isNew, const std::string& name, const std::string& key, const std::string& baseUrl,
                 const std::string& apiKey);
  void setName(const QString& name);
  void setKey(const QString& key);
  /// Sets the message (empty: none); false when a message was set.
  bool showCheck(std::optional<LKey> failed);
  void setFetchError(const QString& text);
  QString text(LKey key) const;

 private:
  void setFetching(bool fetching);

  ProviderPageCore* page_ = nullptr;
  bool started_ = false;
  bool isNew_ = false;
  QString name_;
  QString key_;
  bool keyDirty_ = false;
  QString baseUrl_;
  QString apiKey_;
  QString error_;
  QString presetId_;
  PresetMenuModel presets_;
  std::vector<ProviderCatalogEntry> catalog_;
  bool fetching_ = false;
  QString fetchError_;
  ResultSlot fetchSlot_;
};

}  // namespace quorvane::desktop
