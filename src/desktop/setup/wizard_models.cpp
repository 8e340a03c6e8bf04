/*
 * Connects the wizard's plain row structs to QML. Each list model has a table that pairs a role
 * and its QML name with the row field it reads, and its constructor hands that table to `rows_`,
 * which the model's `setRows` later fills. The role names are what delegates bind to, so renaming
 * one here means changing the QML as well.
 */
#include "setup/wizard_models.hpp"

#include "i18n/i18n.hpp"

namespace quorvane::desktop {

// The badge text is filled in for every kind of box, so a view has to look at `kind` before
// showing it.
WizardNodeBox wizardNodeBox(const wizard::NodeBox& box, const I18n& tr) {
  return {wizard::nodeBoxKind(box.kind), box.title, box.why, tr.t(LKey::SwStatusReady)};
}

namespace {

using wizard::AgentCard;
using wizard::CheckRowItem;
using wizard::ChecklistRow;
using wizard::ModelRow;
using wizard::NodeVersionRow;

using CheckRole = WizardCheckRowsModel::Role;
const RowRole<CheckRowItem> kCheckRoles[] = {
    field<&CheckRowItem::title>(CheckRole::title, "title"),
    field<&CheckRowItem::badge>(CheckRole::badge, "badge"),
    field<&CheckRowItem::variant>(CheckRole::variant, "variant"),
    field<&CheckRowItem::detail>(CheckRole::detail, "detail"),
    field<&CheckRowItem::why>(CheckRole::why, "why"),
};

using VersionRole = WizardNodeVersionsModel::Role;
// `version` is the display text with its "v" and `rawVersion` the bare number: "v22.3.0" against
// "22.3.0". The bare form is the one that row building compares with the version being switched
// to.
const RowRole<NodeVersionRow> kVersionRoles[] = {
    field<&NodeVersionRow::path>(VersionRole::path, "path"),
    field<&NodeVersionRow::versionText>(VersionRole::version, "version"),
    field<&NodeVersionRow::version>(VersionRole::rawVersion, "rawVersion"),
    field<&NodeVersionRow::isActive>(VersionRole::isActive, "isActive"),
    field<&NodeVersionRow::isDefault>(VersionRole::isDefault, "isDefault"),
    field<&NodeVersionRow::compatible>(VersionRole::compatible, "compatible"),
    field<&NodeVersionRow::source>(VersionRole::source, "source"),
    {VersionRole::trailing, "trailing",
     [](const NodeVersionRow& r) -> QVariant { return wizard::trailingName(r.trailing); }},
    field<&NodeVersionRow::useEnabled>(VersionRole::useEnabled, "useEnabled"),
};

using CardRole = WizardAgentCardsModel::Role;
// The row's `id` is published as `agentId`, because `id` has a meaning of its own in QML.
const RowRole<AgentCard> kCardRoles[] = {
    field<&AgentCard::id>(CardRole::agentId, "agentId"),
    field<&AgentCard::name>(CardRole::name, "name"),
    field<&AgentCard::installed>(CardRole::installed, "installed"),
    field<&AgentCard::version>(CardRole::version, "version"),
    field<&AgentCard::path>(CardRole::path, "path"),
    field<&AgentCard::hasGuide>(CardRole::hasGuide, "hasGuide"),
    field<&AgentCard::command>(CardRole::command, "command"),
    field<&AgentCard::docsUrl>(CardRole::docsUrl, "docsUrl"),
};

using ModelRole = WizardModelRowsModel::Role;
const RowRole<ModelRow> kModelRoles[] = {
    field<&ModelRow::id>(ModelRole::agentId, "agentId"),
    field<&ModelRow::name>(ModelRole::name, "name"),
    field<&ModelRow::configured>(ModelRole::configured, "configured"),
};

using ChecklistRole = WizardChecklistModel::Role;
const RowRole<ChecklistRow> kChecklistRoles[] = {
    field<&ChecklistRow::title>(ChecklistRole::title, "title"),
    field<&ChecklistRow::detail>(ChecklistRole::detail, "detail"),
};

}  // namespace

// The base class is constructed before `rows_`, so the model passed as `*this` already has its
// list-model part in place.
WizardCheckRowsModel::WizardCheckRowsModel(QObject* parent) : RowListModel(parent), rows_(*this, kCheckRoles) {}
WizardNodeVersionsModel::WizardNodeVersionsModel(QObject* parent) : RowListModel(parent), rows_(*this, kVersionRoles) {}
WizardAgentCardsModel::WizardAgentCardsModel(QObject* parent) : RowListModel(parent), rows_(*this, kCardRoles) {}
WizardModelRowsModel::WizardModelRowsModel(QObject* parent) : RowListModel(parent), rows_(*this, kModelRoles) {}
WizardChecklistModel::WizardChecklistModel(QObject* parent) : RowListModel(parent), rows_(*this, kChecklistRoles) {}

}  // namespace quorvane::desktop
