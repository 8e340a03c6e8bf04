// libFuzzer target for what the service reads at start: the input builds a
// data folder (intake log with good, torn, damaged and text-naming lines,
// marks of refused commands and marks taking back lines before them;
// command and conversation files, whole, damaged, holding another id or a
// folder in their place; "commands" or "conversations" a plain file; a
// damaged index), and the stores start over it three times:
//   1. the start itself: nothing the log held may be lost — every record of
//      it is either served or still in the log (only a conversation that is
//      not there at all drops its records, a refused message drops its
//      command and its user's entry, and a mark takes back the lines before
//      it);
//   2. a second start changes no file and serves the same;
//   3. a start from the files alone (the log removed) serves the same.
// Any difference aborts, so libFuzzer keeps the input. Build and run it with
// scripts/fuzz-startup (clang, AddressSanitizer, UndefinedBehaviorSanitizer).
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/json_writer.hpp"
#include "commands/command_store.hpp"
#include "commands/conversation_record.hpp"
#include "commands/conversation_store.hpp"
#include "commands/intake_log.hpp"

namespace {

using namespace quorvane;
namespace fs = std::filesystem;

const std::vector<std::string> kConversations = {
    "conv_11111111-1111-4111-8111-111111111111",
    "conv_22222222-2222-4222-8222-222222222222",
    "conv_33333333-3333-4333-8333-333333333333",
};
const std::vector<std::string> kCommands = {
    "cmd_AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA",
    "cmd_BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB",
    "cmd_CCCCCCCC-CCCC-4CCC-8CCC-CCCCCCCCCCCC",
    "cmd_DDDDDDDD-DDDD-4DDD-8DDD-DDDDDDDDDDDD",
};
const std::vector<std::string> kMessages = {"msg_00000001", "msg_00000002", "msg_00000003",
                                            "msg_00000004", "msg_00000005", "msg_00000006"};
const CommandStatus kStatuses[] = {CommandStatus::queued,    CommandStatus::sent,
                                   CommandStatus::working,   CommandStatus::completed,
                                   CommandStatus::completedWithRaw, CommandStatus::failed};
const char* const kRoles[] = {"user", "assistant", "error", "system"};

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "startup fuzz: %s\n", why.c_str());
  std::abort();
}

void put(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

template <typename T, std::size_t N>
const T& pick(FuzzedDataProvider& in, const T (&items)[N]) {
  return items[in.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
}
const std::string& pick(FuzzedDataProvider& in, const std::vector<std::string>& items) {
  return items[in.ConsumeIntegralInRange<std::size_t>(0, items.size() - 1)];
}

CommandInfo command(FuzzedDataProvider& in, const std::string& id) {
  CommandInfo c;
  c.command_id = id;
  c.session_id = "headless-codex";
  c.text = in.ConsumeRandomLengthString(24);
  c.created_at = Date::from_unix_seconds(1.7e9 + in.ConsumeIntegralInRange<int>(0, 1000));
  c.status = pick(in, kStatuses);
  if (!is_open(c.status)) c.completed_at = Date::from_unix_seconds(1.8e9);
  if (c.status == CommandStatus::completed) c.response = "answer";
  if (in.ConsumeBool()) c.conversation_id = pick(in, kConversations);
  return c;
}

ConversationTranscriptEntry entry(FuzzedDataProvider& in) {
  ConversationTranscriptEntry e;
  e.id = pick(in, kMessages);
  e.role = pick(in, kRoles);
  e.text = in.ConsumeRandomLengthString(24);
  if (in.ConsumeBool()) e.command_id = pick(in, kCommands);
  e.created_at_ms = 1.7e12 + in.ConsumeIntegralInRange<int>(0, 100000);
  return e;
}

/// How a file in the folder is damaged.
std::string damage(FuzzedDataProvider& in, const std::string& good) {
  switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
      return good.substr(0, in.ConsumeIntegralInRange<std::size_t>(0, good.size()));
    case 1:
      return in.ConsumeRandomLengthString(64);
    default: {
      std::string bytes = good;
      if (!bytes.empty()) bytes[in.ConsumeIntegralInRange<std::size_t>(0, bytes.size() - 1)] = in.ConsumeIntegral<char>();
      return bytes;
    }
  }
}

/// One record of the log that a start must not lose.
struct Logged {
  IntakeLog::Kind kind;
  std::string id;          // command or conversation
  std::string message_id;  // conversation records
  /// A user's entry whose message a start finds refused (its command is
  /// marked so, or nothing of it is anywhere): it may go.
  bool refused = false;
};

struct Built {
  std::vector<Logged> logged;
  std::set<std::string> conversations_absent;  // no file (or entry) at all: their records go
  /// The bytes put at each conversation's file (none when nothing is there).
  std::map<std::string, std::string> conversation_bytes;
  /// Commands with something at their file's place (a file or a folder).
  std::set<std::string> command_files;
  /// Commands named by a conversation record of the log.
  std::set<std::string> named_in_log;
  /// Commands the log marks as refused.
  std::set<std::string> discarded;
  /// The conversations the log's records of each command belong to.
  std::map<std::string, std::set<std::string>> logged_conversations;
  bool commands_folder = true;  // "commands" is a folder
};

/// Whether a start may leave out the logged command `id` as a message that
/// no conversation took: the log alone holds it (nothing at its file's
/// place), no conversation record of the log names it, and a conversation
/// it was logged for has no file naming it.
bool untaken(const Built& built, const std::string& id) {
  if (!built.commands_folder || built.command_files.count(id) > 0 || built.named_in_log.count(id) > 0) return false;
  auto conversations = built.logged_conversations.find(id);
  if (conversations == built.logged_conversations.end()) return false;
  for (const std::string& conv : conversations->second) {
    auto bytes = built.conversation_bytes.find(conv);
    if (bytes == built.conversation_bytes.end() || bytes->second.find("\"" + id + "\"") == std::string::npos) {
      return true;
    }
  }
  return false;
}

Built build_folder(FuzzedDataProvider& in, const fs::path& dir) {
  Built built;
  fs::create_directories(dir);
  // The conversations' folder and files.
  const int conv_folder = in.ConsumeIntegralInRange<int>(0, 9);
  if (conv_folder == 0) {
    put(dir / "conversations", "not a folder");
    built.conversations_absent.clear();
  } else {
    fs::create_directories(dir / "conversations");
    for (const std::string& id : kConversations) {
      const fs::path file = dir / "conversations" / (id + ".json");
      ConversationRecord r;
      r.id = id;
      r.agent_id = "codex";
      r.created_at_ms = 1.7e12;
      r.updated_at_ms = 1.7e12;
      if (in.ConsumeBool()) r.title = "title";
      if (in.ConsumeBool()) r.latest_command_id = pick(in, kCommands);
      const int messages = in.ConsumeIntegralInRange<int>(0, 3);
      for (int i = 0; i < messages; ++i) r.messages.push_back(entry(in));
      std::string good = json::dump(to_json(r));
      std::string bytes;
      switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
          built.conversations_absent.insert(id);
          break;
        case 1:
          bytes = damage(in, good);
          put(file, bytes);
          break;
        case 2:
          fs::create_directories(file);  // cannot be read
          bytes = "/";
          break;
        case 3: {
          // One message (or all) that cannot be read.
          bytes = good;
          auto at = bytes.find("\"role\":\"");
          if (at != std::string::npos) bytes.replace(at, 8, "\"role\":7,\"x\":\"");
          put(file, bytes);
          break;
        }
        case 4:
          r.id = pick(in, kConversations);  // holds another id
          bytes = json::dump(to_json(r));
          put(file, bytes);
          break;
        default:
          bytes = good;
          put(file, good);
      }
      if (fs::exists(file)) built.conversation_bytes[id] = bytes;
    }
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) fs::create_directories(dir / "conversations" / "index.json");
  }
  // The commands' folder and files.
  if (in.ConsumeIntegralInRange<int>(0, 9) == 0) {
    put(dir / "commands", "not a folder");
    built.commands_folder = false;
  } else {
    fs::create_directories(dir / "commands");
    for (const std::string& id : kCommands) {
      const fs::path file = dir / "commands" / (id + ".json");
      CommandInfo c = command(in, id);
      switch (in.ConsumeIntegralInRange<int>(0, 6)) {
        case 0:
        case 1:
          break;
        case 2:
          put(file, damage(in, encode_command(c)));
          break;
        case 3:
          fs::create_directories(file);
          break;
        case 4:
          c.command_id = pick(in, kCommands);
          put(file, encode_command(c));
          break;
        default:
          put(file, encode_command(c));
      }
      if (fs::exists(file)) built.command_files.insert(id);
    }
  }
  // The log: its lines first, then what a start may make of them.
  struct Line {
    std::string text;
    std::optional<Logged> logged;               // a record a start must not lose
    std::optional<std::string> command;         // a command's record: its id
    std::optional<std::string> command_conv;    // … and its conversation
    std::optional<std::string> named;           // a conversation's record: the command its entry names
    bool user_entry = false;                    // … in an entry of the user's
    std::optional<std::string> discarded;       // the mark of a refused command: its id
    std::optional<std::size_t> void_from;       // a mark taking back the lines from this offset
  };
  std::vector<Line> lines;
  std::vector<std::size_t> starts;  // each line's offset
  std::size_t size = 0;
  std::map<std::string, std::string> logged_texts;  // command id -> text of its last line
  const int count = in.ConsumeIntegralInRange<int>(0, 12);
  for (int i = 0; i < count && in.remaining_bytes() > 0; ++i) {
    Line line;
    switch (in.ConsumeIntegralInRange<int>(0, 11)) {
      case 0: {
        // A line nobody wrote: one line that no start can read as a record
        // or a mark.
        std::string garbage = in.ConsumeRandomLengthString(48);
        std::replace(garbage.begin(), garbage.end(), '\n', ' ');
        line.text = "#" + garbage + "\n";
        break;
      }
      case 1:
      case 2:
      case 3: {
        CommandInfo c = command(in, pick(in, kCommands));
        line.text = "{\"kind\":\"command\",\"record\":" + encode_command(c) + "}\n";
        logged_texts[c.command_id] = c.text.str();
        line.command = c.command_id;
        line.command_conv = c.conversation_id;
        line.logged = Logged{IntakeLog::Kind::command, c.command_id, {}};
        break;
      }
      case 4: {
        // The mark of a message refused after its command's line was durable.
        const std::string& id = pick(in, kCommands);
        line.text = "{\"kind\":\"command\",\"record\":{\"commandId\":\"" + id + "\",\"discarded\":true}}\n";
        line.discarded = id;
        break;
      }
      case 5: {
        // Lines a failed write or sync dropped and the file kept: taken back
        // from one of the lines before (or from an offset past the mark,
        // which takes nothing back).
        std::size_t from = in.ConsumeBool() || starts.empty()
                               ? in.ConsumeIntegralInRange<std::size_t>(0, size + 8)
                               : starts[in.ConsumeIntegralInRange<std::size_t>(0, starts.size() - 1)];
        line.text = std::string(in.ConsumeBool() ? "\n" : "") + "{\"kind\":\"void\",\"from\":" +
                    std::to_string(from) + "}\n";
        line.void_from = from;
        // A line after the mark never names a text before it: the log was
        // closed at the mark.
        logged_texts.clear();
        break;
      }
      default: {
        const std::string& conv = pick(in, kConversations);
        ConversationTranscriptEntry e = entry(in);
        std::string record = "{\"conversationId\":\"" + conv + "\",\"entry\":";
        bool by_reference = false;
        if (e.command_id && logged_texts.count(*e.command_id) > 0 && in.ConsumeBool()) {
          // Names the command's line for its text, as the log writes it.
          e.text = logged_texts[*e.command_id];
          by_reference = true;
        }
        append_entry(record, e, !by_reference);
        if (e.command_id && in.ConsumeBool()) record += ",\"latestCommandId\":\"" + *e.command_id + "\"";
        if (by_reference) record += ",\"textOfCommand\":\"" + *e.command_id + "\"";
        record += "}";
        line.text = "{\"kind\":\"conversation\",\"record\":" + record + "}\n";
        line.named = e.command_id;
        line.user_entry = e.role == std::string("user");
        line.logged = Logged{IntakeLog::Kind::conversation, conv, *e.id};
      }
    }
    starts.push_back(size + (line.void_from && line.text.front() == '\n' ? 1 : 0));
    size += line.text.size();
    lines.push_back(std::move(line));
  }
  // What the marks take back: every line from their offset to themselves.
  std::vector<bool> voided(lines.size(), false);
  for (std::size_t m = 0; m < lines.size(); ++m) {
    if (!lines[m].void_from || *lines[m].void_from > starts[m]) continue;
    for (std::size_t i = 0; i < m; ++i) {
      if (starts[i] >= *lines[m].void_from && !lines[i].void_from) voided[i] = true;
    }
  }
  std::string log;
  std::set<std::string> logged_commands;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    log += line.text;
    if (voided[i]) continue;
    if (line.command) {
      logged_commands.insert(*line.command);
      if (line.command_conv) built.logged_conversations[*line.command].insert(*line.command_conv);
    }
    if (line.named) built.named_in_log.insert(*line.named);
    if (line.discarded) built.discarded.insert(*line.discarded);
  }
  // The user's entries whose message a start finds refused: its command is
  // marked refused, or nothing of it is anywhere (in a folder listed whole).
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (voided[i] || !lines[i].logged) continue;
    Logged logged = *lines[i].logged;
    if (lines[i].user_entry && lines[i].named) {
      const std::string& id = *lines[i].named;
      const bool no_trace =
          built.commands_folder && built.command_files.count(id) == 0 && logged_commands.count(id) == 0;
      logged.refused = built.discarded.count(id) > 0 || no_trace;
    }
    built.logged.push_back(std::move(logged));
  }
  if (in.ConsumeBool()) log += "{\"kind\":\"command\",\"rec";  // torn last line
  put(dir / "intake.log", log);
  return built;
}

/// What the stores serve: every command and every conversation, encoded.
using Served = std::map<std::string, std::string>;

struct Start {
  explicit Start(const fs::path& dir)
      : log(dir / "intake.log"),
        commands(dir / "commands", &log),
        conversations(ConversationStore::Options{.directory = dir / "conversations",
                                                 .command_running =
                                                     [this](const std::string& id) {
                                                       auto c = commands.get(id);
                                                       return c && is_open(c->status);
                                                     },
                                                 .now_ms = [] { return 1.9e12; },
                                                 .log = &log,
                                                 .command_answer = nullptr,
                                                 .command_refused =
                                                     [this](const std::string& id) {
                                                       return commands.message_refused(id);
                                                     }}) {}
  Served served() const {
    Served out;
    for (const CommandInfo& c : commands.all()) out[c.command_id] = encode_command(c);
    for (const ConversationSummary& s : conversations.list(true)) {
      if (auto r = conversations.get(s.id)) out[s.id] = json::dump(to_json(*r));
    }
    return out;
  }
  IntakeLog log;
  CommandStore commands;
  ConversationStore conversations;
};

/// Every file under `dir` with its bytes (folders as "/"), the log's
/// damaged copies left out (their names hold the time).
std::map<std::string, std::string> files_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string name = fs::relative(it->path(), dir).string();
    if (name.find(".corrupt-") != std::string::npos) {
      out[name.substr(0, name.find(".corrupt-")) + ".corrupt"] += "+";
      continue;
    }
    out[name] = it->is_directory() ? std::string("/") : read_all(it->path());
  }
  return out;
}

void describe_difference(const std::string& what, const std::map<std::string, std::string>& a,
                         const std::map<std::string, std::string>& b) {
  std::string why = what + ":";
  for (const auto& [k, v] : a) {
    auto it = b.find(k);
    if (it == b.end()) why += "\n  gone: " + k;
    else if (it->second != v) why += "\n  changed: " + k + "\n    " + v + "\n    " + it->second;
  }
  for (const auto& [k, v] : b) {
    if (a.count(k) == 0) why += "\n  new: " + k;
  }
  fail(why);
}

/// The ids the log's records in `dir` belong to, and their message ids.
std::pair<std::set<std::string>, std::set<std::string>> logged_ids(const fs::path& dir) {
  std::set<std::string> ids;
  std::set<std::string> messages;
  std::istringstream lines(read_all(dir / "intake.log"));
  std::string line;
  while (std::getline(lines, line)) {
    auto value = json::parse(line);
    if (!value || !value->is_object() || !value->contains("record")) continue;
    const Json& record = (*value)["record"];
    if (!record.is_object()) continue;
    for (const char* key : {"commandId", "conversationId"}) {
      if (record.contains(key) && record[key].is_string()) ids.insert(record[key].get<std::string>());
    }
    if (record.contains("entry") && record["entry"].is_object() && record["entry"].contains("id") &&
        record["entry"]["id"].is_string()) {
      messages.insert(record["entry"]["id"].get<std::string>());
    }
  }
  return {ids, messages};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The stores' warnings about the damage are expected: only errors show.
  ::setenv("QUORVANE_LOG", "error", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path root = [] {
    fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    return base / ("quorvane-startup-fuzz-" + std::to_string(::getpid()));
  }();
  std::error_code ec;
  fs::remove_all(root, ec);
  const fs::path dir = root / "data";
  FuzzedDataProvider in(data, size);
  const Built built = build_folder(in, dir);

  // 1. The start: nothing the log held is lost.
  Served first;
  {
    Start start(dir);
    first = start.served();
    // Ending the stores runs their last merge and the log's last pass.
  }
  const auto [kept_ids, kept_messages] = logged_ids(dir);
  for (const Logged& r : built.logged) {
    if (r.kind == IntakeLog::Kind::command) {
      // A message no conversation took was refused, like one marked so: it may go.
      if (first.count(r.id) == 0 && kept_ids.count(r.id) == 0 && !untaken(built, r.id) &&
          built.discarded.count(r.id) == 0) {
        fail("lost the logged command " + r.id);
      }
      continue;
    }
    if (built.conversations_absent.count(r.id) > 0 || r.refused) continue;
    auto served = first.find(r.id);
    const bool shown = served != first.end() && served->second.find("\"" + r.message_id + "\"") != std::string::npos;
    if (!shown && kept_messages.count(r.message_id) == 0) {
      fail("lost the logged message " + r.message_id + " of " + r.id);
    }
  }
  const auto after_first = files_of(dir);

  // 2. A second start changes nothing and serves the same.
  {
    Start start(dir);
    if (start.served() != first) describe_difference("the second start serves otherwise", first, start.served());
  }
  const auto after_second = files_of(dir);
  if (after_second != after_first) describe_difference("the second start changed the folder", after_first, after_second);

  // 3. A start from the files alone serves the same.
  fs::remove(dir / "intake.log", ec);
  {
    Start start(dir);
    if (start.served() != first) describe_difference("a start from the files serves otherwise", first, start.served());
  }
  fs::remove_all(root, ec);
  return 0;
}
