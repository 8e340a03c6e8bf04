#include "service/agent_service.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "base/log.hpp"
#include "base/timings.hpp"
#include "commands/command_router.hpp"
#include "protocol/agent_request.hpp"
#include "service/attach_service.hpp"
#include "service/system_lan_side.hpp"
#include "service/unix_socket.hpp"
#include "session/session_manager.hpp"
#include "agents/opencode_agent.hpp"

namespace quorvane {

namespace {
constexpr std::size_t kMaxRequestLine = 1048576;

// An exclusive lock on the data folder, held for a service's whole run. The
// socket tells a serving service apart; this also covers one that is still
// bringing OpenCode up and has no socket yet. Released when the descriptor
// closes (also when the process ends); children never inherit it.
class DataFolderLock {
 public:
  explicit DataFolderLock(const std::filesystem::path& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;  // without a folder there is nothing to share; the socket decides
    int r;
    do {
      r = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
      taken_by_another_ = errno == EWOULDBLOCK;
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~DataFolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;

  /// Another service holds the folder.
  bool taken_by_another() const { return taken_by_another_; }

 private:
  int fd_;
  bool taken_by_another_ = false;
};

}  // namespace

struct AgentService::State {
  std::shared_ptr<TerminalAgent> agent;
  SessionInfo record;
  bool exit_reported = false;
};

AgentService::AgentService(Options options)
    : options_(std::move(options)),
      sessions_(options_.sessions != nullptr ? options_.sessions : &SessionManager::shared()) {}

AgentService::~AgentService() = default;

void AgentService::print(const std::string& line) const {
  if (options_.print) {
    options_.print(line);
    return;
  }
  std::string out = line + "\n";
  ssize_t ignored = ::write(STDOUT_FILENO, out.data(), out.size());
  (void)ignored;
}

AgentResponse AgentService::handle(std::string_view line, bool& stop) {
  auto request = AgentRequest::parse(line);
  if (!request) return AgentResponse::failure("bad request");
  const std::string& cmd = request->cmd;
  if (cmd == "status") return sessions_->current_status();
  if (cmd == "send") {
    if (!request->text || request->text->empty()) return AgentResponse::failure("missing message text");
    if (options_.send) return options_.send(*request->text);
    // The process-wide session goes through the command router's queue, so a
    // plain send never overlaps the router's other work.
    if (options_.sessions == nullptr) return CommandRouter::shared().route(AgentCommand{*request->text});
    return sessions_->send_message(*request->text);
  }
  if (cmd == "start") return sessions_->start_session();
  if (cmd == "stop") {
    stop = true;
    return AgentResponse::success("stopping");
  }
  return AgentResponse::failure("unknown command: " + cmd);
}

void AgentService::reap(State& state) {
  std::shared_ptr<TerminalAgent> agent = sessions_->active_agent();
  if (!agent) return;
  if (agent->is_running()) {
    state.exit_reported = false;
    return;
  }
  if (state.exit_reported) return;
  SessionInfo record = sessions_->load().value_or(state.record);
  record.status = SessionStatus::exited;
  std::optional<int> code = agent->current_exit_code();
  record.exit_code = code;
  sessions_->save(record);
  state.record = record;
  print("OpenCode session exited (code " + (code ? std::to_string(*code) : std::string("?")) +
        "); agent standing by");
  state.exit_reported = true;
}

void AgentService::stop_sequence(State& state) {
  std::shared_ptr<TerminalAgent> agent = sessions_->active_agent();
  auto opencode = std::dynamic_pointer_cast<OpenCodeAgent>(agent);
  if (opencode) opencode->stop();  // a failure to stop cleanly is only recorded through the exit code
  if (options_.lan) options_.lan->stop_advertising();
  SessionInfo record = sessions_->load().value_or(state.record);
  record.status = SessionStatus::exited;
  record.exit_code = opencode ? opencode->current_exit_code() : std::nullopt;
  sessions_->save(record);
  state.record = record;
}

int AgentService::run() {
  // A write to a closed connection must fail, not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IONBF, 0);

  // A second service is refused before it touches anything the first one
  // owns: no record written, no OpenCode started, no port taken.
  const std::string socket_path = (sessions_->directory() / "agent.sock").string();
  if (unix_socket::service_listens(socket_path)) {
    print(kAgentAlreadyRunning);
    return 1;
  }
  DataFolderLock folder_lock(sessions_->directory());
  if (folder_lock.taken_by_another()) {
    print(kAgentAlreadyRunning);
    return 1;
  }

  State state;
  state.agent = options_.make_agent ? options_.make_agent() : std::make_shared<OpenCodeAgent>();
  sessions_->set_active_agent(state.agent);
  state.record.id = state.agent->session_id();
  state.record.pid = 0;
  state.record.agent_pid = static_cast<std::int32_t>(::getpid());
  state.record.cwd = state.agent->cwd();
  state.record.status = SessionStatus::starting;
  state.record.created_at = Date::now();
  sessions_->save(state.record);

  if (std::optional<AgentError> error = state.agent->start()) {
    state.record.status = SessionStatus::failed;
    sessions_->save(state.record);
    if (!options_.in_process) return 1;
    // Inside the desktop the service stands by instead of ending its host.
    print("OpenCode failed to start: " + error->description() + "; agent standing by");
    state.exit_reported = true;
  } else {
    auto pid = state.agent->pid();
    state.record.pid = pid ? static_cast<std::int32_t>(*pid) : 0;
    state.record.status = SessionStatus::running;
    sessions_->save(state.record);
  }

  if (options_.lan) {
    options_.lan->start(state.record, [this](const SessionInfo& r) { sessions_->save(r); });
  }

  auto server = UnixSocketServer::open(socket_path);
  if (!server) {
    state.record.status = SessionStatus::failed;
    sessions_->save(state.record);
    if (options_.lan) options_.lan->stop_listener();
    print("Agent socket unavailable: " + server.error());
    // Stop the session we started: nothing else will own it.
    if (auto opencode = std::dynamic_pointer_cast<OpenCodeAgent>(state.agent)) opencode->stop();
    return 1;
  }

  bool stop = false;
  while (!stop && !stop_requested_.load()) {
    reap(state);
    pollfd p{server->fd(), POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(timings().service_accept_wait.count()));
    if (ready <= 0) continue;
    int fd = ::accept4(server->fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (!unix_socket::peer_is_same_user(fd)) {
      log::warning("service", "refused a control connection from another user");
      ::close(fd);
      continue;
    }
    std::optional<std::string> line = unix_socket::recv_line(fd, timings().socket_request_line, kMaxRequestLine);
    if (!line) {
      ::close(fd);
      continue;
    }
    auto request = AgentRequest::parse(*line);
    if (request && request->cmd == "attach") {
      auto opencode = std::dynamic_pointer_cast<OpenCodeAgent>(sessions_->active_agent());
      if (opencode) {
        attach::spawn(fd, std::move(opencode));
      } else {
        unix_socket::send_all(fd, attach::error_line(attach::kUnavailable));
        ::close(fd);
      }
      continue;
    }
    AgentResponse reply = handle(*line, stop);
    unix_socket::send_all(fd, reply.encode_line());
    ::close(fd);
    if (stop && options_.in_process && options_.on_stop_requested) options_.on_stop_requested();
  }

  stop_sequence(state);
  server->close_and_remove();
  if (options_.lan) options_.lan->stop_listener();
  return 0;
}

void run_detached_agent_service() {
  int status = 1;
  try {
    AgentService::Options options;
    options.lan = make_system_lan_side();
    AgentService service(std::move(options));
    status = service.run();
  } catch (const std::exception& e) {
    log::error("service", std::string("agent service failed: ") + e.what());
  } catch (...) {
    log::error("service", "agent service failed");
  }
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace quorvane
