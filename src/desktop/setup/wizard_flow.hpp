// The setup wizard's flow as one table: for each step (and, where a step
// looks different by the report, each of its forms) the header texts, which
// footer buttons show, when they work and where they lead. The controller
// only picks the row for its step and the facts of the last report, and
// follows it; a test walks the table directly. Pure data, no Qt objects.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "i18n/lkey.hpp"

namespace quorvane::desktop::wizard {

enum class Step { welcome, check, node, agents, models, done };

/// "welcome", "check", "node", "agents", "models" or "done".
std::string_view stepName(Step step);

/// What the flow reads from the wizard's state.
struct FlowFacts {
  bool checking = false;       ///< a scan runs
  bool hasReport = false;      ///< a scan has answered
  bool needNode = false;       ///< the report asks for Node.js before the agents
  bool nodeReady = false;      ///< Node.js installed and compatible
  bool nodeTooOld = false;     ///< Node.js installed but too old
  bool anyInstalled = false;   ///< some agent tool is installed
  bool allReady = false;       ///< the report meets every requirement
  bool anyModel = false;       ///< some installed agent has a model
};

/// Which form of a step a row is for.
enum class When { always, nodeReady, nodeTooOld, allReady };

/// When a footer button works.
enum class Gate { always, idle, idleWithReport, idleWithModel };

/// Where the primary button leads.
enum class Next { none, nodeOrAgents, agents, modelsOrDone, done, complete };

struct FlowRow {
  Step step;
  When when = When::always;
  // Header: the subtitle gives way to "checking" while a scan runs when
  // `checkingSubtitle`; no subtitle key means an empty line.
  LKey title;
  std::optional<LKey> subtitle = std::nullopt;
  bool checkingSubtitle = false;
  // Footer.
  bool footer = true;
  std::optional<Step> back = std::nullopt;       ///< the back button's target; none: no back button
  bool skip = true;
  std::optional<LKey> secondary = std::nullopt;  ///< none: no secondary button
  Gate secondaryGate = Gate::idle;
  std::optional<Step> secondaryTo = std::nullopt;  ///< none: the secondary button scans again
  std::optional<LKey> primary = std::nullopt;      ///< none: no primary button
  Gate primaryGate = Gate::idle;
  Next next = Next::none;
  // Tasks of the step.
  bool rescanOnReturn = false;  ///< scans again when the settings overlay closes over it
  bool awaitsPairing = false;   ///< shows a pairing code and completes once a phone pairs
};

/// Every row, in step order; the first row of a step whose `when` holds is its form.
std::span<const FlowRow> flowTable();
/// The row that shows for `step` under `facts`.
const FlowRow& flowRow(Step step, const FlowFacts& facts);
/// Whether a button with `gate` works under `facts`.
bool gateOpen(Gate gate, const FlowFacts& facts);
/// The step `next` leads to under `facts`; none for `Next::none` and
/// `Next::complete` (the latter ends the wizard).
std::optional<Step> nextStep(Next next, const FlowFacts& facts);

}  // namespace quorvane::desktop::wizard
