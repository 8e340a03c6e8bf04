// The conversation routes: list, create, activate, detail, change, delete.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lan_api_harness.hpp"
#include "support/folder_snapshot.hpp"

namespace quorvane {
namespace {

using test::LanApiHarness;
using test::Reply;

// The archive row below uses this id twice, for the saved command and for the conversation's
// latest command. The two must match, or the guard has no command to find.
const std::string kBusy = "cmd_E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// The exact key set of a conversation summary. The tests compare whole key lists, so a key added
// to or dropped from the reply fails them until this list changes too. Order here is free, because
// both sides are sorted first.
const std::vector<std::string> kSummaryKeys = {
    "id",          "agentId",       "title",           "titleSource",           "createdAtMs",
    "updatedAtMs", "archived",      "isPinned",        "modelOverride",         "modelProviderOverride",
    "workdirOverride", "approvalMode", "latestCommandId", "messageCount"};

// Sorting makes the result independent of the order in which the JSON object yields its keys, so
// two key lists can be compared with ==.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  std::sort(out.begin(), out.end());
  return out;
}

// Takes its argument by value, so the caller's list, such as the shared constant above, stays as
// it was.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Each row runs on a harness of its own, so the store starts empty and without an active
// conversation. The emptiness check after a refusal and the active id check after a success both
// depend on that.
TEST(LanApiConversations, CreateTable) {
  struct Row {
    const char* name;
    Json body;
    const char* agent;  // expected agent, or nullptr for a refusal
    const char* error;
  };
  const std::vector<Row> rows = {
      {"empty object: default agent", Json::object(), "claude-code", nullptr},
      {"number agent id: default agent", {{"agentId", 7}}, "claude-code", nullptr},
      {"not installed catalog agent", {{"agentId", "codex"}}, "codex", nullptr},
      {"empty agent id", {{"agentId", ""}}, nullptr, "agentId is empty"},
      {"capitalised id", {{"agentId", "Pi"}}, nullptr, "unknown agent: Pi"},
  };
  for (const Row& row : rows) {
    LanApiHarness h;
    Reply r = h.call("POST", "/api/conversations", row.body);
    if (row.agent == nullptr) {
      EXPECT_EQ(r.status, 400) << row.name;
      EXPECT_EQ(r.reason, "Bad Request") << row.name;
      EXPECT_EQ(r.body["error"], row.error) << row.name;
      // A refused create must leave nothing behind, not even a conversation that is never shown to
      // the client.
      EXPECT_TRUE(h.conversations().list(true).empty()) << row.name;
      continue;
    }
    ASSERT_EQ(r.status, 200) << row.name << r.raw_body;
    const Json& c = r.body["conversation"];
    EXPECT_EQ(c["agentId"], row.agent) << row.name;
    // The create reply carries the detail form: the summary keys plus "messages". The list and
    // PATCH replies hold the summary keys alone.
    std::vector<std::string> full = kSummaryKeys;
    full.push_back("messages");
    EXPECT_EQ(keys(c), sorted(full)) << row.name;
    EXPECT_TRUE(c["title"].is_null()) << row.name;
    // No firstMessage was sent, so the reply has no submission result to report.
    EXPECT_FALSE(r.body.contains("submitStatus")) << row.name;
    // With no conversation active beforehand, the new one becomes active. The next test covers the
    // other case, where an active one keeps its place.
    EXPECT_EQ(h.conversations().active_conversation(), c["id"].get<std::string>()) << row.name;
  }

  LanApiHarness h;
  // This goes straight to the fake registry's field and so skips the catalog check of the bound
  // setter. A body without agentId falls back to this empty default and meets the same refusal as
  // an explicit empty id.
  h.registry().set_default_agent("");
  EXPECT_EQ(h.call("POST", "/api/conversations", Json::object()).body["error"], "agentId is empty");
}

TEST(LanApiConversations, CreateKeepsAnActiveConversationAndStoresOptions) {
  LanApiHarness h;
  std::string first = h.call("POST", "/api/conversations", Json::object()).body["conversation"]["id"];
  // Both option values are padded with blanks to show that they are trimmed before they are
  // stored. Nothing here makes /tmp/x, yet the create is expected to keep it, while a PATCH naming
  // a missing folder is refused.
  Reply second = h.call("POST", "/api/conversations",
                        Json{{"agentId", "pi"}, {"workdir", "  /tmp/x  "}, {"approvalMode", " askAll "}});
  const Json& c = second.body["conversation"];
  EXPECT_EQ(c["workdirOverride"], "/tmp/x");
  EXPECT_EQ(c["approvalMode"], "askAll");
  EXPECT_EQ(h.conversations().active_conversation(), first);
  // Unlike an unknown agent, an unknown approval mode or a blank folder does not fail the create:
  // the option is simply left unset.
  Reply third = h.call("POST", "/api/conversations", Json{{"approvalMode", "paranoid"}, {"workdir", "  "}});
  EXPECT_TRUE(third.body["conversation"]["approvalMode"].is_null());
  EXPECT_TRUE(third.body["conversation"]["workdirOverride"].is_null());
}

TEST(LanApiConversations, AFolderCutShortAtANulByteIsRefused) {
  LanApiHarness h;
  // The explicit length keeps all 7 bytes: "/tmp" (4), the NUL (1) and "/x" (2). Without it the
  // string would end at the NUL and become "/tmp", an ordinary folder, and the test would check
  // nothing.
  const std::string cut = std::string("/tmp\0/x", 7);
  // The message must quote the folder in full. std::string equality compares past the NUL, so a
  // reply that stopped at "/tmp" would not match.
  const std::string refusal = "workdir does not exist or is not a directory: " + cut;
  const std::size_t before = h.conversations().list(true).size();
  Reply created = h.call("POST", "/api/conversations", Json{{"agentId", "pi"}, {"workdir", cut}});
  EXPECT_EQ(created.status, 400);
  EXPECT_EQ(created.body, (Json{{"success", false}, {"error", refusal}}));
  EXPECT_EQ(h.conversations().list(true).size(), before);

  ConversationRecord c = h.conversations().create_with_options("pi", std::nullopt, std::nullopt).value();
  // A known folder is stored first so that the refused PATCH has something to preserve. If the
  // 7-byte value were stored after all, the last check would fail, since it compares with the
  // 4-byte "/tmp".
  ASSERT_TRUE(h.conversations().set_workdir(c.id, "/tmp"));
  Reply patched = h.call("PATCH", "/api/conversations/" + c.id, Json{{"workdir", cut}});
  EXPECT_EQ(patched.status, 400);
  EXPECT_EQ(patched.body, (Json{{"success", false}, {"error", refusal}}));
  EXPECT_EQ(h.conversations().get(c.id)->workdir_override, "/tmp");
}

TEST(LanApiConversations, CreateWithAFirstMessage) {
  LanApiHarness h;
  // Blank first message: nothing is sent.
  Reply blank = h.call("POST", "/api/conversations", Json{{"firstMessage", " \n "}});
  EXPECT_FALSE(blank.body.contains("submitStatus"));

  Reply sent = h.call("POST", "/api/conversations", Json{{"firstMessage", "hello"}});
  ASSERT_EQ(sent.status, 200);
  // Two results travel in one reply: the HTTP status tells how the creation went, and submitStatus
  // how the first message went. They can differ, as the refused submission below shows.
  EXPECT_EQ(sent.body["submitStatus"], 200);
  EXPECT_EQ(sent.body["status"], "queued");
  EXPECT_FALSE(sent.body.contains("sessionId"));
  EXPECT_EQ(sent.body["conversation"]["messageCount"], 0) << "shown as before the first message";
  const std::string id = sent.body["conversation"]["id"];
  // The answer is added to the conversation just after its command turns final, so polling alone
  // is not enough. conversation_with then waits for both messages, the prompt and the answer.
  h.poll_until_final(sent.body["commandId"]);
  EXPECT_EQ(h.conversation_with(id, 2)["messageCount"], 2);

  // This text is held for approval instead of being run. That counts as an accepted submission, so
  // submitStatus is still 200 and the reply carries the text to be approved.
  Reply held = h.call("POST", "/api/conversations", Json{{"firstMessage", "rm -rf /"}});
  EXPECT_EQ(held.status, 200);
  EXPECT_EQ(held.body["submitStatus"], 200);
  EXPECT_EQ(held.body["status"], "pending_approval");
  EXPECT_EQ(held.body["approval"]["text"], "rm -rf /");
  EXPECT_EQ(held.body["conversation"]["messageCount"], 0);

  // The refusal applies to one submission only: the harness takes it out as it uses it, and
  // returns before the runner is called.
  h.refuse_next("OpenCode is not running.");
  Reply failed = h.call("POST", "/api/conversations", Json{{"firstMessage", "hi"}});
  EXPECT_EQ(failed.status, 200);
  EXPECT_EQ(failed.body["submitStatus"], 409);
  // A failed submission does not undo the create. The reply shows only submitStatus, while the
  // failure itself is kept in the conversation as a message with the role "error", which is the
  // first one there.
  EXPECT_FALSE(failed.body.contains("error"));
  EXPECT_FALSE(failed.body.contains("status"));
  std::string failed_id = failed.body["conversation"]["id"];
  ASSERT_TRUE(h.conversations().get(failed_id));
  EXPECT_EQ(h.conversations().get(failed_id)->messages.at(0).role, "error");
}

TEST(LanApiConversations, ActivateDetailAndDelete) {
  LanApiHarness h;
  ConversationRecord a = h.conversations().create_with_options("pi", std::nullopt, std::nullopt).value();
  ConversationRecord b = h.conversations().create_with_options("pi", std::nullopt, std::nullopt).value();
  // Makes the starting point explicit, so the later checks can tell a real switch to b from a
  // conversation that was active already.
  h.conversations().set_active_conversation(a.id);

  Reply activated = h.call("POST", "/api/conversations/" + b.id + "/activate");
  ASSERT_EQ(activated.status, 200);
  EXPECT_EQ(activated.body["conversation"]["id"], b.id);
  EXPECT_TRUE(activated.body["conversation"].contains("messages"));
  EXPECT_EQ(h.conversations().active_conversation(), b.id);

  // The third argument archives and the fourth pins; an empty optional leaves that field alone.
  // The conversation is archived in the store directly, so only the activate route is under test
  // here.
  ASSERT_TRUE(h.conversations().patch(a.id, std::nullopt, true, std::nullopt));
  Reply refused = h.call("POST", "/api/conversations/" + a.id + "/activate");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.reason, "Conflict");
  EXPECT_EQ(refused.body["error"], "conversation is archived — restore it first");
  EXPECT_EQ(h.conversations().active_conversation(), b.id);

  // Only an archived conversation can be deleted; the active id is left alone.
  Reply not_archived = h.call("DELETE", "/api/conversations/" + b.id);
  EXPECT_EQ(not_archived.status, 409);
  // The reason phrase differs between routes for the same status: a refused activation says
  // "Conflict", a refused deletion says "Error".
  EXPECT_EQ(not_archived.reason, "Error");
  EXPECT_EQ(not_archived.body["error"], "conversation must be archived before deletion");
  Reply deleted = h.call("DELETE", "/api/conversations/" + a.id);
  EXPECT_EQ(deleted.status, 200);
  // Comparing the whole body also proves that the reply holds no further keys.
  EXPECT_EQ(deleted.body, (Json{{"success", true}}));
  EXPECT_EQ(h.call("GET", "/api/conversations/" + a.id).status, 404);
  EXPECT_EQ(h.call("DELETE", "/api/conversations/" + a.id).reason, "Error");
}

/// The conversation as a store over `folder` (a start over it) reads it.
std::optional<ConversationSummary> read_from(const std::filesystem::path& folder, const std::string& id) {
  // A second store reads the folder afresh, so the result reflects what is on disk and not what
  // the harness's running store holds in memory. An empty result means the folder has no such
  // conversation.
  ConversationStore::Options options;
  options.directory = folder;
  return ConversationStore(std::move(options)).summary(id);
}

// DELETE of an archived conversation answers by what becomes of its file. A
// file removed by hand has gone already: the deletion is done, and nothing
// brings the conversation back. A data folder moved away, with another made
// at its path, takes no deletion: it is refused, the moved folder keeps the
// file, the new one is left as it was, and the conversation is still there.
TEST(LanApiConversations, ADeleteIsAnsweredByWhatBecomesOfTheFile) {
  namespace fs = std::filesystem;
  struct Row {
    const char* name;
    /// Done to the data folder `data` before the DELETE; `aside` is free.
    std::function<void(const fs::path& data, const fs::path& aside, const std::string& id)> before;
    // True expects 200 and a conversation that is gone; false expects 409 and a conversation that
    // is still served.
    bool deleted;
  };
  const std::vector<Row> rows = {
      {"its file removed by hand",
       [](const fs::path& data, const fs::path&, const std::string& id) {
         // A failed ASSERT returns from the function it stands in, here only the lambda, which
         // must therefore return void. The test body would carry on after it.
         ASSERT_TRUE(fs::remove(data / "conversations" / (id + ".json")));
       },
       true},
      {"the data folder moved away and another made at its path",
       [](const fs::path& data, const fs::path& aside, const std::string&) {
         // The harness's stores keep their old path, which now leads to the new folder. The empty
         // index makes that folder look like a data folder with no conversations in it.
         fs::rename(data, aside);
         fs::create_directories(data / "conversations");
         test::write_text(data / "conversations" / "index.json", "[]");
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LanApiHarness h;
    // Must name the same folder the harness builds its stores in, or the steps below would act on
    // a place the stores never use.
    const fs::path data = h.home() / ".quorvane";
    const fs::path aside = h.home() / "moved-away";
    const std::string id = h.conversations().create("pi").value().id;
    ASSERT_TRUE(h.conversations().append(id, "user", "hello"));
    const std::string path = "/api/conversations/" + id;
    // DELETE refuses a conversation that is not archived, also with 409, so without this step the
    // second row could be refused for the wrong cause. It has to come before the folder is
    // disturbed, while the change can still be saved.
    ASSERT_EQ(h.call("PATCH", path, Json{{"archived", true}}).status, 200);
    row.before(data, aside, id);
    // Taken after the row's own changes and before the request, so any difference found later was
    // made by the DELETE.
    const auto made_at_the_path = test::folder_snapshot(data);

    Reply answer = h.call("DELETE", path);
    if (row.deleted) {
      EXPECT_EQ(answer.status, 200) << answer.raw_body;
      EXPECT_EQ(answer.body, (Json{{"success", true}}));
      EXPECT_EQ(h.call("GET", path).status, 404);
      // The 404 above only shows that the running store forgot the conversation; this shows that
      // it left nothing on disk to load again.
      EXPECT_FALSE(read_from(data / "conversations", id)) << "a deleted conversation is back after a restart";
    } else {
      EXPECT_EQ(answer.status, 409) << answer.raw_body;
      // Only the start of the message is compared; what follows it is left open.
      EXPECT_TRUE(answer.body.value("error", "").starts_with("The conversation could not be saved: "))
          << answer.raw_body;
      EXPECT_EQ(h.call("GET", path).status, 200) << "a conversation whose deletion was refused is gone";
      EXPECT_TRUE(fs::exists(aside / "conversations" / (id + ".json"))) << "the moved folder lost the file";
      EXPECT_TRUE(read_from(aside / "conversations", id));
      EXPECT_EQ(test::folder_snapshot(data), made_at_the_path) << "the folder made at the path was written";
    }
  }
}

TEST(LanApiConversations, ListHoldsArchivedOnesPinnedFirst) {
  LanApiHarness h;
  ConversationRecord a = h.conversations().create_with_options("pi", std::nullopt, std::nullopt).value();
  ConversationRecord b = h.conversations().create_with_options("pi", std::nullopt, std::nullopt).value();
  // The message makes b the more recently changed of the two, so a can come first only because it
  // is pinned. It also shows that archiving does not push a pinned conversation down or out of the
  // list.
  h.conversations().append(b.id, "user", "newer");
  ASSERT_TRUE(h.conversations().patch(a.id, std::nullopt, true, true));
  Reply listed = h.call("GET", "/api/conversations");
  ASSERT_EQ(listed.status, 200);
  // Must be an ASSERT: the lines below index both entries.
  ASSERT_EQ(listed.body["conversations"].size(), 2u);
  EXPECT_EQ(listed.body["conversations"][0]["id"], a.id);
  EXPECT_EQ(listed.body["conversations"][0]["archived"], true);
  EXPECT_EQ(keys(listed.body["conversations"][1]), sorted(kSummaryKeys));
  EXPECT_TRUE(listed.body["conversations"][1]["createdAtMs"].is_number());
}

TEST(LanApiConversations, PatchStepsAndGuards) {
  // The random suffix keeps runs that share the temporary directory apart. Both folders are made
  // once for the whole table, so a row that removes one must be the only row that needs it.
  const std::filesystem::path scratch = std::filesystem::temp_directory_path() / ("lanapi_" + random::uuid());
  std::filesystem::create_directories(scratch / "kept");
  std::filesystem::create_directories(scratch / "gone");
  const std::string kept = (scratch / "kept").string();
  const std::string gone = (scratch / "gone").string();

  struct Row {
    const char* name;
    // Runs before the PATCH to bring the conversation into the state the row needs; null leaves it
    // as created.
    std::function<void(LanApiHarness&, const std::string& id)> setup;
    Json body;
    int status;
    const char* reason;
    const char* error;  // nullptr: success
    // Receives the record as stored after the request, for refusals too, so a row can show that a
    // refused change left no trace. Null skips it.
    std::function<void(const ConversationRecord&)> check;
  };
  auto title_is = [](const char* t) {
    return [t](const ConversationRecord& r) { EXPECT_EQ(r.title.value_or("<none>"), t); };
  };
  const std::vector<Row> rows = {
      {"empty object changes nothing", nullptr, Json::object(), 200, "OK", nullptr, title_is("<none>")},
      {"title stored trimmed as manual", nullptr, {{"title", "  Plan  "}}, 200, "OK", nullptr,
       [](const ConversationRecord& r) {
         EXPECT_EQ(r.title, "Plan");
         EXPECT_EQ(r.title_source, "manual");
       }},
      {"blank title ignored", nullptr, {{"title", "   "}}, 200, "OK", nullptr, title_is("<none>")},
      {"pin", nullptr, {{"pinned", true}}, 200, "OK", nullptr,
       [](const ConversationRecord& r) { EXPECT_TRUE(r.is_pinned); }},
      {"wrong types are absent", nullptr, {{"pinned", "yes"}, {"archived", 1}, {"title", 5}}, 200, "OK", nullptr,
       [](const ConversationRecord& r) {
         EXPECT_FALSE(r.is_pinned);
         EXPECT_FALSE(r.archived);
       }},
      {"body not an object", nullptr, Json::array(), 400, "Bad Request", "expected JSON body", nullptr},
      {"model with blank provider", nullptr, {{"modelId", "m1"}, {"modelProviderId", " "}}, 200, "OK", nullptr,
       [](const ConversationRecord& r) {
         // The model is kept although its provider is blank; the provider alone counts as absent.
         EXPECT_EQ(r.model_override, "m1");
         EXPECT_FALSE(r.model_provider_override);
       }},
      {"provider without model is not read", nullptr, {{"modelProviderId", "p"}}, 200, "OK", nullptr,
       [](const ConversationRecord& r) { EXPECT_FALSE(r.model_provider_override); }},
      {"approval mode outside the three clears", [](LanApiHarness& h, const std::string& id) {
         // A mode has to be set first. On a new conversation the field might be empty anyway, and
         // the check could not tell clearing from ignoring.
         h.conversations().set_approval_mode(id, "auto");
       }, {{"approvalMode", "sometimes"}}, 200, "OK", nullptr,
       [](const ConversationRecord& r) { EXPECT_FALSE(r.approval_mode); }},
      {"agent moves", nullptr, {{"agentId", "codex"}}, 200, "OK", nullptr,
       [](const ConversationRecord& r) { EXPECT_EQ(r.agent_id, "codex"); }},
      {"empty agent ignored", nullptr, {{"agentId", ""}}, 200, "OK", nullptr,
       [](const ConversationRecord& r) { EXPECT_EQ(r.agent_id, "pi"); }},
      // One change: every field is checked before any is stored.
      {"unknown agent refused before the workdir is stored", nullptr, {{"workdir", kept}, {"agentId", "Codex"}}, 400,
       "Bad Request", "unknown agent: Codex",
       [](const ConversationRecord& r) {
         // The folder in this request exists, so the agent id is the only cause for refusal.
         // "Codex" fails because ids are matched by case.
         EXPECT_FALSE(r.workdir_override);
         EXPECT_EQ(r.agent_id, "pi");
       }},
      {"missing workdir refused before the agent moves", nullptr,
       {{"workdir", "/no/such/dir"}, {"agentId", "codex"}, {"title", "T"}}, 400, "Error",
       "workdir does not exist or is not a directory: /no/such/dir",
       [](const ConversationRecord& r) {
         // The mirror of the row above: agent and title are both acceptable and the folder is not,
         // so neither of them may be stored.
         EXPECT_EQ(r.agent_id, "pi");
         EXPECT_FALSE(r.title);
       }},
      {"agent, model and mode in one change", nullptr,
       {{"agentId", "codex"}, {"modelId", "m9"}, {"approvalMode", "auto"}, {"pinned", true}}, 200, "OK", nullptr,
       [](const ConversationRecord& r) {
         EXPECT_EQ(r.agent_id, "codex");
         EXPECT_EQ(r.model_override, "m9");
         EXPECT_EQ(r.approval_mode, "auto");
         EXPECT_TRUE(r.is_pinned);
       }},
      {"missing workdir is a store error", nullptr, {{"workdir", "/no/such/dir"}}, 400, "Error",
       "workdir does not exist or is not a directory: /no/such/dir", nullptr},
      {"archive with a command in flight", [](LanApiHarness& h, const std::string& id) {
         CommandInfo c;
         c.command_id = kBusy;
         c.session_id = "headless-pi";
         c.created_at = Date::now();
         c.status = CommandStatus::working;
         // The guard needs both steps: a stored command that is still working, and the
         // conversation naming it as its latest. The next row does only the second, and archiving
         // goes through.
         h.commands().save(c);
         h.conversations().set_latest_command(id, kBusy);
       }, {{"archived", true}, {"title", "T"}}, 409, "Conflict",
       "conversation has a command in flight — wait for it to finish",
       [](const ConversationRecord& r) {
         // The title in the same body would be fine by itself, yet the refused archive must hold
         // it back as well.
         EXPECT_FALSE(r.archived);
         EXPECT_FALSE(r.title);
       }},
      {"finished or forgotten latest command does not block", [](LanApiHarness& h, const std::string& id) {
         h.conversations().set_latest_command(id, "cmd_forgotten");
       }, {{"archived", true}}, 200, "OK", nullptr,
       [](const ConversationRecord& r) { EXPECT_TRUE(r.archived); }},
      {"restore with a vanished workdir", [gone](LanApiHarness& h, const std::string& id) {
         // The order matters: the folder is set while it still exists, then the conversation is
         // archived, and only then does the folder vanish. Setting a missing folder would be
         // refused.
         ASSERT_TRUE(h.conversations().set_workdir(id, gone));
         h.conversations().patch(id, std::nullopt, true, std::nullopt);
         std::filesystem::remove(gone);
       }, {{"archived", false}, {"title", "New"}}, 409, "Conflict", nullptr,
       [](const ConversationRecord& r) {
         EXPECT_TRUE(r.archived);
         EXPECT_FALSE(r.title);
       }},
  };
  for (const Row& row : rows) {
    LanApiHarness h;
    ConversationRecord c = h.conversations().create_with_options("pi", std::nullopt, std::nullopt).value();
    if (row.setup) row.setup(h, c.id);
    Reply r = h.call("PATCH", "/api/conversations/" + c.id, row.body);
    EXPECT_EQ(r.status, row.status) << row.name << " " << r.raw_body;
    EXPECT_EQ(r.reason, row.reason) << row.name;
    // A null error leaves the text unchecked. The vanished folder row relies on this with its 409;
    // the full message is compared in the next test.
    if (row.error != nullptr) {
      EXPECT_EQ(r.body["error"], row.error) << row.name;
    }
    if (row.status == 200) {
      EXPECT_EQ(keys(r.body["conversation"]), sorted(kSummaryKeys)) << row.name;
    }
    if (row.check) {
      // The row checks do not print the row's name themselves, so the trace adds it to their
      // failures.
      SCOPED_TRACE(row.name);
      row.check(*h.conversations().get(c.id));
    }
  }
  std::filesystem::remove_all(scratch);
}

TEST(LanApiConversations, RestoreGuardMessageAndArchivingTheActiveOne) {
  LanApiHarness h;
  const std::filesystem::path gone = h.home() / "vanishing";
  std::filesystem::create_directories(gone);
  ConversationRecord c = h.conversations().create_with_options("pi", gone.string(), std::nullopt).value();
  // The conversation was never archived, so the guard answers to "archived": false in the request
  // together with the missing folder, and not to an actual change of state.
  std::filesystem::remove(gone);
  Reply r = h.call("PATCH", "/api/conversations/" + c.id, Json{{"archived", false}});
  EXPECT_EQ(r.body["error"],
            "workdir no longer exists: " + gone.string() + " — change the working folder before restoring");

  ConversationRecord active = h.conversations().create_with_options("pi", std::nullopt, std::nullopt).value();
  h.conversations().set_active_conversation(active.id);
  EXPECT_EQ(h.call("PATCH", "/api/conversations/" + active.id, Json{{"archived", true}}).status, 200);
  // Archiving the active conversation leaves none active; no other one takes its place, though c
  // is still in the store.
  EXPECT_FALSE(h.conversations().active_conversation());
}

}  // namespace
}  // namespace quorvane
