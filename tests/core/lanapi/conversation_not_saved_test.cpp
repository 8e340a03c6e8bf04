// A change to a conversation that could not be saved is refused over the
// LAN: on a real full disk PATCH answers 409 with the reason, every GET still
// shows the conversation as it was, and so does a new store over the same
// folder (a restart). With room again the same change is answered 200 and
// holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lan_api_harness.hpp"
#include "support/small_tmpfs.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::LanApiHarness;
using test::Reply;

/// The harness with its home, and so its data folder, on `disk`.
std::unique_ptr<LanApiHarness> harness_on(const test::SmallTmpfs& disk) {
  const char* old_tmp = std::getenv("TMPDIR");
  const std::string saved_tmp = old_tmp ? old_tmp : "";
  ::setenv("TMPDIR", disk.folder().c_str(), 1);
  auto h = std::make_unique<LanApiHarness>();
  if (old_tmp) {
    ::setenv("TMPDIR", saved_tmp.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  return h;
}

/// The conversation as a new store over the same folder reads it.
std::optional<ConversationSummary> after_restart(LanApiHarness& h, const std::string& id) {
  ConversationStore::Options options;
  options.directory = h.home() / ".quorvane" / "conversations";
  return ConversationStore(std::move(options)).summary(id);
}

TEST(LanApiConversationNotSaved, EveryChangeAnswers409OnAFullDiskAndTheConversationStaysAsItWas) {
  test::TempHome outer;
  std::string why;
  std::unique_ptr<test::SmallTmpfs> disk = test::SmallTmpfs::mount(outer.path() / "disk", 4 << 20, why);
  if (!disk) GTEST_SKIP() << why;
  std::unique_ptr<LanApiHarness> h = harness_on(*disk);
  const fs::path project = h->home() / "project";
  fs::create_directories(project);

  struct Row {
    std::string name;
    Json before;  ///< a change answered 200 first (none when null)
    Json change;
  };
  const std::vector<Row> rows = {
      {"archive", nullptr, Json{{"archived", true}}},
      {"restore", Json{{"archived", true}}, Json{{"archived", false}}},
      {"pin", nullptr, Json{{"pinned", true}}},
      {"title", nullptr, Json{{"title", "Renamed"}}},
      {"approval mode", Json{{"approvalMode", "safe"}}, Json{{"approvalMode", "auto"}}},
      {"working folder", nullptr, Json{{"workdir", project.string()}}},
      {"agent", nullptr, Json{{"agentId", "pi"}}},
      {"model", nullptr, Json{{"modelId", "m2"}, {"modelProviderId", "acme"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string id = h->conversations().create("claude-code").value().id;
    ASSERT_TRUE(h->conversations().append(id, "user", "hello"));
    const std::string path = "/api/conversations/" + id;
    if (!row.before.is_null()) {
      ASSERT_EQ(h->call("PATCH", path, row.before).status, 200);
    }
    const Json shown = h->call("GET", path).body["conversation"];
    const std::optional<ConversationSummary> answered = h->conversations().summary(id);
    ASSERT_TRUE(answered);

    disk->fill();
    Reply refused = h->call("PATCH", path, row.change);
    EXPECT_EQ(refused.status, 409) << refused.raw_body;
    EXPECT_EQ(refused.body["success"], false);
    const std::string error = refused.body.value("error", "");
    EXPECT_TRUE(error.starts_with("The conversation could not be saved: ")) << refused.raw_body;
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << refused.raw_body;
    EXPECT_EQ(h->call("GET", path).body["conversation"], shown) << "GET shows the refused change";
    bool listed = false;
    const Reply list = h->call("GET", "/api/conversations");
    for (const Json& c : list.body["conversations"]) {
      if (c["id"] != id) continue;
      listed = true;
      EXPECT_EQ(c["archived"], shown["archived"]);
      EXPECT_EQ(c["isPinned"], shown["isPinned"]);
      EXPECT_EQ(c["title"], shown["title"]);
      EXPECT_EQ(c["approvalMode"], shown["approvalMode"]);
    }
    EXPECT_TRUE(listed);
    EXPECT_EQ(after_restart(*h, id), answered) << "the refused change is there after a restart";
    disk->free();
    EXPECT_EQ(after_restart(*h, id), answered) << "the refused change is there after a restart";

    Reply taken = h->call("PATCH", path, row.change);
    ASSERT_EQ(taken.status, 200) << taken.raw_body;
    EXPECT_NE(taken.body["conversation"], shown);
    EXPECT_EQ(after_restart(*h, id), h->conversations().summary(id)) << "a change answered 200 is lost";
    EXPECT_NE(after_restart(*h, id), answered);
  }
  h.reset();
}

}  // namespace
}  // namespace quorvane
