/*
 * Ties the page's four list models to QML: one table per model pairs a row field with its role and
 * the name a delegate reads it by, and each constructor hands its table to the model's `rows_`.
 * The row structs alone expose nothing, so a new field stays out of QML's reach until it has a
 * `Role` value and an entry here. Names in quotes are what delegates bind to, and renaming one
 * breaks those bindings without a compile error.
 */
#include "settings/agent_models_rows.hpp"

namespace quorvane::desktop {

namespace {

using desktop::field;

const desktop::RowRole<AgentTabsModel::Row> kTabRoles[] = {
    field<&AgentTabsModel::Row::agentId>(AgentTabsModel::Role::AgentId, "agentId"),
    field<&AgentTabsModel::Row::name>(AgentTabsModel::Role::Name, "name"),
};

using CardRow = AgentCardsModel::Row;
using CardRole = AgentCardsModel::Role;
const desktop::RowRole<CardRow> kCardRoles[] = {
    field<&CardRow::agentId>(CardRole::AgentId, "agentId"),
    field<&CardRow::name>(CardRole::Name, "name"),
    field<&CardRow::current>(CardRole::Current, "current"),
    field<&CardRow::hasCurrent>(CardRole::HasCurrent, "hasCurrent"),
    field<&CardRow::preferredPresent>(CardRole::PreferredPresent, "preferredPresent"),
    field<&CardRow::preferredValid>(CardRole::PreferredValid, "preferredValid"),
    field<&CardRow::noModels>(CardRole::NoModels, "noModels"),
};

using SectionRow = AgentProviderSectionsModel::Row;
using SectionRole = AgentProviderSectionsModel::Role;
const desktop::RowRole<SectionRow> kSectionRoles[] = {
    field<&SectionRow::section>(SectionRole::Section, "section"),
    field<&SectionRow::agentId>(SectionRole::AgentId, "agentId"),
    field<&SectionRow::name>(SectionRole::Name, "name"),
};

using ChipRow = AgentModelChipsModel::Row;
using ChipRole = AgentModelChipsModel::Role;
// `rowKey` has no entry: it serves only as the key by which `setRows` tells chips apart, while
// delegates find their place through `section`.
const desktop::RowRole<ChipRow> kChipRoles[] = {
    field<&ChipRow::section>(ChipRole::Section, "section"),
    field<&ChipRow::providerId>(ChipRole::ProviderId, "providerId"),
    field<&ChipRow::modelId>(ChipRole::ModelId, "modelId"),
    field<&ChipRow::label>(ChipRole::Label, "label"),
    field<&ChipRow::isDefault>(ChipRole::IsDefault, "isDefault"),
    field<&ChipRow::dimmed>(ChipRole::Dimmed, "dimmed"),
};

}  // namespace

// `rows_` may take `*this` here because the `RowListModel` base is constructed before the members.
AgentTabsModel::AgentTabsModel(QObject* parent) : RowListModel(parent), rows_(*this, kTabRoles) {}
AgentCardsModel::AgentCardsModel(QObject* parent) : RowListModel(parent), rows_(*this, kCardRoles) {}
AgentProviderSectionsModel::AgentProviderSectionsModel(QObject* parent)
    : RowListModel(parent), rows_(*this, kSectionRoles) {}
AgentModelChipsModel::AgentModelChipsModel(QObject* parent) : RowListModel(parent), rows_(*this, kChipRoles) {}

}  // namespace quorvane::desktop
