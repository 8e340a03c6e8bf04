// The conversation command service end to end without a user interface: a
// message passes the approval gate, runs on the conversation's agent (a
// stand-in tool as a real child process) in its working folder, and the
// conversation records the message, the answer or the error.
#include "commands/conversation_command_service.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "agents/agent_discovery.hpp"
#include "agents/headless_cli_agent.hpp"
#include "base/main_executor.hpp"
#include "base/unicode.hpp"
#include "commands/command_router.hpp"
#include "commands/command_store.hpp"
#include "session/session_manager.hpp"
#include "core/agents/fake_tools.hpp"
#include "support/wait.hpp"
#include "protocol/desktop_event_bus.hpp"
#include "service/process_core.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using CCS = ConversationCommandService;
using test::eventually;

// Fixture that runs the service on real stores, an approval gate and a runner, all kept under a
// temporary home, so that a test can follow one message from send() to the child process and back
// into the conversation. The members of deps_ are lambdas and pointers into the fixture. A test
// changes the stores or deps_ first and then calls service(). Posted events end up in events_ and
// changed_ for checking.
class ConversationCommandServiceTest : public ::testing::Test {
 protected:
  ConversationCommandServiceTest() {
    // The main executor is shared by the process, so the one found here is kept and put back by
    // the destructor.
    previous_executor_ = set_main_executor(main_);
    CommandRunner::Options o;
    o.session_manager = &manager_;
    o.store = &store_;
    o.conversations = &conversations_;
    // Only codex and pi can be built here. Any other id, the default "opencode" included, gets a
    // null agent.
    o.make_agent = [this](const std::string& agent,
                          const std::optional<std::string>& model) -> std::shared_ptr<const CodingAgent> {
      if (agent == "codex") return std::make_shared<CodexAgent>(model, discovery_);
      if (agent == "pi") return std::make_shared<PiAgent>(model, discovery_);
      return nullptr;
    };
    router_ = std::make_unique<CommandRouter>(manager_, std::move(o));
    // router_ is read when a message is submitted, not when the lambda is made, so the call goes
    // to the router the fixture holds at that moment.
    deps_.submit = [this](const SharedText& text, const CommandContext& context, const std::string& agent,
                          const CCS::MessageRecorder& record) {
      return router_->runner().submit(text, context, agent, record);
    };
    deps_.conversations = &conversations_;
    deps_.workdirs = &workdirs_;
    deps_.gate = &gate_;
    deps_.default_agent_id = [] { return std::string("opencode"); };
    // The map is searched on each call, so a test may swap an agent's terminal state between
    // sends. An agent with no entry, such as pi, gets null, and its messages must still run.
    deps_.terminal_state = [this](const std::string& agent) -> std::shared_ptr<AgentTerminalState> {
      auto it = outputs_.find(agent);
      return it == outputs_.end() ? nullptr : it->second;
    };
    // Flattens an event to text so that tests can compare plain lists: a reference to conversation
    // c1 gives "conversations-changed c1". An event with another payload is kept as its bare name.
    deps_.post_event = [this](DesktopEvent event, const DesktopEventPayload& payload) {
      std::string entry(raw_value(event));
      if (const auto* ref = std::get_if<ConversationRef>(&payload)) entry += " " + ref->id;
      events_.push_back(entry);
      // The id is whatever follows the first space. With no space, find() gives npos, npos + 1
      // wraps to 0, and the whole entry is kept.
      if (event == DesktopEvent::conversationsChanged) changed_.push_back(entry.substr(entry.find(' ') + 1));
    };
    outputs_["codex"] = std::make_shared<AgentTerminalState>("codex");
    outputs_["opencode"] = std::make_shared<AgentTerminalState>("opencode");
  }
  ~ConversationCommandServiceTest() override {
    // The router goes first, while the test's executor is still installed and the stores and
    // manager it was given pointers to still exist.
    router_.reset();
    set_main_executor(previous_executor_);
  }

  /// The service over the fixture's dependencies as they are now.
  CCS service() const { return CCS(deps_); }

  // Drains the main executor before reading, so that work queued there is counted in the lines.
  // The agent needs an entry in outputs_, because operator[] would insert a null pointer for an
  // unknown name and the call would go through it.
  std::vector<std::string> echoed(const std::string& agent) {
    main_->drain();
    std::vector<std::string> out;
    for (const auto& line : outputs_[agent]->output_lines()) out.push_back(line.text);
    return out;
  }
  // Polls the store until the command exists and is no longer open. If that doesn't happen in
  // time, the expectation fails without ending the test, and the caller gets the last record seen,
  // or an empty one if there was none.
  CommandInfo wait_final(const std::string& id) {
    std::optional<CommandInfo> info;
    EXPECT_TRUE(eventually([&] {
      info = store_.get(id);
      return info && !is_open(info->status);
    }));
    return info.value_or(CommandInfo{});
  }

  // Declared first because the stores below build their paths from its home. Members are destroyed
  // in reverse order, so the home also outlives them.
  test::FakeTools tools_;
  std::shared_ptr<ManualExecutor> main_ = std::make_shared<ManualExecutor>();
  std::shared_ptr<MainExecutor> previous_executor_;
  AgentDiscovery discovery_;
  PTYManager ptys_;
  // Holds a reference to ptys_, which must therefore stay declared above it.
  SessionManager manager_{ptys_, SessionManager::Options{tools_.home() / ".quorvane", {}}};
  CommandStore store_{tools_.home() / "commands"};
  ConversationStore conversations_{
      ConversationStore::Options{.directory = tools_.home() / "conversations", .command_running = {}, .now_ms = {}}};
  WorkdirPrefs workdirs_{tools_.home() / "workdirs.json"};
  ApprovalGate gate_{ApprovalGate::Options{.file = tools_.home() / "approval.json", .now = {}}};
  std::map<std::string, std::shared_ptr<AgentTerminalState>> outputs_;
  std::vector<std::string> changed_;  ///< the ids of "conversations-changed"
  std::vector<std::string> events_;   ///< every event as "name payload"
  // Built in the constructor body, once the manager and stores it points to exist.
  std::unique_ptr<CommandRouter> router_;
  // Read by service() at the moment of the call, so a test's change counts only for services made
  // after it.
  CCS::Dependencies deps_;
};

// Sends the same text twice into one conversation. The first run falls back to the folder
// remembered for the agent, the second uses the folder set on the conversation, which must win
// over the remembered one.
TEST_F(ConversationCommandServiceTest, CodexConversationRunsCodexInItsFolder) {
  tools_.install("codex");
  tools_.set("codex", "stdout", "codex answer\n");
  // Both folders are in canonical form because the child's working folder is compared with them as
  // text, and a symbolic link in the temporary path would make equal folders look different.
  fs::path remembered = fs::canonical(tools_.home()) / "codex-home";
  fs::path override_dir = fs::canonical(tools_.home()) / "override";
  fs::create_directories(remembered);
  fs::create_directories(override_dir);
  workdirs_.set("codex", remembered.string());
  auto conversation = conversations_.create("codex").value();
  ASSERT_TRUE(conversations_.set_model(conversation.id, "gpt-5", "openai"));

  struct Row {
    CCS::Source source;
    std::optional<std::string> workdir_override;
    std::string echo;
    std::string source_text;
    fs::path cwd;
  };
  const Row rows[] = {
      {CCS::Source::desktop, std::nullopt, "> fix it ", "desktop", remembered},
      {CCS::Source::http, override_dir.string(), "[iOS] > fix it ", "http", override_dir},
  };
  // The number of entries before the current row. Each row adds a user entry and an answer, so the
  // user's entry is at index 0 in the first row and at index 2 in the second.
  std::size_t expected_messages = 0;
  for (const auto& row : rows) {
    if (row.workdir_override) {
      ASSERT_TRUE(conversations_.set_workdir(conversation.id, *row.workdir_override));
    }
    auto done = service().execute("fix it ", conversation.id, row.source);
    ASSERT_TRUE(done) << done.message();
    EXPECT_EQ(done->sessionID, "headless-codex");
    EXPECT_EQ(done->status, "queued");
    EXPECT_EQ(done->conversationID, conversation.id);
    // The trailing space of the text survives in the echo. A message from http is marked "[iOS]",
    // one from the desktop is not.
    EXPECT_EQ(echoed("codex").back(), row.echo);
    EXPECT_EQ(outputs_["codex"]->status(), AgentStatus::running);
    // The default agent is opencode, so an empty terminal there shows that the conversation's own
    // agent was used.
    EXPECT_TRUE(echoed("opencode").empty());

    // The answer may already follow the user's entry.
    auto record = conversations_.get(conversation.id);
    ASSERT_GE(record->messages.size(), expected_messages + 1);
    const auto& user = record->messages.at(expected_messages);
    EXPECT_EQ(user.role, "user");
    EXPECT_EQ(user.text, "fix it ");
    EXPECT_EQ(user.source, row.source_text);
    EXPECT_EQ(user.command_id, done->commandID);
    // One buffer for the command's record and the conversation's entry.
    EXPECT_TRUE(user.text.shares_with(store_.get(done->commandID)->text));

    CommandInfo finished = wait_final(done->commandID);
    EXPECT_EQ(finished.response, "codex answer");
    EXPECT_EQ(finished.model_id, "gpt-5");
    EXPECT_EQ(unicode::trim(tools_.get("codex", "cwd")), row.cwd.string());
    // Waited for separately, because a final status in the command store does not yet mean that
    // the answer has been added to the conversation.
    ASSERT_TRUE(eventually([&] { return conversations_.get(conversation.id)->messages.size() == expected_messages + 2; }));
    expected_messages += 2;
  }
  // One event for each execute(). The two runs stored four messages, yet the answers add no event
  // of their own to this list.
  EXPECT_EQ(changed_, (std::vector<std::string>{conversation.id, conversation.id}));
}

// A refused message must leave exactly one entry, the error itself. There is no user entry, and
// the error carries no command id because no command was made.
TEST_F(ConversationCommandServiceTest, RefusalIsRecordedAsAnError) {
  auto conversation = conversations_.create("opencode").value();
  // Seeds an earlier command so that the empty latest_command_id checked below proves the refusal
  // cleared it, and not merely that it was never set.
  conversations_.set_latest_command(conversation.id, "cmd_old");
  auto failed = service().execute("hello", conversation.id, CCS::Source::http);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, CCS::SubmitError::Kind::sendFailed);
  EXPECT_EQ(describe(failed.error()), "OpenCode session is unavailable.");
  auto record = conversations_.get(conversation.id);
  ASSERT_EQ(record->messages.size(), 1u);
  EXPECT_EQ(record->messages[0].role, "error");
  EXPECT_EQ(record->messages[0].text, "OpenCode session is unavailable.");
  EXPECT_FALSE(record->messages[0].command_id);
  EXPECT_FALSE(record->latest_command_id);
  EXPECT_EQ(changed_, (std::vector<std::string>{conversation.id}));
  // The echo stays even though the command was refused.
  EXPECT_EQ(echoed("opencode"), (std::vector<std::string>{"[iOS] > hello"}));
}

TEST_F(ConversationCommandServiceTest, AMessageThatDidNotBecomeACommandLeavesNothingRunning) {
  // The echo marks the agent's terminal running before the runner is asked;
  // a refusal or a throw takes that back, unless another command of the
  // agent is still out.
  struct Row {
    const char* name;
    bool throws;
    // Feeds agent_has_commands, the dependency that tells whether the agent still has another
    // command out.
    bool other_command_out;
    AgentStatus after;
  };
  const Row rows[] = {
      {"refused (no OpenCode session)", false, false, AgentStatus::idle},
      {"the submission throws", true, false, AgentStatus::idle},
      {"refused beside a command still out", false, true, AgentStatus::running},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh terminal for each row, so that neither the echo nor the status of the row before can
    // satisfy the checks.
    outputs_["opencode"] = std::make_shared<AgentTerminalState>("opencode");
    auto conversation = conversations_.create("opencode").value();
    // Works on a copy, so the throwing submit of one row does not reach the next.
    CCS::Dependencies deps = deps_;
    if (row.throws) {
      deps.submit = [](const SharedText&, const CommandContext&, const std::string&,
                       const CCS::MessageRecorder&) -> AgentResponse { throw std::runtime_error("runner gone"); };
    }
    deps.agent_has_commands = [&row](const std::string& agent) { return row.other_command_out && agent == "opencode"; };
    CCS service(deps);
    if (row.throws) {
      // The exception must reach the caller as it is, not turned into a SubmitError, and the
      // terminal must still be set back.
      EXPECT_THROW((void)service.execute("hello", conversation.id, CCS::Source::desktop), std::runtime_error);
    } else {
      auto failed = service.execute("hello", conversation.id, CCS::Source::desktop);
      ASSERT_FALSE(failed);
      EXPECT_EQ(describe(failed.error()), "OpenCode session is unavailable.");
    }
    // The echo stays; the running state it set does not.
    EXPECT_EQ(echoed("opencode"), (std::vector<std::string>{"> hello"}));
    // Read after echoed() has drained the main executor, so a status change queued there is
    // already in.
    EXPECT_EQ(outputs_["opencode"]->status(), row.after);
  }
}

// With no conversation given, the default agent takes the message and runs in the folder
// remembered for it. The result names no conversation and no change is announced.
TEST_F(ConversationCommandServiceTest, WithoutAConversationNothingIsRecorded) {
  tools_.install("pi");
  fs::path folder = fs::canonical(tools_.home()) / "pi-home";
  fs::create_directories(folder);
  workdirs_.set("pi", folder.string());
  // Must come before service(), which builds from deps_ as they are then.
  deps_.default_agent_id = [] { return std::string("pi"); };
  auto done = service().execute("hi", std::nullopt, CCS::Source::desktop);
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->conversationID);
  wait_final(done->commandID);
  EXPECT_EQ(unicode::trim(tools_.get("pi", "cwd")), folder.string());
  EXPECT_TRUE(changed_.empty());
}

// Follows held messages through the gate. decide() answers in two layers: the outer one tells
// whether the call failed, and the inner one is empty when no decision was made, as for an unknown
// action or an approval already settled.
TEST_F(ConversationCommandServiceTest, DecisionsOnHeldMessages) {
  tools_.install("codex");
  auto conversation = conversations_.create("codex").value();
  ASSERT_TRUE(conversations_.set_approval_mode(conversation.id, "askAll"));

  // A held message runs nothing and writes nothing; its conversation is
  // announced, so that a window showing it shows the approval.
  auto held = service().send("sudo make install", CCS::ConversationChoice::given_conversation(conversation.id),
                             CCS::Source::http);
  ASSERT_TRUE(held);
  ASSERT_TRUE(std::holds_alternative<PendingApproval>(*held));
  std::string approval = std::get<PendingApproval>(*held).id;
  EXPECT_TRUE(conversations_.get(conversation.id)->messages.empty());
  EXPECT_TRUE(echoed("codex").empty());
  EXPECT_EQ(changed_, (std::vector<std::string>{conversation.id}));

  // An unknown action leaves the approval pending.
  auto unknown = service().decide(approval, "Approve", CCS::Source::http);
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->has_value());
  EXPECT_EQ(gate_.pendingApprovals().size(), 1u);

  auto denied = service().decide(approval, "deny", CCS::Source::http);
  ASSERT_TRUE(denied);
  // The first star opens the result, the second the optional inside it. A denial ran nothing, so
  // the outcome has no command id.
  EXPECT_EQ(**denied, (CCS::DecisionOutcome{"denied", std::nullopt}));
  auto record = conversations_.get(conversation.id);
  ASSERT_EQ(record->messages.size(), 1u);
  EXPECT_EQ(record->messages[0].role, "system");
  EXPECT_EQ(record->messages[0].text, "Command denied by user.");
  // The denial used the approval up, so deciding on it again gives an empty answer and not an
  // error.
  EXPECT_FALSE(service().decide(approval, "deny", CCS::Source::http)->has_value());

  // The same text has to be held afresh, since the first approval is gone.
  auto again = service().send("sudo make install", CCS::ConversationChoice::given_conversation(conversation.id),
                              CCS::Source::http);
  auto executed = service().decide(std::get<PendingApproval>(*again).id, "always_approve", CCS::Source::http);
  ASSERT_TRUE(executed);
  ASSERT_TRUE(executed->has_value());
  EXPECT_EQ((*executed)->status, "executed");
  ASSERT_TRUE((*executed)->commandID);
  EXPECT_EQ(wait_final(*(*executed)->commandID).text, "sudo make install");
  // Index 0 is still the system entry of the denial, so the approved message comes second.
  EXPECT_EQ(conversations_.get(conversation.id)->messages.at(1).role, "user");
}

TEST_F(ConversationCommandServiceTest, SafeModeHoldsACommandWrittenAgainstChineseText) {
  // Chinese writers often type a Latin command with no space beside it; the
  // safe mode holds it as it holds the command standing alone.
  tools_.install("codex");
  auto conversation = conversations_.create("codex").value();
  ASSERT_TRUE(conversations_.set_approval_mode(conversation.id, "safe"));
  struct Row {
    std::string text;
    std::vector<std::string> reasons;
  };
  const Row rows[] = {
      {"请用sudo重启", {"sudo"}},
      {"执行dd if=/dev/zero of=/dev/sda", {"dd_disk"}},
      {"执行drop table users", {"drop_table"}},
      {"然后truncate table 日志", {"truncate_table"}},
      {"运行rm -rf目录", {"recursive_delete"}},
  };
  // No row is decided, so the approvals pile up and all five must be pending at the end. The
  // reasons must match exactly: a second code for one text would fail the row.
  for (const Row& row : rows) {
    auto held = service().send(row.text, CCS::ConversationChoice::given_conversation(conversation.id),
                               CCS::Source::http);
    ASSERT_TRUE(held) << row.text << ": " << held.message();
    const auto* pending = std::get_if<PendingApproval>(&*held);
    ASSERT_NE(pending, nullptr) << row.text << ": sent without approval";
    std::vector<std::string> reasons;
    for (const DangerHit& hit : pending->reasons) reasons.push_back(hit.code);
    EXPECT_EQ(reasons, row.reasons) << row.text;
    EXPECT_EQ(pending->text, row.text);
    EXPECT_EQ(pending->conversationID, conversation.id);
  }
  // Nothing ran and nothing was written while they wait.
  EXPECT_EQ(gate_.pendingApprovals().size(), std::size(rows));
  EXPECT_TRUE(store_.all().empty());
  EXPECT_TRUE(echoed("codex").empty());
  EXPECT_TRUE(conversations_.get(conversation.id)->messages.empty());
}

// Checks the refusals send() gives before any command exists, and their order. The row with both a
// NUL and an archived conversation must report the NUL, so the text is checked before the
// conversation.
TEST_F(ConversationCommandServiceTest, SubmitContractChecks) {
  tools_.install("codex");
  auto archived = conversations_.create("codex").value();
  ASSERT_TRUE(conversations_.patch(archived.id, std::nullopt, true, std::nullopt));
  struct Row {
    std::string text;
    std::optional<std::string> conversation;
    CCS::SubmitError::Kind kind;
    std::string message;
  };
  // Texts with a NUL are built with an explicit length, since a string made from a bare literal
  // would stop at the NUL: 4 + 1 + 4 gives 9, and "hi" with its NUL gives 3.
  const Row rows[] = {
      {" \n\t", std::nullopt, CCS::SubmitError::Kind::emptyText, "text is empty"},
      {std::string("nulA\0nulB", 9), std::nullopt, CCS::SubmitError::Kind::textHasNul,
       "text holds a NUL character, which no agent can receive"},
      {std::string("hi\0", 3), archived.id, CCS::SubmitError::Kind::textHasNul,
       "text holds a NUL character, which no agent can receive"},
      {"hi", std::string("conv_missing"), CCS::SubmitError::Kind::conversationNotFound, "conversation not found"},
      {"hi", archived.id, CCS::SubmitError::Kind::conversationArchived,
       "conversation is archived \u2014 restore it first"},
  };
  for (const auto& row : rows) {
    // Rows without an id use the choice that could create a conversation, so that a bad text
    // creating one would show in the count below.
    auto choice = row.conversation ? CCS::ConversationChoice::given_conversation(*row.conversation)
                                   : CCS::ConversationChoice::active_else_new();
    auto r = service().send(row.text, choice, CCS::Source::desktop);
    ASSERT_FALSE(r) << row.message;
    EXPECT_EQ(r.error().kind, row.kind);
    EXPECT_EQ(describe(r.error()), row.message);
  }
  EXPECT_TRUE(store_.all().empty());
  // Only the archived conversation made at the start may be listed; list(true) would count an open
  // one as well.
  EXPECT_EQ(conversations_.list(true).size(), 1u) << "a blank text or one with NUL creates no conversation";

  // Safe mode lets an ordinary message through to the agent.
  auto open = conversations_.create("codex").value();
  auto ok = service().send("list the files", CCS::ConversationChoice::given_conversation(open.id),
                           CCS::Source::desktop);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(std::holds_alternative<CCS::SubmitSuccess>(*ok));
  wait_final(std::get<CCS::SubmitSuccess>(*ok).commandID);
}

// Runs each way of choosing a conversation and checks where the message went, which conversation
// is active afterwards and the exact order of events. The two askAll conversations hold their
// messages, so a command runs only in a new conversation.
TEST_F(ConversationCommandServiceTest, TheConversationChoice) {
  tools_.install("codex");
  deps_.default_agent_id = [] { return std::string("codex"); };
  auto active = conversations_.create("codex").value();
  auto other = conversations_.create("codex").value();
  auto archived = conversations_.create("codex").value();
  ASSERT_TRUE(conversations_.set_approval_mode(active.id, "askAll"));
  ASSERT_TRUE(conversations_.set_approval_mode(other.id, "askAll"));
  ASSERT_TRUE(conversations_.patch(archived.id, std::nullopt, true, std::nullopt));
  using Choice = CCS::ConversationChoice;
  // Stands for an id that is unknown until the row has run.
  const std::string kNew = "<new>";

  struct Row {
    const char* name;
    std::optional<std::string> active_before;
    Choice choice;
    std::string chosen;  ///< the conversation the message went into, kNew for a new one
    std::optional<CCS::SubmitError::Kind> error;
    std::string active_after;  ///< kNew for the new one
    std::vector<std::string> events;
  };
  // The rows fix an order of steps. An unknown id is refused before anything changes, while an
  // archived one is made active first and refused after that, so its activation and event remain.
  const std::vector<Row> rows = {
      // A held message announces its conversation, so that a window showing
      // it shows the approval.
      {"given: used, not made active", active.id, Choice::given_conversation(other.id), other.id, std::nullopt,
       active.id, {"conversations-changed " + other.id}},
      {"given and made active", active.id, Choice::given_conversation(other.id, true), other.id, std::nullopt, other.id,
       {"active-conversation-changed " + other.id, "conversations-changed " + other.id}},
      {"given, already active: not announced as active", other.id, Choice::given_conversation(other.id, true),
       other.id, std::nullopt, other.id, {"conversations-changed " + other.id}},
      {"given archived, made active all the same", active.id, Choice::given_conversation(archived.id, true), "",
       CCS::SubmitError::Kind::conversationArchived, archived.id, {"active-conversation-changed " + archived.id}},
      {"given unknown: nothing changes", active.id, Choice::given_conversation("conv_missing", true), "",
       CCS::SubmitError::Kind::conversationNotFound, active.id, {}},
      {"active else new: the active one", active.id, Choice::active_else_new(), active.id, std::nullopt, active.id,
       {"conversations-changed " + active.id}},
      {"active else new: archived active passed over", archived.id, Choice::active_else_new(), kNew, std::nullopt,
       kNew, {}},
      {"active else new: none active", std::nullopt, Choice::active_else_new(), kNew, std::nullopt, kNew, {}},
      {"always new, even with an active one", active.id, Choice::new_conversation(), kNew, std::nullopt, kNew, {}},
  };
  for (const Row& row : rows) {
    conversations_.set_active_conversation(row.active_before);
    // Cleared after the row's starting state is set, so that only events from the send are
    // compared.
    events_.clear();
    const std::size_t before = conversations_.list(true).size();
    auto r = service().send("hello", row.choice, CCS::Source::desktop);
    const bool created = conversations_.list(true).size() == before + 1;
    EXPECT_EQ(created, row.chosen == kNew) << row.name;
    // A new conversation is expected to become active, so its id is taken from there and later
    // compared with the id in the send's result.
    std::string fresh = created ? *conversations_.active_conversation() : "";
    std::vector<std::string> events = row.events;
    // A new conversation is announced; the command's entry changes it again.
    if (created) {
      events = {"active-conversation-changed " + fresh, "conversations-changed " + fresh,
                "conversations-changed " + fresh};
    }
    EXPECT_EQ(events_, events) << row.name;
    EXPECT_EQ(conversations_.active_conversation(), row.active_after == kNew ? fresh : row.active_after) << row.name;
    if (row.error) {
      ASSERT_FALSE(r) << row.name;
      EXPECT_EQ(r.error().kind, *row.error) << row.name;
      // A refused result holds no value, so the checks below must not open it.
      continue;
    }
    ASSERT_TRUE(r) << row.name << ": " << r.message();
    const PendingApproval* pending = std::get_if<PendingApproval>(&*r);
    if (created) {
      ASSERT_TRUE(std::holds_alternative<CCS::SubmitSuccess>(*r)) << row.name << ": a new conversation has no mode";
      EXPECT_EQ(std::get<CCS::SubmitSuccess>(*r).conversationID, fresh) << row.name;
      // Lets the command end before the next row changes the active conversation.
      wait_final(std::get<CCS::SubmitSuccess>(*r).commandID);
    } else {
      ASSERT_NE(pending, nullptr) << row.name << ": the chosen conversation's own mode holds it";
      EXPECT_EQ(pending->conversationID, row.chosen) << row.name;
    }
  }
}

// Only sendFailed carries its text into the name, and if that text is empty the message falls back
// to "send failed". The other kinds have fixed wording, and Expected::message() must agree with
// describe().
TEST(ConversationCommandServiceErrors, NamesAndMessages) {
  using Kind = CCS::SubmitError::Kind;
  struct Row {
    CCS::SubmitError error;
    std::string name;
    std::string message;
  };
  const Row rows[] = {
      {{Kind::sendFailed, "OpenCode is not running."}, "sendFailed(\"OpenCode is not running.\")",
       "OpenCode is not running."},
      {{Kind::sendFailed, ""}, "sendFailed(\"\")", "send failed"},
      {{Kind::emptyText, ""}, "emptyText", "text is empty"},
      {{Kind::textHasNul, ""}, "textHasNul", "text holds a NUL character, which no agent can receive"},
      {{Kind::conversationNotFound, ""}, "conversationNotFound", "conversation not found"},
      {{Kind::conversationArchived, ""}, "conversationArchived", "conversation is archived \u2014 restore it first"},
      {{Kind::conversationHasNoText, ""}, "conversationHasNoText", "approval has no command text"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(case_name(row.error), row.name);
    EXPECT_EQ(describe(row.error), row.message) << row.name;
    EXPECT_EQ((Expected<int, CCS::SubmitError>(row.error).message()), row.message) << row.name;
  }
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// Uses the dependencies a ProcessCore hands out in place of the fixture's, to show that the
// service's events reach subscribers of the core's bus.
TEST(ConversationCommandServiceSharedTest, ChangesArePostedOnTheDesktopEventBus) {
  test::TempHome home;
  auto executor = std::make_shared<ManualExecutor>();
  auto previous = set_main_executor(executor);
  // Each agent's detection result is filled from its definition alone, so the tools installed on
  // the machine play no part.
  ProcessCore core(ProcessCore::Options{home.path() / ".quorvane", [](const AgentDefinition& d) {
                                          return DetectedAgent{d.id, d.name, d.command, false, std::nullopt, std::nullopt};
                                        }});
  std::vector<DesktopEventRecord> received;
  Subscription observer = core.events().subscribe([&](const DesktopEventRecord& e) { received.push_back(e); });
  CCS::Dependencies deps = core.command_service_dependencies();
  ASSERT_TRUE(deps.submit);
  ASSERT_TRUE(deps.post_event) << "events go to the core's bus";
  // A held message and the decision on it each post the conversation's change.
  ConversationRecord conversation = deps.conversations->create("codex").value();
  // Makes the gate hold the message, so the test needs no agent to run.
  ASSERT_TRUE(deps.conversations->set_approval_mode(conversation.id, "askAll"));
  CCS service(deps);
  auto held = service.send("hello", CCS::ConversationChoice::given_conversation(conversation.id), CCS::Source::http);
  ASSERT_TRUE(held && std::holds_alternative<PendingApproval>(*held));
  ASSERT_TRUE(service.decide(std::get<PendingApproval>(*held).id, "deny", CCS::Source::http));
  // The events are counted only once the work queued on the executor has run.
  executor->drain();
  // One event for the hold and one for the denial. Creating the conversation and setting its mode
  // went straight to the store and posted nothing.
  ASSERT_EQ(received.size(), 2u);
  for (const DesktopEventRecord& r : received) {
    EXPECT_EQ(r, (DesktopEventRecord{DesktopEvent::conversationsChanged, ConversationRef{conversation.id}, {}}));
  }
  // The service must work on the core's own store, not on a second one over the same folder.
  EXPECT_EQ(deps.conversations, &core.conversations());
  // Ends the subscription while the test's executor is still installed and the list it writes to
  // still exists.
  observer.reset();
  set_main_executor(previous);
}

}  // namespace
}  // namespace quorvane
