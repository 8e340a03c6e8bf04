#include "settings/agent_models_rows.hpp"

namespace quorvane {

namespace {

template <typename Rows>
const typename Rows::value_type* rowAt(const Rows& rows, const QModelIndex& index) {
  if (!index.isValid() || index.row() < 0 || index.row() >= static_cast<int>(rows.size())) return nullptr;
  return &rows[static_cast<std::size_t>(index.row())];
}

}  // namespace

// --- tabs ---------------------------------------------------------------------

int AgentTabsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant AgentTabsModel::data(const QModelIndex& index, int role) const {
  const Row* r = rowAt(rows_, index);
  if (r == nullptr) return {};
  switch (static_cast<Role>(role)) {
    case Role::AgentId: return QString::fromStdString(r->agentId);
    case Role::Name: return r->name;
  }
  return {};
}

QHash<int, QByteArray> AgentTabsModel::roleNames() const {
  return {{static_cast<int>(Role::AgentId), "agentId"}, {static_cast<int>(Role::Name), "name"}};
}

// --- sub-cards -------------------------------------------------------------------

int AgentCardsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant AgentCardsModel::data(const QModelIndex& index, int role) const {
  const Row* r = rowAt(rows_, index);
  if (r == nullptr) return {};
  switch (static_cast<Role>(role)) {
    case Role::AgentId: return QString::fromStdString(r->agentId);
    case Role::Name: return r->name;
    case Role::Current: return r->current;
    case Role::HasCurrent: return r->hasCurrent;
    case Role::PreferredPresent: return r->preferredPresent;
    case Role::PreferredValid: return r->preferredValid;
    case Role::NoModels: return r->noModels;
  }
  return {};
}

QHash<int, QByteArray> AgentCardsModel::roleNames() const {
  return {{static_cast<int>(Role::AgentId), "agentId"},
          {static_cast<int>(Role::Name), "name"},
          {static_cast<int>(Role::Current), "current"},
          {static_cast<int>(Role::HasCurrent), "hasCurrent"},
          {static_cast<int>(Role::PreferredPresent), "preferredPresent"},
          {static_cast<int>(Role::PreferredValid), "preferredValid"},
          {static_cast<int>(Role::NoModels), "noModels"}};
}

// --- provider sections -------------------------------------------------------------

int AgentProviderSectionsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant AgentProviderSectionsModel::data(const QModelIndex& index, int role) const {
  const Row* r = rowAt(rows_, index);
  if (r == nullptr) return {};
  switch (static_cast<Role>(role)) {
    case Role::Section: return QString::fromStdString(r->section);
    case Role::AgentId: return QString::fromStdString(r->agentId);
    case Role::Name: return r->name;
  }
  return {};
}

QHash<int, QByteArray> AgentProviderSectionsModel::roleNames() const {
  return {{static_cast<int>(Role::Section), "section"},
          {static_cast<int>(Role::AgentId), "agentId"},
          {static_cast<int>(Role::Name), "name"}};
}

// --- chips -----------------------------------------------------------------------------

int AgentModelChipsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant AgentModelChipsModel::data(const QModelIndex& index, int role) const {
  const Row* r = rowAt(rows_, index);
  if (r == nullptr) return {};
  switch (static_cast<Role>(role)) {
    case Role::Section: return QString::fromStdString(r->section);
    case Role::ProviderId: return r->providerId;
    case Role::ModelId: return r->modelId;
    case Role::Label: return r->label;
    case Role::IsDefault: return r->isDefault;
    case Role::Dimmed: return r->dimmed;
  }
  return {};
}

QHash<int, QByteArray> AgentModelChipsModel::roleNames() const {
  return {{static_cast<int>(Role::Section), "section"},
          {static_cast<int>(Role::ProviderId), "providerId"},
          {static_cast<int>(Role::ModelId), "modelId"},
          {static_cast<int>(Role::Label), "label"},
          {static_cast<int>(Role::IsDefault), "isDefault"},
          {static_cast<int>(Role::Dimmed), "dimmed"}};
}

}  // namespace quorvane
