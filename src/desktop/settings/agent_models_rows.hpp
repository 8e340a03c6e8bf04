// The list models of the model-provider page: its agent tabs, and the
// default-models card as three flat lists (the agents' sub-cards, every
// sub-card's provider sections, every section's model chips; each row names
// the row it belongs under). Rows are computed by the page and the card;
// updates are row-precise. GUI thread only.
#pragma once

#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

#include <string>
#include <vector>

#include "state/row_list_model.hpp"

namespace quorvane::desktop {

/// One tab per agent tool, in the status's order (General is not a row).
class AgentTabsModel : public quorvane::desktop::RowListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by ModelProvidersController")

 public:
  struct Row {
    std::string agentId;
    QString name;
    bool operator==(const Row&) const = default;
  };
  enum class Role { AgentId = Qt::UserRole + 1, Name };

  explicit AgentTabsModel(QObject* parent = nullptr);
  void setRows(std::vector<Row> rows) { rows_.setKeyed(std::move(rows), &Row::agentId); }
  const std::vector<Row>& rows() const { return rows_.all(); }

 private:
  desktop::Rows<Row> rows_;
};

/// One sub-card per agent tool.
class AgentCardsModel : public quorvane::desktop::RowListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by AgentModelPrefs")

 public:
  struct Row {
    std::string agentId;
    QString name;
    QString current;  ///< empty when `hasCurrent` is false
    bool hasCurrent = false;
    bool preferredPresent = false;
    bool preferredValid = true;
    bool noModels = true;
    bool operator==(const Row&) const = default;
  };
  enum class Role {
    AgentId = Qt::UserRole + 1,
    Name,
    Current,
    HasCurrent,
    PreferredPresent,
    PreferredValid,
    NoModels,
  };

  explicit AgentCardsModel(QObject* parent = nullptr);
  void setRows(std::vector<Row> rows) { rows_.setKeyed(std::move(rows), &Row::agentId); }
  const std::vector<Row>& rows() const { return rows_.all(); }

 private:
  desktop::Rows<Row> rows_;
};

/// The provider sections of every sub-card, in order; `section` is the
/// row's key, which its chips name.
class AgentProviderSectionsModel : public quorvane::desktop::RowListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by AgentModelPrefs")

 public:
  struct Row {
    std::string section;  ///< the agent id and the section's place
    std::string agentId;
    QString name;
    bool operator==(const Row&) const = default;
  };
  enum class Role { Section = Qt::UserRole + 1, AgentId, Name };

  explicit AgentProviderSectionsModel(QObject* parent = nullptr);
  void setRows(std::vector<Row> rows) { rows_.setKeyed(std::move(rows), &Row::section); }
  const std::vector<Row>& rows() const { return rows_.all(); }

 private:
  desktop::Rows<Row> rows_;
};

/// The model chips of every provider section, in order.
class AgentModelChipsModel : public quorvane::desktop::RowListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by AgentModelPrefs")

 public:
  struct Row {
    std::string rowKey;   ///< the section and the chip's place
    std::string section;  ///< the provider section's key
    QString providerId;
    QString modelId;
    QString label;
    bool isDefault = false;
    bool dimmed = false;
    bool operator==(const Row&) const = default;
  };
  enum class Role { Section = Qt::UserRole + 1, ProviderId, ModelId, Label, IsDefault, Dimmed };

  explicit AgentModelChipsModel(QObject* parent = nullptr);
  void setRows(std::vector<Row> rows) { rows_.setKeyed(std::move(rows), &Row::rowKey); }
  const std::vector<Row>& rows() const { return rows_.all(); }

 private:
  desktop::Rows<Row> rows_;
};

}  // namespace quorvane::desktop
