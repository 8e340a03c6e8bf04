// The rows the setup wizard's steps show, built from the last environment
// report: the check step's status rows, the Node.js step's box and version
// rows, the agents' cards, the models rows and the done step's checklist.
// Pure functions over plain records; texts come from the given `I18n` (in
// its current language), so callers rebuild on a language switch.
// GUI thread only (I18n is a QObject), no other state.
#pragma once

#include <QString>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/desktop_records.hpp"
#include "environment/environment_status.hpp"
#include "environment/node_versions.hpp"

namespace quorvane::desktop {
class I18n;
}

namespace quorvane::desktop::wizard {

/// The state a status row or problem box shows.
enum class RowState { ready, needsSetup, unavailable, optional };
/// "success", "warning" or "muted": the badge's variant.
QString badgeVariant(RowState state);
QString badgeText(RowState state, const I18n& tr);

/// One row of the check step: title, badge, optional detail and explanation
/// (empty text for none).
struct StatusRow {
  QString title;
  RowState state = RowState::ready;
  QString detail;
  QString why;
  bool operator==(const StatusRow&) const = default;
};
/// A status row as the check step shows it: the badge's text and variant
/// in place of the state.
struct CheckRowItem {
  QString title;
  QString badge;
  QString variant;
  QString detail;
  QString why;
  bool operator==(const CheckRowItem&) const = default;
};
CheckRowItem checkRowItem(const StatusRow& row, const I18n& tr);

/// Version, path and where it came from, joined by "  ·  ".
QString detailWithSource(const std::string& version, const std::optional<std::string>& path,
                         const std::optional<std::string>& source, const I18n& tr);
StatusRow nodeRow(const EnvironmentSetup::EnvironmentStatus& env, const I18n& tr);
StatusRow npmRow(const EnvironmentSetup::EnvironmentStatus& env, const I18n& tr);
StatusRow nvmRow(const EnvironmentSetup::EnvironmentStatus& env, const I18n& tr);
/// The local service row follows its runtime state: only "online" is ready.
StatusRow serviceRow(const std::string& runtimeState, const I18n& tr);
StatusRow agentsSummaryRow(const EnvironmentSetup::EnvironmentStatus& env, const I18n& tr);
/// OS, Node.js, npm, NVM, the local service and the agents, in that order.
std::vector<StatusRow> checkRows(const EnvironmentSetup::EnvironmentStatus& env, const QString& osLine,
                                 const std::string& runtimeState, const I18n& tr);

// --- Node.js step -----------------------------------------------------------------

/// Node.js installed and compatible.
bool nodeReady(const std::optional<EnvironmentSetup::EnvironmentStatus>& env);
/// "swNodeUpdateTitle" for an installed Node.js that is too old, else "swNodeStepTitle".
QString nodeStepTitle(const std::optional<EnvironmentSetup::EnvironmentStatus>& env, const I18n& tr);

/// The status box above the version list.
struct NodeBox {
  enum class Kind { ready, tooOld, missing };
  Kind kind = Kind::missing;
  QString title;
  QString why;  ///< the second line (ready: the ready subtitle)
  bool operator==(const NodeBox&) const = default;
};
NodeBox nodeBox(const EnvironmentSetup::NodeStatus& node, const I18n& tr);
/// "ready", "tooOld" or "missing".
QString nodeBoxKind(NodeBox::Kind kind);

/// Some NVM version that is compatible and not the default yet.
bool hasSwitchableNewer(const std::vector<EnvironmentSetup::NodeInstallOption>& versions);
QString sourceLabel(const std::string& source, const I18n& tr);

/// One installed Node.js with what its row ends in.
struct NodeVersionRow {
  enum class Trailing { switching, use, inUse, none };
  QString path;  ///< identity
  QString versionText;  ///< "v" + version
  QString version;      ///< as the switch takes it
  bool isActive = false;
  bool isDefault = false;
  bool compatible = false;
  QString source;
  Trailing trailing = Trailing::none;
  bool useEnabled = false;
  bool operator==(const NodeVersionRow&) const = default;
};
NodeVersionRow nodeVersionRow(const EnvironmentSetup::NodeInstallOption& option,
                              const std::optional<std::string>& switchingVersion, const I18n& tr);
/// "switching", "use", "inUse" or "none".
QString trailingName(NodeVersionRow::Trailing trailing);

// --- Agents step ----------------------------------------------------------------

/// One agent tool's card; a missing tool with an install record has a guide.
struct AgentCard {
  QString id;
  QString name;
  bool installed = false;
  QString version;
  QString path;
  bool hasGuide = false;
  QString command;  ///< empty: no command box
  QString docsUrl;
  bool operator==(const AgentCard&) const = default;
};
AgentCard agentCard(const EnvironmentSetup::AgentCliStatus& agent);

// --- Models step ----------------------------------------------------------------

struct ModelRow {
  QString id;
  QString name;
  bool configured = false;
  bool operator==(const ModelRow&) const = default;
};
/// The installed agents, in report order; an agent without an entry has no model.
std::vector<ModelRow> modelRows(const EnvironmentSetup::EnvironmentStatus& env,
                                const std::map<std::string, bool>& modelStatus);
int configuredAgentCount(const std::map<std::string, bool>& modelStatus);

// --- Done step ------------------------------------------------------------------

struct ChecklistRow {
  QString title;
  QString detail;
  bool operator==(const ChecklistRow&) const = default;
};
/// Node.js, npm, the service, then each installed agent with its version.
std::vector<ChecklistRow> doneChecklist(const EnvironmentSetup::EnvironmentStatus& env, const I18n& tr);
/// "http://" + host + ":" + port.
QString pairingAddress(const PairingInfo& pairing);
/// "swPairCodeFallback", a space and the code; empty without a code.
QString pairingCodeLine(const PairingInfo& pairing, const I18n& tr);

}  // namespace quorvane::desktop::wizard
