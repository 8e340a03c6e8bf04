// The rows of a provider page: one per provider of the agent's file, in the
// store's order, keyed by provider id. `setRows` diffs by id (rows keep their
// identity across the store's answers, so delegates and focus survive).
// The API key itself never reaches this model, only whether one is set.
// GUI thread only.
#pragma once

#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "state/row_list_model.hpp"

namespace quorvane::desktop {

struct ProviderRow {
  QString id;
  QString title;     ///< name, or id when unnamed
  QString baseUrl;   ///< base URL, or "—"
  QString badge;     ///< npm package, wire API or pi API; empty for none
  bool hasKey = false;
  int modelCount = 0;
  QString model;     ///< default model shown on the row; empty for none
  bool active = false;
  bool operator==(const ProviderRow&) const = default;
};

class ProviderRowsModel : public quorvane::desktop::RowListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Owned by a provider page")

 public:
  enum class Role {
    ProviderId = Qt::UserRole + 1,
    Title,
    BaseUrl,
    Badge,
    HasKey,
    ModelCount,
    Model,
    Active,
  };

  explicit ProviderRowsModel(QObject* parent = nullptr);

  const std::vector<ProviderRow>& rows() const { return rows_.all(); }
  /// Replaces the rows: removed ids are removed, new ids inserted, changed
  /// rows updated in place.
  void setRows(const std::vector<ProviderRow>& rows);

 private:
  desktop::Rows<ProviderRow> rows_;
};

}  // namespace quorvane::desktop
