// A change to a conversation that could not be saved is refused over the
// LAN: on a real full disk PATCH answers 409 with the reason, every GET still
// shows the conversation as it was, and so does a new store over the same
// folder (a restart). With room again the same change is answered 200 and
// holds.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "lan/lan_api_common.hpp"
#include "lan_api_on_small_disk.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::LanApiHarness;
using test::Reply;

/// A LAN API harness on a small disk of its own, with a project folder there.
class LanApiConversationNotSaved : public test::LanApiOnSmallDisk {
 protected:
  void SetUp() override {
    test::LanApiOnSmallDisk::SetUp();
    if (IsSkipped()) return;
    project_ = h_->home() / "project";
    fs::create_directories(project_);
  }

  fs::path project_;
};

/// The conversation as a new store over the same folder reads it.
std::optional<ConversationSummary> after_restart(LanApiHarness& h, const std::string& id) {
  ConversationStore::Options options;
  options.directory = h.home() / ".quorvane" / "conversations";
  return ConversationStore(std::move(options)).summary(id);
}

TEST_F(LanApiConversationNotSaved, EveryChangeAnswers409OnAFullDiskAndTheConversationStaysAsItWas) {
  test::SmallTmpfs* disk = disk_.get();
  LanApiHarness* h = h_.get();
  const fs::path& project = project_;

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
}

/// Removes the sync observer when it goes.
struct ObserverScope {
  explicit ObserverScope(std::function<void(int)> observer) { files::set_sync_observer(std::move(observer)); }
  ~ObserverScope() { files::set_sync_observer(nullptr); }
  ObserverScope(const ObserverScope&) = delete;
  ObserverScope& operator=(const ObserverScope&) = delete;
};

/// The fields a PATCH below changes, as a summary shows them.
Json fields_of(const Json& conversation) {
  Json out = Json::object();
  for (const char* key : {"title", "approvalMode", "isPinned", "archived", "agentId", "modelOverride", "workdirOverride"}) {
    out[key] = conversation.contains(key) ? conversation[key] : Json();
  }
  return out;
}

// A PATCH with several fields is one change: when the disk is full before
// it, or turns read-only right after the first file that the PATCH writes
// has reached the disk, it is answered 200 with every field changed or 409
// with none, and GET and a restart show the same.
TEST_F(LanApiConversationNotSaved, APatchOfSeveralFieldsIsTakenWholeOrNotAtAll) {
  test::SmallTmpfs* disk = disk_.get();
  LanApiHarness* h = h_.get();
  const fs::path& project = project_;
  const Json patch = {{"approvalMode", "auto"}, {"title", "Renamed"}, {"pinned", true},
                      {"workdir", project.string()}, {"agentId", "pi"},  {"modelId", "m2"}};
  struct Row {
    const char* name;
    bool full_before;  // else: read-only once the first file the PATCH writes is on disk
    int status;
  };
  const Row rows[] = {{"the disk is full", true, 409}, {"the disk turns read-only after the first write", false, 200}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string id = h->conversations().create("claude-code").value().id;
    ASSERT_TRUE(h->conversations().append(id, "user", "hello"));
    const std::string path = "/api/conversations/" + id;
    const Json before = fields_of(h->call("GET", path).body["conversation"]);
    Reply answer;
    std::atomic<bool> turned{false};
    std::atomic<bool> read_only{false};
    {
      const std::string conversations = (h->home() / ".quorvane" / "conversations").string();
      ObserverScope fill_after_first([&](int fd) {
        std::error_code ec;
        const fs::path named = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
        // The folder's sync after a file of the PATCH took its name.
        if (!row.full_before && !ec && named == conversations && !turned.exchange(true)) {
          read_only = disk->set_read_only(true);
        }
      });
      if (row.full_before) disk->fill();
      answer = h->call("PATCH", path, patch);
    }
    EXPECT_EQ(answer.status, row.status) << answer.raw_body;
    if (!row.full_before) {
      EXPECT_TRUE(read_only) << "the file system did not turn read-only";
    }
    const Json shown = fields_of(h->call("GET", path).body["conversation"]);
    std::optional<ConversationSummary> restarted = after_restart(*h, id);
    ASSERT_TRUE(restarted);
    const Json after = fields_of(lan_api::plain(restarted->api_object()));
    if (answer.status == 200) {
      EXPECT_EQ(shown, fields_of(answer.body["conversation"]));
      EXPECT_EQ(shown["title"], "Renamed");
      EXPECT_EQ(shown["approvalMode"], "auto");
      EXPECT_EQ(shown["isPinned"], true);
      EXPECT_EQ(shown["agentId"], "pi");
      EXPECT_EQ(shown["modelOverride"], "m2");
      EXPECT_EQ(shown["workdirOverride"], project.string());
      EXPECT_EQ(after, shown) << "a PATCH answered 200 is not whole after a restart";
    } else {
      EXPECT_EQ(answer.status, 409);
      EXPECT_EQ(shown, before) << "a refused PATCH changed some fields";
      EXPECT_EQ(after, before) << "a refused PATCH changed some fields after a restart";
    }
    if (read_only) {
      ASSERT_TRUE(disk->set_read_only(false));
    }
    disk->free();
  }
}

// DELETE of an archived conversation whose file cannot be removed (a
// read-only file system) answers 409 and keeps the conversation, in GET and
// after a restart; once the file can go, DELETE answers 200 and the
// conversation is gone after a restart too.
TEST_F(LanApiConversationNotSaved, ADeleteWhoseFileCannotBeRemovedAnswers409AndKeepsTheConversation) {
  test::SmallTmpfs* disk = disk_.get();
  LanApiHarness* h = h_.get();
  const std::string id = h->conversations().create("claude-code").value().id;
  ASSERT_TRUE(h->conversations().append(id, "user", "hello"));
  const std::string path = "/api/conversations/" + id;
  ASSERT_EQ(h->call("PATCH", path, Json{{"archived", true}}).status, 200);

  ASSERT_TRUE(disk->set_read_only(true));
  Reply refused = h->call("DELETE", path);
  EXPECT_EQ(refused.status, 409) << refused.raw_body;
  EXPECT_TRUE(refused.body.value("error", "").starts_with("The conversation could not be saved: "))
      << refused.raw_body;
  EXPECT_EQ(h->call("GET", path).status, 200) << "a conversation whose deletion was refused is gone";
  EXPECT_TRUE(after_restart(*h, id)) << "a conversation whose deletion was refused is gone after a restart";

  ASSERT_TRUE(disk->set_read_only(false));
  Reply deleted = h->call("DELETE", path);
  EXPECT_EQ(deleted.status, 200) << deleted.raw_body;
  EXPECT_EQ(h->call("GET", path).status, 404);
  EXPECT_FALSE(after_restart(*h, id)) << "a deleted conversation is back after a restart";
}

}  // namespace
}  // namespace quorvane
