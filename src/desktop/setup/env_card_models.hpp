// The environment card's list models: the Node.js version chips, the agent
// tools and their install methods (one flat list; each row names its tool).
// Rows are computed by `EnvCardController`; updates are row-precise.
// GUI thread only.
#pragma once

#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

#include <string>
#include <vector>

#include "state/keyed_rows.hpp"

namespace quorvane::desktop {

class EnvChipsModel : public KeyedListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by EnvCardController")

 public:
  struct Row {
    std::string version;
    QString label;
    QString tooltip;
    bool selected = false;
    const std::string& key() const { return version; }
    bool operator==(const Row&) const = default;
  };
  enum class Role { Version = Qt::UserRole + 1, Label, Tooltip, Selected };

  using KeyedListModel::KeyedListModel;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  void setRows(std::vector<Row> rows);
  const std::vector<Row>& rows() const { return rows_; }

 private:
  std::vector<Row> rows_;
};

class EnvAgentsModel : public KeyedListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by EnvCardController")

 public:
  struct Row {
    std::string id;
    QString name;
    bool installed = false;
    QString version;  ///< empty when the report has none
    bool installing = false;
    bool updating = false;
    const std::string& key() const { return id; }
    bool operator==(const Row&) const = default;
  };
  enum class Role { AgentId = Qt::UserRole + 1, Name, Installed, Version, Installing, Updating };

  using KeyedListModel::KeyedListModel;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  void setRows(std::vector<Row> rows);
  const std::vector<Row>& rows() const { return rows_; }

 private:
  std::vector<Row> rows_;
};

class EnvMethodsModel : public KeyedListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by EnvCardController")

 public:
  struct Row {
    std::string agentId;
    std::string methodId;
    QString label;
    QString detail;   ///< the reason it is blocked, else its description
    QString tooltip;  ///< the reason it is blocked, else its command line
    bool blocked = false;
    bool recommended = false;
    bool installing = false;
    std::string rowKey;
    const std::string& key() const { return rowKey; }
    bool operator==(const Row&) const = default;
  };
  enum class Role { AgentId = Qt::UserRole + 1, MethodId, Label, Detail, Tooltip, Blocked, Recommended, Installing };

  using KeyedListModel::KeyedListModel;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  void setRows(std::vector<Row> rows);
  const std::vector<Row>& rows() const { return rows_; }

 private:
  std::vector<Row> rows_;
};

}  // namespace quorvane::desktop
