// The vendor preset menu of a provider form as list rows: for each category
// group (see `providertext::groupedCatalog`), a disabled header row with the
// category's title, then one row per preset with its label and id. The one
// builder of the menu for the agents' provider forms and for the
// model-provider sheet, which differ in their `Rules`. Titles and labels
// follow the language: the rows are rebuilt when `i18n` switches. GUI thread
// only; `i18n` must outlive the model.
#pragma once

#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

#include <string>
#include <vector>

#include "providers/provider_catalog.hpp"
#include "state/row_list_model.hpp"

namespace quorvane::desktop {

class I18n;

class PresetMenuModel : public quorvane::desktop::RowListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Owned by a provider form")

 public:
  /// Which menu the rows make.
  enum class Rules {
    /// The agents' provider forms: every preset, in catalog order inside its
    /// category; labelled by its display name, else its name.
    AgentForms,
    /// The model-provider sheet: no "custom"-category preset; each group
    /// ordered by id; labelled by the display name in Chinese, else the name.
    ModelProviders,
  };
  enum class Role { IsHeader = Qt::UserRole + 1, Label, PresetId };

  struct Row {
    bool header = false;
    QString label;
    QString presetId;  ///< empty for a header
    std::string rowKey;
    bool operator==(const Row&) const = default;
  };

  explicit PresetMenuModel(Rules rules = Rules::AgentForms, QObject* parent = nullptr);

  const std::vector<Row>& rows() const { return rows_.all(); }
  void setCatalog(const std::vector<ProviderCatalogEntry>& catalog, const I18n* i18n);
  /// The label of preset `id`; empty when it is not in the menu.
  QString labelOf(const QString& id) const;

  /// The rows `rules` make of `catalog`; titles and labels in the language
  /// of `i18n` (without one: empty titles, labels as in English).
  static std::vector<Row> build(const std::vector<ProviderCatalogEntry>& catalog, const I18n* i18n, Rules rules);

 private:
  void rebuild();
  Rules rules_;
  std::vector<ProviderCatalogEntry> catalog_;
  const I18n* i18n_ = nullptr;
  desktop::Rows<Row> rows_;
};

}  // namespace quorvane::desktop
