// The store's derived values, display types and banner texts as tables over
// plain snapshots.
#include <QTest>

#include "desktop/support/desktop_test_main.hpp"
#include "state/derived_values.hpp"
#include "state/error_text.hpp"

using namespace quorvane;
using namespace quorvane::desktop;

namespace {

// Builds a sidebar entry for the grouping tests. `dir` keeps three cases apart: a path, an empty
// string (a folder whose key is empty) and none (no folder at all); groupsAndFilters depends on
// the last two staying different.
ConversationSummary conv(const std::string& id, std::optional<std::string> dir, double updated, bool archived = false) {
  ConversationSummary c;
  c.id = id;
  c.agent_id = "opencode";
  c.workdir_override = std::move(dir);
  c.updated_at_ms = updated;
  c.archived = archived;
  return c;
}

// Leaves overrides, approval mode and pending command unset, so a test that needs one sets it
// afterwards. The messages carry no id of their own; the ids compared later, such as conv_A_0,
// come from the conversion under test.
ConversationDetail detail(const std::string& id, const std::string& agent, int messages = 0) {
  ConversationDetail d;
  d.id = id;
  d.agentId = agent;
  for (int i = 0; i < messages; ++i) d.messages.push_back({"user", "t" + std::to_string(i), {}, {}, 1.0 + i});
  return d;
}

// Keeps the order of the groups, so a comparison with the result checks sorting as well as
// membership.
std::vector<std::string> keys(const std::vector<DirGroup>& groups) {
  std::vector<std::string> out;
  for (const DirGroup& g : groups) out.push_back(g.key);
  return out;
}

std::vector<std::string> ids(const std::vector<ChatMessage>& rows) {
  std::vector<std::string> out;
  for (const ChatMessage& m : rows) out.push_back(m.id);
  return out;
}

}  // namespace

// Slots fill snapshots by hand and call the derivations directly, with no store, backend or timer
// between. Table rows carry a name that QVERIFY2 prints, since the line number alone would not
// tell which row failed.
class DerivedValuesTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // The agent comes from the open conversation if there is one, otherwise from the new chat. Busy
  // then depends on that choice: a new chat looks at its agent's terminal, an open codex
  // conversation is not made busy by opencode's.
  void agentBusyAndRuntime() {
    struct Row {
      const char* name;
      std::optional<ConversationDetail> open;
      std::string terminalStatus;
      bool hasStatus;
      std::string agent, agentName, runtime;
      bool busy;
    };
    ConversationDetail pending = detail("conv_A", "codex");
    // Even an empty command id counts as pending: what matters is that the optional holds a value,
    // not its text.
    pending.latestCommandId = "";
    const Row rows[] = {
        {"no status, new chat", std::nullopt, "idle", false, "opencode", "opencode", "idle", false},
        {"new chat while its agent's terminal runs", std::nullopt, "running", true, "opencode", "OpenCode", "online", true},
        {"terminal stopped", std::nullopt, "stopped", true, "opencode", "OpenCode", "online", false},
        {"open conversation with a pending command", pending, "idle", true, "codex", "Codex CLI", "online", true},
        {"open conversation of another agent ignores opencode's terminal", detail("conv_B", "codex"), "running", true,
         "codex", "Codex CLI", "online", false},
    };
    for (const Row& row : rows) {
      StoreSnapshot s;
      s.activeConv = row.open;
      if (row.open) s.activeConvId = row.open->id;
      s.terminals = {TerminalAgentStateDTO{"opencode", "OpenCode", {}, row.terminalStatus}};
      // Without a status there are no agent names or runtime to read, so the first row expects the
      // bare id as name, "idle" as runtime and no installed agents.
      if (row.hasStatus) {
        DesktopStatus st;
        st.runtimeState = "online";
        // Codex has both flags false, so just one agent counts as installed, yet its display name
        // is still found.
        st.agents = {{"opencode", "OpenCode", true, true, {}, {}}, {"codex", "Codex CLI", false, false, {}, {}}};
        s.status = st;
      }
      QVERIFY2(effectiveAgentId(s) == row.agent, row.name);
      QVERIFY2(convAgentName(s) == row.agentName, row.name);
      QVERIFY2(runtimeState(s) == row.runtime, row.name);
      QVERIFY2(isBusy(s) == row.busy, row.name);
      QVERIFY2(installedAgents(s).size() == (row.hasStatus ? 1u : 0u), row.name);
    }
  }

  // The live reply is appended as one more row, with an id made from its command, only when the
  // slot belongs to the open conversation and has text.
  void messagesWithTheLiveReply() {
    struct Row {
      const char* name;
      bool open;
      std::optional<StreamingSlot> slot;
      std::vector<std::string> ids;
    };
    const Row rows[] = {
        {"three entries", true, std::nullopt, {"conv_A_0", "conv_A_1", "conv_A_2"}},
        {"slot with text", true, StreamingSlot{"conv_A", "cmd", "hi"}, {"conv_A_0", "conv_A_1", "conv_A_2", "streaming_cmd"}},
        {"slot without text", true, StreamingSlot{"conv_A", "cmd", ""}, {"conv_A_0", "conv_A_1", "conv_A_2"}},
        {"slot of another conversation", true, StreamingSlot{"conv_B", "cmd", "hi"}, {"conv_A_0", "conv_A_1", "conv_A_2"}},
        {"no conversation open", false, StreamingSlot{"conv_A", "cmd", "hi"}, {}},
    };
    for (const Row& row : rows) {
      StoreSnapshot s;
      if (row.open) {
        s.activeConvId = "conv_A";
        s.activeConv = detail("conv_A", "opencode", 3);
      }
      s.streaming = row.slot;
      std::vector<ChatMessage> m = messages(s);
      QVERIFY2(ids(m) == row.ids, row.name);
      // Four ids occur only in the row with a live reply. That last entry is the assistant's and
      // has no creation time, as it is not stored yet.
      if (row.ids.size() == 4) QVERIFY2(m.back().role == "assistant" && !m.back().createdAtMs, row.name);
    }
    // With no value as second argument the id prefix falls back to plain "conv", hence conv_0.
    QCOMPARE(fromTranscript({{"user", "x", {}, {}, 5}}, std::nullopt).front().id, std::string("conv_0"));
  }

  void draftsModelsModesAndFolders() {
    StoreSnapshot s;
    // The text typed for a new chat is stored under the reserved key __draft__, beside the drafts
    // keyed by conversation id.
    s.drafts = {{"__draft__", "new"}, {"conv_A", "old"}};
    QCOMPARE(draftText(s), std::string("new"));
    s.activeConvId = "conv_A";
    QCOMPARE(draftText(s), std::string("old"));

    // Both providers offer a model "m", so its id alone is ambiguous and keys need the provider:
    // the options are p1::m, p1::n and p2::m, in provider order. The active model is "n".
    s.models = AgentModelsInfo{"opencode",
                               {ProviderInfo{"p1", "P1", {{"m", "M", true, false, false}, {"n", "N", true, false, false}}, {}},
                                ProviderInfo{"p2", "P2", {{"m", "M2", true, false, false}}, {}}},
                               std::string("n"), std::nullopt, std::nullopt};
    QCOMPARE(modelOptions(s).size(), std::size_t(3));
    QCOMPARE(modelOptions(s)[2].key, std::string("p2::m"));
    struct Row {
      const char* name;
      std::optional<std::string> override, providerOverride, preferred, preferredProvider;
      std::string key;
    };
    // Precedence runs from the conversation's override to the preferred model to the active one.
    // An override that is not offered gives an empty key; it does not fall through to "n".
    const Row rows[] = {
        {"override without provider: first with that id", "m", std::nullopt, std::nullopt, std::nullopt, "p1::m"},
        {"override with provider", "m", "p2", std::nullopt, std::nullopt, "p2::m"},
        {"override not offered", "zzz", std::nullopt, std::nullopt, std::nullopt, ""},
        {"preferred model", std::nullopt, std::nullopt, "m", "p2", "p2::m"},
        {"active model", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "p1::n"},
    };
    for (const Row& row : rows) {
      ConversationDetail d = detail("conv_A", "opencode");
      d.modelOverride = row.override;
      d.modelProviderOverride = row.providerOverride;
      s.activeConv = d;
      // `s` is shared by all rows, so both preferred fields are assigned each time, even to none;
      // otherwise one row's preference would leak into the next.
      s.models->preferredModelId = row.preferred;
      s.models->preferredProviderId = row.preferredProvider;
      QVERIFY2(currentModelKey(s) == row.key, row.name);
    }

    StoreSnapshot m;
    m.globalApprovalMode = "safe";
    QCOMPARE(effectiveApprovalMode(m), std::string("safe"));
    m.draftApprovalMode = "auto";
    m.activeConvId = "conv_A";
    m.activeConv = detail("conv_A", "opencode");
    QCOMPARE(effectiveApprovalMode(m), std::string("auto"));  // an open conversation without a mode of its own
    m.activeConv->approvalMode = "askAll";
    QCOMPARE(effectiveApprovalMode(m), std::string("askAll"));

    StoreSnapshot w;
    w.agentWorkdir = "/agent";
    QCOMPARE(effectiveWorkdir(w), std::optional<std::string>("/agent"));
    // Cleared means the user wants no folder, so the agent's folder must not come back; only an
    // unset choice falls back to it.
    w.draftWorkdir = DraftWorkdir::clearedChoice();
    QCOMPARE(effectiveWorkdir(w), std::optional<std::string>());
    w.draftWorkdir = DraftWorkdir::ofPath("/p");
    QCOMPARE(effectiveWorkdir(w), std::optional<std::string>("/p"));
    w.activeConvId = "conv_A";  // open but not loaded: the agent's folder
    QCOMPARE(effectiveWorkdir(w), std::optional<std::string>("/agent"));
    w.activeConv = detail("conv_A", "opencode");
    w.activeConv->workdirOverride = "/own";
    QCOMPARE(effectiveWorkdir(w), std::optional<std::string>("/own"));
  }

  void groupsAndFilters() {
    StoreSnapshot s;
    // The times are chosen so that first and newest entries disagree: /a starts with c1 at 10 but
    // also holds c4 at 70, and the entry without a folder is the newest of all at 99.
    s.conversations = {conv("c1", "/a", 10), conv("c2", std::nullopt, 99), conv("c3", "/b", 50),
                       conv("c4", "/a", 70), conv("c5", "/z", 1, true), conv("c6", "", 20)};
    // Folders come in first-seen order, archived conversations included (/z). The empty path is
    // listed, a missing one is not.
    QCOMPARE(recentDirs(s), (std::vector<std::string>{"/a", "/b", "/z", ""}));
    // Groups sort by the time of their first item, newest first: /b 50, the empty path 20, /a 10,
    // for c4's 70 does not count. The unbound group goes last despite its 99, and archived /z
    // forms none.
    QCOMPARE(keys(dirGroups(s)), (std::vector<std::string>{"/b", "", "/a", "__unbound__"}));
    QCOMPARE(dirGroups(s)[2].items.size(), std::size_t(2));
    QCOMPARE(archivedConversations(s).size(), std::size_t(1));
    s.dirFilter = "__unbound__";
    QCOMPARE(keys(visibleGroups(s)), (std::vector<std::string>{"__unbound__"}));
    s.dirFilter = "/z";  // archived only: no group
    QVERIFY(visibleGroups(s).empty());

    // Equal first-item times keep first-seen order.
    StoreSnapshot t;
    t.conversations = {conv("x", "/q", 5), conv("y", "/p", 5)};
    QCOMPARE(keys(dirGroups(t)), (std::vector<std::string>{"/q", "/p"}));
  }

  void pathLabels() {
    // Both slash kinds separate, and trailing ones are dropped before the last part is taken:
    // "/a/b//" gives "b". A path of separators alone gives an empty label.
    const std::pair<const char*, const char*> rows[] = {
        {"/Users/me/projects/app/", "app"}, {"C:\\work\\site", "site"}, {"plain", "plain"},
        {"/", ""},  {"", ""}, {"/a/b//", "b"},
    };
    for (const auto& [in, out] : rows) QVERIFY2(pathLabel(in) == out, in);
  }

  void displayTypes() {
    QCOMPARE(settingsSectionFromRaw("pairing"), std::optional<SettingsSection>(SettingsSection::Pairing));
    // Matching is case-sensitive, and an unknown name gives no value rather than a default
    // section.
    QVERIFY(!settingsSectionFromRaw("Pairing"));
    QVERIFY(!settingsSectionFromRaw("about"));
    // An empty path is still a choice: it differs from unset and its value holds an empty string,
    // while a cleared choice has no value.
    QVERIFY(!(DraftWorkdir::ofPath("") == DraftWorkdir::unsetChoice()));
    QCOMPARE(DraftWorkdir::ofPath("").value(), std::optional<std::string>(""));
    QVERIFY(!DraftWorkdir::clearedChoice().value());
  }

  // The detail, where a row has one, follows the case name in quotes and parentheses. The app
  // state tests compare banners with this exact form, so a change of format breaks them too.
  void bannerTexts() {
    using SE = ConversationCommandService::SubmitError;
    using F = ConversationStore::Failure;
    using E = ConversationStore::StoreError;
    QCOMPARE(errorText(SE{SE::Kind::conversationArchived, ""}), std::string("conversationArchived"));
    QCOMPARE(errorText(SE{SE::Kind::sendFailed, "no runner"}), std::string("sendFailed(\"no runner\")"));
    QCOMPARE(errorText(SE{SE::Kind::emptyText, ""}), std::string("emptyText"));
    QCOMPARE(errorText(SE{SE::Kind::textHasNul, ""}), std::string("textHasNul"));
    QCOMPARE(errorText(F{E::invalidWorkdir, "/x"}), std::string("invalidWorkdir(\"/x\")"));
    QCOMPARE(errorText(F{E::workdirMissing, "/y"}), std::string("workdirMissing(\"/y\")"));
    QCOMPARE(errorText(F{E::notArchived, ""}), std::string("notArchived"));
    QCOMPARE(errorText(F{E::notSaved, ""}), std::string("notSaved"));
    QCOMPARE(errorText(DesktopCommands::CommandError::unknownAgent), std::string("unknownAgent"));
  }
};

// Appless, where the other two tests pass Gui: these slots call functions and compare results,
// waiting for no event.
QUORVANE_DESKTOP_TEST(DerivedValuesTest, Appless)
#include "derived_values_test.moc"
