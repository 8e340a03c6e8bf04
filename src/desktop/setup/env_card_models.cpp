#include "setup/env_card_models.hpp"

namespace quorvane::desktop {

int EnvChipsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant EnvChipsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Row& r = rows_[static_cast<std::size_t>(index.row())];
  switch (static_cast<Role>(role)) {
    case Role::Version: return QString::fromStdString(r.version);
    case Role::Label: return r.label;
    case Role::Tooltip: return r.tooltip;
    case Role::Selected: return r.selected;
  }
  return {};
}

QHash<int, QByteArray> EnvChipsModel::roleNames() const {
  return {{static_cast<int>(Role::Version), "version"},
          {static_cast<int>(Role::Label), "label"},
          {static_cast<int>(Role::Tooltip), "tooltip"},
          {static_cast<int>(Role::Selected), "selected"}};
}

void EnvChipsModel::setRows(std::vector<Row> rows) { applyKeyedRows(*this, rows_, std::move(rows)); }

int EnvAgentsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant EnvAgentsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Row& r = rows_[static_cast<std::size_t>(index.row())];
  switch (static_cast<Role>(role)) {
    case Role::AgentId: return QString::fromStdString(r.id);
    case Role::Name: return r.name;
    case Role::Installed: return r.installed;
    case Role::Version: return r.version;
    case Role::Installing: return r.installing;
    case Role::Updating: return r.updating;
  }
  return {};
}

QHash<int, QByteArray> EnvAgentsModel::roleNames() const {
  return {{static_cast<int>(Role::AgentId), "agentId"},     {static_cast<int>(Role::Name), "name"},
          {static_cast<int>(Role::Installed), "installed"}, {static_cast<int>(Role::Version), "version"},
          {static_cast<int>(Role::Installing), "installing"}, {static_cast<int>(Role::Updating), "updating"}};
}

void EnvAgentsModel::setRows(std::vector<Row> rows) { applyKeyedRows(*this, rows_, std::move(rows)); }

int EnvMethodsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant EnvMethodsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Row& r = rows_[static_cast<std::size_t>(index.row())];
  switch (static_cast<Role>(role)) {
    case Role::AgentId: return QString::fromStdString(r.agentId);
    case Role::MethodId: return QString::fromStdString(r.methodId);
    case Role::Label: return r.label;
    case Role::Detail: return r.detail;
    case Role::Tooltip: return r.tooltip;
    case Role::Blocked: return r.blocked;
    case Role::Recommended: return r.recommended;
    case Role::Installing: return r.installing;
  }
  return {};
}

QHash<int, QByteArray> EnvMethodsModel::roleNames() const {
  return {{static_cast<int>(Role::AgentId), "agentId"},   {static_cast<int>(Role::MethodId), "methodId"},
          {static_cast<int>(Role::Label), "label"},       {static_cast<int>(Role::Detail), "detail"},
          {static_cast<int>(Role::Tooltip), "tooltip"},   {static_cast<int>(Role::Blocked), "blocked"},
          {static_cast<int>(Role::Recommended), "recommended"}, {static_cast<int>(Role::Installing), "installing"}};
}

void EnvMethodsModel::setRows(std::vector<Row> rows) { applyKeyedRows(*this, rows_, std::move(rows)); }

}  // namespace quorvane::desktop
