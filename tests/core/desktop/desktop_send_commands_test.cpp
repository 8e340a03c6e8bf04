// Sending from the desktop end to end without a user interface: the
// conversation choice and its events, the approval gate, the conversation's
// own agent running the text (a stand-in tool as a real child process),
// approval decisions and stopping a run.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "agents/agent_discovery.hpp"
#include "agents/agent_manager.hpp"
#include "agents/headless_cli_agent.hpp"
#include "base/main_executor.hpp"
#include "commands/command_router.hpp"
#include "commands/command_store.hpp"
#include "core/agents/fake_tools.hpp"
#include "support/wait.hpp"
#include "desktop/desktop_commands.hpp"
#include "protocol/desktop_event_bus.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using CCS = ConversationCommandService;
using test::eventually;
using Names = std::vector<std::string>;

class SendCommandsTest : public ::testing::Test {
 protected:
  SendCommandsTest() {
    // Installed before the objects below are built, so work they hand to the main executor waits
    // in main_ until a test drains it. That makes the order of events repeatable.
    previous_executor_ = set_main_executor(main_);
    tools_.install("codex");
    tools_.set("codex", "stdout", "codex answer\n");
    // Flattens each event into one string so that tests can compare plain lists. Activating
    // conversation c1 gives "active-conversation-changed c1", and a change to it gives
    // "conversations-changed {id:c1}".
    events_ = bus_.subscribe([this](const DesktopEventRecord& e) {
      std::string entry(raw_value(e.event));
      // A conversation that changed is shown as {id:…}, an activated one as its bare id.
      if (const auto* ref = std::get_if<ConversationRef>(&e.payload)) {
        entry += e.event == DesktopEvent::conversationsChanged ? " {id:" + ref->id + "}" : " " + ref->id;
      }
      // An agent switch carries its id in a different payload type, giving for example
      // "active-agent-changed codex". Events with other payloads keep their bare name.
      if (const auto* change = std::get_if<ActiveAgentChange>(&e.payload)) entry += " " + change->agentId;
      seen_.push_back(entry);
    });
    agents_ = std::make_unique<AgentManager>(AgentManager::Options{tools_.home() / ".quorvane", &discovery_});
    CommandRunner::Options o;
    o.session_manager = &sessions_;
    o.store = &store_;
    o.conversations = &conversations_;
    // The runner's own default differs from default_agent_, which starts as codex. The two can
    // therefore be told apart when a test checks which agent ran a text.
    o.default_agent_id = [] { return std::string("opencode"); };
    o.make_agent = [this](const std::string& agent,
                          const std::optional<std::string>& model) -> std::shared_ptr<const CodingAgent> {
      // Codex is the one agent that can be built here. Any other id gets a null pointer, so a text
      // routed to the wrong agent cannot end with codex's answer.
      if (agent == "codex") return std::make_shared<CodexAgent>(model, discovery_);
      return nullptr;
    };
    router_ = std::make_unique<CommandRouter>(sessions_, std::move(o));

    DesktopCommands::Services s;
    // The services hold plain pointers to fixture members, so those members have to outlive
    // commands_.
    s.conversations = &conversations_;
    s.approvals = &gate_;
    s.workdirs = &workdirs_;
    s.agents = agents_.get();
    s.router = router_.get();
    // Read through a lambda at call time, so a test can change default_agent_ after the fixture is
    // built and the next call sees it.
    s.default_agent_id = [this] { return default_agent_; };
    s.discovery = &discovery_;
    s.events = &bus_;
    CCS::Dependencies d;
    d.conversations = &conversations_;
    d.workdirs = &workdirs_;
    d.gate = &gate_;
    // Hands the text to the router's runner together with the agent the service chose and the
    // recorder for its messages. router_ must exist whenever this is called.
    d.submit = [this](const std::string& text, const CommandContext& context, const std::string& agent,
                      const CCS::MessageRecorder& record) {
      return router_->runner().submit(text, context, agent, record);
    };
    d.default_agent_id = [this] { return default_agent_; };
    d.terminal_state = [this](const std::string& id) { return agents_->terminal_state(id); };
    d.post_event = [this](DesktopEvent event, DesktopEventPayload payload) { bus_.post(event, std::move(payload)); };
    // Built before commands_, because the services take the raw pointer on the next line. The
    // fixture keeps the ownership.
    service_ = std::make_unique<CCS>(std::move(d));
    s.command_service = service_.get();
    commands_ = std::make_unique<DesktopCommands>(std::move(s));
  }
  // The order matters. The command surface goes before the router it points to, then the drain
  // runs what is still queued while the bus and seen_ exist. The subscription is dropped before
  // seen_ is destroyed, and the former executor is put back last.
  ~SendCommandsTest() override {
    commands_.reset();
    router_.reset();
    main_->drain();
    events_.reset();
    set_main_executor(previous_executor_);
  }

  // Runs the queued work first, then takes the list and leaves it empty. Each call therefore
  // returns what happened since the previous call, and calling it twice in a row gives an empty
  // second list unless new work arrived.
  Names events() {
    main_->drain();
    return std::exchange(seen_, {});
  }
  // Polls the store until the command is no longer open. It uses EXPECT because a function that
  // returns a value cannot use ASSERT; after a timeout the caller gets the last state seen, or a
  // default CommandInfo if the id was never found.
  CommandInfo wait_final(const std::string& id) {
    std::optional<CommandInfo> info;
    EXPECT_TRUE(eventually([&] {
      info = store_.get(id);
      return info && !is_open(info->status);
    }));
    return info.value_or(CommandInfo{});
  }
  DesktopChatCommands::SendResult send(const std::string& text, std::optional<std::string> id = std::nullopt,
                                   std::optional<std::string> workdir = std::nullopt,
                                   std::optional<std::string> mode = std::nullopt) {
    return commands_->chat().sendCommand(text, id, workdir, mode);
  }

  // Declared first because the stores below build their paths from tools_.home() in their
  // initialisers. Members are destroyed in reverse, so it also outlasts them.
  test::FakeTools tools_;
  std::shared_ptr<ManualExecutor> main_ = std::make_shared<ManualExecutor>();
  std::shared_ptr<MainExecutor> previous_executor_;
  DesktopEventBus bus_;
  Subscription events_;
  Names seen_;
  std::string default_agent_ = "codex";
  AgentDiscovery discovery_;
  // Must stay above sessions_, which is constructed with a reference to it.
  PTYManager ptys_;
  SessionManager sessions_{ptys_, SessionManager::Options{tools_.home() / ".quorvane", {}}};
  CommandStore store_{tools_.home() / "commands"};
  ConversationStore conversations_{ConversationStore::Options{tools_.home() / "conversations", {}, {}}};
  WorkdirPrefs workdirs_{tools_.home() / "workdirs.json"};
  ApprovalGate gate_{ApprovalGate::Options{tools_.home() / "approval.json", {}}};
  std::unique_ptr<AgentManager> agents_;
  std::unique_ptr<CommandRouter> router_;
  std::unique_ptr<CCS> service_;
  std::unique_ptr<DesktopCommands> commands_;
};

TEST_F(SendCommandsTest, BlankTextIsRefusedBeforeAnything) {
  // Unicode spaces and line separators count as blank too.
  for (const char* text : {"", "   ", " \n\t\r\n", "\u00A0\u3000", " \u2028\u0085 "}) {
    DesktopChatCommands::SendResult r = send(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.message(), "text is empty");
  }
  // Also shows that a refused text leaves nothing queued on the executor, since events() drains
  // before it answers.
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(conversations_.list(true).empty());
}

// The composer's text goes to the agent as one argument, which a NUL
// character would cut: it is refused before a conversation is made or an
// entry written, and the agent never runs.
TEST_F(SendCommandsTest, TextHoldingNulIsRefusedBeforeAnything) {
  // Made canonical first so that the path holds no symbolic links, whatever the temporary home
  // looks like.
  fs::path folder = fs::canonical(tools_.home()) / "work";
  fs::create_directories(folder);
  // The length is given because a string built from the bare literal would stop at the NUL and
  // hold just "nulA". The nine characters are four, the NUL and four.
  const std::string text("nulA\0nulB", 9);
  DesktopChatCommands::SendResult r = send(text, std::nullopt, folder.string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CCS::SubmitError::Kind::textHasNul);
  EXPECT_EQ(r.message(), "text holds a NUL character, which no agent can receive");
  EXPECT_TRUE(conversations_.list(true).empty());

  // The same text again, now into an existing conversation. The refusal must not depend on whether
  // a conversation would have to be made.
  ConversationRecord open = conversations_.create("codex").value();
  r = send(text, open.id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CCS::SubmitError::Kind::textHasNul);
  EXPECT_EQ(conversations_.get(open.id)->messages.size(), 0u);
  EXPECT_TRUE(store_.all().empty());
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(tools_.has("codex", "argv")) << "the agent ran";
}

TEST_F(SendCommandsTest, WithoutConversationANewOneOfTheDefaultAgentRunsTheText) {
  fs::path folder = fs::canonical(tools_.home()) / "work";
  fs::create_directories(folder);
  // An empty conversation id counts as none. Blanks around the folder are trimmed but those before
  // the text are kept, and "AUTO" matches no mode because of its case, so the new conversation has
  // no mode of its own.
  DesktopChatCommands::SendResult r = send("  list the files", "", "  " + folder.string() + "  ", "AUTO");
  ASSERT_TRUE(r) << r.message();
  const std::string id = r->conversationId;
  EXPECT_EQ(r->state, SendReceipt::State::sent);
  EXPECT_FALSE(r->approvalId);
  ASSERT_EQ(conversations_.list(true).size(), 1u);
  std::optional<ConversationRecord> record = conversations_.get(id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->agent_id, "codex");
  EXPECT_EQ(record->workdir_override, folder.string());
  EXPECT_FALSE(record->approval_mode);
  EXPECT_EQ(conversations_.active_conversation(), id);
  // The whole list is compared, so the activation must come before both change events and nothing
  // else may be posted.
  EXPECT_EQ(events(), (Names{"active-conversation-changed " + id, "conversations-changed {id:" + id + "}",
                             "conversations-changed {id:" + id + "}"}));

  ASSERT_FALSE(record->messages.empty());
  EXPECT_EQ(record->messages[0].role, "user");
  EXPECT_EQ(record->messages[0].source, "desktop");
  EXPECT_EQ(record->messages[0].text, "  list the files") << "the text is sent as typed";
  // The message carries the id of the command it started, which links the conversation to the
  // entry in the command store.
  ASSERT_TRUE(record->messages[0].command_id);
  CommandInfo done = wait_final(*record->messages[0].command_id);
  EXPECT_EQ(done.status, CommandStatus::completed);
  std::vector<std::string> argv = tools_.argv("codex");
  // Looks for one argument equal to the whole text. Splitting it at the spaces or trimming it
  // would make the search fail.
  EXPECT_NE(std::find(argv.begin(), argv.end(), "  list the files"), argv.end());
}

// The composer's new conversation gets the same folder check as the LAN
// API's: a folder cut short at a NUL byte is refused and nothing is made.
TEST_F(SendCommandsTest, ANewConversationsFolderCutShortAtANulByteIsRefused) {
  // Seven characters: "/tmp", the NUL and "/x". Read as a C string it would name /tmp, an existing
  // folder on most systems, so the check has to look at the full length.
  const std::string cut = std::string("/tmp\0/x", 7);
  DesktopChatCommands::SendResult r = send("list the files", std::nullopt, "  " + cut + " ");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CCS::SubmitError::Kind::sendFailed);
  // The message ends with the folder as checked, NUL included and without the blanks that
  // surrounded it in the call.
  EXPECT_EQ(r.message(), "workdir does not exist or is not a directory: " + cut);
  EXPECT_TRUE(conversations_.list(true).empty());
  EXPECT_FALSE(conversations_.active_conversation());
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(store_.all().empty());
}

TEST_F(SendCommandsTest, TheConversationsOwnAgentRunsEvenWhenTheDefaultDiffers) {
  default_agent_ = "opencode";  // no OpenCode session runs here
  ConversationRecord codex = conversations_.create("codex").value();
  DesktopChatCommands::SendResult r = send("hello codex", codex.id);
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(r->conversationId, codex.id);
  std::optional<ConversationRecord> record = conversations_.get(codex.id);
  // The record is tested first, so latest_command_id is not read from an empty optional.
  ASSERT_TRUE(record && record->latest_command_id);
  CommandInfo done = wait_final(*record->latest_command_id);
  EXPECT_EQ(done.status, CommandStatus::completed) << done.error.value_or("");
  EXPECT_EQ(done.response, "codex answer");
}

TEST_F(SendCommandsTest, ConversationChoiceAndItsEvents) {
  ConversationRecord a = conversations_.create("codex").value();
  ConversationRecord b = conversations_.create("codex").value();
  // Makes a the active conversation without a send, so that the first send below goes to the one
  // already active.
  conversations_.set_active_conversation(a.id);

  ASSERT_TRUE(send("one", a.id));
  // Counts just the activation entries, because sending posts change events as well. It also
  // empties the list for the next step.
  Names to_active = events();
  EXPECT_EQ(std::count(to_active.begin(), to_active.end(), "active-conversation-changed " + a.id), 0);

  ASSERT_TRUE(send("two", b.id));
  Names to_other = events();
  ASSERT_FALSE(to_other.empty());
  // The switch is announced before anything about the message, so a listener knows the new
  // conversation by the time its changes arrive.
  EXPECT_EQ(to_other.front(), "active-conversation-changed " + b.id);
  EXPECT_EQ(conversations_.active_conversation(), b.id);

  DesktopChatCommands::SendResult missing = send("x", std::string("conv_missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.message(), "conversation not found");
  // An unknown id is refused before the switch, so b stays active and no event goes out.
  EXPECT_EQ(conversations_.active_conversation(), b.id);
  EXPECT_TRUE(events().empty());

  ASSERT_TRUE(conversations_.patch(a.id, std::nullopt, true, std::nullopt));
  // b is active at this point. Finding a active afterwards shows that the switch comes before the
  // archived check and is kept although the send fails.
  DesktopChatCommands::SendResult archived = send("x", a.id);
  ASSERT_FALSE(archived);
  EXPECT_EQ(archived.message(), "conversation is archived — restore it first");
  EXPECT_EQ(case_name(archived.error()), "conversationArchived") << "the banner's plain form";
  EXPECT_EQ(conversations_.active_conversation(), a.id) << "an archived conversation is still made active";
}

TEST_F(SendCommandsTest, PendingApprovalsAndDecisions) {
  ConversationRecord c = conversations_.create("codex").value();
  ASSERT_TRUE(conversations_.set_approval_mode(c.id, "askAll"));
  DesktopChatCommands::SendResult r = send("echo hi", c.id);
  ASSERT_TRUE(r) << r.message();
  EXPECT_EQ(r->conversationId, c.id);
  // A held text leaves no message and no command entry. Until someone decides, it exists as an
  // approval in the gate.
  EXPECT_TRUE(conversations_.get(c.id)->messages.empty());
  EXPECT_TRUE(store_.all().empty());

  std::vector<PendingApproval> pending = gate_.pendingApprovals();
  ASSERT_EQ(pending.size(), 1u);
  // The result has two levels: the outer one says whether the call failed, the inner one names the
  // outcome. An action that is not recognised is no failure, it just gives no outcome.
  DesktopChatCommands::DecideResult unknown_action = commands_->chat().decideApproval(pending[0].id, "maybe");
  ASSERT_TRUE(unknown_action);
  EXPECT_FALSE(*unknown_action);
  EXPECT_EQ(gate_.pendingApprovals().size(), 1u) << "an unknown action leaves the approval in place";

  DesktopChatCommands::DecideResult denied = commands_->chat().decideApproval(pending[0].id, "deny");
  ASSERT_TRUE(denied);
  EXPECT_EQ(*denied, "denied");
  // Denying adds the system note alone. The held text does not appear as a user message, which is
  // why the count is one.
  ASSERT_EQ(conversations_.get(c.id)->messages.size(), 1u);
  EXPECT_EQ(conversations_.get(c.id)->messages[0].role, "system");
  EXPECT_EQ(conversations_.get(c.id)->messages[0].text, "Command denied by user.");
  // The approval was used up by the first decision, so repeating it succeeds with no outcome and
  // adds nothing.
  DesktopChatCommands::DecideResult again = commands_->chat().decideApproval(pending[0].id, "deny");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);

  // "auto" sends even a dangerous text.
  ASSERT_TRUE(conversations_.set_approval_mode(c.id, "auto"));
  ASSERT_TRUE(send("rm -rf /tmp/whatever", c.id));
  // In askAll mode the same call would have left an approval here. In auto mode the text becomes a
  // command at once, and the conversation gets a latest command id.
  EXPECT_TRUE(gate_.pendingApprovals().empty());
  EXPECT_TRUE(conversations_.get(c.id)->latest_command_id);
}

TEST_F(SendCommandsTest, PendingApprovalsAreListedPerConversation) {
  ConversationRecord a = conversations_.create("codex").value();
  ConversationRecord b = conversations_.create("codex").value();
  ASSERT_TRUE(conversations_.set_approval_mode(a.id, "askAll"));
  ASSERT_TRUE(conversations_.set_approval_mode(b.id, "askAll"));
  // The sends alternate between a and b, so the listing for a has to skip the entry in the middle
  // and still keep the order of sending.
  ASSERT_TRUE(send("first in a", a.id));
  ASSERT_TRUE(send("only in b", b.id));
  ASSERT_TRUE(send("second in a", a.id));

  std::vector<std::string> texts;
  for (const PendingApproval& p : commands_->chat().pendingApprovals(a.id)) texts.push_back(p.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"first in a", "second in a"}));
  ASSERT_EQ(commands_->chat().pendingApprovals(b.id).size(), 1u);
  EXPECT_EQ(commands_->chat().pendingApprovals(b.id)[0].text, "only in b");
  // An unknown conversation gives an empty list, while nullopt on the next line means no filter
  // and returns the two of a and the one of b.
  EXPECT_TRUE(commands_->chat().pendingApprovals(std::string("conv_unknown")).empty());
  EXPECT_EQ(commands_->chat().pendingApprovals(std::nullopt).size(), 3u);

  // A decided approval leaves the listing.
  ASSERT_TRUE(commands_->chat().decideApproval(commands_->chat().pendingApprovals(b.id)[0].id, "deny"));
  EXPECT_TRUE(commands_->chat().pendingApprovals(b.id).empty());
}

TEST_F(SendCommandsTest, AHeldMessageIsListedWithItsConversationUntilDecided) {
  ConversationRecord held = conversations_.create("codex").value();
  ConversationRecord other = conversations_.create("codex").value();
  ASSERT_TRUE(conversations_.set_approval_mode(held.id, "askAll"));
  ASSERT_TRUE(conversations_.set_approval_mode(other.id, "askAll"));

  DesktopChatCommands::SendResult first = send("echo one", held.id);
  ASSERT_TRUE(first) << first.message();
  // The send succeeds even though nothing has run yet. Callers have to look at held() or the state
  // to tell a waiting message from a sent one.
  EXPECT_TRUE(first->held());
  EXPECT_EQ(first->conversationId, held.id);
  ASSERT_TRUE(first->approvalId);
  // A second approval in another conversation, which must survive the decision on the first.
  DesktopChatCommands::SendResult elsewhere = send("echo two", other.id);
  ASSERT_TRUE(elsewhere && elsewhere->held());

  std::vector<PendingApproval> listed = commands_->chat().pendingApprovals(held.id);
  ASSERT_EQ(listed.size(), 1u) << "only the conversation's own approvals";
  EXPECT_EQ(listed[0].id, *first->approvalId);
  EXPECT_EQ(listed[0].text, "echo one");
  EXPECT_EQ(listed[0].conversationID, held.id);
  EXPECT_TRUE(commands_->chat().pendingApprovals("conv_unknown").empty());

  DesktopChatCommands::DecideResult approved = commands_->chat().decideApproval(*first->approvalId, "approve");
  ASSERT_TRUE(approved) << approved.message();
  // Approving submits the held text, so the conversation has a latest command id from here on and
  // the command can be followed to its end.
  EXPECT_EQ(*approved, "executed");
  EXPECT_TRUE(commands_->chat().pendingApprovals(held.id).empty()) << "gone once decided";
  ASSERT_EQ(commands_->chat().pendingApprovals(other.id).size(), 1u);
  std::optional<ConversationRecord> record = conversations_.get(held.id);
  ASSERT_TRUE(record && record->latest_command_id);
  EXPECT_EQ(wait_final(*record->latest_command_id).status, CommandStatus::completed);

  // A message the gate lets through is sent, without an approval.
  ASSERT_TRUE(conversations_.set_approval_mode(held.id, "auto"));
  DesktopChatCommands::SendResult sent = send("echo three", held.id);
  ASSERT_TRUE(sent) << sent.message();
  EXPECT_EQ(sent->state, SendReceipt::State::sent);
  EXPECT_FALSE(sent->approvalId);
  EXPECT_EQ(sent->conversationId, held.id);
}

TEST_F(SendCommandsTest, StopActiveCommand) {
  // With nothing to stop, a stop still ends the running state shown: the
  // default agent's without an active conversation, else its agent's.
  std::shared_ptr<AgentTerminalState> fallback = agents_->terminal_state(default_agent_);
  ASSERT_TRUE(fallback);
  // Set by hand because no command is running. This imitates a display left on running, which the
  // stop has to clear.
  fallback->set_status(AgentStatus::running);
  EXPECT_FALSE(commands_->chat().stopActiveCommand()) << "no active conversation";
  // The status is read after a drain, since updates made by the stop may still be queued on the
  // main executor.
  main_->drain();
  EXPECT_EQ(fallback->status(), AgentStatus::idle);
  ConversationRecord c = conversations_.create("codex").value();
  conversations_.set_active_conversation(c.id);
  // The conversation's agent, also when the default agent is another one
  // (whose running state is not the chat's to end).
  for (const std::string& fallback_agent : {std::string("codex"), std::string("claude-code")}) {
    // The first pass has the default equal to the conversation's agent, the second has claude-code
    // as default. Codex must turn idle both times, while claude-code stays running.
    default_agent_ = fallback_agent;
    // May be null if there is no terminal for this agent, so each use of it below is guarded.
    std::shared_ptr<AgentTerminalState> other = agents_->terminal_state("claude-code");
    if (other) other->set_status(AgentStatus::running);
    agents_->terminal_state("codex")->set_status(AgentStatus::running);
    EXPECT_FALSE(commands_->chat().stopActiveCommand()) << "no latest command, default " << fallback_agent;
    main_->drain();
    EXPECT_EQ(agents_->terminal_state("codex")->status(), AgentStatus::idle) << "default " << fallback_agent;
    if (other) {
      EXPECT_EQ(other->status(), AgentStatus::running) << "default " << fallback_agent;
      other->set_status(AgentStatus::idle);
    }
  }
  default_agent_ = "codex";

  tools_.set("codex", "sleep", "30");
  ASSERT_TRUE(send("long job", c.id));
  // Read straight after the send, which relies on the command id being recorded before sendCommand
  // returns.
  std::string command = *conversations_.get(c.id)->latest_command_id;
  std::shared_ptr<AgentTerminalState> terminal = agents_->terminal_state("codex");
  ASSERT_TRUE(terminal);
  // The record turns "working" just before the tool starts; the stand-in
  // writes its pid once it runs.
  ASSERT_TRUE(eventually([&] {
    std::optional<CommandInfo> info = store_.get(command);
    return info && info->status == CommandStatus::working && tools_.has("codex", "pid");
  }));
  terminal->set_status(AgentStatus::running);
  // True means a running command was found and told to stop, in contrast to the false results
  // above.
  EXPECT_TRUE(commands_->chat().stopActiveCommand());
  main_->drain();
  EXPECT_EQ(terminal->status(), AgentStatus::idle);
  // Lets the command settle before the fixture is taken down. Which final status it gets is not
  // checked here.
  wait_final(command);
}

TEST_F(SendCommandsTest, DefaultAgentTerminalsAndModels) {
  std::vector<std::string> notified;
  // Listens to the agent manager itself and not to the event bus, which allows the loop below to
  // compare the timing of the two.
  Subscription observer = agents_->defaultAgentID.subscribe([&](const std::string& id) { notified.push_back(id); });
  // One id to set as default, with the expected answer: the id itself when accepted, otherwise a
  // message. An empty event list marks a refusal.
  struct Row {
    const char* id;
    std::string result;
    Names events;
  };
  const std::vector<Row> rows = {
      {"nobody", "Unknown agent: nobody", {}},
      {"pi", "Agent pi is not installed on this Mac.", {}},
      {"codex", "codex", {"active-agent-changed codex", "refresh-agents"}},
      {"opencode", "opencode", {"active-agent-changed opencode", "refresh-agents"}},
  };
  for (const Row& row : rows) {
    std::size_t heard = notified.size();
    EXPECT_EQ(commands_->status().setDefaultAgent(row.id), row.result) << row.id;
    // Checked before events() drains the executor, so a notification that was merely queued would
    // be missed. For the four rows the count goes 0, 0, 1, 2.
    EXPECT_EQ(notified.size(), heard + (row.events.empty() ? 0 : 1)) << row.id << ": heard before the call returned";
    EXPECT_EQ(events(), row.events) << row.id;
  }
  EXPECT_EQ(notified, (Names{"codex", "opencode"})) << "published synchronously, before the events";
  EXPECT_EQ(commands_->status().getActiveAgentId(), "opencode");

  // Unlike setDefaultAgent, this takes an id that names no known agent and posts no event.
  commands_->status().switchActiveAgent("anything");
  EXPECT_EQ(commands_->status().getActiveAgentId(), "anything");
  EXPECT_TRUE(events().empty());

  std::shared_ptr<AgentTerminalState> terminal = agents_->terminal_state("codex");
  ASSERT_TRUE(terminal);
  for (const char* line : {"a", "b", "c"}) terminal->append_line(line, OutputType::normal);
  terminal->set_status(AgentStatus::error);
  std::vector<TerminalAgentStateDTO> states = commands_->chat().getTerminalState();
  auto codex = std::find_if(states.begin(), states.end(), [](const auto& s) { return s.agentId == "codex"; });
  ASSERT_NE(codex, states.end());
  // At least three, since the terminal may already hold other lines. Each id must equal the line's
  // position, counted from 0.
  ASSERT_GE(codex->outputLines.size(), 3u);
  for (std::size_t i = 0; i < codex->outputLines.size(); ++i) EXPECT_EQ(codex->outputLines[i].id, static_cast<std::int64_t>(i));
  EXPECT_EQ(codex->status, "error");
  commands_->chat().clearTerminal("codex");
  EXPECT_EQ(events(), (Names{"terminal-updated"}));
  // Fetched again because the earlier list is a copy from before the clearing. The assignment also
  // invalidates the iterator, so the search is repeated.
  states = commands_->chat().getTerminalState();
  codex = std::find_if(states.begin(), states.end(), [](const auto& s) { return s.agentId == "codex"; });
  ASSERT_NE(codex, states.end());
  EXPECT_TRUE(codex->outputLines.empty());
  // Clearing removes the lines and leaves the status alone, so an error stays visible.
  EXPECT_EQ(codex->status, "error");

  // The id has to match in full: "claude" is unknown, while "claude-code" is known and succeeds
  // with no providers. An empty list is therefore not an error.
  auto unknown = commands_->status().getAgentModels("claude");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(describe(unknown.error()), "unknown agent");
  auto none = commands_->status().getAgentModels("claude-code");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->providers.empty());
  EXPECT_FALSE(none->activeModelId);

  commands_->status().setDefaultModel("codex", "gpt-5", "");
  auto codex_models = commands_->status().getAgentModels("codex");
  ASSERT_TRUE(codex_models);
  EXPECT_EQ(codex_models->preferredModelId, "gpt-5");
  // The provider was passed as an empty string and reads back as no value, not as "".
  EXPECT_FALSE(codex_models->preferredProviderId);
}

}  // namespace
}  // namespace quorvane
