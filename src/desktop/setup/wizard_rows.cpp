/*
 * Turns an environment report into the rows and texts that the wizard's steps show. Check rows are
 * made in two stages: a `StatusRow` carries a `RowState`, and `checkRowItem` turns that state into
 * a badge text and a variant. Visible wording mostly comes from `tr`, while variants, box kinds
 * and trailing names are fixed words for the view to switch on and must not be translated. Nothing
 * here keeps state between calls, so a changed report or language needs the rows built again.
 */
#include "setup/wizard_rows.hpp"

#include <algorithm>

#include "environment/setup_wizard_model.hpp"
#include "i18n/i18n.hpp"

namespace quorvane::desktop::wizard {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
// An absent value becomes an empty string, so callers can pass optional report fields without
// checking them.
QString q(const std::optional<std::string>& s) { return s ? QString::fromStdString(*s) : QString(); }

// The major version the agents need; the report's `compatible` flags use the same.
constexpr const char* kMinNodeMajorText = "22";

}  // namespace

// `unavailable` and `optional` share the muted look; only the text from `badgeText` tells them
// apart.
QString badgeVariant(RowState state) {
  switch (state) {
    case RowState::ready:
      return QStringLiteral("success");
    case RowState::needsSetup:
      return QStringLiteral("warning");
    case RowState::unavailable:
    case RowState::optional:
      break;
  }
  return QStringLiteral("muted");
}

QString badgeText(RowState state, const I18n& tr) {
  switch (state) {
    case RowState::ready:
      return tr.t(LKey::SwStatusReady);
    case RowState::needsSetup:
      return tr.t(LKey::SwStatusNeedsSetup);
    case RowState::unavailable:
      return tr.t(LKey::SwStatusUnavailable);
    case RowState::optional:
      break;
  }
  return tr.t(LKey::SwStatusOptional);
}

CheckRowItem checkRowItem(const StatusRow& row, const I18n& tr) {
  return {row.title, badgeText(row.state, tr), badgeVariant(row.state), row.detail, row.why};
}

// Joins only the parts that are there: version "22.3.0" with a path and no source gives two parts
// and one separator. Any source other than "nvm" gets the system wording.
QString detailWithSource(const std::string& version, const std::optional<std::string>& path,
                         const std::optional<std::string>& source, const I18n& tr) {
  QStringList parts{q(version)};
  if (path) parts << q(*path);
  if (source) parts << (*source == "nvm" ? tr.t(LKey::SwViaNvm) : tr.t(LKey::SwViaSystem));
  return parts.join(QStringLiteral("  ·  "));
}

StatusRow nodeRow(const EnvironmentSetup::EnvironmentStatus& env, const I18n& tr) {
  const auto& node = env.node;
  const QString title = tr.t(LKey::SwRowNode);
  // Both branches dereference the version, so an install without a known version falls through to
  // the "missing" row.
  if (node.installed && node.version) {
    // The decision rests on the report's `compatible` flag; the minimum major version serves only
    // as text in the explanation.
    if (node.compatible) return {title, RowState::ready, detailWithSource(*node.version, node.path, node.source, tr), {}};
    return {title, RowState::needsSetup, q(*node.version),
            tr.t(LKey::SwWhyNodeOld, {{QStringLiteral("version"), q(*node.version)},
                                      {QStringLiteral("n"), QString::fromLatin1(kMinNodeMajorText)}})};
  }
  return {title, RowState::unavailable, {}, tr.t(LKey::SwWhyNodeMissing)};
}

StatusRow npmRow(const EnvironmentSetup::EnvironmentStatus& env, const I18n& tr) {
  if (env.npm.installed) return {tr.t(LKey::SwRowNpm), RowState::ready, q(env.npm.version), {}};
  return {tr.t(LKey::SwRowNpm), RowState::unavailable, {}, tr.t(LKey::SwWhyNpmMissing)};
}

StatusRow nvmRow(const EnvironmentSetup::EnvironmentStatus& env, const I18n& tr) {
  const QString title = tr.t(LKey::SwRowNvm);
  // The path stands in as the detail when the version of nvm is unknown.
  if (env.nvm.installed) return {title, RowState::ready, env.nvm.version ? q(env.nvm.version) : q(env.nvm.path), {}};
  // A missing nvm matters only while Node.js still has to be installed or updated. With a
  // compatible Node.js the row is a mere hint, otherwise it asks for setup.
  if (env.node.installed && env.node.compatible) return {title, RowState::optional, {}, tr.t(LKey::SwNvmOptionalHint)};
  return {title, RowState::needsSetup, {}, tr.t(LKey::SwWhyNvmMissing)};
}

StatusRow serviceRow(const std::string& runtimeState, const I18n& tr) {
  const QString title = tr.t(LKey::SwRowQuorvane);
  if (runtimeState == "online") return {title, RowState::ready, tr.t(LKey::SwServiceReadyDetail), {}};
  if (runtimeState == "starting") return {title, RowState::needsSetup, tr.t(LKey::StateStarting), {}};
  // Any state other than "online" and "starting" counts as offline, an empty or unknown one
  // included.
  return {title, RowState::unavailable, tr.t(LKey::StateOffline), {}};
}

StatusRow agentsSummaryRow(const EnvironmentSetup::EnvironmentStatus& env, const I18n& tr) {
  // One installed agent is enough for the row to be ready: 1 of 3 gives n = 1, total = 3 and
  // `ready`, while 0 of 3 gives `needsSetup`.
  const auto n = std::count_if(env.agents.begin(), env.agents.end(), [](const auto& a) { return a.installed; });
  const QString detail = tr.t(LKey::SwAgentsSummary, {{QStringLiteral("n"), QString::number(n)},
                                                      {QStringLiteral("total"), QString::number(env.agents.size())}});
  return {tr.t(LKey::SwRowAgents), n > 0 ? RowState::ready : RowState::needsSetup, detail, {}};
}

std::vector<StatusRow> checkRows(const EnvironmentSetup::EnvironmentStatus& env, const QString& osLine,
                                 const std::string& runtimeState, const I18n& tr) {
  // The model updates these rows by position, so their number and order must stay the same for
  // every report. The operating system row is always ready, as nothing about it is checked.
  return {StatusRow{tr.t(LKey::SwRowOS), RowState::ready, osLine, {}},
          nodeRow(env, tr),
          npmRow(env, tr),
          nvmRow(env, tr),
          serviceRow(runtimeState, tr),
          agentsSummaryRow(env, tr)};
}

// --- Node.js step -----------------------------------------------------------------

bool nodeReady(const std::optional<EnvironmentSetup::EnvironmentStatus>& env) {
  // False while there is no report; the test of `env` comes first because the rest dereferences
  // it.
  return env && env->node.installed && env->node.compatible;
}

QString nodeStepTitle(const std::optional<EnvironmentSetup::EnvironmentStatus>& env, const I18n& tr) {
  // Without a report the ordinary title is used, so the update title appears only once an old
  // Node.js has been found.
  if (env && env->node.installed && !env->node.compatible) return tr.t(LKey::SwNodeUpdateTitle);
  return tr.t(LKey::SwNodeStepTitle);
}

NodeBox nodeBox(const EnvironmentSetup::NodeStatus& node, const I18n& tr) {
  const QString name = tr.t(LKey::SwRowNode);
  // Same cases as `nodeRow`: an install without a version is shown as missing, since the title and
  // the explanation both need the version.
  if (node.installed && node.version) {
    const QString title = name + QLatin1Char(' ') + q(*node.version);
    if (node.compatible) return {NodeBox::Kind::ready, title, tr.t(LKey::SwReadySubtitle)};
    return {NodeBox::Kind::tooOld, title,
            tr.t(LKey::SwWhyNodeOld, {{QStringLiteral("version"), q(*node.version)},
                                      {QStringLiteral("n"), QString::fromLatin1(kMinNodeMajorText)}})};
  }
  return {NodeBox::Kind::missing, name + QStringLiteral(" · ") + tr.t(LKey::SwAgentNotInstalled),
          tr.t(LKey::SwWhyNodeMissing)};
}

QString nodeBoxKind(NodeBox::Kind kind) {
  switch (kind) {
    case NodeBox::Kind::ready:
      return QStringLiteral("ready");
    case NodeBox::Kind::tooOld:
      return QStringLiteral("tooOld");
    case NodeBox::Kind::missing:
      break;
  }
  return QStringLiteral("missing");
}

bool hasSwitchableNewer(const std::vector<EnvironmentSetup::NodeInstallOption>& versions) {
  // Looks for a compatible nvm version that is not the default yet. No version numbers are
  // compared, so one older than the default counts too, and an empty list gives false.
  return std::any_of(versions.begin(), versions.end(),
                     [](const auto& v) { return v.compatible && v.source == "nvm" && !v.isDefault; });
}

QString sourceLabel(const std::string& source, const I18n& tr) {
  if (source == "nvm") return QStringLiteral("nvm");
  if (source == "homebrew") return tr.t(LKey::SwSourceHomebrew);
  return tr.t(LKey::SwSourceSystem);
}

NodeVersionRow nodeVersionRow(const EnvironmentSetup::NodeInstallOption& option,
                              const std::optional<std::string>& switchingVersion, const I18n& tr) {
  NodeVersionRow row;
  row.path = q(option.path);
  row.versionText = QStringLiteral("v") + q(option.version);
  row.version = q(option.version);
  row.isActive = option.isActive;
  row.isDefault = option.isDefault;
  row.compatible = option.compatible;
  row.source = sourceLabel(option.source, tr);
  // The order of these cases matters. The version being switched to is usually an nvm one that is
  // not the default yet, so testing for `use` first would show its button instead of the progress.
  if (switchingVersion && *switchingVersion == option.version) {
    row.trailing = NodeVersionRow::Trailing::switching;
  } else if (option.source == "nvm" && !option.isDefault) {
    row.trailing = NodeVersionRow::Trailing::use;
    // Only one switch may run at a time. While "22.3.0" is being switched to, another nvm row
    // "20.1.0" still shows its button, but disabled.
    row.useEnabled = !switchingVersion.has_value();
  } else if (option.isDefault) {
    row.trailing = NodeVersionRow::Trailing::inUse;
  }
  // A version that is neither from nvm nor the default matches no case and keeps the row's initial
  // `trailing`, as it cannot be chosen here.
  return row;
}

QString trailingName(NodeVersionRow::Trailing trailing) {
  switch (trailing) {
    case NodeVersionRow::Trailing::switching:
      return QStringLiteral("switching");
    case NodeVersionRow::Trailing::use:
      return QStringLiteral("use");
    case NodeVersionRow::Trailing::inUse:
      return QStringLiteral("inUse");
    case NodeVersionRow::Trailing::none:
      break;
  }
  return QStringLiteral("none");
}

// --- Agents step ----------------------------------------------------------------

AgentCard agentCard(const EnvironmentSetup::AgentCliStatus& agent) {
  AgentCard card;
  card.id = q(agent.id);
  card.name = q(agent.name);
  card.installed = agent.installed;
  // An installed agent needs no install guide, so its card returns before the lookup and carries
  // version and path instead.
  if (agent.installed) {
    card.version = q(agent.version);
    card.path = q(agent.path);
    return card;
  }
  // An agent without install information gets a card with neither guide nor command, so the view
  // should check `hasGuide` first.
  if (auto info = AgentInstallInfo::get(agent.id)) {
    card.hasGuide = true;
    card.docsUrl = q(info->documentationURL);
    card.command = q(AgentInstallInfo::recommended_command(agent));
  }
  return card;
}

// --- Models step ----------------------------------------------------------------

std::vector<ModelRow> modelRows(const EnvironmentSetup::EnvironmentStatus& env,
                                const std::map<std::string, bool>& modelStatus) {
  std::vector<ModelRow> rows;
  for (const auto& a : env.agents) {
    if (!a.installed) continue;
    auto it = modelStatus.find(a.id);
    // An agent with no entry in the status map counts as not configured. `find` is used because
    // `operator[]` would insert an entry and cannot be called on a const map.
    rows.push_back({q(a.id), q(a.name), it != modelStatus.end() && it->second});
  }
  return rows;
}

int configuredAgentCount(const std::map<std::string, bool>& modelStatus) {
  // Counts the entries that are true, not the keys: one true and one false entry give 1. Whether
  // the agent is installed plays no part.
  return static_cast<int>(std::count_if(modelStatus.begin(), modelStatus.end(), [](const auto& e) { return e.second; }));
}

// --- Done step ------------------------------------------------------------------

std::vector<ChecklistRow> doneChecklist(const EnvironmentSetup::EnvironmentStatus& env, const I18n& tr) {
  // Node.js, npm and the service come first whatever the report says, with an empty detail where
  // no version is known. Installed agents follow in report order, so two of them make five rows.
  std::vector<ChecklistRow> rows{{tr.t(LKey::SwRowNode), q(env.node.version)},
                                 {tr.t(LKey::SwRowNpm), q(env.npm.version)},
                                 {tr.t(LKey::SwRowQuorvane), {}}};
  for (const auto& a : env.agents) {
    if (a.installed) rows.push_back({q(a.name), q(a.version)});
  }
  return rows;
}

QString pairingAddress(const PairingInfo& pairing) {
  return QStringLiteral("http://") + q(pairing.host) + QLatin1Char(':') + QString::number(pairing.port);
}

QString pairingCodeLine(const PairingInfo& pairing, const I18n& tr) {
  // No code gives an empty line without the label, so the view never shows a label with nothing
  // after it.
  if (!pairing.code) return {};
  return tr.t(LKey::SwPairCodeFallback) + QLatin1Char(' ') + q(*pairing.code);
}

}  // namespace quorvane::desktop::wizard
