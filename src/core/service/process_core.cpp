#include "service/process_core.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/main_executor.hpp"
#include "base/paths.hpp"
#include "commands/command_status.hpp"
#include "service/data_folder_lock.hpp"
#include "service/folder_hold.hpp"
#include "service/unix_socket.hpp"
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
  if (Status s = files::make_directory(directory, 0700); !s) log::warning("core", s.message());
  return directory;
}

/// Opens the intake log for the folder's owner, or only as a reader beside
/// another process that owns it; the owner first gives the folder it locked
/// its mode and clears the temporary files that writes cut short left there.
IntakeLog::Access folder_access(const std::filesystem::path& directory, const DataFolderLock& lock) {
  if (lock.refused()) {
    log::warning("core", lock.refusal() + " Its data folder is left alone: " + directory.string());
    return IntakeLog::Access::reader;
  }
  if (std::string error = lock.tighten_mode(0700); !error.empty()) log::warning("core", error);
  files::remove_leftover_temporaries(directory);
  return IntakeLog::Access::owner;
}

}  // namespace

ProcessCore::ProcessCore(Options options, std::shared_ptr<DataFolderLock> held_lock)
    : directory_(prepared(std::move(options.data_directory))),
      folder_lock_(held_lock != nullptr && held_lock->held() ? std::move(held_lock)
                                                             : std::make_shared<DataFolderLock>(directory_)),
      discovery_(std::move(options.detector)),
      intake_log_(std::in_place, directory_ / "intake.log", folder_access(directory_, *folder_lock_)),
      commands_(std::in_place, directory_ / "commands", &*intake_log_),
      conversations_(std::in_place, conversation_options()),
      approvals_(std::in_place, ApprovalGate::Options{.file = directory_ / "approval.json", .now = nullptr}),
      workdirs_(std::in_place, directory_ / "workdirs.json"),
      pairing_(std::in_place, directory_, std::make_shared<RealServiceClock>(), !folder_lock_->refused()),
      model_providers_(directory_ / "model_providers.json"),
      sessions_(ptys_, SessionManager::Options{directory_, {}}),
      router_(sessions_, runner_options()),
      command_service_(command_service_dependencies()) {}

ProcessCore::~ProcessCore() = default;

bool ProcessCore::lost_locked() const {
  if (lost_) return true;
  if (!folder_lock_->lost()) return false;
  lost_ = true;
  log::error("core", lost_refusal());
  return true;
}

std::string ProcessCore::lost_refusal() const {
  return "The data folder " + directory_.string() +
         " was removed or replaced while Quorvane owned it; nothing more is written there. "
         "Quit Quorvane and start it again to use a new data folder.";
}

bool ProcessCore::folder_owned_elsewhere() const {
  std::lock_guard<std::mutex> lock(lock_mu_);
  return folder_lock_->refused() || lost_locked();
}

bool ProcessCore::handed_over(pid_t owner) const {
  // The owner seen may have handed the folder on since: then it is not
  // named either.
  return DataFolderLock::holder(directory_) != std::optional<pid_t>(owner) ||
         folder_hold::held_for_hand_over(directory_, (directory_ / "agent.sock").string());
}

std::string ProcessCore::refusal() const {
  std::optional<pid_t> owner;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(lock_mu_);
    if (lost_locked()) return lost_refusal();
    if (!folder_lock_->refused()) return {};
    owner = refusal_now_.empty() ? folder_lock_->owner() : owner_now_;
    text = refusal_now_.empty() ? folder_lock_->refusal() : refusal_now_;
  }
  if (!owner) return text;
  // Never in the name of a service that has ended or is ending.
  if (folder_hold::process_ending(*owner)) return folder_hold::still_held_refusal(directory_);
  // Nor in the name of a `start` command that holds the folder only while
  // it hands it to its service (or of that service before it has recorded
  // itself): the folder is another's, and its service is on its way.
  if (handed_over(*owner)) return kAgentAlreadyRunning;
  return text;
}

std::optional<pid_t> ProcessCore::folder_owner() const {
  std::optional<pid_t> owner;
  {
    std::lock_guard<std::mutex> lock(lock_mu_);
    if (!folder_lock_->refused() || lost_locked()) return std::nullopt;
    owner = refusal_now_.empty() ? folder_lock_->owner() : owner_now_;
  }
  if (owner && (folder_hold::process_ending(*owner) || handed_over(*owner))) return std::nullopt;
  return owner;
}

const DataFolderLock& ProcessCore::folder_lock() const {
  std::lock_guard<std::mutex> lock(lock_mu_);
  return *folder_lock_;
}

ConversationStore::Options ProcessCore::conversation_options() {
  return ConversationStore::Options{
      .directory = directory_ / "conversations",
      .command_running =
          [this](const std::string& command_id) {
            std::optional<CommandInfo> info = commands_->get(command_id);
            return info.has_value() && is_open(info->status);
          },
      .now_ms = nullptr,
      .log = &*intake_log_,
      .command_answer =
          [this](const std::string& command_id) -> std::optional<ConversationStore::EndingEntry> {
            std::optional<CommandInfo> info = commands_->get(command_id);
            if (!info) return std::nullopt;
            return CommandRunner::ending_entry(*info);
          },
      .command_refused = [this](const std::string& command_id) { return commands_->message_refused(command_id); },
  };
}

void ProcessCore::build_folder_parts(const DataFolderLock& lock) {
  intake_log_.emplace(directory_ / "intake.log", folder_access(directory_, lock));
  commands_.emplace(directory_ / "commands", &*intake_log_);
  conversations_.emplace(conversation_options());
  approvals_.emplace(ApprovalGate::Options{.file = directory_ / "approval.json", .now = nullptr});
  workdirs_.emplace(directory_ / "workdirs.json");
  pairing_.emplace(directory_, std::make_shared<RealServiceClock>(), !lock.refused());
}

void ProcessCore::drop_folder_parts() {
  pairing_.reset();
  workdirs_.reset();
  approvals_.reset();
  conversations_.reset();
  commands_.reset();
  intake_log_.reset();
}

bool ProcessCore::take_folder() {
  std::lock_guard<std::mutex> one_at_a_time(take_mu_);
  const DataFolderLock* seen = nullptr;  // the folder last seen held by another process
  {
    std::lock_guard<std::mutex> guard(lock_mu_);
    if (lost_locked()) return false;  // its own folder went away: it takes no other
    if (!folder_lock_->refused()) return true;
    seen = last_look_ ? last_look_.get() : folder_lock_.get();
  }
  // A look that takes nothing first: while another process holds the folder,
  // nothing here waits for the desktop's calls.
  std::unique_ptr<DataFolderLock> look = DataFolderLock::look(directory_);
  std::error_code ec;
  const bool gone = !look->taken_by_another() && !std::filesystem::exists(directory_, ec);
  if (look->refused() && !(gone && seen->seen_folder_free())) {
    // Still owned (perhaps by a new process), or gone while the process that
    // held it may still write: name what holds it now.
    std::lock_guard<std::mutex> guard(lock_mu_);
    refusal_now_ = look->refusal();
    owner_now_ = look->owner();
    if (look->taken_by_another()) last_look_ = std::move(look);
    return false;
  }
  // Nothing reads the parts from here on: the guard is taken before the
  // folder's lock, so the lock is never held by a process that cannot yet
  // use it, and no new call gets in while the take waits for it.
  std::unique_lock<WriterFirstMutex> parts(parts_mu_);
  if (gone) {
    // The process that held the folder has ended and nothing is left of it:
    // the folder is made anew, as at a launch, and locked at once.
    if (Status s = files::make_directory(directory_, 0700); !s) log::warning("core", s.message());
  }
  auto lock = std::make_unique<DataFolderLock>(directory_);
  if (lock->refused()) {
    std::lock_guard<std::mutex> guard(lock_mu_);
    refusal_now_ = lock->refusal();
    owner_now_ = lock->owner();
    return false;
  }
  // The objects come back in the same places, so the references the router,
  // the command service and the desktop hold stay good. What was read beside
  // the old owner is read again from the folder, and the leftovers of its end
  // are cleared. Until they are, the process still counts as beside an owner.
  // The active conversation is the core's, not the folder's: it stays.
  const std::optional<std::string> active = conversations_->active_conversation();
  drop_folder_parts();
  build_folder_parts(*lock);
  if (active && conversations_->get(*active)) conversations_->set_active_conversation(active);
  {
    // The refused lock stays (closed) for whoever still holds a reference to it.
    std::lock_guard<std::mutex> guard(lock_mu_);
    refused_lock_ = std::move(folder_lock_);
    folder_lock_ = std::move(lock);
    last_look_.reset();
    refusal_now_.clear();
    owner_now_.reset();
  }
  parts.unlock();
  // The defaults the old owner may have changed meanwhile.
  agents().reload();
  log::info("core", "took the data folder: " + directory_.string());
  return true;
}

AgentManager& ProcessCore::agents() {
  std::call_once(agents_built_, [this] {
    agents_ = std::make_unique<AgentManager>(AgentManager::Options{directory_, &discovery_});
  });
  return *agents_;
}

CommandRunner::Options ProcessCore::runner_options() {
  CommandRunner::Options options;
  options.session_manager = &sessions_;
  options.store = &*commands_;
  options.conversations = &*conversations_;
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
  d.conversations = &*conversations_;
  d.workdirs = &*workdirs_;
  d.gate = &*approvals_;
  d.submit = [this](const SharedText& text, const CommandContext& context, const std::string& agent_id,
                    const ConversationCommandService::MessageRecorder& record_message) {
    return router_.runner().submit(text, context, agent_id, record_message);
  };
  d.default_agent_id = [this] { return agents().default_agent_id(); };
  d.terminal_state = [this](const std::string& agent_id) { return agents().terminal_state(agent_id); };
  d.agent_has_commands = [this](const std::string& agent_id) { return router_.runner().has_commands(agent_id); };
  d.post_event = [this](DesktopEvent event, DesktopEventPayload payload) { events_.post(event, std::move(payload)); };
  return d;
}

AgentService::Options ProcessCore::service_options() {
  AgentService::Options o;
  o.sessions = &sessions_;
  o.folder_lock = &folder_lock();
  o.folder_refusal = [this] { return refusal(); };
  o.send = [this](const std::string& text) { return router_.route(AgentCommand{text}); };
  return o;
}

}  // namespace quorvane
