// Stand-in for a process that owns a data folder (or finds it owned): builds
// the process core over the folder given, says which, and then takes
// requests on its input, one a line, answering each on its output:
//
//   conv                    -> "conv <id>"       a new conversation
//                              "refused-conv"    when its file cannot be written (nothing of it may stay)
//   take <conv>             -> "queued <id>"     a message: the command and its user entry
//                              "refused-take <id>" when it cannot be kept (nothing of it may stay)
//   takes <conv> <writers> <each> <bytes> -> <writers> threads at once take <each> messages of
//                              <bytes> bytes each, every answer a line as above as soon as it is
//                              known; then "took"
//   finish <id> <text>      -> "finished <id>"   the command ends with <text>, and its answer entry
//                              "kept <id>" when the end is not shown yet (not on disk)
//   get <id>                -> "status <id> <status>"
//   shown <conv>            -> "shown <conv> <command id>…" the commands of the entries a reader sees
//                              (or "shown <conv> none"); "unknown <conv>" when no reader sees it
//   flush                   -> "flushed"         the intake log's writer has merged everything
//                              "not-flushed"     when no merge pass succeeded within a test's wait limit
//   pass                    -> "passed"          a merge pass that began after the request has ended,
//                              whether or not it wrote every file ("no-pass" when none within the limit)
//   change <conv> <what> <value> -> "changed <conv>" a change of the conversation itself: <what> is
//                              "mode", "archived" or "pinned" ("true"/"false"), or "title";
//                              "refused-change <conv> <message>" when it cannot be saved
//   change-many <conv> <what>=<value>… -> as "change", every field in one change ("changed <conv>" or
//                              "refused-change <conv> <message>"); <what> as above, or "agent" or "model"
//   delete <conv>           -> "deleted <conv>", or "refused-delete <conv> <message>"
//   finish-and-die <id> <MB> ends the command with an answer of <MB> megabytes
//                            on a thread and kills this process with SIGKILL
//                            as soon as a reader sees it ended
//   set <setting> <value>   -> "set <setting>"   a setting changed (value "-": cleared)
//                              "not-saved <setting>" when it was refused
//   value <setting>         -> "value <setting> <value>" the one in force ("-": none)
//      <setting> is one of: mode (the approval mode), workdir and other-workdir
//      (the working folders of claude-code and codex), agent (the default
//      agent), model (codex's default model), lang and tab (user defaults
//      in $XDG_CONFIG_HOME/quorvane/defaults.json)
//
// It first prints "owner <pid>" or "refused <text>". The end of its input ends it.
//
// Usage: core_child <data folder>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/date.hpp"
#include "base/random.hpp"
#include "base/user_defaults.hpp"
#include "service/process_core.hpp"
#include "support/wait.hpp"

namespace {

void say(const std::string& line) {
  std::string out = line + "\n";
  (void)!::write(STDOUT_FILENO, out.data(), out.size());
}

/// Changes `setting` to `value` ("-": none); false when it was refused.
bool set_setting(quorvane::ProcessCore& core, const std::string& setting, const std::string& value) {
  using namespace quorvane;
  const std::optional<std::string> given = value == "-" ? std::nullopt : std::optional<std::string>(value);
  if (setting == "mode") {
    std::optional<ApprovalMode> mode = approval_mode_from_raw(value);
    return mode && core.approvals().setMode(*mode).is_ok();
  }
  if (setting == "workdir") return core.workdirs().set("claude-code", given).is_ok();
  if (setting == "other-workdir") return core.workdirs().set("codex", given).is_ok();
  if (setting == "agent") return core.agents().switch_active_agent(value).is_ok();
  if (setting == "model") return core.agents().set_default_model(given, std::nullopt, "codex").is_ok();
  if (setting == "lang" || setting == "tab") {
    UserDefaults& defaults = UserDefaults::standard();
    return (given ? defaults.set_string(setting, *given) : defaults.remove(setting)).is_ok();
  }
  return false;
}

/// The value of `setting` in force, or "-".
std::string setting_value(quorvane::ProcessCore& core, const std::string& setting) {
  using namespace quorvane;
  std::optional<std::string> value;
  if (setting == "mode") value = std::string(raw_value(core.approvals().currentMode()));
  if (setting == "workdir") value = core.workdirs().get("claude-code");
  if (setting == "other-workdir") value = core.workdirs().get("codex");
  if (setting == "agent") value = core.agents().default_agent_id();
  if (setting == "model") value = core.agents().default_model("codex");
  if (setting == "lang" || setting == "tab") value = UserDefaults::standard().get_string(setting);
  return value.value_or("-");
}

/// Takes one message into `conv` the way the message road does: the command's
/// record, its entry, both on disk. The answer line; `taken` is set when the
/// message was taken.
std::string take(quorvane::ProcessCore& core, const std::string& conv, std::string text, bool& taken) {
  using namespace quorvane;
  taken = false;
  CommandInfo record;
  record.command_id = "cmd_" + random::uuid();
  record.session_id = "headless-claude-code";
  record.text = std::move(text);
  record.created_at = Date::now();
  record.status = CommandStatus::queued;
  record.conversation_id = conv;
  const std::string& id = record.command_id;
  if (Status saved = core.commands().save(record); !saved) return "refused-take " + id;
  auto entry = core.conversations().append_command_message(
      conv, "user", record.text, std::string("http"), id,
      ConversationStore::CommandKeeping{.line = core.commands().unsynced_line(id),
                                        .make_durable = [&] { return core.commands().make_durable(id, false); }});
  if (!entry) {
    core.commands().discard(id);
    return "refused-take " + id;
  }
  if (!*entry) {
    core.commands().discard(id);
    return "unknown " + conv;
  }
  if (Status durable = core.commands().make_durable(id); !durable) {
    core.commands().discard(id);
    return "refused-take " + id;
  }
  taken = true;
  return "queued " + id;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvane;
  if (argc != 2) return 2;
  ProcessCore::Options options;
  options.data_directory = argv[1];
  options.detector = [](const AgentDefinition& d) { return DetectedAgent{d.id, d.name, d.command, false, {}, {}}; };
  ProcessCore core(std::move(options));
  if (core.folder_owned_elsewhere()) {
    say("refused " + core.refusal());
  } else {
    say("owner " + std::to_string(::getpid()));
  }

  std::map<std::string, std::string> conversation_of;
  int taken = 0;
  // Messages taken by `takes` are numbered apart from those of `take`.
  std::atomic<int> taken_at_once{0};
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "conv") {
      auto made = core.conversations().create("claude-code");
      say(made ? "conv " + made->id : "refused-conv");
    } else if (verb == "take") {
      std::string conv;
      in >> conv;
      bool was_taken = false;
      const std::string answer = take(core, conv, "message " + std::to_string(++taken), was_taken);
      if (was_taken) conversation_of[answer.substr(answer.find(' ') + 1)] = conv;
      say(answer);
    } else if (verb == "takes") {
      std::string conv;
      int writers = 0;
      int each = 0;
      std::size_t bytes = 0;
      in >> conv >> writers >> each >> bytes;
      std::vector<std::thread> threads;
      for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&core, &taken_at_once, conv, each, bytes] {
          for (int i = 0; i < each; ++i) {
            std::string text = "at once " + std::to_string(++taken_at_once) + " ";
            text.resize(std::max(bytes, text.size()), 'm');
            bool was_taken = false;
            say(take(core, conv, std::move(text), was_taken));
          }
        });
      }
      for (std::thread& t : threads) t.join();
      say("took");
    } else if (verb == "finish") {
      std::string id, text;
      in >> id >> text;
      if (!core.commands().finish(id, CommandStatus::completed, text)) {
        say("unknown " + id);
        continue;
      }
      if (auto conv = conversation_of.find(id); conv != conversation_of.end()) {
        core.conversations().append_ending_command(conv->second, "assistant", text, std::nullopt, id);
      }
      auto shown = core.commands().get(id);
      say((shown && !is_open(shown->status) ? "finished " : "kept ") + id);
    } else if (verb == "get") {
      std::string id;
      in >> id;
      auto info = core.commands().get(id);
      say("status " + id + " " + (info ? std::string(raw_value(info->status)) : std::string("missing")));
    } else if (verb == "shown") {
      std::string conv;
      in >> conv;
      std::optional<ConversationRecord> record = core.conversations().get(conv);
      if (!record) {
        say("unknown " + conv);
        continue;
      }
      std::string ids;
      for (const auto& m : record->messages) {
        if (m.command_id) ids += " " + *m.command_id;
      }
      say("shown " + conv + (ids.empty() ? std::string(" none") : ids));
    } else if (verb == "change") {
      std::string conv, what, value;
      in >> conv >> what >> value;
      ConversationStore& store = core.conversations();
      ConversationStore::Outcome<ConversationSummary> outcome = ConversationStore::Failure{};
      if (what == "mode") {
        outcome = store.set_approval_mode(conv, value);
      } else if (what == "archived") {
        outcome = store.patch(conv, std::nullopt, value == "true", std::nullopt);
      } else if (what == "pinned") {
        outcome = store.patch(conv, std::nullopt, std::nullopt, value == "true");
      } else if (what == "title") {
        outcome = store.patch(conv, value, std::nullopt, std::nullopt);
      }
      say(outcome ? "changed " + conv : "refused-change " + conv + " " + outcome.error().message());
    } else if (verb == "change-many") {
      std::string conv, field;
      in >> conv;
      ConversationStore::Changes changes;
      while (in >> field) {
        const std::string what = field.substr(0, field.find('='));
        const std::string value = field.find('=') == std::string::npos ? "" : field.substr(field.find('=') + 1);
        if (what == "mode") {
          changes.approval_mode_given = true;
          changes.approval_mode = value;
        } else if (what == "archived") {
          changes.archived = value == "true";
        } else if (what == "pinned") {
          changes.pinned = value == "true";
        } else if (what == "title") {
          changes.title = value;
        } else if (what == "agent") {
          changes.agent_id = value;
        } else if (what == "model") {
          changes.model = std::make_pair(std::optional<std::string>(value), std::optional<std::string>());
        }
      }
      auto outcome = core.conversations().change(conv, changes);
      say(outcome ? "changed " + conv : "refused-change " + conv + " " + outcome.error().message());
    } else if (verb == "delete") {
      std::string conv;
      in >> conv;
      auto outcome = core.conversations().remove(conv);
      say(outcome ? "deleted " + conv : "refused-delete " + conv + " " + outcome.error().message());
    } else if (verb == "flush") {
      say(core.intake_log().flush(test::kWaitLimit) ? "flushed" : "not-flushed");
    } else if (verb == "pass") {
      say(core.intake_log().wait_for_pass(test::kWaitLimit) ? "passed" : "no-pass");
    } else if (verb == "finish-and-die") {
      std::string id;
      std::size_t megabytes = 0;
      in >> id >> megabytes;
      std::thread([&core, id, megabytes] {
        core.commands().finish(id, CommandStatus::completed, std::string(megabytes << 20, 'a'));
      }).detach();
      // The reader: the moment it sees the end, the process dies.
      for (;;) {
        auto info = core.commands().get(id);
        if (info && info->status == CommandStatus::completed) ::raise(SIGKILL);
      }
    } else if (verb == "set") {
      std::string setting, value;
      in >> setting >> value;
      say((set_setting(core, setting, value) ? "set " : "not-saved ") + setting);
    } else if (verb == "value") {
      std::string setting;
      in >> setting;
      say("value " + setting + " " + setting_value(core, setting));
    } else {
      say("what " + verb);
    }
  }
  return 0;
}
