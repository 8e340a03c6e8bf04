/*
 * Holds the wizard's step table and the lookups that read it. A caller gathers the `FlowFacts`,
 * gets the row for its step from `flowRow`, then passes that row's gates to `gateOpen` and its
 * `next` to `nextStep`. The rows are constant and the lookups keep no state, so the same step and
 * facts give the same answer each time. Rows are tried from top to bottom, so a conditional form
 * of a step has to stand above that step's plain row.
 */
#include "setup/wizard_flow.hpp"

#include <array>

namespace quorvane::desktop::wizard {

namespace {

// clang-format off
constexpr std::array<FlowRow, 9> kFlow{{
    // The welcome step has its own buttons and no footer.
    {.step = Step::welcome, .title = LKey::SwWelcomeTitle, .subtitle = LKey::SwWelcomeSubtitle,
     .footer = false, .skip = false},
    {.step = Step::check, .title = LKey::SwStepCheck, .checkingSubtitle = true,
     .secondary = LKey::SwCheckAgain, .primary = LKey::SwContinue, .primaryGate = Gate::idleWithReport,
     .next = Next::nodeOrAgents},
    {.step = Step::node, .when = When::nodeReady, .title = LKey::SwNodeStepTitle, .checkingSubtitle = true,
     .back = Step::check, .secondary = LKey::SwCheckAgain, .primary = LKey::SwContinue, .next = Next::agents},
    {.step = Step::node, .when = When::nodeTooOld, .title = LKey::SwNodeUpdateTitle, .checkingSubtitle = true,
     .back = Step::check, .secondary = LKey::SwCheckAgain},
    {.step = Step::node, .title = LKey::SwNodeStepTitle, .checkingSubtitle = true, .back = Step::check,
     .secondary = LKey::SwCheckAgain},
    {.step = Step::agents, .title = LKey::SwAgentsStepTitle, .subtitle = LKey::SwAgentsStepHint,
     .checkingSubtitle = true, .back = Step::check, .secondary = LKey::SwCheckAgain, .primary = LKey::SwContinue,
     .primaryGate = Gate::idleWithReport, .next = Next::modelsOrDone},
    {.step = Step::models, .title = LKey::SwModelsStepTitle, .subtitle = LKey::SwModelsStepHint,
     .checkingSubtitle = true, .back = Step::agents, .secondary = LKey::SwCheckAgain, .primary = LKey::SwContinue,
     .primaryGate = Gate::idleWithModel, .next = Next::done, .rescanOnReturn = true},
    {.step = Step::done, .when = When::allReady, .title = LKey::SwReadyTitle, .subtitle = LKey::SwReadySubtitle,
     .back = Step::agents, .skip = false, .primary = LKey::SwStartQuorvane, .primaryGate = Gate::always,
     .next = Next::complete, .awaitsPairing = true},
    {.step = Step::done, .title = LKey::SwNoAgentsTitle, .subtitle = LKey::SwNoAgentsSubtitle,
     .secondary = LKey::SwInstallAgent, .secondaryGate = Gate::always, .secondaryTo = Step::agents,
     .awaitsPairing = true},
}};
// clang-format on

bool holds(When when, const FlowFacts& f) {
  switch (when) {
    case When::always: return true;
    case When::nodeReady: return f.nodeReady;
    case When::nodeTooOld: return f.nodeTooOld;
    case When::allReady: return f.allReady;
  }
  return false;
}

}  // namespace

std::string_view stepName(Step step) {
  // Indexed by the enumerator's value, so the names must stay in the order of `Step`; a new step
  // needs its name at the same position.
  static constexpr std::array<std::string_view, 6> kNames{"welcome", "check", "node", "agents", "models", "done"};
  return kNames[static_cast<std::size_t>(step)];
}

std::span<const FlowRow> flowTable() { return kFlow; }

const FlowRow& flowRow(Step step, const FlowFacts& facts) {
  // The first match wins. For the node step with only `nodeTooOld` set, the `nodeReady` row is
  // passed over and the "update" row returned; with neither fact set, the plain node row below
  // them matches.
  for (const FlowRow& row : kFlow) {
    if (row.step == step && holds(row.when, facts)) return row;
  }
  return kFlow.front();  // every step ends in an `always` row
}

bool gateOpen(Gate gate, const FlowFacts& f) {
  switch (gate) {
    case Gate::always: return true;
    // A running scan closes every gate but `always`, so a "check again" button on the default gate
    // cannot start a second scan.
    case Gate::idle: return !f.checking;
    case Gate::idleWithReport: return !f.checking && f.hasReport;
    case Gate::idleWithModel: return !f.checking && f.anyModel;
  }
  return false;
}

std::optional<Step> nextStep(Next next, const FlowFacts& f) {
  switch (next) {
    // Without a need for Node.js the node step is skipped altogether.
    case Next::nodeOrAgents: return f.needNode ? Step::node : Step::agents;
    case Next::agents: return Step::agents;
    case Next::modelsOrDone: return f.anyInstalled ? Step::models : Step::done;
    case Next::done: return Step::done;
    case Next::none:
    case Next::complete: break;
  }
  // `none` and `complete` give the same empty answer, so a caller has to look at the `Next` value
  // itself to tell them apart.
  return std::nullopt;
}

}  // namespace quorvane::desktop::wizard
