// The composer toolbar's option tables (no installed agent, no models, a
// value that matches no option, the approval labels and tints) and the
// toolbar's object over a real store: its values follow the store, and each
// choice starts the store's operation.
#include <QtTest/QtTest>

#include "chat/picker_options.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/wait_limit.hpp"
#include "i18n/i18n.hpp"
#include "state/desktop_app_state.hpp"
#include "support/desktop_test_env.hpp"
#include "support/fake_desktop_backend.hpp"
#include "support/fake_environment_backend.hpp"
#include "support/manual_scheduler.hpp"
#include "theme/latte.hpp"

using namespace quorvane;
using namespace quorvane::desktop;

namespace {

// Puts a whole option table into one string, so a single comparison checks count, order and texts.
// Each option becomes "value=label", with "/description" added only when there is one; an option
// with an empty value therefore starts with "=", as in "=Follow".
QString render(const std::vector<DropdownOption>& options) {
  QStringList out;
  for (const DropdownOption& o : options) {
    QString row = QString::fromStdString(o.value) + "=" + QString::fromStdString(o.label);
    if (!o.description.empty()) row += "/" + QString::fromStdString(o.description);
    out << row;
  }
  return out.join(" | ");
}

DesktopStatusAgent agent(std::string id, std::string name, bool installed) {
  DesktopStatusAgent a;
  a.id = std::move(id);
  a.name = std::move(name);
  a.installed = installed;
  return a;
}

// One provider with one model and one with two. With the follow entry in front, modelPickerOptions
// makes four options of it: 0 follow, 1 deepseek-chat, 2 k2, 3 k3. The index checks below count on
// this order.
AgentModelsInfo twoProviders() {
  AgentModelsInfo m;
  m.agentId = "opencode";
  m.providers = {{"deepseek", "DeepSeek", {{"deepseek-chat", "DeepSeek Chat"}}, std::nullopt},
                 {"kimi", "Kimi", {{"k2", "Kimi K2"}, {"k3", "Kimi K3"}}, std::nullopt}};
  return m;
}

}  // namespace

class PickerOptionsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void agentOptions_data() {
    QTest::addColumn<int>("scenario");
    QTest::addColumn<QString>("expected");
    QTest::newRow("installed agents in order") << 0 << "opencode=OpenCode | codex=Codex CLI";
    QTest::newRow("no installed agent: the chat's agent") << 1 << "claude-code=Claude Code";
    QTest::newRow("no status: the agent id") << 2 << "opencode=opencode";
  }
  // The scenario number picks the snapshot. Scenario 2 has no branch on purpose of the table: the
  // snapshot stays as constructed, with no status to take a display name from, so the id stands in
  // as the label.
  void agentOptions() {
    QFETCH(int, scenario);
    QFETCH(QString, expected);
    StoreSnapshot s;
    if (scenario == 0) {
      // The agent that is not installed stands between the two that are, so the expected text
      // shows both that it is dropped and that the others keep their order.
      s.status = DesktopStatus{};
      s.status->agents = {agent("opencode", "OpenCode", true), agent("pi", "Pi", false),
                          agent("codex", "Codex CLI", true)};
    } else if (scenario == 1) {
      s.status = DesktopStatus{};
      s.status->agents = {agent("claude-code", "Claude Code", false)};
      // The only agent in the status is not installed, so the list would be empty without the
      // draft's agent. Its label still comes from the status entry, not from the id.
      s.draftAgentId = "claude-code";
    }
    // The qualifier is needed: inside the class, the plain name finds this slot, which takes no
    // arguments and hides the namespace's function.
    QCOMPARE(render(desktop::agentOptions(s)), expected);
  }

  void modelOptions_data() {
    QTest::addColumn<bool>("withModels");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no models: only follow") << false << "=Follow";
    QTest::newRow("follow first, then every model")
        << true << "=Follow | deepseek::deepseek-chat=DeepSeek Chat/DeepSeek | kimi::k2=Kimi K2/Kimi | kimi::k3=Kimi K3/Kimi";
  }
  void modelOptions() {
    QFETCH(bool, withModels);
    QFETCH(QString, expected);
    StoreSnapshot s;
    if (withModels) s.models = twoProviders();
    QCOMPARE(render(modelPickerOptions(s, "Follow")), expected);
  }

  void approvalOptionsAndTints() {
    quorvane::test::DesktopTestServices services;
    services.i18n().setLangMode(I18n::LangMode::En);
    QCOMPARE(render(approvalOptions(services.i18n())),
             QStringLiteral("safe=Approve safe/Only block dangerous commands (default) | "
                            "askAll=Approve askAll/Confirm every command | auto=Approve auto/No confirmations"));
    services.i18n().setLangMode(I18n::LangMode::Zh);
    // Index 1 is askAll, the second option in the order checked above.
    QCOMPARE(QString::fromStdString(approvalOptions(services.i18n())[1].label), QStringLiteral("授权 askAll"));
    QCOMPARE(approvalTint("askAll"), ApprovalTint::warning);
    QCOMPARE(approvalTint("auto"), ApprovalTint::success);
    QCOMPARE(approvalTint("safe"), ApprovalTint::none);
    // The match is exact: a value in another case counts as unknown and gets no tint.
    QCOMPARE(approvalTint("AUTO"), ApprovalTint::none);
  }

  void currentChoice_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("label");
    QTest::newRow("follow agent config") << "" << 0 << "Follow";
    QTest::newRow("a model") << "kimi::k3" << 3 << "Kimi K3";
    QTest::newRow("matches no option") << "gone::model" << -1 << "";
  }
  // Setting a value selects the option with the same value: "kimi::k3" gives index 3 and its
  // label. A value that is not in the list, such as a model since removed, gives index -1 and an
  // empty label, not the follow entry.
  void currentChoice() {
    QFETCH(QString, value);
    QFETCH(int, index);
    QFETCH(QString, label);
    StoreSnapshot s;
    s.models = twoProviders();
    DropdownOptionsModel model;
    model.setOptions(modelPickerOptions(s, "Follow"));
    model.setValue(value);
    QCOMPARE(model.currentIndex(), index);
    QCOMPARE(model.currentLabel(), label);
    // Row 1 has a description, so its tooltip joins label and description with a middle dot. Row 0
    // has none, and its tooltip is the label alone.
    const QModelIndex second = model.index(1);
    QCOMPARE(model.data(second, int(DropdownOptionsModel::Role::tooltip)).toString(),
             QStringLiteral("DeepSeek Chat \u00B7 DeepSeek"));
    QCOMPARE(model.data(model.index(0), int(DropdownOptionsModel::Role::tooltip)).toString(),
             QStringLiteral("Follow"));
    // The same options again touch no row.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // The spy was made after the first fill, so only this call can add to it. The options are
    // built anew here, so what must match is their content.
    model.setOptions(modelPickerOptions(s, "Follow"));
    QCOMPARE(reset.size(), 0);
  }

  // The toolbar object and the store hold on to what is declared before them. Declaration order
  // matters: opts is destroyed first, then the store, and only then the scheduler, the calls and
  // the backends.
  void toolbarFollowsTheStoreAndHandsChoicesBack() {
    quorvane::test::DesktopTestServices services;
    services.i18n().setLangMode(I18n::LangMode::En);
    desktop::test::FakeDesktopBackend backend;
    desktop::test::FakeEnvironmentBackend env;
    desktop::test::ManualScheduler scheduler;
    QtPoolCalls calls;
    backend.status.activeAgentId = "opencode";
    backend.status.agents = {agent("opencode", "OpenCode", true), agent("codex", "Codex CLI", true)};
    backend.models["opencode"] = twoProviders();
    // The preferred model and provider together name one option, kimi::k2, which is why the model
    // label is expected to read "Kimi K2" before anything is chosen.
    backend.models["opencode"].preferredModelId = "k2";
    backend.models["opencode"].preferredProviderId = "kimi";
    DesktopAppState store(backend, env, calls, scheduler);
    ComposerToolbarOptions opts;
    opts.attach(&store, &services.i18n());
    // Attached to a store that has not started, there are no models to offer, so the picker stays
    // hidden.
    QVERIFY(!opts.showModelPicker());
    store.start();
    QUORVANE_TRY_VERIFY(!store.loading());
    store.syncFollowedState();
    // Waited for separately: the end of loading is not taken as proof that the agent's models have
    // arrived.
    QUORVANE_TRY_VERIFY(opts.showModelPicker());
    QCOMPARE(opts.agents()->count(), 2);
    QCOMPARE(opts.agents()->currentLabel(), QStringLiteral("OpenCode"));
    QCOMPARE(opts.models()->currentLabel(), QStringLiteral("Kimi K2"));
    QCOMPARE(opts.approvals()->currentLabel(), QStringLiteral("Approve safe"));
    QVERIFY(!opts.hasApprovalTint());

    // The next message's approval mode: on the new-chat draft the store keeps it.
    opts.chooseApproval(QStringLiteral("askAll"));
    QUORVANE_TRY_COMPARE(store.effectiveApprovalModeText(), QStringLiteral("askAll"));
    QCOMPARE(opts.approvals()->currentIndex(), 1);
    QVERIFY(opts.hasApprovalTint());
    QCOMPARE(opts.approvalTintColor(), Latte::warning());
    opts.chooseApproval(QStringLiteral("auto"));
    QUORVANE_TRY_COMPARE(opts.approvalTintColor(), Latte::success());

    // The model: the store writes the agent's default.
    QSignalSpy done(&store, &DesktopAppState::operationFinished);
    // The option's value holds the provider first and the model second, split by "::". The
    // backend's record has them the other way round, the model before the provider.
    opts.chooseModel(QStringLiteral("deepseek::deepseek-chat"));
    // Compares the whole argument list, so the signal must carry the operation's name and nothing
    // else. The same spy serves the agent switch below, where the name tells the two apart.
    QUORVANE_TRY_VERIFY(done.contains(QVariantList{QStringLiteral("selectModel")}));
    QVERIFY(backend.count("setDefaultModel opencode deepseek-chat deepseek") == 1);

    // The agent: shown at once, the core told after.
    opts.chooseAgent(QStringLiteral("codex"));
    // Compared without waiting: the label has to change within the call itself, before the
    // operation finishes.
    QCOMPARE(opts.agents()->currentLabel(), QStringLiteral("Codex CLI"));
    QUORVANE_TRY_VERIFY(done.contains(QVariantList{QStringLiteral("switchAgent")}));
    QCOMPARE(backend.count("switchActiveAgent codex"), 1);

    // A language switch relabels the approval options.
    services.i18n().setLangMode(I18n::LangMode::Zh);
    // The mode chosen earlier outlives both the agent switch and the language switch; only its
    // label changes.
    QCOMPARE(opts.approvals()->currentLabel(), QStringLiteral("授权 auto"));
    QCOMPARE(opts.models()->options().front().label, std::string("跟随 Agent 配置"));
    // Release comes before the wait: a worker still held in the fake backend would keep
    // waitForDone from returning. The wait then ends the pool's work while the objects it uses
    // still exist.
    backend.releaseAll();
    calls.waitForDone();
  }
};

QUORVANE_DESKTOP_TEST(PickerOptionsTest, Gui)
#include "picker_options_test.moc"
