// Storage that fails in other ways than "full": a real owner process
// (core_child) with the fault injector preloaded, whose syncs, writes or
// folder syncs fail while it takes messages; it is then killed, and the next
// owner must find every acknowledged message and nothing of a refused one.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "commands/conversation_record.hpp"
#include "service/process_core.hpp"
#include "core/service/core_child_support.hpp"
#include "support/fault_injector.hpp"
#include "support/line_child.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::LineChild;

/// The word after `prefix` in `line`, or empty when the line is another one.
std::string after(const std::optional<std::string>& line, const std::string& prefix) {
  if (!line || line->rfind(prefix, 0) != 0) return {};
  return line->substr(prefix.size());
}

/// core_child over `dir` with the injector obeying `faults`.
std::vector<std::string> child_arguments(const test::FaultControl& faults, const fs::path& dir) {
  std::vector<std::string> args = faults.environment();
  args.push_back(test::core_child_path());
  args.push_back(dir.string());
  return args;
}

std::size_t entries_of(const ConversationRecord& record, const std::string& command_id) {
  std::size_t n = 0;
  for (const auto& m : record.messages) n += m.command_id == command_id ? 1 : 0;
  return n;
}

struct Row {
  const char* name;
  std::vector<std::string> rules;
  bool hold_log;            // another program holds the intake log locked
  bool all_refused;         // nothing can be written: every message is refused
  bool log_kept;            // the log must still hold what was taken under the faults
  bool first_refused = all_refused;  // the first message under the faults is refused
};

// A message refused while storage fails leaves nothing that the next start
// brings back (no log line, no entry, no command file); one taken is there.
// After the faults end, the same process takes messages again, and a sync
// that succeeds then does not make a refused message's lines durable.
TEST(FailingStorage, ARefusedMessageLeavesNothingAndATakenOneStays) {
  const std::vector<Row> rows = {
      {"every sync fails", {"fsync EIO /data", "fdatasync EIO /data"}, false, true, false},
      {"every write fails", {"write ENOSPC /data"}, false, true, false},
      {"the log's syncs fail", {"fdatasync EIO intake.log"}, false, false, false},
      // The lines of the refused message cannot be cut from the log either.
      {"the log's syncs and cut and the commands' files fail",
       {"fdatasync EIO intake.log", "ftruncate EIO intake.log", "fsync EIO commands"},
       false,
       true,
       false},
      // Both lines of the message are in the log when its sync fails; they
      // cannot be cut off, and no write after them finds room: they are
      // taken back where they are.
      {"the log's sync and cut fail and nothing more fits in it",
       {"fdatasync EIO intake.log", "ftruncate EIO intake.log", "after 1 write ENOSPC intake.log",
        "fsync EIO conversations"},
       false,
       true,
       false},
      {"folder syncs fail", {"dirsync EIO /data"}, false, false, true},
      {"held log, conversations cannot be written", {"fsync EIO conversations"}, true, true, false},
      // The entry reaches the conversation's file, the command never its own.
      {"the log's syncs and the commands' files fail", {"fdatasync EIO intake.log", "fsync EIO commands"}, false,
       true, false},
      // The log's sync fails once, which drops the command's line; the
      // command's own file is written instead, but the conversation's is
      // not, and that file cannot be removed again: the log says the
      // command was refused, and the next start drops its file.
      {"the log's sync fails once and a refused command's file cannot be removed",
       {"at 0 fdatasync EIO intake.log", "after 1 fsync EIO conversations", "after 1 unlink EACCES commands/cmd_"},
       false,
       false,
       false,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempHome home;
    const fs::path dir = home.path() / "data";
    test::FaultControl faults(home.path() / "faults");
    std::optional<LineChild> holder;
    if (row.hold_log) {
      const fs::path log = dir / "intake.log";
      test::write_text(log, "");
      holder.emplace("/usr/bin/flock", std::vector<std::string>{"-x", log.string(), "-c", "echo held; exec cat"});
      ASSERT_EQ(holder->read_line(), "held");
    }
    LineChild owner("/usr/bin/env", child_arguments(faults, dir));
    ASSERT_FALSE(after(owner.read_line(), "owner ").empty());
    auto ask = [&owner](const std::string& request) { return owner.ask(request); };
    const std::string conv = after(ask("conv"), "conv ");
    ASSERT_FALSE(conv.empty());
    std::vector<std::string> taken;
    std::vector<std::string> refused;
    std::vector<bool> answered;  // whether each message was taken, in order
    auto take = [&] {
      const std::string answer = ask("take " + conv);
      if (std::string id = after(answer, "queued "); !id.empty()) {
        taken.push_back(id);
        answered.push_back(true);
      } else if (std::string refused_id = after(answer, "refused-take "); !refused_id.empty()) {
        refused.push_back(refused_id);
        answered.push_back(false);
      } else {
        ADD_FAILURE() << answer;
      }
      // What a reader sees at once: every taken message, nothing refused.
      const std::string shown = ask("shown " + conv);
      for (const std::string& id : taken) EXPECT_NE(shown.find(id), std::string::npos) << "taken " << id;
      for (const std::string& id : refused) {
        EXPECT_EQ(shown.find(id), std::string::npos) << "refused " << id << " is shown";
        EXPECT_EQ(ask("get " + id), "status " + id + " missing");
      }
    };
    take();
    ASSERT_EQ(ask("flush"), "flushed");
    ASSERT_EQ(taken.size(), 1u) << "before the faults";

    faults.set(row.rules);
    for (int i = 0; i < 3; ++i) take();
    if (row.all_refused) {
      EXPECT_EQ(refused.size(), 3u);
    }
    if (row.first_refused) {
      ASSERT_GE(answered.size(), 2u);
      EXPECT_FALSE(answered[1]) << "the first message under the faults was taken";
    }
    if (row.log_kept) {
      // A merge pass ran (and failed) meanwhile.
      EXPECT_EQ(ask("pass"), "passed");
      std::error_code ec;
      EXPECT_GT(fs::file_size(dir / "intake.log", ec), 0u)
          << "the log was emptied while the files' folder syncs failed";
    }
    EXPECT_GT(faults.failures(), 0u) << "no call failed";
    faults.clear();
    for (int i = 0; i < 2; ++i) take();
    EXPECT_EQ(taken.size(), row.all_refused ? 3u : 6u - refused.size());
    owner.kill();
    if (holder) {
      holder->close_input();
      holder->wait();
    }

    ProcessCore core(ProcessCore::Options{dir, test::no_tools()});
    ASSERT_FALSE(core.folder_owned_elsewhere());
    std::optional<ConversationRecord> record = core.conversations().get(conv);
    ASSERT_TRUE(record);
    for (const std::string& id : taken) {
      EXPECT_TRUE(core.commands().get(id)) << "taken " << id;
      EXPECT_EQ(entries_of(*record, id), 1u) << "taken " << id;
    }
    for (const std::string& id : refused) {
      EXPECT_FALSE(core.commands().get(id)) << "refused " << id << " came back";
      EXPECT_FALSE(fs::exists(dir / "commands" / (id + ".json"))) << "refused " << id;
      EXPECT_EQ(entries_of(*record, id), 0u) << "refused " << id << " came back";
    }
    // Lines dropped where they are (the file could not be cut) were blanked
    // whole: the start found nothing in the log to keep as damaged.
    for (const auto& entry : fs::directory_iterator(dir)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("intake.log.corrupt-"))
          << "the log read as damaged: " << test::read_text(entry.path());
    }
  }
}

// While nothing can be written under conversations/, a new conversation is
// refused (its file is what a start finds its messages by), and messages
// into one that is on disk go through the log: after a kill, or an orderly
// end, every acknowledged message is there and nothing of a refused
// conversation is listed.
TEST(FailingStorage, AConversationIsAcknowledgedOnlyOnceItsFileIsOnDisk) {
  for (const bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "killed" : "ended");
    test::TempHome home;
    const fs::path dir = home.path() / "data";
    test::FaultControl faults(home.path() / "faults");
    LineChild owner("/usr/bin/env", child_arguments(faults, dir));
    ASSERT_FALSE(after(owner.read_line(), "owner ").empty());
    auto ask = [&owner](const std::string& request) { return owner.ask(request); };
    const std::string kept = after(ask("conv"), "conv ");
    ASSERT_FALSE(kept.empty());
    std::map<std::string, std::vector<std::string>> taken;  // by conversation
    auto take = [&](const std::string& conv) {
      const std::string answer = ask("take " + conv);
      const std::string id = after(answer, "queued ");
      ASSERT_FALSE(id.empty()) << answer;
      taken[conv].push_back(id);
      const std::string shown = ask("shown " + conv);
      EXPECT_NE(shown.find(id), std::string::npos) << shown;
    };
    take(kept);

    faults.set({"fsync EIO conversations", "write ENOSPC conversations", "dirsync EIO conversations"});
    const std::string answer = ask("conv");
    const std::string made = after(answer, "conv ");
    if (made.empty()) {
      EXPECT_EQ(answer, "refused-conv");
    } else {
      // Acknowledged after all: what it takes must be served after a restart.
      for (int i = 0; i < 3; ++i) take(made);
    }
    for (int i = 0; i < 3; ++i) take(kept);
    EXPECT_GT(faults.failures(), 0u);
    if (killed) {
      owner.kill();
    } else {
      owner.close_input();
      owner.wait();
    }
    faults.clear();

    ProcessCore core(ProcessCore::Options{dir, test::no_tools()});
    ASSERT_FALSE(core.folder_owned_elsewhere());
    std::vector<std::string> listed;
    for (const ConversationSummary& summary : core.conversations().list(true)) listed.push_back(summary.id);
    std::vector<std::string> expected;
    for (const auto& [conv, ids] : taken) expected.push_back(conv);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
    for (const auto& [conv, ids] : taken) {
      std::optional<ConversationRecord> record = core.conversations().get(conv);
      ASSERT_TRUE(record) << conv << " was acknowledged and is gone";
      for (const std::string& id : ids) {
        EXPECT_EQ(entries_of(*record, id), 1u) << id;
        EXPECT_TRUE(core.commands().get(id)) << id;
      }
    }
  }
}

/// The conversation as its file holds it now.
ConversationRecord in_its_file(const fs::path& dir, const std::string& conv) {
  auto bytes = files::read_if_exists(dir / "conversations" / (conv + ".json"));
  if (!bytes) return {};
  auto record = parse_conversation_record(*bytes);
  return record ? *record : ConversationRecord{};
}

/// The rules for a write of a conversation's file whose new file takes the
/// name while its folder's sync fails, after which no conversation file can
/// be written any more (its file's sync fails): `failed` calls failed before.
std::vector<std::string> rename_then_nothing(std::size_t failed) {
  return {"dirsync EIO conversations", "after " + std::to_string(failed + 1) + " fsync EIO conversations/.conv_"};
}

/// A file system the data folder is on: one that exchanges names, or one
/// that cannot (its rule).
struct FileSystem {
  const char* name;
  bool exchanges;
};
constexpr FileSystem kFileSystems[] = {{"names exchanged", true}, {"no exchange of names", false}};

/// `rules` on `system` for the data folder `dir`.
std::vector<std::string> on(const FileSystem& system, const fs::path& dir, std::vector<std::string> rules) {
  if (!system.exchanges) rules.insert(rules.begin(), "renameat2 EINVAL " + dir.string());
  return rules;
}

// A change of a conversation whose file took its name but whose folder could
// not be synced is refused, and the file it replaced is back: no conversation
// file can be written afterwards (a clean-up that rewrites the file fails
// too), and the file, the owner and the next start all hold the value that
// was answered before.
TEST(FailingStorage, AChangeWhoseFolderSyncFailsIsRefusedAndItsFileIsPutBack) {
  struct Change {
    const char* what;
    const char* value;
    std::function<std::string(const ConversationHeader&)> read;
  };
  const std::vector<Change> rows = {
      {"mode", "auto", [](const ConversationHeader& h) { return h.approval_mode.value_or("none"); }},
      {"archived", "true", [](const ConversationHeader& h) { return std::string(h.archived ? "yes" : "no"); }},
      {"pinned", "true", [](const ConversationHeader& h) { return std::string(h.is_pinned ? "yes" : "no"); }},
      {"title", "Renamed", [](const ConversationHeader& h) { return h.title.value_or("none"); }},
  };
  for (const FileSystem& system : kFileSystems) {
  for (const Change& row : rows) {
    SCOPED_TRACE(std::string(system.name) + ", " + row.what);
    test::TempHome home;
    const fs::path dir = home.path() / "data";
    test::FaultControl faults(home.path() / "faults");
    LineChild owner("/usr/bin/env", child_arguments(faults, dir));
    ASSERT_FALSE(after(owner.read_line(), "owner ").empty());
    auto ask = [&owner](const std::string& request) { return owner.ask(request); };
    const std::string conv = after(ask("conv"), "conv ");
    ASSERT_FALSE(conv.empty());
    ASSERT_FALSE(after(ask("take " + conv), "queued ").empty());
    ASSERT_EQ(ask("flush"), "flushed");
    const std::string before = row.read(in_its_file(dir, conv));

    faults.set(on(system, dir, rename_then_nothing(faults.failures())));
    const std::string answer = ask("change " + conv + " " + row.what + " " + row.value);
    EXPECT_TRUE(answer.starts_with("refused-change " + conv + " The conversation could not be saved: ")) << answer;
    EXPECT_NE(answer.find("cannot sync the folder"), std::string::npos) << answer;
    EXPECT_GE(faults.failures(), 2u) << "the clean-up's rewrite did not fail";
    EXPECT_EQ(row.read(in_its_file(dir, conv)), before) << "the refused change is in the file";
    owner.kill();
    faults.clear();

    ProcessCore core(ProcessCore::Options{dir, test::no_tools()});
    ASSERT_FALSE(core.folder_owned_elsewhere());
    std::optional<ConversationSummary> restarted = core.conversations().summary(conv);
    ASSERT_TRUE(restarted);
    EXPECT_EQ(row.read(*restarted), before) << "the refused change came back";
    for (const auto& entry : fs::directory_iterator(dir / "conversations")) {
      EXPECT_FALSE(files::is_temporary_name(entry.path().filename().string())) << entry.path();
    }
  }
  }
}

// A message whose conversation's file took its name, but whose folder could
// not be synced, is refused; when the file cannot be written again without
// it either, the file it replaced is put back: the refused message is
// nowhere after a restart.
TEST(FailingStorage, ARefusedMessageIsGoneWhenItsFileCannotBeWrittenAgain) {
  test::TempHome home;
  const fs::path dir = home.path() / "data";
  test::FaultControl faults(home.path() / "faults");
  // The log held by another program: the message goes to the conversation's
  // file at once.
  const fs::path log = dir / "intake.log";
  test::write_text(log, "");
  LineChild holder("/usr/bin/flock", std::vector<std::string>{"-x", log.string(), "-c", "echo held; exec cat"});
  ASSERT_EQ(holder.read_line(), "held");
  LineChild owner("/usr/bin/env", child_arguments(faults, dir));
  ASSERT_FALSE(after(owner.read_line(), "owner ").empty());
  auto ask = [&owner](const std::string& request) { return owner.ask(request); };
  const std::string conv = after(ask("conv"), "conv ");
  ASSERT_FALSE(conv.empty());
  const std::string taken = after(ask("take " + conv), "queued ");
  ASSERT_FALSE(taken.empty());

  faults.set(rename_then_nothing(faults.failures()));
  const std::string refused = after(ask("take " + conv), "refused-take ");
  ASSERT_FALSE(refused.empty());
  EXPECT_GE(faults.failures(), 2u) << "the clean-up's rewrite did not fail";
  EXPECT_EQ(ask("shown " + conv), "shown " + conv + " " + taken);
  EXPECT_EQ(entries_of(in_its_file(dir, conv), refused), 0u) << "the refused message is in the file";
  owner.kill();
  holder.close_input();
  holder.wait();
  faults.clear();

  ProcessCore core(ProcessCore::Options{dir, test::no_tools()});
  ASSERT_FALSE(core.folder_owned_elsewhere());
  std::optional<ConversationRecord> record = core.conversations().get(conv);
  ASSERT_TRUE(record);
  EXPECT_EQ(entries_of(*record, taken), 1u);
  EXPECT_EQ(entries_of(*record, refused), 0u) << "the refused message came back";
  EXPECT_FALSE(core.commands().get(refused));
}

/// What the tests below read of a conversation's header.
std::string header_of(const ConversationHeader& h) {
  return "title=" + h.title.value_or("none") + " mode=" + h.approval_mode.value_or("none") +
         " pinned=" + (h.is_pinned ? "yes" : "no") + " agent=" + h.agent_id;
}

// A change of a conversation (one field, or several in one change) and a
// message, each written while the folder's sync fails after the new file
// took the name: when putting the old file back fails once, it is tried
// again, and what was refused is neither in the file nor back after kill -9
// and a restart. When every put-back fails but the file written again
// without it takes the name, it is refused all the same: that file is what
// the restart finds. When the file cannot be written again either, the file
// holds it, and it is answered as taken: it is there now and after the
// restart. On a file system that exchanges names and on one that cannot.
TEST(FailingStorage, APutBackThatFailsLeavesNothingRefusedInForce) {
  struct Kind {
    const char* name;
    const char* verb;
    const char* fields;  // after "<verb> <conv>"
  };
  const Kind kinds[] = {
      {"title", "change", " title REFUSED-TITLE"},
      {"several fields", "change-many", " mode=auto title=REFUSED-TITLE pinned=true agent=codex"},
      {"message", "take", ""},
  };
  struct Way {
    const char* name;
    /// The rules that fail the put-back, which comes once `failed` calls
    /// failed, in `folder`.
    std::function<std::vector<std::string>(std::size_t failed, const std::string& folder)> put_back;
    bool refused;
  };
  const Way ways[] = {
      {"the put-back fails once",
       [](std::size_t failed, const std::string& folder) {
         return std::vector<std::string>{"at " + std::to_string(failed) + " rename EIO " + folder,
                                         "at " + std::to_string(failed) + " renameat2 EIO " + folder};
       },
       true},
      {"every put-back fails",
       [](std::size_t failed, const std::string& folder) {
         return std::vector<std::string>{"after " + std::to_string(failed) + " rename EIO " + folder,
                                         "after " + std::to_string(failed) + " renameat2 EIO " + folder};
       },
       false},
      // Every try of the put-back fails, and the file written again without
      // what was refused takes the name (its folder's sync fails as well).
      {"the put-backs fail, the re-write takes the name",
       [](std::size_t failed, const std::string& folder) {
         std::vector<std::string> rules;
         for (std::size_t attempt = 0; attempt < 3; ++attempt) {
           rules.push_back("at " + std::to_string(failed + attempt) + " rename EIO " + folder);
         }
         return rules;
       },
       true},
  };
  for (const FileSystem& system : kFileSystems) {
    for (const Kind& kind : kinds) {
      for (const Way& way : ways) {
        SCOPED_TRACE(std::string(system.name) + ", " + kind.name + ", " + way.name);
        test::TempHome home;
        const fs::path dir = home.path() / "data";
        test::FaultControl faults(home.path() / "faults");
        // The log held by another program: a message goes to the
        // conversation's file at once, as every change does.
        const fs::path log = dir / "intake.log";
        test::write_text(log, "");
        LineChild holder("/usr/bin/flock", std::vector<std::string>{"-x", log.string(), "-c", "echo held; exec cat"});
        ASSERT_EQ(holder.read_line(), "held");
        faults.set(on(system, dir, {}));
        LineChild owner("/usr/bin/env", child_arguments(faults, dir));
        ASSERT_FALSE(after(owner.read_line(), "owner ").empty());
        auto ask = [&owner](const std::string& request) { return owner.ask(request); };
        const std::string conv = after(ask("conv"), "conv ");
        ASSERT_FALSE(conv.empty());
        const std::string taken = after(ask("take " + conv), "queued ");
        ASSERT_FALSE(taken.empty());
        const ConversationRecord before = in_its_file(dir, conv);

        // The put-back comes after the folder's sync failed (and, where
        // names cannot be exchanged, the exchange before it).
        const std::size_t failed = faults.failures() + (system.exchanges ? 1 : 2);
        const std::string conversations = (dir / "conversations").string();
        std::vector<std::string> rules = way.put_back(failed, conversations);
        rules.insert(rules.begin(), "dirsync EIO " + conversations);
        faults.set(on(system, dir, rules));
        const std::string answer = ask(std::string(kind.verb) + " " + conv + kind.fields);
        EXPECT_GE(faults.failures(), failed + 1) << "no put-back failed";
        faults.clear();
        const bool message = std::string(kind.name) == "message";
        const std::string refused_id = after(answer, "refused-take ");
        const std::string queued_id = after(answer, "queued ");
        if (way.refused) {
          EXPECT_TRUE(message ? !refused_id.empty() : answer.starts_with("refused-change " + conv)) << answer;
          EXPECT_EQ(header_of(in_its_file(dir, conv)), header_of(before)) << "the refused change is in the file";
          EXPECT_EQ(in_its_file(dir, conv).messages.size(), before.messages.size())
              << "the refused message is in the file";
          EXPECT_EQ(ask("shown " + conv), "shown " + conv + " " + taken);
        } else {
          EXPECT_TRUE(message ? !queued_id.empty() : answer == "changed " + conv) << answer;
        }
        owner.kill();
        holder.close_input();
        holder.wait();

        ProcessCore core(ProcessCore::Options{dir, test::no_tools()});
        ASSERT_FALSE(core.folder_owned_elsewhere());
        std::optional<ConversationRecord> record = core.conversations().get(conv);
        ASSERT_TRUE(record);
        EXPECT_EQ(entries_of(*record, taken), 1u);
        if (way.refused) {
          EXPECT_EQ(header_of(*record), header_of(before)) << "the refused change came back";
          EXPECT_EQ(record->messages.size(), before.messages.size()) << "the refused message came back";
          if (!refused_id.empty()) {
            EXPECT_FALSE(core.commands().get(refused_id));
          }
        } else if (message) {
          EXPECT_EQ(entries_of(*record, queued_id), 1u) << "a message answered as taken is gone";
          EXPECT_TRUE(core.commands().get(queued_id));
        } else {
          EXPECT_EQ(record->title, "REFUSED-TITLE") << "a change answered as made is gone";
        }
      }
    }
  }
}

// Deleting an archived conversation is answered only once its file is gone
// for good: when the file cannot be moved away, or the folder's sync fails
// (also with the first put-back failing), the deletion is refused and the
// conversation is there, now and after kill -9 and a restart; one answered
// as deleted is gone after it. A file that no put-back can bring back is
// gone for good: its deletion is answered as done.
TEST(FailingStorage, ADeletionIsAnsweredOnlyOnceTheFileIsGone) {
  struct Case {
    const char* name;
    std::vector<std::string> rules;
    bool deleted;
  };
  const std::vector<Case> rows = {
      {"nothing fails", {}, true},
      {"the file cannot be moved away", {"rename EACCES conversations/conv_"}, false},
      {"the folder's sync fails", {"dirsync EIO conversations"}, false},
      {"the folder's sync fails and the first put-back too", {"dirsync EIO conversations", "at 1 rename EIO conversations"},
       false},
      // The file stays removed: the deletion is done, whatever the sync said.
      {"the folder's sync fails and every put-back too",
       {"dirsync EIO conversations", "after 1 rename EIO conversations"},
       true},
  };
  for (const Case& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempHome home;
    const fs::path dir = home.path() / "data";
    test::FaultControl faults(home.path() / "faults");
    LineChild owner("/usr/bin/env", child_arguments(faults, dir));
    ASSERT_FALSE(after(owner.read_line(), "owner ").empty());
    auto ask = [&owner](const std::string& request) { return owner.ask(request); };
    const std::string conv = after(ask("conv"), "conv ");
    ASSERT_FALSE(conv.empty());
    ASSERT_FALSE(after(ask("take " + conv), "queued ").empty());
    ASSERT_EQ(ask("flush"), "flushed");
    ASSERT_EQ(ask("change " + conv + " archived true"), "changed " + conv);

    faults.set(row.rules);
    const std::string answer = ask("delete " + conv);
    faults.clear();
    if (!row.rules.empty()) {
      EXPECT_GT(faults.failures(), 0u) << "nothing failed";
    }
    if (row.deleted) {
      EXPECT_EQ(answer, "deleted " + conv);
      EXPECT_EQ(ask("shown " + conv), "unknown " + conv);
      EXPECT_FALSE(fs::exists(dir / "conversations" / (conv + ".json")));
    } else {
      EXPECT_TRUE(answer.starts_with("refused-delete " + conv + " The conversation could not be saved: ")) << answer;
      EXPECT_NE(ask("shown " + conv), "unknown " + conv) << "a conversation whose deletion was refused is gone";
      EXPECT_TRUE(fs::exists(dir / "conversations" / (conv + ".json")));
    }
    owner.kill();

    ProcessCore core(ProcessCore::Options{dir, test::no_tools()});
    ASSERT_FALSE(core.folder_owned_elsewhere());
    EXPECT_EQ(core.conversations().get(conv).has_value(), !row.deleted);
  }
}

}  // namespace
}  // namespace quorvane
