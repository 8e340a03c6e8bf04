// Stand-in for a service that takes messages and dies: opens the stores of
// a data folder with their intake log, takes the number of messages given
// into one conversation the way the message road does (the command's record,
// then the user's entry with its latest command), prints "queued <id>" after
// each, and then waits on its input until it is killed.
//
// Usage: intake_child <data folder> <conversation id> <count>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/date.hpp"
#include "base/random.hpp"
#include "commands/command_store.hpp"
#include "commands/conversation_store.hpp"
#include "commands/intake_log.hpp"

int main(int argc, char** argv) {
  using namespace quorvane;
  if (argc != 4) return 2;
  const std::filesystem::path dir = argv[1];
  const std::string conversation = argv[2];
  const int count = std::atoi(argv[3]);

  IntakeLog log(dir / "intake.log");
  CommandStore commands(dir / "commands", &log);
  ConversationStore conversations(ConversationStore::Options{
      .directory = dir / "conversations",
      .command_running = nullptr,
      .now_ms = nullptr,
      .log = &log,
      .command_answer = nullptr,
      .command_refused = [&commands](const std::string& id) { return commands.message_refused(id); }});
  for (int i = 0; i < count; ++i) {
    CommandInfo record;
    record.command_id = "cmd_" + random::uuid();
    record.session_id = "headless-claude-code";
    record.text = "message " + std::to_string(i);
    record.created_at = Date::now();
    record.status = CommandStatus::queued;
    record.conversation_id = conversation;
    if (!commands.save(record)) return 3;
    const std::string& id = record.command_id;
    auto entry = conversations.append_command_message(
        conversation, "user", record.text, std::string("http"), id,
        ConversationStore::CommandKeeping{.line = commands.unsynced_line(id),
                                          .make_durable = [&] { return commands.make_durable(id, false); }});
    if (!entry || !*entry || !commands.make_durable(record.command_id)) return 3;
    std::printf("queued %s\n", record.command_id.c_str());
    std::fflush(stdout);
  }
  // Killed here, before (or while) the log is merged into the files.
  int c = 0;
  while ((c = std::getchar()) != EOF) {
  }
  return 0;
}
