#include "service/process_core.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/main_executor.hpp"
#include "base/paths.hpp"
#include "commands/command_status.hpp"
#include "lan/service_clock.hpp"

namespace quorvane {

ProcessCore::Options ProcessCore::standard_options() {
  Options options;
  Result<std::filesystem::path> data = paths::ensure_data_directory();
  options.data_directory = data ? *data : paths::data_directory();
  return options;
}

namespace {

/// `directory`, created (with missing parents) with mode 0700 first, so that
/// every part finds it; a failure is only logged. An existing folder is
/// left as it is until this process owns it: it may be another's.
std::filesystem::path prepared(std::filesystem::path directory) {
  std::error_code ec;
  if (std::filesystem::is_directory(directory, ec)) return directory;
  if (Status s = files::ensure_directory(directory, 0700); !s) log::warning("core", s.message());
  return directory;
}

/// Opens the intake log for the folder's owner, or only as a reader beside
/// another process that owns it; the owner first gives the folder its mode
/// and clears the temporary files that writes cut short left there.
IntakeLog::Access folder_access(const std::filesystem::path& directory, const DataFolderLock& lock) {
  if (lock.taken_by_another()) {
    log::warning("core", lock.refusal() + " Its data folder is left alone: " + directory.string());
    return IntakeLog::Access::reader;
  }
  if (Status s = files::ensure_directory(directory, 0700); !s) log::warning("core", s.message());
  files::remove_leftover_temporaries(directory);
  return IntakeLog::Access::owner;
}

}  // namespace

ProcessCore::ProcessCore(Options options)
    : directory_(prepared(std::move(options.data_directory))),
      folder_lock_(directory_),
      discovery_(std::move(options.detector)),
      intake_log_(directory_ / "intake.log", folder_access(directory_, folder_lock_)),
      commands_(directory_ / "commands", &intake_log_),
      conversations_(ConversationStore::Options{
          .directory = directory_ / "conversations",
          .command_running =
              [this](const std::string& command_id) {
                std::optional<CommandInfo> info = commands_.get(command_id);
                return info.has_value() && is_open(info->status);
              },
          .now_ms = nullptr,
          .log = &intake_log_,
      }),
      approvals_(ApprovalGate::Options{.file = directory_ / "approval.json", .now = nullptr}),
      workdirs_(directory_ / "workdirs.json"),
      pairing_(directory_, std::make_shared<RealServiceClock>()),
      model_providers_(directory_ / "model_providers.json"),
      sessions_(ptys_, SessionManager::Options{directory_, {}}),
      router_(sessions_, runner_options()),
      command_service_(command_service_dependencies()) {}

ProcessCore::~ProcessCore() = default;

AgentManager& ProcessCore::agents() {
  std::call_once(agents_built_, [this] {
    agents_ = std::make_unique<AgentManager>(AgentManager::Options{directory_, &discovery_});
  });
  return *agents_;
}

CommandRunner::Options ProcessCore::runner_options() {
  CommandRunner::Options options;
  options.session_manager = &sessions_;
  options.store = &commands_;
  options.conversations = &conversations_;
  options.default_agent_id = [this] { return agents().default_agent_id(); };
  options.resolved_model = [this](const std::string& agent_id) { return agents().resolved_model(agent_id); };
  options.make_agent = [this](const std::string& agent_id,
                              const std::optional<std::string>& model_id) -> std::shared_ptr<const CodingAgent> {
    return agents().provider(agent_id, model_id);
  };
  // A send marks the agent's terminal running; once its last command has
  // ended the terminal is idle again, whichever door the message came in by.
  options.on_agent_idle = [this](const std::string& agent_id) {
    std::shared_ptr<AgentTerminalState> terminal = agents().terminal_state(agent_id);
    if (terminal == nullptr) return;
    post_to_main([terminal] {
      if (terminal->status() == AgentStatus::running) terminal->set_status(AgentStatus::idle);
    });
  };
  return options;
}

ConversationCommandService::Dependencies ProcessCore::command_service_dependencies() {
  ConversationCommandService::Dependencies d;
  d.conversations = &conversations_;
  d.workdirs = &workdirs_;
  d.gate = &approvals_;
  d.submit = [this](const SharedText& text, const CommandContext& context, const std::string& agent_id,
                    const ConversationCommandService::MessageRecorder& record_message) {
    return router_.runner().submit(text, context, agent_id, record_message);
  };
  d.default_agent_id = [this] { return agents().default_agent_id(); };
  d.terminal_state = [this](const std::string& agent_id) { return agents().terminal_state(agent_id); };
  d.post_event = [this](DesktopEvent event, DesktopEventPayload payload) { events_.post(event, std::move(payload)); };
  return d;
}

AgentService::Options ProcessCore::service_options() {
  AgentService::Options o;
  o.sessions = &sessions_;
  o.folder_lock = &folder_lock_;
  o.send = [this](const std::string& text) { return router_.route(AgentCommand{text}); };
  return o;
}

}  // namespace quorvane
