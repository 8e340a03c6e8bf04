// The model-provider sheet: a draft of one provider of the forwarding proxy,
// pre-filled from a vendor preset, its model filled from the vendor's model
// list, its endpoint previewed. It stores nothing: Save hands the draft, as
// typed, to the page, and is disabled while the name or the base URL is
// blank (spaces and tabs) and while the page's save runs.
//
// Created for one opening of the sheet with `page` set (QML sets it before
// `componentComplete`; a test calls `start`). The fetch runs through
// `offMain`; an answer after the sheet is gone is dropped. GUI thread only.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtQml/QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "i18n/lkey.hpp"
#include "provider_pages/preset_menu_model.hpp"
#include "settings/model_providers_controller.hpp"
#include "state/request_generation.hpp"

namespace quorvane::desktop {

class ProviderFormController : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(quorvane::desktop::ModelProvidersController* page READ page WRITE setPage NOTIFY pageChanged)
  Q_PROPERTY(bool isNew READ isNew NOTIFY draftChanged)
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY draftChanged)
  Q_PROPERTY(QString baseUrl READ baseUrl WRITE setBaseUrl NOTIFY draftChanged)
  Q_PROPERTY(QString apiKey READ apiKey WRITE setApiKey NOTIFY draftChanged)
  Q_PROPERTY(QString model READ model WRITE setModel NOTIFY draftChanged)
  Q_PROPERTY(QString notes READ notes WRITE setNotes NOTIFY draftChanged)
  Q_PROPERTY(QString apiFormat READ apiFormat WRITE setApiFormat NOTIFY draftChanged)
  Q_PROPERTY(QStringList apiFormatLabels READ apiFormatLabels NOTIFY textsChanged)
  Q_PROPERTY(int apiFormatIndex READ apiFormatIndex NOTIFY draftChanged)
  Q_PROPERTY(QString authStyle READ authStyle WRITE setAuthStyle NOTIFY draftChanged)
  Q_PROPERTY(QStringList authStyleLabels READ authStyleLabels NOTIFY textsChanged)
  Q_PROPERTY(int authStyleIndex READ authStyleIndex NOTIFY draftChanged)
  Q_PROPERTY(bool isFullUrl READ isFullUrl WRITE setIsFullUrl NOTIFY draftChanged)
  Q_PROPERTY(QString effectiveEndpoint READ effectiveEndpoint NOTIFY draftChanged)
  Q_PROPERTY(bool canSave READ canSave NOTIFY canSaveChanged)
  Q_PROPERTY(QString selectedPreset READ selectedPreset NOTIFY presetChanged)
  Q_PROPERTY(QString presetLabel READ presetLabel NOTIFY presetChanged)
  Q_PROPERTY(QStringList modelSuggestions READ modelSuggestions NOTIFY presetChanged)
  Q_PROPERTY(QString consoleUrl READ consoleUrl NOTIFY presetChanged)
  Q_PROPERTY(quorvane::desktop::PresetMenuModel* presetMenu READ presetMenu CONSTANT)
  Q_PROPERTY(bool fetching READ fetching NOTIFY fetchChanged)
  Q_PROPERTY(QString fetchError READ fetchError NOTIFY fetchChanged)

 public:
  explicit ProviderFormController(QObject* parent = nullptr);

  void classBegin() override {}
  void componentComplete() override { start(); }

  ModelProvidersController* page() const { return page_; }
  void setPage(ModelProvidersController* page);
  /// Takes the page's draft and catalog; once.
  void start();

  bool isNew() const { return draft_.id.empty(); }
  QString name() const { return QString::fromStdString(draft_.name); }
  void setName(const QString& v);
  QString baseUrl() const { return QString::fromStdString(draft_.base_url); }
  void setBaseUrl(const QString& v);
  QString apiKey() const { return QString::fromStdString(draft_.api_key); }
  void setApiKey(const QString& v);
  QString model() const { return QString::fromStdString(draft_.model.value_or(std::string())); }
  /// An empty text stores no model.
  void setModel(const QString& v);
  QString notes() const { return QString::fromStdString(draft_.notes.value_or(std::string())); }
  /// An empty text stores no notes.
  void setNotes(const QString& v);
  QString apiFormat() const { return QString::fromStdString(draft_.api_format); }
  void setApiFormat(const QString& v);
  /// The API format choices' labels: "anthropic", "openai_chat",
  /// "openai_responses".
  QStringList apiFormatLabels() const;
  /// The draft's API format among the choices; -1 when it is none of them.
  int apiFormatIndex() const;
  /// Picks the API format choice `index`; a place outside the list is ignored.
  Q_INVOKABLE void chooseApiFormat(int index);
  QString authStyle() const { return QString::fromStdString(draft_.auth_style); }
  void setAuthStyle(const QString& v);
  /// The authentication style choices' labels: "auto", "bearer",
  /// "x-api-key".
  QStringList authStyleLabels() const;
  int authStyleIndex() const;
  Q_INVOKABLE void chooseAuthStyle(int index);
  bool isFullUrl() const { return draft_.is_full_url; }
  void setIsFullUrl(bool v);
  QString effectiveEndpoint() const;
  bool canSave() const;
  QString selectedPreset() const { return selectedPreset_; }
  QString presetLabel() const;
  QStringList modelSuggestions() const;
  QString consoleUrl() const;
  /// The preset choices after the first one (Custom).
  PresetMenuModel* presetMenu() { return &presetMenu_; }
  bool fetching() const { return fetching_; }
  QString fetchError() const { return fetchError_; }
  const ModelProviderConfig& draft() const { return draft_; }

  /// The preset picker chose `id` ("" for Custom: nothing changes).
  Q_INVOKABLE void applyPreset(const QString& id);
  /// Fetches the model list of the preset the base URL belongs to.
  Q_INVOKABLE void fetchModels();
  /// Hands the draft to the page when Save is enabled.
  Q_INVOKABLE void submit();
  /// Closes the sheet without saving.
  Q_INVOKABLE void cancel();

 Q_SIGNALS:
  void pageChanged();
  void draftChanged();
  void canSaveChanged();
  void presetChanged();
  /// The language switched: the choices' labels changed.
  void textsChanged();
  void fetchChanged();

 private:
  const ProviderCatalogEntry* activeCatalog() const;
  bool chinese() const;
  void edited();
  void setFetch(bool fetching, const QString& error);

  QString text(LKey key) const;

  ModelProvidersController* page_ = nullptr;
  bool started_ = false;
  ModelProviderConfig draft_;
  std::vector<ProviderCatalogEntry> catalog_;
  QString selectedPreset_;
  PresetMenuModel presetMenu_{PresetMenuModel::Rules::ModelProviders};
  bool fetching_ = false;
  QString fetchError_;
  ResultSlot fetchSlot_;
};

}  // namespace quorvane::desktop
