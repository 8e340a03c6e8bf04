// One owner per data folder, and nothing a reader has seen lost to a crash:
// real child processes (core_child) own a folder, are killed with SIGKILL at
// chosen moments, and other processes start beside them.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "base/main_executor.hpp"
#include "desktop/desktop_commands.hpp"
#include "desktop/desktop_core.hpp"
#include "desktop/desktop_process_wiring.hpp"
#include "service/data_folder_lock.hpp"
#include "service/process_core.hpp"
#include "service/unix_socket.hpp"
#include "core/service/core_child_support.hpp"
#include "support/fault_injector.hpp"
#include "support/folder_snapshot.hpp"
#include "support/line_child.hpp"
#include "support/small_tmpfs.hpp"
#include "support/temp_home.hpp"
#include "support/test_paths.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::LineChild;

const std::string& child_path() { return test::core_child_path(); }
using test::no_tools;

/// The word after `prefix` in `line`, or empty when the line is another one.
std::string after(const std::optional<std::string>& line, const std::string& prefix) {
  if (!line || line->rfind(prefix, 0) != 0) return {};
  return line->substr(prefix.size());
}

/// Sends one request and reads its answer's value.
std::string ask(LineChild& child, const std::string& request, const std::string& answer_prefix) {
  EXPECT_TRUE(child.send(request)) << request;
  std::optional<std::string> line = child.read_line();
  std::string value = after(line, answer_prefix);
  EXPECT_FALSE(value.empty()) << request << " -> " << line.value_or("(nothing)");
  return value;
}

/// Entries of `conversation` that belong to `command_id`, by role.
std::multiset<std::string> entries_of(const ConversationRecord& record, const std::string& command_id) {
  std::multiset<std::string> out;
  for (const auto& m : record.messages) {
    if (m.command_id == command_id) out.insert(m.role);
  }
  return out;
}

// A reader that has seen a command end finds it ended after the process is
// killed and started again, however long its answer takes to write.
TEST(DataFolderOwner, AnEndAReaderSawSurvivesAKill) {
  test::TempHome home;
  const fs::path dir = home.path() / "data";
  std::string id;
  {
    LineChild owner(child_path(), {dir.string()});
    ASSERT_FALSE(after(owner.read_line(), "owner ").empty());
    const std::string conv = ask(owner, "conv", "conv ");
    id = ask(owner, "take " + conv, "queued ");
    ASSERT_TRUE(owner.send("finish-and-die " + id + " 8"));
    EXPECT_EQ(owner.wait(), -SIGKILL);
  }
  ProcessCore core(ProcessCore::Options{dir, no_tools()});
  std::optional<CommandInfo> info = core.commands().get(id);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->status, CommandStatus::completed);
  EXPECT_EQ(info->response.value_or("").size(), std::size_t{8} << 20);
  EXPECT_FALSE(info->error);
}

// A process started beside the folder's owner reads what is there, changes
// not one byte of it (not even its own messages reach the disk) and names
// the process that owns it; the owner's open commands stay open.
TEST(DataFolderOwner, AProcessBesideTheOwnerWritesNothingAndNamesIt) {
  test::TempHome home;
  const fs::path dir = home.path() / "data";
  LineChild owner(child_path(), {dir.string()});
  ASSERT_FALSE(after(owner.read_line(), "owner ").empty());
  const std::string conv = ask(owner, "conv", "conv ");
  const std::string empty_conv = ask(owner, "conv", "conv ");
  const std::string open_id = ask(owner, "take " + conv, "queued ");
  const std::string done_id = ask(owner, "take " + conv, "queued ");
  ask(owner, "finish " + done_id + " answer", "finished ");
  ASSERT_TRUE(owner.send("flush"));
  ASSERT_EQ(owner.read_line(), "flushed");
  // A write of the owner's in progress: not the other process's to clear.
  test::write_text(dir / "commands" / ("." + open_id + ".json.tmp-AbC123"), "{\"partial");
  // The owner's control socket, as a service started from the command line
  // has it: a window beside it must not ask it to stop.
  auto owner_socket = UnixSocketServer::open((dir / "agent.sock").string());
  ASSERT_TRUE(owner_socket) << owner_socket.error();
  const auto before = test::folder_snapshot(dir);
  const std::string expected = std::string(kAgentAlreadyRunning) + " (process " + std::to_string(owner.pid()) + ")";

  {
    LineChild second(child_path(), {dir.string()});
    EXPECT_EQ(second.read_line(), "refused " + expected);
    EXPECT_EQ(ask(second, "get " + open_id, "status "), open_id + " queued");
    const std::string own_conv = ask(second, "conv", "conv ");
    const std::string own_id = ask(second, "take " + conv, "queued ");
    ask(second, "finish " + own_id + " mine", "finished ");
    second.close_input();
    EXPECT_EQ(second.wait(), 0);
  }
  {
    ProcessCore beside(ProcessCore::Options{dir, no_tools()});
    EXPECT_TRUE(beside.folder_owned_elsewhere());
    EXPECT_EQ(beside.refusal(), expected);
    EXPECT_FALSE(beside.intake_log().is_open());
    ASSERT_TRUE(beside.commands().get(open_id));
    EXPECT_EQ(beside.commands().get(open_id)->status, CommandStatus::queued);
    EXPECT_EQ(beside.commands().get(done_id)->status, CommandStatus::completed);
    EXPECT_TRUE(beside.conversations().get(empty_conv));
    // Its service refuses to run, with the message of a second service.
    std::vector<std::string> printed;
    AgentService::Options options = beside.service_options();
    options.print = [&printed](const std::string& line) { printed.push_back(line); };
    AgentService service(std::move(options));
    EXPECT_EQ(service.run(), 1);
    EXPECT_EQ(printed, std::vector<std::string>{expected});
  }
  // What reached the owner's socket so far (the refused service's look for a
  // live one) is taken, so that only the window's requests remain.
  for (pollfd p{owner_socket->fd(), POLLIN, 0}; ::poll(&p, 1, 0) == 1; p.revents = 0) {
    const int taken = ::accept4(owner_socket->fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (taken < 0) break;
    ::close(taken);
  }
  {
    // The desktop's core beside it: shown offline, saying who owns the
    // folder, with no service, no polling and no device id made.
    auto executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<MainExecutor> old_executor = set_main_executor(executor);
    {
      ProcessCore beside(ProcessCore::Options{dir, no_tools()});
      DesktopCore desktop(process_desktop_core_dependencies(beside));
      desktop.start();
      executor->drain();
      EXPECT_EQ(desktop.serviceNote.get(), expected);
      EXPECT_EQ(desktop.serviceOwner.get(), std::optional<std::int64_t>(owner.pid()));
      EXPECT_EQ(desktop.runtimeState.get(), RuntimeState::offline);
      EXPECT_FALSE(desktop.isRunning.get());
      EXPECT_EQ(desktop.deviceId.get(), "");
      EXPECT_EQ(desktop.probes_for_testing(), 0);
      desktop.reveal_pairing_code();
      desktop.regenerate_pairing_code();
      EXPECT_FALSE(desktop.pairingCode.get());
      // What is typed there cannot be kept: the send fails and names the
      // owner, as does a decision on an approval.
      DesktopCommands commands(process_desktop_services(beside, desktop));
      using SubmitError = DesktopChatCommands::SubmitError;
      const SubmitError refused{SubmitError::Kind::sendFailed, expected};
      for (const std::optional<std::string>& target : {std::optional<std::string>(conv), std::optional<std::string>()}) {
        auto sent = commands.chat().sendCommand("hello", target, std::nullopt, std::nullopt);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), refused);
      }
      auto decided = commands.chat().decideApproval("apr_0", "approve");
      ASSERT_FALSE(decided);
      EXPECT_EQ(decided.error(), refused);
      // Closing the window leaves the owner's service running.
      desktop.stop();
      pollfd pending{owner_socket->fd(), POLLIN, 0};
      EXPECT_EQ(::poll(&pending, 1, 0), 0) << "the window asked the owner's service to stop";
    }
    executor->drain();
    set_main_executor(old_executor);
  }
  EXPECT_EQ(test::folder_snapshot(dir), before);

  // The owner's open command is still its own to end.
  EXPECT_EQ(ask(owner, "get " + open_id, "status "), open_id + " queued");
  ask(owner, "finish " + open_id + " late", "finished ");
}

// Writes cut short by a kill leave temporary siblings; the next owner
// removes them at start wherever its parts write, and nothing else.
TEST(DataFolderOwner, TheOwnerRemovesLeftoverTemporaryFilesAtStart) {
  test::TempHome home;
  const fs::path dir = home.path() / "data";
  struct Case {
    const char* path;
    bool removed;
  };
  const std::vector<Case> cases = {
      {".session.json.tmp-Xy12Z9", true},
      {".intake.log.tmp-a1b2c3", true},
      {"commands/.cmd_1.json.tmp-QWErty", true},
      {"conversations/.conv_1.json.tmp-000000", true},
      {"conversations/.index.json.tmp-zzzzzz", true},
      {".device.json.new-AAAAAA", true},
      {"commands/notes.json", false},
      {"commands/.cmd_2.json.tmp-12", false},
      {"conversations/conv.json.tmp-abcdef", false},
      {".hidden", false},
  };
  for (const Case& c : cases) test::write_text(dir / c.path, "bytes");
  { ProcessCore core(ProcessCore::Options{dir, no_tools()}); }
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.path), !c.removed) << c.path;
}

/// How the storage under the owners fails during a run.
enum class Storage {
  healthy,
  /// Syncs, writes or folder syncs fail (the fault injector), switched on
  /// and off at random moments.
  faults,
  /// The disk fills up and is freed again at random moments.
  full_disk,
  /// The disk fills up and is freed again all the time, while requests are
  /// on their way; each request is checked on its own.
  churning_disk,
  /// Some owners start on a folder mounted read-only.
  read_only,
};

// Owners killed at random moments (right after their start, amid a burst
// of messages and answers), with another process starting beside them now
// and then: every acknowledged command is there once, in the state its
// reader last saw (an open one ends as interrupted), every acknowledged
// entry of a conversation is kept, once, and nothing of a refused message
// comes back. With `hold_log`, another program holds the intake log locked
// when some of the owners start, and lets it go at a random moment of their
// run (or never). `storage` says how the disk fails meanwhile.
void killed_owners_lose_nothing(std::uint32_t seed, bool hold_log, Storage storage = Storage::healthy) {
  test::TempHome home;
  std::mt19937 random(seed);
  auto chance = [&random](int percent) { return static_cast<int>(random() % 100) < percent; };
  std::unique_ptr<test::SmallTmpfs> disk;
  if (storage == Storage::full_disk || storage == Storage::churning_disk || storage == Storage::read_only) {
    std::string why;
    disk = test::SmallTmpfs::mount(home.path() / "disk", 8 << 20, why);
    if (!disk) GTEST_SKIP() << why;
  }
  const fs::path dir = (disk ? disk->folder() : home.path()) / "data";
  test::FaultControl faults(home.path() / "faults");
  const std::vector<std::vector<std::string>> fault_sets = {
      {},
      {"fsync EIO /data", "fdatasync EIO /data"},
      {"fdatasync EIO intake.log"},
      {"dirsync EIO /data"},
      {"write ENOSPC /data"},
      {"fsync EIO conversations", "write ENOSPC conversations"},
      {"fsync EIO commands"},
      {"fdatasync EIO intake.log", "fsync EIO commands"},
  };
  // Switches the storage's failure at random (between batches of requests).
  auto unsettle = [&] {
    if (storage == Storage::faults) {
      faults.set(chance(50) ? std::vector<std::string>{} : fault_sets[random() % fault_sets.size()]);
    } else if (storage == Storage::full_disk) {
      if (chance(50)) {
        disk->fill();
      } else {
        disk->free();
      }
    }
  };
  auto start_owner = [&]() -> LineChild {
    if (storage != Storage::faults) return LineChild(child_path(), {dir.string()});
    std::vector<std::string> args = faults.environment();
    args.push_back(child_path());
    args.push_back(dir.string());
    return LineChild("/usr/bin/env", args);
  };
  std::set<std::string> refused;  // messages refused: nothing of them may stay
  const bool one_by_one = storage == Storage::churning_disk;
  // Fills and frees the disk while the owners work.
  std::atomic<bool> churn_stop{false};
  std::thread churner;
  if (storage == Storage::churning_disk) {
    churner = std::thread([&churn_stop, &disk, seed] {
      std::mt19937 own(seed + 1);
      while (!churn_stop) {
        if (own() % 2 == 0) {
          disk->fill();
        } else {
          disk->free();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(own() % 20000));
      }
    });
  }
  struct StopChurn {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~StopChurn() {
      stop = true;
      if (thread.joinable()) thread.join();
    }
  } stop_churn{churn_stop, churner};

  struct Seen {
    std::string conversation;
    bool finished = false;
    std::string answer;
  };
  std::map<std::string, Seen> seen;  // acknowledged commands
  std::vector<std::string> conversations;
  int answers = 0;

  // What a reader of `owner` sees now: every acknowledged message of the
  // conversations given is shown, nothing refused is, in any of them, and
  // no refused command can be read.
  auto check_readers = [&](LineChild& owner, const std::vector<std::string>& which, const std::string& when) {
    for (const std::string& conv : which) {
      ASSERT_TRUE(owner.send("shown " + conv));
      std::optional<std::string> line = owner.read_line();
      ASSERT_TRUE(line) << when;
      if (after(line, "unknown ") == conv) {
        // Dropped at a start for having no message: none may have been taken.
        for (const auto& [id, s] : seen) EXPECT_NE(s.conversation, conv) << when << ": " << id << " lost";
        std::erase(conversations, conv);
        continue;
      }
      const std::string shown = after(line, "shown " + conv + " ");
      ASSERT_FALSE(shown.empty()) << when << ": " << *line;
      for (const auto& [id, s] : seen) {
        if (s.conversation == conv) {
          EXPECT_NE(shown.find(id), std::string::npos) << when << ": " << id << " not shown";
        }
      }
      for (const std::string& id : refused) {
        EXPECT_EQ(shown.find(id), std::string::npos) << when << ": refused " << id << " is shown in " << conv;
      }
    }
    for (const std::string& id : refused) {
      ASSERT_TRUE(owner.send("get " + id));
      EXPECT_EQ(owner.read_line(), "status " + id + " missing") << when << ": refused " << id << " can be read";
    }
  };

  const int rounds = one_by_one ? 40 : 12;
  for (int round = 0; round < rounds; ++round) {
    // No process has a file open for writing between rounds: the folder can
    // be mounted read-only, or writable again, only now.
    if (storage == Storage::read_only && round > 0) {
      ASSERT_TRUE(disk->set_read_only(chance(40)));
    }
    unsettle();
    std::optional<LineChild> holder;
    if (hold_log && chance(70)) {
      const fs::path log = dir / "intake.log";
      if (!fs::exists(log)) test::write_text(log, "");
      fs::permissions(log, fs::perms::owner_read | fs::perms::owner_write);
      holder.emplace("/usr/bin/flock", std::vector<std::string>{"-x", log.string(), "-c", "echo held; exec cat"});
      ASSERT_EQ(holder->read_line(), "held") << "round " << round;
    }
    LineChild owner = start_owner();
    if (chance(15)) {
      owner.kill();  // at once: amid its start and replay
      continue;
    }
    ASSERT_EQ(after(owner.read_line(), "owner "), std::to_string(owner.pid())) << "round " << round;
    if (one_by_one) {
      // After a restart: nothing refused came back, nothing taken is lost.
      check_readers(owner, std::vector<std::string>(conversations), "start of round " + std::to_string(round));
    }
    std::optional<LineChild> neighbour;
    const int neighbour_at = chance(60) ? static_cast<int>(random() % 6) : -1;

    std::vector<std::string> open;  // taken by this owner, not yet ended
    // Takes in the owner's answer to `request`.
    auto take_answer = [&](const std::optional<std::string>& line, const std::string& request,
                           const std::string& answer) {
      ASSERT_TRUE(line) << "round " << round << ": " << request;
      const std::string made = after(line, "conv ");
      const std::string queued = after(line, "queued ");
      const std::string finished = after(line, "finished ");
      const std::string kept = after(line, "kept ");
      const std::string refused_take = after(line, "refused-take ");
      const std::string unknown = after(line, "unknown ");
      if (!unknown.empty() && request == "take " + unknown) {
        // A conversation that never got a message is dropped at the next
        // start: only then may it be gone.
        const bool has_message = std::any_of(seen.begin(), seen.end(),
                                             [&](const auto& item) { return item.second.conversation == unknown; });
        EXPECT_FALSE(has_message) << unknown;
        std::erase(conversations, unknown);
      } else if (!made.empty()) {
        conversations.push_back(made);
      } else if (!queued.empty()) {
        ASSERT_EQ(seen.count(queued), 0u) << queued;
        seen[queued] = Seen{request.substr(5), false, {}};
        open.push_back(queued);
      } else if (!finished.empty()) {
        seen[finished].finished = true;
        seen[finished].answer = answer;
      } else if (!kept.empty() && storage != Storage::healthy) {
        // Its end is not on disk yet, so no reader saw it.
      } else if (!refused_take.empty() && storage != Storage::healthy) {
        refused.insert(refused_take);
      } else if (*line == "refused-conv" && storage != Storage::healthy) {
        // Its file could not be written: nothing of it is shown.
      } else {
        ADD_FAILURE() << "round " << round << ": " << request << " -> " << *line;
      }
    };
    // A second process starts while the owner ends every open command: it
    // must leave those ends alone however their writes and its start meet.
    auto start_neighbour = [&] {
      neighbour.emplace(child_path(), std::vector<std::string>{dir.string()});
      std::vector<std::pair<std::string, std::string>> ends;
      for (const std::string& id : open) {
        std::string answer = "answer-" + std::to_string(++answers);
        ends.push_back({"finish " + id + " " + answer, answer});
      }
      open.clear();
      for (const auto& [request, answer] : ends) owner.send(request);
      for (const auto& [request, answer] : ends) take_answer(owner.read_line(), request, answer);
      if (chance(50)) {
        EXPECT_EQ(neighbour->read_line(), "refused " + std::string(kAgentAlreadyRunning) + " (process " +
                                              std::to_string(owner.pid()) + ")");
      }
    };

    std::vector<std::pair<std::string, std::string>> requests;
    const int count = 4 + static_cast<int>(random() % 12);
    const int release_at = static_cast<int>(random() % static_cast<unsigned>(count + 2));
    for (int i = 0; i < count; ++i) {
      if (holder && i == release_at) {
        holder->close_input();
        EXPECT_EQ(holder->wait(), 0);
        holder.reset();
      }
      if (conversations.empty() || chance(10)) {
        requests.push_back({"conv", ""});
      } else if (!open.empty() && chance(45)) {
        const std::size_t at = random() % open.size();
        std::string answer = "answer-" + std::to_string(++answers);
        requests.push_back({"finish " + open[at] + " " + answer, answer});
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(at));
      } else {
        requests.push_back({"take " + conversations[random() % conversations.size()], ""});
      }
      // Requests of this batch go out at once; the kill lands among them.
      if (i + 1 < count && !one_by_one && chance(70)) continue;
      for (const auto& [request, answer] : requests) owner.send(request);
      const bool last = i + 1 == count;
      const std::size_t read_before_kill = last ? random() % (requests.size() + 1) : requests.size();
      for (std::size_t r = 0; r < read_before_kill; ++r) {
        take_answer(owner.read_line(), requests[r].first, requests[r].second);
      }
      if (one_by_one && read_before_kill > 0) {
        // Right after each answer, a refused message is nowhere.
        const std::string& request = requests.front().first;
        std::vector<std::string> touched;
        if (request.rfind("take ", 0) == 0) touched.push_back(request.substr(5));
        if (!conversations.empty() && std::find(touched.begin(), touched.end(), conversations.back()) == touched.end()) {
          touched.push_back(conversations.back());
        }
        check_readers(owner, touched, "round " + std::to_string(round) + ": " + request);
      }
      requests.clear();
      if (last) break;
      if (chance(30)) unsettle();
      if (neighbour_at >= 0 && neighbour_at <= i && !neighbour) start_neighbour();
    }
    // Finishes taken from `open` above name commands acknowledged earlier;
    // those still open are simply interrupted by the kill.
    owner.kill();
    if (neighbour) neighbour->kill();
  }

  faults.clear();
  churn_stop = true;
  if (churner.joinable()) churner.join();
  if (disk) {
    disk->free();
    ASSERT_TRUE(disk->set_read_only(false));
  }
  auto last_owner = std::make_unique<ProcessCore>(ProcessCore::Options{dir, no_tools()});
  ProcessCore& core = *last_owner;
  ASSERT_FALSE(core.folder_owned_elsewhere());
  ASSERT_FALSE(seen.empty());
  std::map<std::string, int> stored;
  for (const CommandInfo& c : core.commands().all()) ++stored[c.command_id];
  for (const auto& [id, s] : seen) {
    EXPECT_EQ(stored[id], 1) << id;
    std::optional<CommandInfo> info = core.commands().get(id);
    ASSERT_TRUE(info) << id;
    if (s.finished) {
      EXPECT_EQ(info->status, CommandStatus::completed) << id;
      EXPECT_EQ(info->response, s.answer) << id;
    } else {
      EXPECT_FALSE(is_open(info->status)) << id;
    }
    std::optional<ConversationRecord> record = core.conversations().get(s.conversation);
    ASSERT_TRUE(record) << s.conversation << " of " << id;
    std::multiset<std::string> expected{"user"};
    if (s.finished) expected.insert("assistant");
    std::multiset<std::string> entries = entries_of(*record, id);
    if (!s.finished && entries.count("assistant") == 1) expected.insert("assistant");  // ended unseen
    EXPECT_EQ(entries, expected) << id;
  }
  if (storage != Storage::healthy) {
    EXPECT_FALSE(refused.empty()) << "the storage never refused a message";
  }
  if (storage == Storage::faults) {
    EXPECT_GT(faults.failures(), 0u);
  }
  for (const std::string& id : refused) {
    EXPECT_FALSE(core.commands().get(id)) << "refused " << id << " came back";
    for (const ConversationSummary& summary : core.conversations().list(true)) {
      std::optional<ConversationRecord> record = core.conversations().get(summary.id);
      ASSERT_TRUE(record);
      EXPECT_TRUE(entries_of(*record, id).empty()) << "refused " << id << " came back in " << summary.id;
    }
  }
  // The new owner's log writer may be writing a file right now; once it has
  // stopped, nothing the killed owners cut short may be left.
  last_owner.reset();
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    EXPECT_FALSE(files::is_temporary_name(entry.path().filename().string())) << entry.path();
  }
}

TEST(DataFolderOwner, KilledOwnersAndTheirNeighboursLoseNothing) { killed_owners_lose_nothing(4817, false); }

// The owner passes by a log it cannot lock and writes the records' own
// files: nothing it acknowledged is lost, whether the log is let go during
// its run or not.
TEST(DataFolderOwner, KilledOwnersBesideAHeldIntakeLogLoseNothing) { killed_owners_lose_nothing(2093, true); }

// Storage that fails under the owners: nothing acknowledged is lost,
// nothing refused comes back, nothing a reader saw changes.
TEST(DataFolderOwner, KilledOwnersOnFailingStorageLoseNothing) {
  killed_owners_lose_nothing(6151, false, Storage::faults);
}
TEST(DataFolderOwner, KilledOwnersOnAFillingDiskLoseNothing) { killed_owners_lose_nothing(3307, false, Storage::full_disk); }
// The disk fills and frees under load: after every request, and after every
// restart, nothing refused is shown and everything taken is.
TEST(DataFolderOwner, KilledOwnersOnADiskThatFillsAndFreesUnderLoadShowNothingRefused) {
  killed_owners_lose_nothing(5521, false, Storage::churning_disk);
}
TEST(DataFolderOwner, KilledOwnersOnAReadOnlyFolderLoseNothing) {
  killed_owners_lose_nothing(9029, false, Storage::read_only);
}

}  // namespace
}  // namespace quorvane
