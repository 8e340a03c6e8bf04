// An approval over the LAN counts only once its held message is on disk, and
// "always_approve" only once its codes are too: when either cannot be saved,
// or the message is refused, the decision answers 409 and changes nothing.
// The approval is still listed and can be decided again, no code is allowed
// (in the gate, in approval.json, after a restart), and nothing of the
// message is kept. Decided again once it can be taken, it runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/json.hpp"
#include "lan_api_on_small_disk.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::LanApiHarness;
using test::Reply;

/// The codes approval.json allows (none when it is missing).
Json codes_in_file(LanApiHarness& h) {
  auto text = files::read_if_exists(h.home() / ".quorvane" / "approval.json");
  if (!text) return Json::array();
  return json::parse(*text).value_or(Json::object()).value("alwaysAllowCodes", Json::array());
}

/// Whether a gate over the same file (a restart) holds a "sudo" message.
bool held_after_restart(LanApiHarness& h) {
  ApprovalGate restarted(ApprovalGate::Options{h.home() / ".quorvane" / "approval.json", {}});
  return !restarted.check("sudo ls", std::nullopt, std::nullopt).allowed();
}

/// The user's entries with `text` that a new store over the same folder reads.
std::size_t entries_after_restart(LanApiHarness& h, const std::string& conv, const std::string& text) {
  ConversationStore::Options options;
  options.directory = h.home() / ".quorvane" / "conversations";
  std::optional<ConversationRecord> record = ConversationStore(std::move(options)).get(conv);
  std::size_t n = 0;
  if (!record) return n;
  for (const auto& m : record->messages) n += m.role == "user" && m.text == text ? 1 : 0;
  return n;
}

/// Whether the approval `id` is listed.
bool listed(LanApiHarness& h, const std::string& id) {
  const Reply list = h.call("GET", "/api/approvals");
  for (const Json& a : list.body["approvals"]) {
    if (a["id"] == id) return true;
  }
  return false;
}

using LanApiApprovalNotSaved = test::LanApiOnSmallDisk;

TEST_F(LanApiApprovalNotSaved, ARefusedApprovalChangesNothingAndCanBeDecidedAgain) {
  test::SmallTmpfs& disk = *disk_;
  struct Row {
    const char* name;
    const char* action;
    const char* agent;  // the conversation's
    std::function<void(LanApiHarness&)> fault;
    std::string error;  // the refusal's text, or its beginning when it ends with ": "
    std::function<void(LanApiHarness&, const std::string& conv)> mend;
  };
  const std::vector<Row> rows = {
      {"approve on a full disk", "approve", "claude-code", [&](LanApiHarness&) { disk.fill(); },
       "The message could not be saved on disk.", [&](LanApiHarness&, const std::string&) { disk.free(); }},
      {"always_approve on a full disk", "always_approve", "claude-code", [&](LanApiHarness&) { disk.fill(); },
       "The always-approved codes could not be saved: ", [&](LanApiHarness&, const std::string&) { disk.free(); }},
      // The codes reach the file; the message is refused after them (no
      // OpenCode session runs), and the file is written again without them.
      {"always_approve of a message the agent refuses", "always_approve", "opencode", [](LanApiHarness&) {},
       "OpenCode session is unavailable.",
       [](LanApiHarness& h, const std::string& conv) {
         ASSERT_EQ(h.call("PATCH", "/api/conversations/" + conv, Json{{"agentId", "claude-code"}}).status, 200);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LanApiHarness& h = *h_;
    const std::string text = std::string("sudo apt update for ") + row.name;
    const std::string conv = h.conversations().create(row.agent).value().id;
    Reply held = h.call("POST", "/api/message", Json{{"text", text}, {"conversationId", conv}});
    ASSERT_EQ(held.body["status"], "pending_approval") << held.raw_body;
    const std::string id = held.body["approval"]["id"];
    const std::string path = "/api/approvals/" + id;

    row.fault(h);
    Reply refused = h.call("POST", path, Json{{"action", row.action}});
    EXPECT_EQ(refused.status, 409) << refused.raw_body;
    EXPECT_EQ(refused.body["success"], false);
    const std::string error = refused.body.value("error", "");
    if (row.error.ends_with(": ")) {
      EXPECT_TRUE(error.starts_with(row.error)) << refused.raw_body;
    } else {
      EXPECT_EQ(error, row.error) << refused.raw_body;
    }
    // Nothing changed: still pending, no code allowed, nothing of the message kept.
    EXPECT_TRUE(listed(h, id)) << "a refused approval is gone";
    EXPECT_EQ(codes_in_file(h), Json::array()) << "the codes of a refused approval are in the file";
    Reply next = h.call("POST", "/api/message", Json{{"text", "sudo ls"}, {"conversationId", conv}});
    EXPECT_EQ(next.body["status"], "pending_approval") << "a refused approval's codes are allowed";
    EXPECT_TRUE(held_after_restart(h)) << "a refused approval's codes are allowed after a restart";
    for (const CommandInfo& c : h.commands().all()) EXPECT_NE(c.text.view(), text) << "the refused message is kept";
    EXPECT_EQ(entries_after_restart(h, conv, text), 0u) << "the refused message is back after a restart";

    row.mend(h, conv);
    Reply executed = h.call("POST", path, Json{{"action", row.action}});
    ASSERT_EQ(executed.status, 200) << executed.raw_body;
    EXPECT_EQ(executed.body["status"], "executed");
    EXPECT_EQ(h.poll_until_final(executed.body.value("commandId", "")).body["status"], "completed");
    EXPECT_FALSE(listed(h, id));
    EXPECT_EQ(entries_after_restart(h, conv, text), 1u);
    const bool always = std::string(row.action) == "always_approve";
    EXPECT_EQ(codes_in_file(h), always ? Json::array({"sudo"}) : Json::array());
    EXPECT_EQ(held_after_restart(h), !always);
    EXPECT_EQ(h.call("POST", "/api/message", Json{{"text", "sudo ls"}, {"conversationId", conv}}).body["status"],
              always ? "queued" : "pending_approval");
    if (always) {
      // The next row starts with no code allowed.
      h_.reset();
      h_ = test::harness_on(disk);
      ASSERT_TRUE(h_);
    }
  }
}

}  // namespace
}  // namespace quorvane
