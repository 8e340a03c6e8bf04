// The environment card's list models: the Node.js version chips, the agent
// tools and their install methods (one flat list; each row names its tool).
// Rows are computed by `EnvCardController`; updates are row-precise.
// GUI thread only.
#pragma once

#include <QtCore/QString>
#include <QtQml/qqmlregistration.h>

#include <string>
#include <vector>

#include "state/row_list_model.hpp"

namespace quorvane::desktop {

class EnvChipsModel : public quorvane::desktop::RowListModel {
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

  explicit EnvChipsModel(QObject* parent = nullptr);
  void setRows(std::vector<Row> rows) { rows_.setKeyed(std::move(rows), &Row::key); }
  const std::vector<Row>& rows() const { return rows_.all(); }

 private:
  Rows<Row> rows_;
};

class EnvAgentsModel : public quorvane::desktop::RowListModel {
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

  explicit EnvAgentsModel(QObject* parent = nullptr);
  void setRows(std::vector<Row> rows) { rows_.setKeyed(std::move(rows), &Row::key); }
  const std::vector<Row>& rows() const { return rows_.all(); }

 private:
  Rows<Row> rows_;
};

class EnvMethodsModel : public quorvane::desktop::RowListModel {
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

  explicit EnvMethodsModel(QObject* parent = nullptr);
  void setRows(std::vector<Row> rows) { rows_.setKeyed(std::move(rows), &Row::key); }
  const std::vector<Row>& rows() const { return rows_.all(); }

 private:
  Rows<Row> rows_;
};

}  // namespace quorvane::desktop
