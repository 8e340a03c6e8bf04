/*
 * Exercises the conversation store against real files in a temporary home: creating, appending,
 * changing settings, listing, deleting and loading again. Many changes are checked twice, through
 * the store's own answers and by parsing the conversation file or index.json directly. A restart
 * is played by destroying one store and opening another over the same folder, at times after files
 * were written by hand in between. Time comes from a clock the tests set, so stamps and list order
 * can be stated exactly.
 */
#include "commands/conversation_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "support/temp_home.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempHome;
using test::write_text;

// Gives each test its own home, folder and clock. GoogleTest builds a new fixture object per test,
// so these members carry nothing over, while within one test the stores from open() all work on
// the same dir. Members are built in the order written, and dir is computed from home, so home has
// to stay above it.
class ConversationStoreTest : public ::testing::Test {
 protected:
  // Builds a new store over dir on each call, which is how the tests stand for a program start.
  // The time callback keeps a pointer to the fixture and reads clock at the moment of the call, so
  // a test can move time after opening; the store must therefore not outlive the fixture.
  std::unique_ptr<ConversationStore> open(ConversationStore::CommandRunningCheck running = nullptr) {
    return std::make_unique<ConversationStore>(ConversationStore::Options{
        .directory = dir, .command_running = std::move(running), .now_ms = [this] { return clock.load(); }});
  }
  // Parses the file itself and does not ask the store, so it shows what a restart would find.
  // GoogleTest's ASSERT macros need a void function, so a read failure is recorded with EXPECT and
  // a blank record is returned.
  ConversationRecord on_disk(const std::string& id) {
    auto r = parse_conversation_record(read_text(dir / (id + ".json")));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : ConversationRecord{};
  }
  std::vector<std::string> listed_ids(const ConversationStore& store, bool archived) {
    std::vector<std::string> ids;
    // With archived true the list holds archived conversations as well as the others, not instead
    // of them.
    for (const auto& s : store.list(archived)) ids.push_back(s.id);
    return ids;
  }

  TempHome home;
  fs::path dir = home.path() / "convs";
  // Atomic because appends running in several threads can ask for the time at once.
  std::atomic<double> clock{1'000'000.0};
};

TEST_F(ConversationStoreTest, CreateBuildsTheRecordAndWritesItWithMode0600) {
  auto store = open();
  auto r = store->create_with_options("codex", "  /tmp/work \n", " askAll ").value();
  EXPECT_EQ(r.id.rfind("conv_", 0), 0u);
  // 5 for the prefix and 36 for the rest, the length of a UUID written with hyphens.
  EXPECT_EQ(r.id.size(), 41u);
  EXPECT_EQ(r.agent_id, "codex");
  EXPECT_EQ(r.workdir_override, "/tmp/work");
  EXPECT_EQ(r.approval_mode, "askAll");
  EXPECT_EQ(r.created_at_ms, 1'000'000.0);
  EXPECT_EQ(r.updated_at_ms, 1'000'000.0);
  EXPECT_EQ(on_disk(r.id), r);
  struct stat st {};
  ::stat((dir / (r.id + ".json")).c_str(), &st);
  // The mask drops the file type bits from st_mode and leaves the permissions: owner read and
  // write for the file, and 0700 below for the folder, which the test did not create itself.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::stat(dir.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(store->active_conversation());
  // A blank folder and an unknown mode are dropped, and the conversation is still made without
  // either setting.
  auto blank = store->create_with_options("pi", "  ", "bogus").value();
  EXPECT_FALSE(blank.workdir_override);
  EXPECT_FALSE(blank.approval_mode);
}

TEST_F(ConversationStoreTest, CheckedCreateRefusesAFolderCutShortAtANulByte) {
  auto store = open();
  struct Row {
    std::optional<std::string> workdir;
    std::optional<std::string> refused;  // the path in the refusal
    std::optional<std::string> stored;
  };
  // The lengths are given because a std::string built from a bare literal would stop at the NUL.
  // In the first row 9 bytes go in, the space at each end is trimmed, and the 7 left come back in
  // the refusal with the NUL still inside, so the path is reported whole and not as /tmp.
  const std::vector<Row> rows = {
      {std::string(" /tmp\0/x ", 9), std::string("/tmp\0/x", 7), std::nullopt},
      {std::string("\0", 1), std::string("\0", 1), std::nullopt},
      {std::string("  /missing/folder  "), std::nullopt, std::string("/missing/folder")},  // existence is not tested
      {std::string("  "), std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.workdir.value_or("(none)"));
    // Counted with archived ones included, so a refused creation that left a conversation behind
    // would show.
    const std::size_t before = store->list(true).size();
    auto made = store->create_checked("pi", row.workdir, "auto");
    if (row.refused) {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error(), (ConversationStore::Failure{ConversationStore::StoreError::invalidWorkdir, *row.refused}));
      EXPECT_EQ(store->list(true).size(), before);
    } else {
      ASSERT_TRUE(made);
      // For the blank and the absent folder the expected value is nullopt: both are accepted and
      // leave no override.
      EXPECT_EQ(made->workdir_override, row.stored);
      EXPECT_EQ(made->approval_mode, "auto");
      EXPECT_EQ(on_disk(made->id), *made);
    }
  }
}

TEST_F(ConversationStoreTest, AutomaticTitleFromTheFirstUserMessage) {
  // Exactly the longest title that is kept whole; one more character brings the cut and the
  // ellipsis.
  const std::string k32(32, 'a');
  // Grapheme clusters, not bytes: 33 flags are 33 characters.
  std::string flags;
  for (int i = 0; i < 33; ++i) flags += "\U0001F1EF\U0001F1F5";
  std::string flags32;
  // One flag is two code points of four UTF-8 bytes, 8 bytes in all. The last row below relies on
  // it: "line " is 5 characters, 27 flags bring it to 32, and 27 * 8 bytes is where those flags
  // end.
  for (int i = 0; i < 32; ++i) flags32 += "\U0001F1EF\U0001F1F5";
  struct Row {
    std::vector<std::pair<std::string, std::string>> messages;  // role, text
    std::optional<std::string> title;
  };
  // A title is the first user text that is not blank, trimmed, with an inner newline turned into a
  // space, and cut at 32 characters with an ellipsis added when more follows. Assistant text gives
  // no title, and a second user message does not replace the title from the first.
  const Row rows[] = {
      {{{"user", "  " + k32 + "\n"}}, k32},
      {{{"user", k32 + "b"}}, k32 + "\u2026"},
      {{{"user", flags}}, flags32 + "\u2026"},
      {{{"user", "line one\nline two"}}, "line one line two"},
      {{{"user", " \n\t "}, {"user", "real"}}, "real"},
      {{{"assistant", "hello"}}, std::nullopt},
      {{{"assistant", "hello"}, {"user", "first"}, {"user", "second"}}, "first"},
      // Long texts (a pasted file): the same rules.
      {{{"user", std::string(10000, ' ') + "hello" + std::string(10000, '\n')}}, "hello"},
      {{{"user", "  " + k32 + "\n" + std::string(5000, ' ') + "z"}}, k32 + "\u2026"},
      {{{"user", "\n" + std::string(20000, 'x')}}, std::string(32, 'x') + "\u2026"},
      {{{"user", "line\n" + flags + std::string(5000, 'y')}}, "line " + flags32.substr(0, 27 * 8) + "\u2026"},
  };
  auto store = open();
  for (const auto& row : rows) {
    // A new conversation for each row, since a title once set would hide the effect of the next
    // row's messages.
    auto r = store->create("opencode").value();
    for (const auto& [role, text] : row.messages) ASSERT_TRUE(store->append(r.id, role, text));
    auto got = store->get(r.id);
    EXPECT_EQ(got->title, row.title) << row.messages.front().second;
    // The source is set exactly when a title was made, so the two fields are present or absent
    // together.
    EXPECT_EQ(got->title_source, row.title ? std::optional<std::string>("auto") : std::nullopt);
  }
}

TEST_F(ConversationStoreTest, RenameWinsOverLaterUserMessagesAndBlankRenameOnlyPins) {
  auto store = open();
  auto r = store->create("opencode").value();
  // The arguments after the id are the title, the archived flag and the pin; nullopt leaves that
  // setting alone.
  ASSERT_TRUE(store->patch(r.id, "  My chat ", std::nullopt, std::nullopt));
  store->append(r.id, "user", "hello");
  EXPECT_EQ(store->get(r.id)->title, "My chat");
  EXPECT_EQ(store->get(r.id)->title_source, "manual");
  // A blank title counts as no title given: it neither clears the manual one nor makes the call
  // fail, and the pin passed with it is still applied.
  auto pinned = store->patch(r.id, "   ", std::nullopt, true);
  ASSERT_TRUE(pinned);
  EXPECT_TRUE(pinned->is_pinned);
  EXPECT_EQ(pinned->title, "My chat");
  EXPECT_EQ(pinned->title_source, "manual");
}

TEST_F(ConversationStoreTest, AppendEntriesAndUpdatedTimeNeverGoesBack) {
  auto store = open();
  auto r = store->create("opencode").value();
  clock = 2'000'000.5;
  auto e = store->append(r.id, "user", " text ", "desktop", "cmd_1");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->id->size(), 12u);
  EXPECT_EQ(e->id->rfind("msg_", 0), 0u);
  // The search starts at 4, past the msg_ prefix, and npos means that the eight characters left
  // are lower-case hex digits.
  EXPECT_EQ(e->id->find_first_not_of("0123456789abcdef", 4), std::string::npos);
  // Message text is stored as given, spaces included, unlike titles and folders, which are
  // trimmed.
  EXPECT_EQ(e->text, " text ");
  EXPECT_EQ(e->source, "desktop");
  EXPECT_EQ(e->command_id, "cmd_1");
  EXPECT_EQ(e->created_at_ms, 2'000'000.5);
  clock = 1'500'000.0;  // the wall clock went back
  store->append(r.id, "assistant", "ok");
  auto got = store->get(r.id);
  // The second append came at 1,500,000, before the recorded 2,000,000.5, and the later time is
  // kept. Otherwise a clock set back could move a conversation down the list just as it is being
  // used.
  EXPECT_EQ(got->updated_at_ms, 2'000'000.5);
  EXPECT_EQ(got->messages.size(), 2u);
  EXPECT_EQ(on_disk(r.id), *got);

  // An append to an unknown id fails and leaves no file; a conversation has to be created before
  // its first message.
  EXPECT_FALSE(store->append("conv_missing", "user", "x"));
  EXPECT_FALSE(fs::exists(dir / "conv_missing.json"));
}

TEST_F(ConversationStoreTest, ListOrderPinnedFirstThenNewestActivity) {
  auto store = open();
  clock = 1000.0;
  auto old_pinned = store->create("a").value();
  store->append(old_pinned.id, "user", "x");
  // One year of milliseconds later, so the pinned conversation comes first although its activity
  // is by far the oldest.
  clock = 1000.0 + 365.0 * 24 * 3600 * 1000;
  auto older = store->create("a").value();
  store->append(older.id, "user", "x");
  clock = clock + 1000.0;
  auto newer = store->create("a").value();
  store->append(newer.id, "user", "x");
  clock = clock + 1000.0;
  auto archived = store->create("a").value();
  store->append(archived.id, "user", "x");
  ASSERT_TRUE(store->patch(old_pinned.id, std::nullopt, std::nullopt, true));
  ASSERT_TRUE(store->patch(archived.id, std::nullopt, true, std::nullopt));

  EXPECT_EQ(listed_ids(*store, false), (std::vector<std::string>{old_pinned.id, newer.id, older.id}));
  // The archived conversation had the latest activity, so it leads the unpinned ones, but the pin
  // still goes before time.
  EXPECT_EQ(listed_ids(*store, true), (std::vector<std::string>{old_pinned.id, archived.id, newer.id, older.id}));

  // Settings changes neither move updatedAtMs nor the order.
  double before = store->get(older.id)->updated_at_ms;
  // Moves the time past the newest activity. The older conversation sits 1000 ms behind the newer
  // one, so had a settings change stamped the current time, it would now be listed first of the
  // two.
  clock = clock + 5000.0;
  ASSERT_TRUE(store->patch(older.id, "renamed", std::nullopt, std::nullopt));
  ASSERT_TRUE(store->set_model(older.id, "m", std::nullopt));
  ASSERT_TRUE(store->set_approval_mode(older.id, "safe"));
  EXPECT_EQ(store->get(older.id)->updated_at_ms, before);
  EXPECT_EQ(listed_ids(*store, false), (std::vector<std::string>{old_pinned.id, newer.id, older.id}));
}

TEST_F(ConversationStoreTest, SettingsChanges) {
  TempHome scratch;
  fs::path folder = scratch.path() / "proj";
  fs::create_directories(folder);
  write_text(scratch.path() / "file.txt", "x");

  auto store = open();
  auto r = store->create("codex").value();
  ASSERT_TRUE(store->set_model(r.id, "  gpt-5 ", "openai"));
  // The model name is kept with its spaces, while the agent id below is trimmed.
  EXPECT_EQ(store->get(r.id)->model_override, "  gpt-5 ");
  EXPECT_EQ(store->get(r.id)->model_provider_override, "openai");
  auto agent = store->set_agent(r.id, " claude-code\n");
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->agent_id, "claude-code");
  // A change of agent takes the model and provider with it, so a caller setting both has to set
  // the agent first and the model after it.
  EXPECT_FALSE(agent->model_override);
  EXPECT_FALSE(agent->model_provider_override);
  auto provider_only = store->set_model(r.id, "  ", "openai");
  // A blank model clears both fields, even though a provider was passed.
  EXPECT_FALSE(provider_only->model_override);
  EXPECT_FALSE(provider_only->model_provider_override);

  EXPECT_EQ(store->set_approval_mode(r.id, "askAll")->approval_mode, "askAll");
  // An unknown mode does not keep the old value: askAll from the line above is cleared.
  EXPECT_FALSE(store->set_approval_mode(r.id, "askall")->approval_mode);

  auto set = store->set_workdir(r.id, " " + folder.string() + "\n");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->workdir_override, folder.string());
  // Blank input removes the override; the next line puts it back so that the refusals below have a
  // value to preserve.
  EXPECT_FALSE(store->set_workdir(r.id, " ")->workdir_override);
  ASSERT_TRUE(store->set_workdir(r.id, folder.string()));
  // Three ways to fail: nothing there, a file in place of a folder, and a name with a NUL inside.
  // The last one starts with the path of the existing folder, so a check that read only up to the
  // NUL would accept it.
  for (const std::string& bad : {(scratch.path() / "missing").string(), (scratch.path() / "file.txt").string(),
                                  folder.string() + std::string("\0/x", 3)}) {
    auto failed = store->set_workdir(r.id, "  " + bad);
    ASSERT_FALSE(failed) << bad;
    EXPECT_EQ(failed.error().code, ConversationStore::StoreError::invalidWorkdir);
    // The message names the trimmed path, without the two spaces put before it.
    EXPECT_EQ(failed.error().message(), "workdir does not exist or is not a directory: " + bad);
    EXPECT_EQ(store->get(r.id)->workdir_override, folder.string());
  }
  // The folder is checked before the id.
  EXPECT_EQ(store->set_workdir("conv_none", "/definitely/missing").error().code,
            ConversationStore::StoreError::invalidWorkdir);
  // The first call passes no folder, so it gets through the folder check and fails on the id like
  // the others.
  for (auto outcome : {store->set_workdir("conv_none", std::nullopt), store->set_agent("conv_none", "x"),
                       store->set_model("conv_none", "m", std::nullopt), store->set_approval_mode("conv_none", "safe"),
                       store->patch("conv_none", "t", std::nullopt, std::nullopt)}) {
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "conversation not found");
  }
  EXPECT_EQ(on_disk(r.id), *store->get(r.id));
}

// The index beside the files holds every conversation's summary as it
// stands after each change the store writes, not as the last message left
// it: a rename, the pin, archiving and restoring, the agent, the model, the
// approval mode and the folder each rewrite it.
TEST_F(ConversationStoreTest, EveryChangeRewritesTheIndex) {
  TempHome scratch;
  const fs::path folder = scratch.path() / "proj";
  fs::create_directories(folder);
  using Make = std::function<ConversationStore::Outcome<ConversationSummary>(ConversationStore&, const std::string&)>;
  // The lambdas take auto parameters and get their types from Make, which hands each one the store
  // and the id and expects the summary after the change.
  const std::vector<std::pair<std::string, Make>> changes = {
      {"rename", [](auto& s, const auto& id) { return s.patch(id, " Renamed ", std::nullopt, std::nullopt); }},
      {"pin", [](auto& s, const auto& id) { return s.patch(id, std::nullopt, std::nullopt, true); }},
      {"archive", [](auto& s, const auto& id) { return s.patch(id, std::nullopt, true, std::nullopt); }},
      // Archived, and then a message: the index says archived before.
      {"restore",
       [](auto& s, const auto& id) {
         EXPECT_TRUE(s.patch(id, std::nullopt, true, std::nullopt));
         EXPECT_TRUE(s.append(id, "assistant", "an answer"));
         return s.patch(id, std::nullopt, false, std::nullopt);
       }},
      {"agent", [](auto& s, const auto& id) { return s.set_agent(id, "claude-code"); }},
      {"model", [](auto& s, const auto& id) { return s.set_model(id, "gpt-5", "openai"); }},
      {"approval mode", [](auto& s, const auto& id) { return s.set_approval_mode(id, "auto"); }},
      {"folder", [&](auto& s, const auto& id) { return s.set_workdir(id, folder.string()); }},
  };
  for (const auto& [name, make] : changes) {
    SCOPED_TRACE(name);
    // Each row starts from an empty folder, so the index holds exactly the two conversations made
    // below. The previous row's store is already destroyed here, being local to the loop body.
    fs::remove_all(dir);
    auto store = open();
    const std::string id = store->create("codex").value().id;
    // A second conversation shows that rewriting the index for one leaves the other's entry in
    // place.
    const std::string other = store->create("pi").value().id;
    ASSERT_TRUE(store->append(id, "user", "first words"));
    ASSERT_TRUE(store->append(other, "user", "elsewhere"));
    auto changed = make(*store, id);
    ASSERT_TRUE(changed);
    auto index = decode_conversation_index(*json::parse(read_text(dir / "index.json")));
    ASSERT_TRUE(index);
    ASSERT_EQ(index->conversations.size(), 2u);
    for (const ConversationSummary& entry : index->conversations) {
      if (entry.id == id) {
        // Compares the whole summary and not just the changed field, so the message count, times
        // and title have to match what the call returned.
        EXPECT_EQ(entry, *changed);
      } else {
        EXPECT_EQ(entry.id, other);
        EXPECT_EQ(entry.title, "elsewhere");
      }
    }
  }
}

TEST_F(ConversationStoreTest, DeleteNeedsAnArchivedConversation) {
  auto store = open();
  auto r = store->create("a").value();
  store->append(r.id, "user", "x");
  // Taken to show later that a refused deletion does not touch the index.
  std::string index_before = read_text(dir / "index.json");
  auto refused = store->remove(r.id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "conversation must be archived before deletion");
  EXPECT_TRUE(store->get(r.id));
  EXPECT_TRUE(fs::exists(dir / (r.id + ".json")));
  EXPECT_EQ(read_text(dir / "index.json"), index_before);
  EXPECT_EQ(store->remove("conv_none").error().code, ConversationStore::StoreError::notFound);

  store->set_active_conversation(r.id);
  ASSERT_TRUE(store->patch(r.id, std::nullopt, true, std::nullopt));
  ASSERT_TRUE(store->remove(r.id));
  EXPECT_FALSE(store->get(r.id));
  EXPECT_FALSE(fs::exists(dir / (r.id + ".json")));
  // Deleting does not reset the active conversation, so active_conversation() can return an id for
  // which get() finds nothing.
  EXPECT_EQ(store->active_conversation(), r.id);
  auto index = decode_conversation_index(*json::parse(read_text(dir / "index.json")));
  ASSERT_TRUE(index);
  EXPECT_TRUE(index->conversations.empty());
}

TEST_F(ConversationStoreTest, RestartDropsEmptyConversationsAndIgnoresForeignFiles) {
  std::string kept_id;
  std::string empty_id;
  {
    // The inner scope destroys this store before the files are altered, so the damage below is
    // first seen by the load that follows.
    auto store = open();
    auto kept = store->create("a").value();
    store->append(kept.id, "user", "hello");
    kept_id = kept.id;
    empty_id = store->create("a").value().id;
  }
  // A damaged index does not stop a load: the conversations are read from their own files and a
  // new index is written from them.
  write_text(dir / "index.json", "{damaged");
  write_text(dir / "conv_broken.json", "{\"id\":");
  write_text(dir / "other.json", "{}");
  // Two files holding the same id: only one of them is loaded.
  write_text(dir / "conv_copy.json", read_text(dir / (kept_id + ".json")));

  auto store = open();
  EXPECT_EQ(listed_ids(*store, true), (std::vector<std::string>{kept_id}));
  // A conversation that got no message is removed at load, its file included.
  EXPECT_FALSE(fs::exists(dir / (empty_id + ".json")));
  // A file that cannot be parsed keeps its bytes and is merely not listed.
  EXPECT_EQ(read_text(dir / "conv_broken.json"), "{\"id\":");
  EXPECT_TRUE(fs::exists(dir / "other.json"));
  // Read before any change is made through the new store, so it was the load itself that rewrote
  // the index.
  auto index = decode_conversation_index(*json::parse(read_text(dir / "index.json")));
  ASSERT_TRUE(index);
  ASSERT_EQ(index->conversations.size(), 1u);
  EXPECT_EQ(index->conversations[0].id, kept_id);
}

// A conversation is found by its file's name: one named after its id is
// taken whatever the id's form, changed and written back under that name;
// a copy under another name, or a hidden one, is left alone.
TEST_F(ConversationStoreTest, AFileNamedAfterItsIdIsTakenWhateverTheIdsForm) {
  fs::create_directories(dir);
  const std::string named = R"({"id":"conv_NULLTITLE","agentId":"codex","title":null,"createdAtMs":1,"updatedAtMs":2,)"
                            R"("archived":false,"isPinned":false,"messages":[{"id":"msg_00000001","role":"user",)"
                            R"("text":"hello","createdAtMs":2}]})";
  write_text(dir / "conv_NULLTITLE.json", named);
  // Both copies are made by swapping the id in the text; 14 is the length of conv_NULLTITLE. The
  // id in this one differs from its file name, conv_COPY.
  std::string copy = named;
  copy.replace(copy.find("conv_NULLTITLE"), 14, "conv_ELSEWHERE");
  write_text(dir / "conv_COPY.json", copy);
  std::string hidden = named;
  // Here the id does match the file name, leading dot included, so the match alone is not enough
  // for a file to be loaded.
  hidden.replace(hidden.find("conv_NULLTITLE"), 14, ".conv_HIDDEN");
  write_text(dir / ".conv_HIDDEN.json", hidden);
  {
    auto store = open();
    EXPECT_EQ(listed_ids(*store, true), (std::vector<std::string>{"conv_NULLTITLE"}));
    ASSERT_TRUE(store->append("conv_NULLTITLE", "assistant", "answer"));
    ASSERT_TRUE(store->patch("conv_NULLTITLE", "named", std::nullopt, true));
  }
  // The store is gone by now, so the message, title and pin are read from what it left in the
  // file.
  ConversationRecord again = on_disk("conv_NULLTITLE");
  EXPECT_EQ(again.title, "named");
  EXPECT_TRUE(again.is_pinned);
  ASSERT_EQ(again.messages.size(), 2u);
  EXPECT_EQ(again.messages[1].text, "answer");
  EXPECT_EQ(read_text(dir / "conv_COPY.json"), copy);
  EXPECT_EQ(read_text(dir / ".conv_HIDDEN.json"), hidden);
  // Had the copy been loaded, a write would have gone to a file named after the id inside it.
  EXPECT_FALSE(fs::exists(dir / "conv_ELSEWHERE.json"));
  auto store = open();
  EXPECT_EQ(listed_ids(*store, true), (std::vector<std::string>{"conv_NULLTITLE"}));
}

TEST_F(ConversationStoreTest, AtLoadALatestCommandThatIsNotRunningIsCleared) {
  std::string idle_id;
  std::string busy_id;
  {
    auto store = open();
    idle_id = store->create("a").value().id;
    busy_id = store->create("a").value().id;
    // The messages are needed: without them both conversations would be dropped as empty at the
    // next load. The command id here marks the message, while the record's latest command is set
    // by its own call below.
    store->append(idle_id, "user", "x", "desktop", "cmd_done");
    store->append(busy_id, "user", "y", "desktop", "cmd_running");
    store->set_latest_command(idle_id, "cmd_done");
    store->set_latest_command(busy_id, "cmd_running");
  }
  // The callback tells the load whether a command still runs. It says yes for cmd_running alone,
  // so the other id is cleared both in memory and in the file.
  auto store = open([](const std::string& id) { return id == "cmd_running"; });
  EXPECT_FALSE(store->get(idle_id)->latest_command_id);
  EXPECT_FALSE(on_disk(idle_id).latest_command_id);
  EXPECT_EQ(store->get(busy_id)->latest_command_id, "cmd_running");
}

// A command whose end (with its answer, or its error) reached the disk while
// the entry did not, on a full disk or in a crash between the two, gets that
// entry back at the next load, after its own message; open or answered
// commands, and ends that leave no entry, get nothing.
TEST_F(ConversationStoreTest, AtLoadAnAnswerOnDiskWithoutItsEntryIsAddedAfterItsMessage) {
  std::string id;
  {
    auto store = open();
    id = store->create("a").value().id;
    store->append(id, "user", "first", "desktop", "cmd_lost");
    store->append(id, "user", "second", "desktop", "cmd_answered");
    store->append(id, "assistant", "kept answer", std::nullopt, "cmd_answered");
    store->append(id, "user", "third", "desktop", "cmd_failed");
    store->append(id, "user", "fourth", "desktop", "cmd_open");
    store->append(id, "user", "fifth", "desktop", "cmd_interrupted");
    store->set_latest_command(id, "cmd_open");
  }
  // Declared before the stores whose callback refers to it, so it is still there when the last of
  // them is destroyed.
  std::vector<std::string> asked;
  auto reopen = [&] {
    return std::make_unique<ConversationStore>(ConversationStore::Options{
        .directory = dir,
        .command_running = [](const std::string& c) { return c == "cmd_open"; },
        .now_ms = [this] { return clock.load(); },
        .log = nullptr,
        .command_answer = [&asked](const std::string& c) -> std::optional<ConversationStore::EndingEntry> {
          asked.push_back(c);
          if (c == "cmd_lost") return ConversationStore::EndingEntry{"assistant", SharedText("the lost answer")};
          // An answer is on offer for cmd_answered too, so an entry added without looking at the
          // existing ones would show up as a duplicate.
          if (c == "cmd_answered") return ConversationStore::EndingEntry{"assistant", SharedText("kept answer")};
          if (c == "cmd_failed") return ConversationStore::EndingEntry{"error", SharedText("it broke")};
          // Reached for cmd_open, which still runs, and for cmd_interrupted, which left no entry;
          // neither message gets anything after it.
          return std::nullopt;
        }});
  };
  auto store = reopen();
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& m : on_disk(id).messages) entries.emplace_back(m.role, m.text.str());
  const std::vector<std::pair<std::string, std::string>> expected{
      {"user", "first"}, {"assistant", "the lost answer"}, {"user", "second"}, {"assistant", "kept answer"},
      {"user", "third"},  {"error", "it broke"},           {"user", "fourth"}, {"user", "fifth"}};
  EXPECT_EQ(entries, expected);
  // The added entries carry their command's id. Places 1 and 5 come right after the user messages
  // of cmd_lost and cmd_failed.
  EXPECT_EQ(store->get(id)->messages[1].command_id, "cmd_lost");
  EXPECT_EQ(store->get(id)->messages[5].command_id, "cmd_failed");
  // cmd_answered is not in the list: a command that already has its answer entry is not asked
  // about. The others are asked in message order, the running one included.
  EXPECT_EQ(asked, (std::vector<std::string>{"cmd_lost", "cmd_failed", "cmd_open", "cmd_interrupted"}));
  // Destroyed first, because the assignment below would otherwise build the new store while the
  // old one still exists.
  store.reset();
  // Added once: a later load finds the answer in place.
  asked.clear();
  store = reopen();
  EXPECT_EQ(store->get(id)->messages.size(), expected.size());
}

// Returns the contents of the files beside the given one whose names start with its name and
// .corrupt-, whatever follows. Directory order is unspecified, so comparing more than one copy
// would need sorting.
std::vector<std::string> corrupt_copies_of(const fs::path& file) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(file.parent_path())) {
    if (e.path().filename().string().rfind(file.filename().string() + ".corrupt-", 0) == 0) {
      out.push_back(read_text(e.path()));
    }
  }
  return out;
}

// A conversation file's text with the given id and raw messages array.
std::string conversation_text(const std::string& id, const std::string& messages,
                              const std::string& extra = "") {
  // The id and the array go in as they are, without escaping, so an id with a quote or backslash
  // would break the JSON. The extra text sits between two fields and must bring its own leading
  // comma. The record is archived, so it is looked for with list(true).
  return R"({"id":")" + id + R"(","agentId":"pi","createdAtMs":1,"updatedAtMs":2,"archived":true,)" +
         R"("isPinned":false)" + extra + R"(,"messages":)" + messages + "}";
}

TEST_F(ConversationStoreTest, AnUnreadableMessageCostsOnlyItselfAndIsKeptBeforeTheFileIsRewritten) {
  const std::string id = "conv_E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  const std::string all_bad_id = "conv_E621E1F8-C36C-495A-93FC-0C247A3E6E60";
  fs::create_directories(dir);
  const std::string original = conversation_text(
      id, R"([{"role":"user","text":"hello","createdAtMs":1},{"role":"assistant","createdAtMs":2},)"
          R"({"role":"assistant","text":"bye","createdAtMs":3}])");
  // An object without text and a bare number: both elements are skipped on reading, which leaves a
  // record with no messages.
  const std::string all_bad = conversation_text(all_bad_id, R"([{"role":"user"},5])");
  write_text(dir / (id + ".json"), original);
  write_text(dir / (all_bad_id + ".json"), all_bad);

  auto store = open();
  auto loaded = store->get(id);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->messages.size(), 2u);
  EXPECT_EQ(loaded->messages[0].text, "hello");
  EXPECT_EQ(loaded->messages[1].text, "bye");
  // Every message unreadable is not an empty conversation: it stays, file and all.
  ASSERT_TRUE(store->get(all_bad_id));
  EXPECT_TRUE(store->get(all_bad_id)->messages.empty());
  EXPECT_EQ(read_text(dir / (all_bad_id + ".json")), all_bad);
  // Loading alone rewrites neither file.
  EXPECT_EQ(read_text(dir / (id + ".json")), original);
  EXPECT_TRUE(corrupt_copies_of(dir / (id + ".json")).empty());
  EXPECT_EQ(listed_ids(*store, true).size(), 2u);

  // The first rewrite keeps the old bytes beside the file; later ones do not.
  store->append(id, "user", "again");
  // The copy must equal the file as it was before the append, since the rewritten file no longer
  // holds the unreadable message.
  EXPECT_EQ(corrupt_copies_of(dir / (id + ".json")), std::vector<std::string>{original});
  EXPECT_EQ(on_disk(id), *store->get(id));
  // The two messages that could be read and the new one.
  EXPECT_EQ(on_disk(id).messages.size(), 3u);
  store->patch(id, "T", std::nullopt, true);
  // The file written by the append has no unreadable message in it, so this rewrite has nothing to
  // keep.
  EXPECT_EQ(corrupt_copies_of(dir / (id + ".json")).size(), 1u);
  EXPECT_TRUE(corrupt_copies_of(dir / (all_bad_id + ".json")).empty());
}

TEST_F(ConversationStoreTest, IdsThatAreNotTheirFilesNamesNeverBecomePaths) {
  const std::string good = "conv_E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  const std::string msg = R"([{"role":"user","text":"x","createdAtMs":1}])";
  // Some ids below would lead out of the folder if joined to it: ../victim climbs from convs to
  // home, and joining an absolute path with std::filesystem replaces the left side altogether.
  // With .json added, both end at victim.json in home, which is why that file is watched.
  struct Row {
    const char* name;
    std::string file;
    std::string id;
    std::string messages;
    std::string extra;
  };
  // Without messages a loaded conversation's file is deleted; with a latest
  // command that is not running it is rewritten: both under its id.
  const Row rows[] = {
      {"climbs out, no messages", "conv_a.json", "../victim", "[]", ""},
      {"climbs out, rewritten", "conv_b.json", "../victim", msg, R"(,"latestCommandId":"cmd_gone")"},
      {"absolute, no messages", "conv_c.json", (home.path() / "victim").string(), "[]", ""},
      {"absolute, rewritten", "conv_d.json", (home.path() / "victim").string(), msg,
       R"(,"latestCommandId":"cmd_gone")"},
      {"form but not the file's name", "conv_e.json", good, "[]", ""},
      {"name of another record's file", good + ".json", "conv_E621E1F8-C36C-495A-93FC-0C247A3E6E60", "[]", ""},
  };
  for (const auto& row : rows) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string victim = "{\"mine\":true}";
    write_text(home.path() / "victim.json", victim);
    const std::string text = conversation_text(row.id, row.messages, row.extra);
    write_text(dir / row.file, text);
    // In this row the file named after the id exists as well. Were conv_e.json loaded by the id
    // inside it, its empty message list could get this other file deleted.
    if (row.id == good) write_text(dir / (good + ".json"), conversation_text(good, msg));

    // Reports every command as ended, so a record loaded with a latest command would be rewritten
    // at once.
    auto store = open([](const std::string&) { return false; });
    EXPECT_EQ(read_text(home.path() / "victim.json"), victim) << row.name;
    EXPECT_EQ(read_text(dir / row.file), text) << row.name;
    if (row.id == good) {
      // The record of the file that is named by the id is the one loaded.
      ASSERT_TRUE(store->get(good)) << row.name;
      EXPECT_EQ(store->get(good)->messages.size(), 1u) << row.name;
      EXPECT_EQ(on_disk(good).messages.size(), 1u) << row.name;
      // This id belongs to a loaded conversation, so the not-found checks below do not apply to
      // it.
      continue;
    }
    EXPECT_FALSE(store->get(row.id)) << row.name;
    // Nothing any caller asks by such an id reaches a file.
    EXPECT_FALSE(store->append(row.id, "user", "hi")) << row.name;
    EXPECT_EQ(store->patch(row.id, "T", true, true).error().code, ConversationStore::StoreError::notFound)
        << row.name;
    EXPECT_EQ(store->remove(row.id).error().code, ConversationStore::StoreError::notFound) << row.name;
    EXPECT_EQ(read_text(home.path() / "victim.json"), victim) << row.name;
    EXPECT_EQ(read_text(dir / row.file), text) << row.name;
  }
}

TEST_F(ConversationStoreTest, ConcurrentAppendsLeaveTheFileEqualToMemory) {
  auto store = open();
  auto r = store->create("a").value();
  constexpr int kThreads = 8;
  constexpr int kEach = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        store->append(r.id, "user", std::to_string(t) + ":" + std::to_string(i));
        // True for i = 0, 10, 20 and 30, so each thread mixes four changes of another kind into
        // its 40 appends, and both kinds of write compete for the same file.
        if (i % 10 == 0) store->set_latest_command(r.id, "cmd_" + std::to_string(t));
      }
    });
  }
  for (auto& th : threads) th.join();
  auto memory = store->get(r.id);
  // 8 * 40 = 320 appends. The size alone would miss one message lost and another stored twice, so
  // the distinct texts, made unique by thread and index, are counted too.
  ASSERT_EQ(memory->messages.size(), static_cast<std::size_t>(kThreads * kEach));
  std::set<std::string> texts;
  for (const auto& m : memory->messages) texts.insert(m.text);
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(kThreads * kEach));
  // Writes that reached the disk in another order than the changes in memory could leave an older
  // state as the last one, which this comparison would show.
  EXPECT_EQ(on_disk(r.id), *memory);
  auto index = decode_conversation_index(*json::parse(read_text(dir / "index.json")));
  ASSERT_TRUE(index);
  EXPECT_EQ(index->conversations.at(0), memory->summary());
}

TEST_F(ConversationStoreTest, EveryWriteHasTheBytesOfTheWholeRecordsDump) {
  // Messages encoded by earlier writes are reused; the file must still be
  // exactly the record's own dump after each kind of change.
  auto store = open();
  auto r = store->create("a").value();
  // Compares text and not parsed records, so key order, escaping and number format count as well.
  // The record is fetched anew each time, since r is the copy returned at creation and does not
  // follow later changes.
  auto same_bytes = [&](const std::string& step) {
    EXPECT_EQ(read_text(dir / (r.id + ".json")), json::dump(to_json(*store->get(r.id)))) << step;
  };
  // The steps build on one another in this order: each changes what the earlier ones left, and the
  // file is compared after every step.
  const std::pair<std::string, std::function<void()>> steps[] = {
      {"first message sets the title", [&] { store->append(r.id, "user", "fix the \"parser\"\n\u00e9"); }},
      {"answer with a command", [&] { store->append(r.id, "assistant", "done", std::nullopt, "cmd_1"); }},
      {"latest command", [&] { store->set_latest_command(r.id, "cmd_2"); }},
      {"command message", [&] { store->append_command_message(r.id, "user", "next", "http", "cmd_3"); }},
      {"rename and pin", [&] { (void)store->patch(r.id, "Renamed", std::nullopt, true); }},
      {"model", [&] { (void)store->set_model(r.id, "m", "p"); }},
      {"another message", [&] { store->append(r.id, "error", "failed"); }},
  };
  for (const auto& [step, change] : steps) {
    change();
    same_bytes(step);
  }
  // A second store over the same files starts without encoded messages.
  store.reset();
  store = open();
  // The four messages from before the restart have to be encoded again here, next to the new one.
  store->append(r.id, "user", "after a restart");
  same_bytes("after a restart");
  // Four of the steps above append a message, and the restart adds the fifth.
  ASSERT_EQ(store->get(r.id)->messages.size(), 5u);
}

TEST_F(ConversationStoreTest, WorkdirMissing) {
  ConversationRecord r;
  // The check gives back the folder's path when it is set but gone, and nothing otherwise. An
  // absent and an empty override both count as no folder, so neither is reported.
  EXPECT_FALSE(ConversationStore::workdir_missing(r));
  r.workdir_override = "";
  EXPECT_FALSE(ConversationStore::workdir_missing(r));
  r.workdir_override = home.path().string();
  EXPECT_FALSE(ConversationStore::workdir_missing(r));
  r.workdir_override = (home.path() / "gone").string();
  EXPECT_EQ(ConversationStore::workdir_missing(r), r.workdir_override);
  // This message names the path, while the one for an archived conversation below does without it,
  // so the path is left empty there.
  ConversationStore::Failure f{ConversationStore::StoreError::workdirMissing, "/x"};
  EXPECT_EQ(f.message(), "workdir no longer exists: /x \u2014 change the working folder before restoring");
  EXPECT_EQ((ConversationStore::Failure{ConversationStore::StoreError::archived, {}}).message(),
            "conversation is archived \u2014 restore it first");
}

TEST_F(ConversationStoreTest, DefaultFolderIsInsideTheDataFolder) {
  // Built without options, so the store picks its own folder and not the fixture's dir. The result
  // lies under home.path(), which shows that the default follows the temporary home.
  ConversationStore store;
  EXPECT_EQ(store.directory(), home.path() / ".quorvane" / "conversations");
}

}  // namespace
}  // namespace quorvane
