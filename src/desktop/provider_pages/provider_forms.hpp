// The edit forms of the four provider pages, each bound to its page type.
// See `ProviderFormCore` for what they share; each adds its agent's fields,
// its preset extras and its submit checks (`providertext::check…Submit`).
// GUI thread only.
#pragma once

#include "provider_pages/model_rows_model.hpp"
#include "provider_pages/provider_form_core.hpp"
#include "provider_pages/provider_pages.hpp"

namespace quorvane::desktop {

// Draft of one OpenCode provider: the shared fields plus an npm package and any number of models.
// The package is held as its value, and QML picks it by index from the copied choices.
class OpenCodeFormController : public quorvane::desktop::ProviderFormCore {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString npm READ npm NOTIFY npmChanged)
  Q_PROPERTY(QStringList packageLabels READ packageLabels NOTIFY startedChanged)
  Q_PROPERTY(int packageIndex READ packageIndex NOTIFY npmChanged)
  Q_PROPERTY(quorvane::desktop::ModelRowsModel* models READ models CONSTANT)

 public:
  using ProviderFormCore::ProviderFormCore;

  QString npm() const { return npm_; }
  QStringList packageLabels() const;
  /// The chosen package's place in the choices; -1 when it is none of them.
  int packageIndex() const;
  // Takes an index into packageLabels; one out of range is ignored.
  Q_INVOKABLE void choosePackage(int index);
  // The form owns the rows model. The pointer stays the same for the form's lifetime, hence the
  // CONSTANT property; only the rows inside change.
  ModelRowsModel* models() { return &models_; }
  void submit() override;

 Q_SIGNALS:
  void npmChanged();

 protected:
  std::string agentId() const override { return "opencode"; }
  bool loadDraft() override;
  void applyPresetExtras(const ProviderCatalogEntry& preset, const ProviderCatalogEndpoint& endpoint) override;
  // Adds fetched ids to the model rows; an empty answer leaves the rows alone and sets the fetch
  // error.
  void applyFetched(const std::vector<std::string>& ids) override;

 private:
  void setNpm(const QString& npm);
  // A copy taken in loadDraft. A newer answer on the page does not change it, so an index QML
  // holds keeps its meaning while the sheet is open.
  std::vector<NpmPackageOption> packages_;
  // May hold a value that is not in packages_, as when the file names another package.
  QString npm_;
  ModelRowsModel models_;
};

// Draft of the one Claude Code configuration. It has no id and no list of choices; its models sit
// in three fixed tiers, and keys it cannot edit are shown and handed back on save.
class ClaudeFormController : public quorvane::desktop::ProviderFormCore {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QStringList tierModels READ tierModels NOTIFY tiersChanged)
  Q_PROPERTY(QStringList tierNames READ tierNames NOTIFY tiersChanged)
  Q_PROPERTY(QStringList tierTitles READ tierTitles NOTIFY textsChanged)
  Q_PROPERTY(QStringList tierPlaceholders READ tierPlaceholders CONSTANT)
  Q_PROPERTY(QString otherKeysText READ otherKeysText NOTIFY startedChanged)
  Q_PROPERTY(bool hasOtherKeys READ hasOtherKeys NOTIFY startedChanged)
  Q_PROPERTY(bool advancedOpen READ advancedOpen WRITE setAdvancedOpen NOTIFY advancedOpenChanged)

 public:
  using ProviderFormCore::ProviderFormCore;

  /// Sonnet, opus, haiku.
  QStringList tierModels() const { return tierModels_; }
  // Runs parallel to tierModels: the same index means the same tier.
  QStringList tierNames() const { return tierNames_; }
  /// The rows' titles: sonnet, opus, haiku in the language in force.
  QStringList tierTitles() const;
  /// The model fields' example ids.
  QStringList tierPlaceholders() const;
  // The tier is 0 to 2 in the order of tierTitles; other values are ignored.
  Q_INVOKABLE void setTierModel(int tier, const QString& model);
  Q_INVOKABLE void setTierName(int tier, const QString& name);
  QString otherKeysText() const;
  bool hasOtherKeys() const { return !otherKeys_.empty(); }
  bool advancedOpen() const { return advancedOpen_; }
  void setAdvancedOpen(bool open);
  void submit() override;

 Q_SIGNALS:
  void tiersChanged();
  void advancedOpenChanged();

 protected:
  std::string agentId() const override { return "claude-code"; }
  bool loadDraft() override;
  // Fills at most one blank tier per call and uses nothing from the endpoint.
  void applyPresetExtras(const ProviderCatalogEntry& preset, const ProviderCatalogEndpoint& endpoint) override;

 private:
  // Always three elements: the code replaces elements but never adds or removes them. The loops up
  // to 3 and the setters' range tests rely on this.
  QStringList tierModels_{QString(), QString(), QString()};
  QStringList tierNames_{QString(), QString(), QString()};
  // Set only by loadDraft, which is why the properties built on it notify with startedChanged.
  std::vector<std::string> otherKeys_;
  bool advancedOpen_ = false;
};

// Draft of one Codex provider. It holds a single model as plain text instead of a rows model, so
// presets and fetched ids only fill that field when it is blank.
class CodexFormController : public quorvane::desktop::ProviderFormCore {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString wireApi READ wireApi NOTIFY wireApiChanged)
  Q_PROPERTY(QStringList wireApiLabels READ wireApiLabels NOTIFY startedChanged)
  Q_PROPERTY(int wireApiIndex READ wireApiIndex NOTIFY wireApiChanged)
  Q_PROPERTY(QString model READ model WRITE setModel NOTIFY modelChanged)

 public:
  using ProviderFormCore::ProviderFormCore;

  QString wireApi() const { return wireApi_; }
  QStringList wireApiLabels() const;
  // -1 when the current wire API is not among the choices.
  int wireApiIndex() const;
  Q_INVOKABLE void chooseWireApi(int index);
  QString model() const { return model_; }
  void setModel(const QString& model);
  void submit() override;

 Q_SIGNALS:
  void wireApiChanged();
  void modelChanged();

 protected:
  std::string agentId() const override { return "codex"; }
  bool loadDraft() override;
  void applyPresetExtras(const ProviderCatalogEntry& preset, const ProviderCatalogEndpoint& endpoint) override;
  void applyFetched(const std::vector<std::string>& ids) override;

 private:
  void setWireApi(const QString& wireApi);
  // Filled from the page in loadDraft; chooseWireApi and wireApiIndex both count in this copy.
  std::vector<WireApiOption> wireApis_;
  QString wireApi_;
  QString model_;
  // Whether the loaded entry was the active provider; not exposed to QML.
  bool active_ = false;
};

// Draft of one pi provider: the shared fields plus an API choice and a list of models. Its submit
// check also looks at the providers that pi ships with.
class PiFormController : public quorvane::desktop::ProviderFormCore {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString api READ api NOTIFY apiChanged)
  Q_PROPERTY(QStringList apiLabels READ apiLabels NOTIFY startedChanged)
  Q_PROPERTY(int apiIndex READ apiIndex NOTIFY apiChanged)
  Q_PROPERTY(quorvane::desktop::ModelRowsModel* models READ models CONSTANT)

 public:
  using ProviderFormCore::ProviderFormCore;

  QString api() const { return api_; }
  QStringList apiLabels() const;
  // -1 when the current API is not among the choices.
  int apiIndex() const;
  Q_INVOKABLE void chooseApi(int index);
  ModelRowsModel* models() { return &models_; }
  void submit() override;

 Q_SIGNALS:
  void apiChanged();

 protected:
  std::string agentId() const override { return "pi"; }
  bool loadDraft() override;
  void applyPresetExtras(const ProviderCatalogEntry& preset, const ProviderCatalogEndpoint& endpoint) override;

 private:
  void setApi(const QString& api);
  // Filled from the page in loadDraft, like the other forms' choices.
  std::vector<PiApiOption> apis_;
  QString api_;
  // Whether the loaded entry was the default provider; only loadDraft sets it.
  bool isDefault_ = false;
  // Holds the models as encoded rows; loadDraft encodes them and submit decodes them.
  ModelRowsModel models_;
};

}  // namespace quorvane::desktop
