// POST /api/message, the approval routes and GET /api/message/<id>.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <vector>

#include "lan_api_harness.hpp"
#include "support/small_tmpfs.hpp"

namespace quorvane {
namespace {

using test::LanApiHarness;
using test::Reply;

// Keeps the stored order, so one comparison with a list of roles checks the count, the kinds and
// the order of the entries together.
std::vector<std::string> roles(const Json& conversation) {
  std::vector<std::string> out;
  for (const Json& m : conversation["messages"]) out.push_back(m["role"].get<std::string>());
  return out;
}

TEST(LanApiMessages, MainRoadPairSendPollAndReadTheConversation) {
  LanApiHarness h;
  // The two spaces on each side are there to show where trimming happens. The stored user text
  // keeps all four. The answer is "Answer: " plus the text, so after trimming it keeps the two
  // leading spaces, three in a row with its own, and loses the two at the end.
  Reply sent = h.call("POST", "/api/message", Json{{"text", "  list the files  "}});
  ASSERT_EQ(sent.status, 200) << sent.raw_body;
  EXPECT_EQ(sent.body["success"], true);
  EXPECT_EQ(sent.body["status"], "queued");
  EXPECT_EQ(sent.body["sessionId"], "headless-claude-code");
  const std::string command_id = sent.body["commandId"];
  // The id goes into the path of the next request, so the test stops here if it is malformed.
  ASSERT_TRUE(command_id.starts_with("cmd_"));

  Reply done = h.poll_until_final(command_id);
  ASSERT_EQ(done.status, 200);
  EXPECT_EQ(done.body["status"], "completed");
  EXPECT_EQ(done.body["response"], "Answer:   list the files") << "the agent's answer, trimmed";
  EXPECT_EQ(done.body["sessionId"], "headless-claude-code");

  // The message created a conversation for the default agent and made it active.
  std::optional<std::string> active = h.conversations().active_conversation();
  // Must hold before the optional is dereferenced on the next line.
  ASSERT_TRUE(active);
  const Json c = h.conversation_with(*active, 2);
  EXPECT_EQ(c["agentId"], "claude-code");
  EXPECT_EQ(roles(c), (std::vector<std::string>{"user", "assistant"}));
  EXPECT_EQ(c["messages"][0]["text"], "  list the files  ") << "the text goes on as received";
  EXPECT_EQ(c["messages"][0]["source"], "http");
  EXPECT_EQ(c["messages"][0]["commandId"], command_id);
  EXPECT_EQ(c["messages"][1]["text"], "Answer:   list the files");
  EXPECT_EQ(c["messageCount"], 2);
}

// On a full disk (the data folder on a small tmpfs, filled up) a message is
// refused with an error, never "queued": no command is kept or run. With
// room again the next one runs.
TEST(LanApiMessages, AFullDiskRefusesAMessage) {
  // Declared before the disk because locals are destroyed in reverse order: the mount point lies
  // inside this folder, so the folder has to outlive the mount.
  test::TempHome outer;
  std::string why;
  std::unique_ptr<test::SmallTmpfs> disk = test::SmallTmpfs::mount(outer.path() / "disk", 4 << 20, why);
  // GTEST_SKIP returns from the test body, so nothing below runs with a null disk.
  if (!disk) GTEST_SKIP() << why;
  const char* old_tmp = std::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the string that getenv pointed to. From here on
  // `old_tmp` is only tested for null, which keeps a variable that was unset apart from one that
  // was set but empty.
  const std::string saved_tmp = old_tmp ? old_tmp : "";
  ::setenv("TMPDIR", disk->folder().c_str(), 1);
  auto h = std::make_unique<LanApiHarness>();  // its home, and so its data folder, on the small disk
  // The environment belongs to the whole process. TMPDIR is put back as soon as the harness has
  // chosen its home, otherwise later temporary folders would land on this small disk too.
  if (old_tmp) {
    ::setenv("TMPDIR", saved_tmp.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  // Made while there is still room, so that the refusal below comes from saving the message and
  // not from creating its conversation.
  const ConversationRecord c = h->conversations().create_with_options("claude-code", std::nullopt, std::nullopt).value();

  disk->fill();
  Reply refused = h->call("POST", "/api/message", Json{{"text", "hello"}, {"conversationId", c.id}});
  EXPECT_EQ(refused.status, 409) << refused.raw_body;
  // The whole body is compared, so a stray "status" or "commandId" next to the error would fail
  // the test.
  EXPECT_EQ(refused.body, (Json{{"success", false}, {"error", "The message could not be saved on disk."}}));
  EXPECT_TRUE(h->commands().all().empty());
  // The count is asked of the running store, whose view must not run ahead of what the disk holds.
  EXPECT_EQ(h->conversations().summary(c.id)->message_count, 0) << "an entry not on disk is shown";

  disk->free();
  Reply sent = h->call("POST", "/api/message", Json{{"text", "again"}, {"conversationId", c.id}});
  ASSERT_EQ(sent.status, 200) << sent.raw_body;
  Reply done = h->poll_until_final(sent.body["commandId"]);
  EXPECT_EQ(done.body["status"], "completed");
  // One command after two sends: only the accepted one was kept, and the refused one did not turn
  // up once there was room.
  EXPECT_EQ(h->commands().all().size(), 1u);
  // The refusal is in the conversation too, once it could be written.
  const Json record = h->conversation_with(c.id, 3);
  // The error comes first because it belongs to the earlier, refused send. "hello" itself has no
  // user entry; the user and assistant entries are those of "again".
  EXPECT_EQ(roles(record), (std::vector<std::string>{"error", "user", "assistant"}));
  // Ends the API while its disk is still mounted, since its data folder lies there.
  h.reset();
}

// On a full disk a new conversation is refused, whether made on its own or
// for a message that names none: nothing of it is listed, and no command is
// kept. With room again it is made.
TEST(LanApiMessages, AFullDiskRefusesANewConversation) {
  test::TempHome outer;
  std::string why;
  // Mounted under `outer`, which is declared first and so is destroyed after the mount.
  std::unique_ptr<test::SmallTmpfs> disk = test::SmallTmpfs::mount(outer.path() / "disk", 4 << 20, why);
  if (!disk) GTEST_SKIP() << why;
  const char* old_tmp = std::getenv("TMPDIR");
  // Saved by value, since the setenv below may invalidate what `old_tmp` points to.
  const std::string saved_tmp = old_tmp ? old_tmp : "";
  ::setenv("TMPDIR", disk->folder().c_str(), 1);
  // Held by pointer so that it can be built while TMPDIR names the small disk and still live on
  // after the variable is restored.
  auto h = std::make_unique<LanApiHarness>();
  if (old_tmp) {
    ::setenv("TMPDIR", saved_tmp.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }

  // Filled before any conversation exists, so both requests below have to create one and fail at
  // that step.
  disk->fill();
  // Both routes must give this same body: a message that names no conversation fails with the
  // conversation's error, not with the one for an unsaved message.
  const Json refusal{{"success", false}, {"error", "The conversation could not be saved on disk."}};
  Reply made = h->call("POST", "/api/conversations", Json{{"agentId", "claude-code"}, {"firstMessage", "hello"}});
  EXPECT_EQ(made.status, 409) << made.raw_body;
  EXPECT_EQ(made.body, refusal);
  Reply sent = h->call("POST", "/api/message", Json{{"text", "hello"}});
  EXPECT_EQ(sent.status, 409) << sent.raw_body;
  EXPECT_EQ(sent.body, refusal);
  EXPECT_TRUE(h->conversations().list(true).empty());
  EXPECT_FALSE(h->conversations().active_conversation());
  EXPECT_TRUE(h->commands().all().empty());
  // The list is read through the route as well as from the store, so that a half-made conversation
  // cannot show in one and be missing from the other.
  Reply listed = h->call("GET", "/api/conversations");
  ASSERT_EQ(listed.status, 200) << listed.raw_body;
  EXPECT_TRUE(listed.body["conversations"].empty()) << listed.raw_body;

  disk->free();
  made = h->call("POST", "/api/conversations", Json{{"agentId", "claude-code"}});
  ASSERT_EQ(made.status, 200) << made.raw_body;
  // Exactly one: neither of the two refused attempts appears after the disk has room again.
  EXPECT_EQ(h->conversations().list(true).size(), 1u);
  h.reset();
}

// Walks through the ways a message finds its conversation: none active, one active, one named, a
// named one that is archived, and an active one that is archived. The event list is compared whole
// each time, so an extra event or a changed order fails.
TEST(LanApiMessages, ConversationChoiceAndItsEvents) {
  LanApiHarness h;
  using Events = std::vector<std::pair<std::string, std::string>>;
  // No active conversation: the first message creates one and posts two
  // events; the user's entry then changes it once more.
  Reply first = h.call("POST", "/api/message", Json{{"text", "one"}});
  ASSERT_EQ(first.status, 200);
  std::string created = *h.conversations().active_conversation();
  // The order matters: the change of the active conversation is posted first, then the creation,
  // then the user's entry.
  EXPECT_EQ(h.events(), (Events{{"active-conversation-changed", created},
                                {"conversations-changed", "id=" + created},
                                {"conversations-changed", "id=" + created}}));
  // The second uses it and posts only its entry's change; an empty
  // conversationId counts as absent.
  h.clear_events();
  Reply second = h.call("POST", "/api/message", Json{{"text", "two"}, {"conversationId", ""}});
  ASSERT_EQ(second.status, 200);
  // An empty optional is unequal to any string, so this also checks that a conversation is still
  // active.
  EXPECT_EQ(h.conversations().active_conversation(), created);
  EXPECT_EQ(h.events(), (Events{{"conversations-changed", "id=" + created}}));

  // A given conversation is used and not made active.
  h.clear_events();
  // Created after the events were cleared, so the single event expected below also shows that
  // creating a conversation directly in the store posts none.
  ConversationRecord other = h.conversations().create_with_options("pi", std::nullopt, std::nullopt).value();
  Reply third = h.call("POST", "/api/message", Json{{"text", "three"}, {"conversationId", other.id}});
  ASSERT_EQ(third.status, 200);
  EXPECT_EQ(third.body["sessionId"], "headless-pi") << "the conversation's agent runs it";
  EXPECT_EQ(h.conversations().active_conversation(), created);
  EXPECT_EQ(h.events(), (Events{{"conversations-changed", "id=" + other.id}}));

  // A given archived conversation is refused.
  ASSERT_TRUE(h.conversations().patch(other.id, std::nullopt, true, std::nullopt));
  Reply archived = h.call("POST", "/api/message", Json{{"text", "four"}, {"conversationId", other.id}});
  EXPECT_EQ(archived.status, 409);
  EXPECT_EQ(archived.reason, "Error");
  EXPECT_EQ(archived.body["error"], "conversation is archived — restore it first");

  // An archived active conversation is passed over for a new one.
  h.poll_until_final(second.body["commandId"]);
  // Both commands belong to `created`. They are brought to their end before it is archived, so
  // that no run is still open in it.
  h.poll_until_final(first.body["commandId"]);
  ASSERT_TRUE(h.conversations().patch(created, std::nullopt, true, std::nullopt));
  h.clear_events();
  Reply fifth = h.call("POST", "/api/message", Json{{"text", "five"}});
  ASSERT_EQ(fifth.status, 200);
  // The active conversation has moved from the archived one to the new one, and the three events
  // are the same as for the very first message.
  std::string fresh = *h.conversations().active_conversation();
  EXPECT_NE(fresh, created);
  EXPECT_EQ(h.events(), (Events{{"active-conversation-changed", fresh},
                                {"conversations-changed", "id=" + fresh},
                                {"conversations-changed", "id=" + fresh}}));
}

// Wraps the service's submit function to record what the route hands over, then lets the command
// run as usual. This checks both ends: the settings that go in and the transcript that comes out.
TEST(LanApiMessages, ALongConversationRunsWithItsOwnSettingsAndKeepsItsTranscript) {
  // The route reads the conversation's settings without its transcript; the
  // command and the reply must still carry every one of them.
  struct Submitted {
    // Held by value, as the arguments of submit are references that need not outlive the call.
    std::string text;
    CommandContext context;
    std::string agent;
  };
  // Guards `submitted`, which the wrapper may fill on another thread than the test's. Both are
  // declared before the harness and so outlive it, which the wrapper's references to them depend
  // on.
  std::mutex mu;
  std::vector<Submitted> submitted;
  LanApiHarness h(LanApiHarness::default_installed(),
                  [&](LanApiDependencies&, ConversationCommandService::Dependencies& service) {
                    // The init capture copies the function that was there before the assignment.
                    // Calling service.submit from inside the wrapper instead would make it call
                    // itself without end.
                    service.submit = [&, submit = service.submit](const std::string& text,
                                                                  const CommandContext& context,
                                                                  const std::string& agent,
                                                                  const ConversationCommandService::MessageRecorder& record) {
                      {
                        // The inner block releases the lock before the real submit runs, so the
                        // submission is not made while holding it.
                        std::lock_guard lock(mu);
                        submitted.push_back({text, context, agent});
                      }
                      return submit(text, context, agent, record);
                    };
                  });
  const std::filesystem::path folder = h.home() / "project";
  std::filesystem::create_directories(folder);
  ConversationRecord c = h.conversations().create_with_options("pi", folder.string(), std::nullopt).value();
  // The model comes first and the provider second; they are read back below as modelID and
  // providerID.
  ASSERT_TRUE(h.conversations().set_model(c.id, "pi-large", "local"));
  // Entries 0 to 199 exist before the send, even ones from the user and odd ones from the
  // assistant. The new text therefore lands at index 200 and its answer at 201, which makes 202 in
  // all.
  constexpr std::size_t kEarlier = 200;
  for (std::size_t i = 0; i < kEarlier; ++i) {
    h.conversations().append(c.id, i % 2 == 0 ? "user" : "assistant", "earlier " + std::to_string(i));
  }

  Reply sent = h.call("POST", "/api/message", Json{{"text", "next step"}, {"conversationId", c.id}});
  ASSERT_EQ(sent.status, 200) << sent.raw_body;
  EXPECT_EQ(sent.body["status"], "queued");
  EXPECT_EQ(sent.body["sessionId"], "headless-pi");
  {
    std::lock_guard lock(mu);
    // Checked before indexing, and it also shows that one request leads to one submission.
    ASSERT_EQ(submitted.size(), 1u);
    EXPECT_EQ(submitted[0].text, "next step");
    EXPECT_EQ(submitted[0].agent, "pi");
    EXPECT_EQ(submitted[0].context.conversationID, c.id);
    EXPECT_EQ(submitted[0].context.workdir, folder.string());
    EXPECT_EQ(submitted[0].context.modelID, "pi-large");
    EXPECT_EQ(submitted[0].context.providerID, "local");
  }
  h.poll_until_final(sent.body["commandId"]);
  // Read only after the command is final; the count includes the new user entry and its answer.
  const Json after = h.conversation_with(c.id, kEarlier + 2);
  ASSERT_EQ(after["messages"].size(), kEarlier + 2);
  EXPECT_EQ(after["messages"][0]["text"], "earlier 0");
  EXPECT_EQ(after["messages"][kEarlier - 1]["text"], "earlier " + std::to_string(kEarlier - 1));
  EXPECT_EQ(after["messages"][kEarlier]["text"], "next step");
  EXPECT_EQ(after["messages"][kEarlier]["commandId"], sent.body["commandId"]);

  // Activating it answers with the whole transcript.
  Reply activated = h.call("POST", "/api/conversations/" + c.id + "/activate");
  ASSERT_EQ(activated.status, 200);
  // (The record's own fields may move on meanwhile: the runner clears the
  // command in flight after the answer is stored.)
  EXPECT_EQ(activated.body["conversation"]["id"], after["id"]);
  // Only the id and the messages are compared, because those are settled by now.
  EXPECT_EQ(activated.body["conversation"]["messages"], after["messages"]);
}

// An agent's argument cannot carry a NUL character: the prompt would run
// cut at it. Such a text is a body the route cannot use, and leaves nothing:
// no conversation, no command, no entry, no event, no run.
TEST(LanApiMessages, ATextHoldingNulIsRefusedAndLeavesNothing) {
  LanApiHarness h;
  const std::string refusal = "text holds a NUL character, which no agent can receive";
  // The length is given because a plain C string would end at the NUL and leave just "nulA". The 9
  // is four letters, the NUL and four letters.
  const std::string nul_text("nulA\0nulB", 9);
  Reply r = h.call("POST", "/api/message", Json{{"text", nul_text}});
  EXPECT_EQ(r.status, 400) << r.raw_body;
  EXPECT_EQ(r.reason, "Bad Request");
  EXPECT_EQ(r.body, (Json{{"success", false}, {"error", refusal}}));
  EXPECT_TRUE(h.conversations().list(true).empty());
  EXPECT_FALSE(h.conversations().active_conversation());

  // A conversation's first message passes the same check, and the refusal must come before the
  // conversation is made.
  r = h.call("POST", "/api/conversations", Json{{"agentId", "claude-code"}, {"firstMessage", nul_text}});
  EXPECT_EQ(r.status, 400) << r.raw_body;
  EXPECT_EQ(r.body, (Json{{"success", false}, {"error", refusal}}));
  EXPECT_TRUE(h.conversations().list(true).empty());

  const ConversationRecord c = h.conversations().create_with_options("claude-code", std::nullopt, std::nullopt).value();
  // A single NUL has length 1, so this is not an empty text. It is sent to an existing
  // conversation to show that the refusal adds no entry there either.
  r = h.call("POST", "/api/message", Json{{"text", std::string("\0", 1)}, {"conversationId", c.id}});
  EXPECT_EQ(r.status, 400) << r.raw_body;
  EXPECT_EQ(h.conversations().summary(c.id)->message_count, 0);
  EXPECT_TRUE(h.commands().all().empty());
  // Covers the whole test so far: the three refusals and the direct creation have posted nothing.
  EXPECT_TRUE(h.events().empty());

  // The same conversation takes the next message whole.
  Reply sent = h.call("POST", "/api/message", Json{{"text", "nulA nulB"}, {"conversationId", c.id}});
  ASSERT_EQ(sent.status, 200) << sent.raw_body;
  EXPECT_EQ(h.poll_until_final(sent.body["commandId"]).body["response"], "Answer: nulA nulB");
  // Only the accepted message has a command; the refused ones left none behind.
  EXPECT_EQ(h.commands().all().size(), 1u);
}

// A refusal by the runner becomes a 409 whose error is the runner's own text. If the runner gives
// no text, the route falls back to "send failed", so the client still gets an error to show.
TEST(LanApiMessages, FailedSubmissionIsAConflictWithTheRunnersText) {
  LanApiHarness h;
  h.refuse_next("OpenCode is not running.");
  Reply r = h.call("POST", "/api/message", Json{{"text", "hello"}});
  EXPECT_EQ(r.status, 409);
  // The reason phrase for this 409 is "Error", not the standard "Conflict".
  EXPECT_EQ(r.reason, "Error");
  EXPECT_EQ(r.body, (Json{{"success", false}, {"error", "OpenCode is not running."}}));
  h.refuse_next(std::nullopt);
  r = h.call("POST", "/api/message", Json{{"text", "hello"}});
  EXPECT_EQ(r.body["error"], "send failed");
}

// Follows a held message through its life: the send answers with an approval object, the approvals
// list shows the same object, and approving it starts the command. The decision uses up the
// approval, so a second one finds nothing.
TEST(LanApiMessages, DangerousMessageIsHeldListedApprovedAndRun) {
  LanApiHarness h;
  Reply held = h.call("POST", "/api/message", Json{{"text", "sudo rm -rf / now"}});
  // Being held is not a failure: the send still answers 200 with success true, and only "status"
  // tells it from a queued message.
  ASSERT_EQ(held.status, 200) << held.raw_body;
  EXPECT_EQ(held.reason, "OK");
  EXPECT_EQ(held.body["success"], true);
  EXPECT_EQ(held.body["status"], "pending_approval");
  const Json approval = held.body["approval"];
  // The four keys are id, text, reasons and createdAt. The exact count keeps internal fields from
  // slipping into the reply.
  EXPECT_EQ(approval.size(), 4u) << approval.dump();
  EXPECT_EQ(approval["text"], "sudo rm -rf / now");
  // Must hold before reasons[0] is read: indexing a const JSON array past its end is undefined
  // behaviour.
  ASSERT_FALSE(approval["reasons"].empty());
  EXPECT_TRUE(approval["reasons"][0].contains("code"));
  EXPECT_TRUE(approval["reasons"][0].contains("detail"));
  EXPECT_TRUE(Date::parse_iso8601(approval["createdAt"].get<std::string>())) << approval["createdAt"];
  EXPECT_FALSE(approval.contains("conversationID"));

  // Nothing reached the conversation yet.
  std::string conversation = *h.conversations().active_conversation();
  // The conversation is already created and active while the message waits, but the user's entry
  // is written only when the message is approved.
  EXPECT_EQ(h.conversations().get(conversation)->messages.size(), 0u);

  Reply listed = h.call("GET", "/api/approvals");
  ASSERT_EQ(listed.status, 200);
  ASSERT_EQ(listed.body["approvals"].size(), 1u);
  // The client may use either source: the object in the reply to the send and the one in the list
  // are equal.
  EXPECT_EQ(listed.body["approvals"][0], approval);

  const std::string id = approval["id"];
  Reply approved = h.call("POST", "/api/approvals/" + id, Json{{"action", "approve"}});
  ASSERT_EQ(approved.status, 200) << approved.raw_body;
  EXPECT_EQ(approved.body["status"], "executed");
  const std::string command_id = approved.body["commandId"];
  EXPECT_EQ(h.poll_until_final(command_id).body["status"], "completed");
  // Approving has written the held text as a normal user entry, with the answer after it.
  EXPECT_EQ(roles(h.conversation_with(conversation, 2)), (std::vector<std::string>{"user", "assistant"}));

  // Deciding it again finds nothing.
  Reply again = h.call("POST", "/api/approvals/" + id, Json{{"action", "approve"}});
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body["error"], "unknown or expired approval");
  EXPECT_TRUE(h.call("GET", "/api/approvals").body["approvals"].empty());
}

TEST(LanApiMessages, DenyAppendsItsEntryAndUnknownActionsLeaveTheApproval) {
  LanApiHarness h;
  Reply held = h.call("POST", "/api/message", Json{{"text", "rm -rf / please"}});
  ASSERT_EQ(held.body["status"], "pending_approval") << held.raw_body;
  const std::string id = held.body["approval"]["id"];

  // An unknown action gets the same 404 and text as an unknown id. The approval must survive it,
  // so that the user can still decide.
  Reply unknown = h.call("POST", "/api/approvals/" + id, Json{{"action", "maybe"}});
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body["error"], "unknown or expired approval");
  EXPECT_EQ(h.call("GET", "/api/approvals").body["approvals"].size(), 1u);

  Reply denied = h.call("POST", "/api/approvals/" + id, Json{{"action", "deny"}});
  ASSERT_EQ(denied.status, 200);
  EXPECT_EQ(denied.body, (Json{{"success", true}, {"status", "denied"}}));
  Reply detail = h.call("GET", "/api/conversations/" + *h.conversations().active_conversation());
  // A reference into `detail`, which has to stay alive and unchanged while the messages are read.
  const Json& messages = detail.body["conversation"]["messages"];
  // The single entry is the notice of the denial; the denied text itself never enters the
  // conversation.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["role"], "system");
  EXPECT_EQ(messages[0]["text"], "Command denied by user.");
}

TEST(LanApiMessages, AskAllHoldsEveryMessageWithNoReasonsShown) {
  LanApiHarness h;
  Reply set = h.call("POST", "/api/approvals/mode", Json{{"mode", "askAll"}});
  EXPECT_EQ(set.body, (Json{{"success", true}, {"mode", "askAll"}}));
  EXPECT_EQ(h.call("GET", "/api/approvals/mode").body, (Json{{"success", true}, {"mode", "askAll"}}));

  // Plain "hello" is queued in the default mode, as other tests show, so the mode alone is what
  // holds it here.
  Reply held = h.call("POST", "/api/message", Json{{"text", "hello"}});
  ASSERT_EQ(held.body["status"], "pending_approval");
  // The gate records the one "ask_all" reason; the approval object shows none.
  std::vector<PendingApproval> pending = h.gate().pendingApprovals();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].reasons, (std::vector<DangerHit>{{"ask_all", ""}}));
  // An empty array, not null and not a missing key, so a client can loop over it without a special
  // case.
  EXPECT_EQ(held.body["approval"]["reasons"], Json::array());

  // A conversation's own mode wins over the global one.
  ConversationRecord relaxed = h.conversations().create_with_options("claude-code", std::nullopt, "auto").value();
  Reply allowed = h.call("POST", "/api/message", Json{{"text", "rm -rf /"}, {"conversationId", relaxed.id}});
  EXPECT_EQ(allowed.body["status"], "queued") << allowed.raw_body;
}

TEST(LanApiMessages, AlwaysApproveAllowsThoseRulesFromThenOn) {
  LanApiHarness h;
  Reply held = h.call("POST", "/api/message", Json{{"text", "rm -rf /"}});
  ASSERT_EQ(held.body["status"], "pending_approval");
  Reply decided =
      h.call("POST", "/api/approvals/" + held.body["approval"]["id"].get<std::string>(), {{"action", "always_approve"}});
  EXPECT_EQ(decided.body["status"], "executed");
  // The same text as before, so it meets the same rules. This time it is queued at once instead of
  // held.
  Reply next = h.call("POST", "/api/message", Json{{"text", "rm -rf /"}});
  EXPECT_EQ(next.body["status"], "queued") << next.raw_body;
}

// A well-formed command id; `tag` (up to 12 hexadecimal digits) tells commands apart.
std::string cmd_id(const std::string& tag) {
  // Pads the last group to 12 digits: tag "1" gives eleven zeros and then the 1. The tag must not
  // be longer than 12, because the subtraction is unsigned and would wrap to a huge count.
  return "cmd_E621E1F8-C36C-495A-93FC-" + std::string(12 - tag.size(), '0') + tag;
}

// Sets only the fields that a command has from the start, and takes any status, open ones
// included. Tests add the response, error or duration they need.
CommandInfo finished_command(std::string id, CommandStatus status) {
  CommandInfo c;
  c.command_id = std::move(id);
  c.session_id = "headless-codex";
  // This text and the conversation id below appear in none of the expected replies; the exact
  // comparisons check that the route does not give them out.
  c.text = "secret text";
  c.created_at = Date::from_unix_seconds(1738310709);  // 2025-01-31T08:05:09Z
  c.status = status;
  c.conversation_id = "conv_X";
  return c;
}

TEST(LanApiMessages, CommandResultObject) {
  LanApiHarness h;
  CommandInfo full = finished_command(cmd_id("1"), CommandStatus::failed);
  full.response = "r";
  full.raw_output = "raw";
  full.error = "boom";
  full.failure_reason = "rate_limited";
  full.model_id = "m1";
  // Independent of the two times, which lie 12 seconds apart. The reply shows this stored value,
  // rounded to 12.3, and not a difference of the times.
  full.duration = 12.34;
  full.completed_at = Date::from_unix_seconds(1738310721);
  h.commands().save(full);
  CommandInfo bare = finished_command(cmd_id("2"), CommandStatus::working);
  h.commands().save(bare);

  EXPECT_EQ(h.call("GET", "/api/message/" + cmd_id("1")).body, (Json{{"commandId", cmd_id("1")},
                                                                {"sessionId", "headless-codex"},
                                                                {"status", "failed"},
                                                                {"createdAt", "2025-01-31T08:05:09Z"},
                                                                {"response", "r"},
                                                                {"rawOutput", "raw"},
                                                                {"error", "boom"},
                                                                {"failureReason", "rate_limited"},
                                                                {"modelId", "m1"},
                                                                {"duration", 12.3},
                                                                {"completedAt", "2025-01-31T08:05:21Z"}}));
  // Fields without a value are left out of the object altogether, not sent as null.
  EXPECT_EQ(h.call("GET", "/api/message/" + cmd_id("2")).body, (Json{{"commandId", cmd_id("2")},
                                                                {"sessionId", "headless-codex"},
                                                                {"status", "working"},
                                                                {"createdAt", "2025-01-31T08:05:09Z"}}));

  struct Row {
    double seconds;
    double shown;
  };
  // Durations are rounded to one decimal with halves going up. 12.25 is exact in binary and
  // becomes 12.3, where rounding half to even would give 12.2; 0.04 falls to 0.0.
  for (Row row : {Row{12.34, 12.3}, Row{12.25, 12.3}, Row{0.05, 0.1}, Row{7.0, 7.0}, Row{0.04, 0.0}}) {
    CommandInfo c = finished_command(cmd_id("3"), CommandStatus::completed);
    c.duration = row.seconds;
    // Each row is saved under the same id and replaces the one before, so the reply has to come
    // from the latest save.
    h.commands().save(c);
    EXPECT_DOUBLE_EQ(h.call("GET", "/api/message/" + cmd_id("3")).body["duration"].get<double>(), row.shown) << row.seconds;
  }
}

std::vector<std::pair<std::string, OutputType>> lines_of(AgentTerminalState& t) {
  std::vector<std::pair<std::string, OutputType>> out;
  for (const OutputLine& line : t.output_lines()) out.emplace_back(line.text, line.type);
  return out;
}

TEST(LanApiMessages, AFinishedCommandIsEchoedOnceIntoTheDefaultAgentsTerminal) {
  LanApiHarness h;
  h.registry().set_default_agent("pi");  // the echo goes to the default agent, whoever ran it
  AgentTerminalState& terminal = h.registry().terminal("pi");
  // Set to running so that the idle status checked further down can only come from the echo.
  terminal.set_status(AgentStatus::running);

  CommandInfo open = finished_command(cmd_id("4"), CommandStatus::queued);
  h.commands().save(open);
  h.call("GET", "/api/message/" + cmd_id("4"));
  // The echo is queued for the main loop and runs when that is drained. Without this step the
  // terminal would be empty in any case and the check would prove nothing.
  h.main().drain();
  EXPECT_TRUE(terminal.output_lines().empty()) << "an open command is not echoed";

  CommandInfo done = finished_command(cmd_id("5"), CommandStatus::completed);
  // Split at each newline into "first", "", "last" and "": the empty line in the middle is kept,
  // and the final newline gives an empty last line.
  done.response = "first\n\nlast\n";
  // Raw output must not be echoed when there is a response.
  done.raw_output = "not this";
  h.commands().save(done);

  // Concurrent polls: exactly one echo.
  std::vector<std::thread> pollers;
  // Atomic because eight threads add to it.
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    pollers.emplace_back([&] {
      if (h.call("GET", "/api/message/" + cmd_id("5")).status == 200) ++ok;
    });
  }
  // Joined before the count is read and the queue drained, so that all eight polls are over. The
  // threads also hold references to locals of this test.
  for (std::thread& t : pollers) t.join();
  EXPECT_EQ(ok.load(), 8);
  h.main().drain();
  using L = std::vector<std::pair<std::string, OutputType>>;
  // Eight polls that each echoed would leave 32 lines; exactly these four show that one of them
  // won.
  EXPECT_EQ(lines_of(terminal), (L{{"first", OutputType::normal},
                                   {"", OutputType::normal},
                                   {"last", OutputType::normal},
                                   {"", OutputType::normal}}));
  EXPECT_EQ(terminal.status(), AgentStatus::idle);

  h.call("GET", "/api/message/" + cmd_id("5"));
  h.main().drain();
  EXPECT_EQ(lines_of(terminal).size(), 4u) << "later polls write nothing";

  // A failed command without any text echoes "(no output)" as an error line.
  h.commands().save(finished_command(cmd_id("6"), CommandStatus::failed));
  h.call("GET", "/api/message/" + cmd_id("6"));
  h.main().drain();
  // With no response, raw output or error there is still one line, so the terminal shows that the
  // command ended.
  EXPECT_EQ(lines_of(terminal).back(), (std::pair<std::string, OutputType>{"(no output)", OutputType::error}));

  // Raw output, then the error, stand in for a missing response.
  CommandInfo raw = finished_command(cmd_id("7"), CommandStatus::completedWithRaw);
  raw.raw_output = "screen";
  raw.error = "e";
  h.commands().save(raw);
  h.call("GET", "/api/message/" + cmd_id("7"));
  h.main().drain();
  // Both raw output and an error are set; the raw output is last in the terminal, so it was chosen
  // over the error.
  EXPECT_EQ(lines_of(terminal).back().first, "screen");
}

TEST(LanApiMessages, EchoWithoutATerminalStillMarksTheCommand) {
  LanApiHarness h;
  h.registry().drop_terminals();
  h.commands().save(finished_command(cmd_id("5"), CommandStatus::completed));
  EXPECT_EQ(h.call("GET", "/api/message/" + cmd_id("5")).status, 200);
  // Without a terminal no echo is queued for the main loop, and the poll above still answers 200.
  EXPECT_EQ(h.main().drain(), 0u);
}

TEST(LanApiMessages, TheEchoLogForgetsEverythingAfter500Ids) {
  LanApiHarness h;
  AgentTerminalState& terminal = h.registry().terminal("claude-code");
  // Runs to 500 inclusive, which makes 501 commands: one more than the log holds. Each response is
  // a single line, so the terminal's line count equals the number of echoes.
  for (int i = 0; i <= 500; ++i) {
    CommandInfo c = finished_command(cmd_id(std::to_string(i)), CommandStatus::completed);
    c.response = "r" + std::to_string(i);
    h.commands().save(c);
  }
  for (int i = 0; i < 500; ++i) h.direct("GET", "/api/message/" + cmd_id(std::to_string(i)));
  h.direct("GET", "/api/message/" + cmd_id("0"));  // still remembered
  h.main().drain();
  // 501 polls but 500 lines, as the repeated poll of id 0 was recognised.
  EXPECT_EQ(terminal.line_count(), 500u);
  // The log is emptied as a whole rather than dropping its oldest id, so all the earlier ids count
  // as new again.
  h.direct("GET", "/api/message/" + cmd_id("500"));  // the 501st empties the log
  h.direct("GET", "/api/message/" + cmd_id("0"));  // so this one echoes again
  h.main().drain();
  // The 500 lines from before, one for id 500 and one for the second echo of id 0.
  EXPECT_EQ(terminal.line_count(), 502u);
  EXPECT_EQ(terminal.output_lines().back().text, "r0");
}

}  // namespace
}  // namespace quorvane
