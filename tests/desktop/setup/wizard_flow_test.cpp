// The setup wizard's flow table on its own: the form each step takes for
// the facts of a report, which buttons work, where they lead, and whole
// walks through the wizard by its primary button.
#include <QTest>

#include "desktop/support/desktop_test_main.hpp"
#include "setup/wizard_flow.hpp"

using namespace quorvane;
using namespace quorvane::desktop;
using namespace quorvane::desktop::wizard;

// Checks the wizard's flow rules as plain functions, with no controller or window: a step and a
// set of FlowFacts go in, flowRow picks the matching form, and gateOpen and nextStep then resolve
// that form's buttons against the same facts. The small fixture functions describe typical scan
// results and feed all the tests below. The metatype declarations let Qt Test carry the flow's own
// types through its data columns.
Q_DECLARE_METATYPE(quorvane::desktop::wizard::Step)
Q_DECLARE_METATYPE(quorvane::desktop::wizard::FlowFacts)
Q_DECLARE_METATYPE(quorvane::desktop::LKey)
Q_DECLARE_METATYPE(std::optional<quorvane::desktop::wizard::Step>)

namespace {

// Facts after a finished scan that found everything; the other fixtures leave some of these flags
// at their defaults. `checking` stays untouched, so the tests that need a running scan set it
// themselves.
FlowFacts idleReport() {
  FlowFacts f;
  f.hasReport = true;
  f.nodeReady = true;
  f.anyInstalled = true;
  f.allReady = true;
  f.anyModel = true;
  return f;
}

// Leaves nodeReady and anyInstalled unset. needNode is what turns the check step's Continue
// towards the node step instead of agents.
FlowFacts noNode() {
  FlowFacts f;
  f.hasReport = true;
  f.needNode = true;
  return f;
}

// Builds on noNode, so needNode stays set too; the extra flag changes the node step's title but
// not its buttons.
FlowFacts oldNode() {
  FlowFacts f = noNode();
  f.nodeTooOld = true;
  return f;
}

// Node.js works but anyInstalled is unset, which makes the agents step lead straight to done, past
// models.
FlowFacts noAgents() {
  FlowFacts f;
  f.hasReport = true;
  f.nodeReady = true;
  return f;
}

// Takes the facts by value, so a table row can alter one flag inside an expression while the
// fixture's other users keep theirs.
template <typename Change>
FlowFacts with(FlowFacts f, Change change) {
  change(f);
  return f;
}

// Compares raw key names rather than translated text, so the table doesn't depend on the language.
// A missing key becomes a null QString, which compares equal to the "" written in the rows.
QString keyName(std::optional<LKey> key) {
  return key ? QString::fromUtf8(lkeyRaw(*key).data(), static_cast<int>(lkeyRaw(*key).size())) : QString();
}

}  // namespace

class WizardFlowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // One row per form: header, footer buttons, whether the primary button
  // works and where it leads.
  void eachStepsForm_data() {
    // Column names and types must match the QFETCH calls in eachStepsForm, and each row must
    // stream its values in this order. That is why steps that may be absent are written as S(...)
    // and not as a bare Step.
    QTest::addColumn<Step>("step");
    QTest::addColumn<FlowFacts>("facts");
    QTest::addColumn<QString>("title");
    QTest::addColumn<std::optional<Step>>("back");
    QTest::addColumn<bool>("skip");
    QTest::addColumn<QString>("secondary");
    QTest::addColumn<QString>("primary");
    QTest::addColumn<bool>("primaryWorks");
    QTest::addColumn<std::optional<Step>>("next");

    using S = std::optional<Step>;
    const FlowFacts none;
    QTest::newRow("welcome: no footer") << Step::welcome << none << "swWelcomeTitle" << S() << false << ""
                                        << "" << false << S();
    // The last column is checked even when the button is disabled: without a report needNode is
    // unset, so the target is already agents while the gate stays closed.
    QTest::newRow("check before a report") << Step::check << none << "swStepCheck" << S() << true
                                           << "swCheckAgain" << "swContinue" << false << S(Step::agents);
    // The earlier report is complete here, so the running scan alone closes the gate.
    QTest::newRow("check while scanning") << Step::check << with(idleReport(), [](FlowFacts& f) { f.checking = true; })
                                          << "swStepCheck" << S() << true << "swCheckAgain" << "swContinue"
                                          << false << S(Step::agents);
    // Missing Node.js doesn't block Continue; the button leads to the step that deals with it.
    QTest::newRow("check: Node.js needed") << Step::check << noNode() << "swStepCheck" << S() << true
                                           << "swCheckAgain" << "swContinue" << true << S(Step::node);
    QTest::newRow("node missing: no continue") << Step::node << noNode() << "swNodeStepTitle" << S(Step::check)
                                               << true << "swCheckAgain" << "" << false << S();
    QTest::newRow("node too old: update title") << Step::node << oldNode() << "swNodeUpdateTitle"
                                                << S(Step::check) << true << "swCheckAgain" << "" << false << S();
    QTest::newRow("node ready") << Step::node << noAgents() << "swNodeStepTitle" << S(Step::check) << true
                                << "swCheckAgain" << "swContinue" << true << S(Step::agents);
    // With nothing installed there are no models to set up, so Continue jumps to done.
    QTest::newRow("agents: none installed") << Step::agents << noAgents() << "swAgentsStepTitle" << S(Step::check)
                                            << true << "swCheckAgain" << "swContinue" << true << S(Step::done);
    QTest::newRow("agents: installed") << Step::agents << idleReport() << "swAgentsStepTitle" << S(Step::check)
                                       << true << "swCheckAgain" << "swContinue" << true << S(Step::models);
    QTest::newRow("models without a model") << Step::models
                                            << with(idleReport(), [](FlowFacts& f) { f.anyModel = false; })
                                            << "swModelsStepTitle" << S(Step::agents) << true << "swCheckAgain"
                                            << "swContinue" << false << S(Step::done);
    QTest::newRow("models with a model") << Step::models << idleReport() << "swModelsStepTitle" << S(Step::agents)
                                         << true << "swCheckAgain" << "swContinue" << true << S(Step::done);
    // Back goes to agents, not to models. There is no next step because this button completes the
    // wizard, as the walk below shows.
    QTest::newRow("done, ready") << Step::done << idleReport() << "swReadyTitle" << S(Step::agents) << false << ""
                                 << "swStartQuorvane" << true << S();
    // Unlike on the check step, a running scan doesn't hold back the start button.
    QTest::newRow("done, ready while scanning")
        << Step::done << with(idleReport(), [](FlowFacts& f) { f.checking = true; }) << "swReadyTitle"
        << S(Step::agents) << false << "" << "swStartQuorvane" << true << S();
    // This form has no primary key and no way back; the secondary button offers the installation
    // instead.
    QTest::newRow("done, no agent") << Step::done << noAgents() << "swNoAgentsTitle" << S() << true
                                    << "swInstallAgent" << "" << false << S();
  }
  void eachStepsForm() {
    QFETCH(Step, step);
    QFETCH(FlowFacts, facts);
    QFETCH(QString, title);
    QFETCH(std::optional<Step>, back);
    QFETCH(bool, skip);
    QFETCH(QString, secondary);
    QFETCH(QString, primary);
    QFETCH(bool, primaryWorks);
    QFETCH(std::optional<Step>, next);
    const FlowRow& row = flowRow(step, facts);
    QCOMPARE(row.step, step);
    QCOMPARE(keyName(row.title), title);
    QCOMPARE(row.back, back);
    QCOMPARE(row.skip, skip);
    QCOMPARE(keyName(row.secondary), secondary);
    QCOMPARE(keyName(row.primary), primary);
    // A button works only if the form has a key for it and its gate is open, so a form without a
    // primary button counts as not working whatever its gate says.
    QCOMPARE(row.primary.has_value() && gateOpen(row.primaryGate, facts), primaryWorks);
    QCOMPARE(nextStep(row.next, facts), next);
  }

  // Scanning again waits for the running scan; installing an agent from the
  // done step works at any time and leads back to the agents.
  void secondaryButtons() {
    const FlowRow& check = flowRow(Step::check, idleReport());
    QVERIFY(gateOpen(check.secondaryGate, idleReport()));
    QVERIFY(!gateOpen(check.secondaryGate, with(idleReport(), [](FlowFacts& f) { f.checking = true; })));
    // No target means that scanning again stays on the same step.
    QVERIFY(!check.secondaryTo.has_value());
    const FlowFacts scanning = with(noAgents(), [](FlowFacts& f) { f.checking = true; });
    const FlowRow& done = flowRow(Step::done, scanning);
    QVERIFY(gateOpen(done.secondaryGate, scanning));
    QCOMPARE(done.secondaryTo, std::optional<Step>(Step::agents));
  }

  // Pressing the primary button as long as it works, from the check step.
  void walksByThePrimaryButton_data() {
    QTest::addColumn<FlowFacts>("facts");
    QTest::addColumn<QString>("path");
    QTest::newRow("ready with a model") << idleReport() << "check agents models done complete";
    QTest::newRow("Node.js missing stops on node") << noNode() << "check node";
    QTest::newRow("no agent ends on done without start") << noAgents() << "check agents done";
    QTest::newRow("no model stops on models")
        << with(idleReport(), [](FlowFacts& f) { f.anyModel = false; }) << "check agents models";
  }
  void walksByThePrimaryButton() {
    QFETCH(FlowFacts, facts);
    QFETCH(QString, path);
    QStringList seen;
    Step step = Step::check;
    // The longest expected walk visits four steps. The limit turns a loop in the flow table into a
    // failed comparison instead of a test that hangs.
    for (int guard = 0; guard < 10; ++guard) {
      seen << QString::fromLatin1(stepName(step).data());
      const FlowRow& row = flowRow(step, facts);
      if (!row.primary || !gateOpen(row.primaryGate, facts)) break;
      // Has to come before nextStep: completing yields no step, so the check for a value below
      // would fail.
      if (row.next == Next::complete) {
        seen << QStringLiteral("complete");
        break;
      }
      // With noAgents the walk goes check, agents, then done, where the missing primary button
      // ends it.
      std::optional<Step> next = nextStep(row.next, facts);
      QVERIFY(next.has_value());
      step = *next;
    }
    QCOMPARE(seen.join(QLatin1Char(' ')), path);
  }

  // Every step has a form for any facts, and only the done step waits for
  // a phone and only the models step scans again on coming back.
  void everyStepHasAForm() {
    // Thirty combinations, including ones the walks don't reach, such as done without Node.js.
    // Comparing row.step catches a lookup that falls through to another step's form.
    for (Step step : {Step::welcome, Step::check, Step::node, Step::agents, Step::models, Step::done}) {
      for (const FlowFacts& f : {FlowFacts{}, idleReport(), noNode(), oldNode(), noAgents()}) {
        const FlowRow& row = flowRow(step, f);
        QCOMPARE(row.step, step);
        QCOMPARE(row.awaitsPairing, step == Step::done);
        QCOMPARE(row.rescanOnReturn, step == Step::models);
      }
    }
  }
};

QUORVANE_DESKTOP_TEST(WizardFlowTest, Guiless)
#include "wizard_flow_test.moc"
