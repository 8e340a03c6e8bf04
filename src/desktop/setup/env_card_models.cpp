/*
 * Ties the row fields of the card's three lists to their roles and to the names QML delegates use.
 * Each constructor passes its own table to the row storage, and the rows arrive later through
 * setRows(), already computed. A new field reaches QML only once it has both a role and a table
 * entry.
 */
#include "setup/env_card_models.hpp"

namespace quorvane::desktop {

namespace {

using Chip = EnvChipsModel::Row;
using ChipRole = EnvChipsModel::Role;
const RowRole<Chip> kChipRoles[] = {
    field<&Chip::version>(ChipRole::Version, "version"),
    field<&Chip::label>(ChipRole::Label, "label"),
    field<&Chip::tooltip>(ChipRole::Tooltip, "tooltip"),
    field<&Chip::selected>(ChipRole::Selected, "selected"),
};

using Agent = EnvAgentsModel::Row;
using AgentRole = EnvAgentsModel::Role;
// Installing and updating are separate roles because the two tasks run under different keys.
const RowRole<Agent> kAgentRoles[] = {
    field<&Agent::id>(AgentRole::AgentId, "agentId"),
    field<&Agent::name>(AgentRole::Name, "name"),
    field<&Agent::installed>(AgentRole::Installed, "installed"),
    field<&Agent::version>(AgentRole::Version, "version"),
    field<&Agent::installing>(AgentRole::Installing, "installing"),
    field<&Agent::updating>(AgentRole::Updating, "updating"),
};

using Method = EnvMethodsModel::Row;
using MethodRole = EnvMethodsModel::Role;
// The row key has no role: it only identifies the row, while delegates get the agent and method
// ids separately.
const RowRole<Method> kMethodRoles[] = {
    field<&Method::agentId>(MethodRole::AgentId, "agentId"),
    field<&Method::methodId>(MethodRole::MethodId, "methodId"),
    field<&Method::label>(MethodRole::Label, "label"),
    field<&Method::detail>(MethodRole::Detail, "detail"),
    field<&Method::tooltip>(MethodRole::Tooltip, "tooltip"),
    field<&Method::blocked>(MethodRole::Blocked, "blocked"),
    field<&Method::recommended>(MethodRole::Recommended, "recommended"),
    field<&Method::installing>(MethodRole::Installing, "installing"),
};

}  // namespace

EnvChipsModel::EnvChipsModel(QObject* parent) : RowListModel(parent), rows_(*this, kChipRoles) {}
EnvAgentsModel::EnvAgentsModel(QObject* parent) : RowListModel(parent), rows_(*this, kAgentRoles) {}
EnvMethodsModel::EnvMethodsModel(QObject* parent) : RowListModel(parent), rows_(*this, kMethodRoles) {}

}  // namespace quorvane::desktop
