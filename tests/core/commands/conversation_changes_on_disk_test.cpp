// A change to a conversation itself (its title, archiving, restoring, the
// pin, its agent, model, working folder or approval mode) is taken only once
// its file holds it: on a real full or read-only disk it is refused with an
// error that says it could not be saved and why, every reader still sees
// the conversation as it was, and a new store on the same folder (a
// restart) reads what was last answered as done.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/conversation_store.hpp"
#include "support/small_tmpfs.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using Outcome = ConversationStore::Outcome<ConversationSummary>;

struct Change {
  std::string name;
  /// Made (and answered as done) before the fault, on the fresh conversation.
  std::function<void(ConversationStore&, const std::string& id)> before;
  std::function<Outcome(ConversationStore&, const std::string& id)> make;
};

struct Fault {
  std::string name;
  std::function<void(test::SmallTmpfs&)> apply;
  std::function<void(test::SmallTmpfs&)> clear;
  std::string cause;  ///< in the refusal's message
};

std::unique_ptr<ConversationStore> open_store(const fs::path& dir) {
  ConversationStore::Options options;
  options.directory = dir;
  return std::make_unique<ConversationStore>(std::move(options));
}

TEST(ConversationChangesOnDisk, AChangeThatCannotBeWrittenIsRefusedAndTheConversationStaysAsItWas) {
  test::TempHome home;
  std::string why;
  std::unique_ptr<test::SmallTmpfs> disk = test::SmallTmpfs::mount(home.path() / "disk", 512 << 10, why);
  if (!disk) GTEST_SKIP() << why;
  const fs::path work = home.path() / "work";
  fs::create_directories(work);

  const std::vector<Change> changes = {
      {"title", nullptr, [](ConversationStore& s, const std::string& id) {
         return s.patch(id, "Renamed", std::nullopt, std::nullopt);
       }},
      {"archive", nullptr, [](ConversationStore& s, const std::string& id) {
         return s.patch(id, std::nullopt, true, std::nullopt);
       }},
      {"restore", [](ConversationStore& s, const std::string& id) { ASSERT_TRUE(s.patch(id, {}, true, {})); },
       [](ConversationStore& s, const std::string& id) { return s.patch(id, std::nullopt, false, std::nullopt); }},
      {"pin", nullptr, [](ConversationStore& s, const std::string& id) {
         return s.patch(id, std::nullopt, std::nullopt, true);
       }},
      {"agent", nullptr, [](ConversationStore& s, const std::string& id) { return s.set_agent(id, "pi"); }},
      {"model", nullptr, [](ConversationStore& s, const std::string& id) { return s.set_model(id, "m2", "acme"); }},
      {"working folder", nullptr,
       [&work](ConversationStore& s, const std::string& id) { return s.set_workdir(id, work.string()); }},
      {"approval mode", [](ConversationStore& s, const std::string& id) { ASSERT_TRUE(s.set_approval_mode(id, "safe")); },
       [](ConversationStore& s, const std::string& id) { return s.set_approval_mode(id, "auto"); }},
  };
  const std::vector<Fault> faults = {
      {"full disk", [](test::SmallTmpfs& d) { d.fill(); }, [](test::SmallTmpfs& d) { d.free(); },
       "No space left on device"},
      {"read-only disk", [](test::SmallTmpfs& d) { ASSERT_TRUE(d.set_read_only(true)); },
       [](test::SmallTmpfs& d) { ASSERT_TRUE(d.set_read_only(false)); }, "Read-only file system"},
  };
  int n = 0;
  for (const Fault& fault : faults) {
    for (const Change& change : changes) {
      SCOPED_TRACE(change.name + " on a " + fault.name);
      const fs::path dir = disk->folder() / std::to_string(++n);
      std::string id;
      ConversationSummary answered;
      {
        auto store = open_store(dir);
        id = store->create("codex").value().id;
        ASSERT_TRUE(store->append(id, "user", "hello"));
        if (change.before) change.before(*store, id);
        answered = *store->summary(id);

        fault.apply(*disk);
        Outcome refused = change.make(*store, id);
        ASSERT_FALSE(refused) << "a change that is not on disk is answered as done";
        EXPECT_EQ(refused.error().code, ConversationStore::StoreError::notSaved);
        const std::string message = refused.error().message();
        EXPECT_TRUE(message.starts_with("The conversation could not be saved: ")) << message;
        EXPECT_NE(message.find(fault.cause), std::string::npos) << message;
        EXPECT_EQ(store->summary(id), answered) << "a reader sees the refused change";
        EXPECT_EQ(store->get(id)->approval_mode, answered.approval_mode);
        std::vector<std::string> listed;
        for (const ConversationSummary& s : store->list(answered.archived)) {
          if (s.id == id) {
            EXPECT_EQ(s, answered);
          }
          listed.push_back(s.id);
        }
        EXPECT_EQ(listed, std::vector<std::string>{id});
        // A change that changes nothing needs no write, and is not refused.
        EXPECT_TRUE(store->patch(id, std::nullopt, std::nullopt, std::nullopt));

        // A restart while the disk still fails, then with the fault gone.
        EXPECT_EQ(open_store(dir)->summary(id), answered) << "the refused change came back";
        fault.clear(*disk);
        EXPECT_EQ(open_store(dir)->summary(id), answered) << "the refused change came back";

        // With room again the same change is taken in this process, and holds.
        Outcome taken = change.make(*store, id);
        ASSERT_TRUE(taken) << taken.error().message();
        EXPECT_NE(*taken, answered);
        EXPECT_EQ(store->summary(id), *taken);
      }
      std::unique_ptr<ConversationStore> restarted = open_store(dir);
      ASSERT_TRUE(restarted->summary(id));
      ConversationSummary after = *restarted->summary(id);
      EXPECT_NE(after, answered) << "a change answered as done is lost";
    }
  }
}

}  // namespace
}  // namespace quorvane
