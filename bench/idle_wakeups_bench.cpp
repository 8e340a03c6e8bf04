// Wake-ups of the programs while nothing happens. A wake-up is one
// voluntary context switch of a thread (it slept and was woken), read from
// /proc/<pid>/task/*/status before and after a quiet window. Each benchmark
// reports `wakeups_per_s` for the whole process and one counter per thread
// name (threads of one name added up).
//
// - IdlePtyReader: a PTY session whose child (cat) writes nothing; only the
//   reader thread is counted.
// - IdleService: `quorvane agent` with the stand-in opencode, its LAN API on
//   an address of a network namespace made for it (a veth pair, never the
//   machine's network).
// - IdleDesktop: `quorvane-desktop` offscreen in the same kind of namespace,
//   setup completed, the stand-in opencode running in its in-process service.
//
// The programs run in a fresh HOME; each is given time to settle (start-up
// probes and loads) before the window opens, and is ended with SIGTERM.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "terminal/pty_session.hpp"
#include "support/test_paths.hpp"

extern char** environ;

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kSettle = 8s;   // start-up work (fast status probes, first loads) ends well within this
constexpr auto kWindow = 20s;  // the quiet window measured

struct ThreadCount {
  std::string name;
  long long voluntary = 0;
};

/// Voluntary switches of every thread of `pid`, by thread id.
std::map<std::string, ThreadCount> sample(pid_t pid) {
  std::map<std::string, ThreadCount> out;
  fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(tasks, ec)) {
    std::ifstream in(entry.path() / "status");
    ThreadCount t;
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("Name:", 0) == 0) t.name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.voluntary = std::stoll(line.substr(24));
    }
    out[entry.path().filename().string()] = t;
  }
  return out;
}

/// Wake-ups per second over `window`, for the process and per thread name.
/// Threads that came or went during the window count with what they did
/// inside it as far as it can be seen.
std::map<std::string, double> measure(pid_t pid, std::chrono::seconds window, const std::string& only_name = "") {
  auto before = sample(pid);
  std::this_thread::sleep_for(window);
  auto after = sample(pid);
  std::map<std::string, double> per_name;
  double total = 0;
  for (const auto& [tid, t] : after) {
    if (!only_name.empty() && t.name != only_name) continue;
    auto it = before.find(tid);
    long long d = t.voluntary - (it != before.end() ? it->second.voluntary : 0);
    per_name[t.name] += static_cast<double>(d);
    total += static_cast<double>(d);
  }
  const double seconds = static_cast<double>(window.count());
  for (auto& [name, n] : per_name) n /= seconds;
  per_name["wakeups_per_s"] = total / seconds;
  return per_name;
}

void report(benchmark::State& state, const std::map<std::string, double>& figures) {
  for (const auto& [name, value] : figures) {
    std::string key = name == "wakeups_per_s" ? name : "thread:" + name;
    for (char& c : key) {
      if (c == ' ') c = '_';
    }
    state.counters[key] = value;
  }
}

/// A program in a network namespace of its own with a veth address, in
/// `home`; killed and reaped when this goes.
class Program {
 public:
  Program(const fs::path& home, const std::vector<std::string>& command, std::map<std::string, std::string> env) {
    std::string script =
        "ip link set lo up && ip link add qv0 type veth peer name qv1 && ip addr add 10.213.9.1/24 dev qv0 && "
        "ip link set qv1 up && ip link set qv0 up && ip route add default via 10.213.9.2 dev qv0 && exec";
    for (const std::string& part : command) script += " '" + part + "'";
    std::vector<std::string> args{"/usr/bin/unshare", "-n", "--", "/bin/sh", "-c", script};
    env["HOME"] = home.string();
    env["XDG_CONFIG_HOME"] = (home / ".config").string();
    env["XDG_RUNTIME_DIR"] = home.string();
    env["PATH"] = quorvane::test::fake_bin_dir() + ":/usr/bin:/bin";
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      if (env.count(entry.substr(0, entry.find('='))) == 0) env_text.push_back(entry);
    }
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string log = (home / "program.log").string();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (::posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(50ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

struct TempHome {
  fs::path path;
  TempHome() {
    std::string pattern = (fs::temp_directory_path() / "quorvane-idle-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempHome() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

/// Waits until the service's socket exists (the service runs), at most 60 s.
bool wait_for_service(const fs::path& home) {
  for (int i = 0; i < 600; ++i) {
    if (fs::exists(home / ".quorvane" / "agent.sock")) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

void BM_IdlePtyReader(benchmark::State& state) {
  for (auto _ : state) {
    auto session = PTYSession::create();
    if (session->spawn("/bin/cat", "cat", {})) {
      state.SkipWithError("cannot spawn cat");
      return;
    }
    std::this_thread::sleep_for(1s);
    report(state, measure(::getpid(), kWindow, "PTY reader"));
    session->shutdown();
  }
}
BENCHMARK(BM_IdlePtyReader)->Iterations(1)->Unit(benchmark::kSecond);

void BM_IdleService(benchmark::State& state) {
  for (auto _ : state) {
    TempHome home;
    Program service(home.path, {quorvane::test::cli_program(), "agent"}, {});
    if (service.pid() <= 0 || !wait_for_service(home.path)) {
      state.SkipWithError("the service did not start");
      return;
    }
    std::this_thread::sleep_for(kSettle);
    report(state, measure(service.pid(), kWindow));
  }
}
BENCHMARK(BM_IdleService)->Iterations(1)->Unit(benchmark::kSecond);

void BM_IdleDesktop(benchmark::State& state) {
  for (auto _ : state) {
    if (quorvane::test::desktop_program().empty()) {
      state.SkipWithError("built without the desktop");
      return;
    }
    TempHome home;
    fs::create_directories(home.path / ".config" / "quorvane");
    std::ofstream(home.path / ".config" / "quorvane" / "defaults.json") << R"({"quorvane.setup.completed":true})";
    Program desktop(home.path, {quorvane::test::desktop_program()}, {{"QT_QPA_PLATFORM", "offscreen"}});
    if (desktop.pid() <= 0 || !wait_for_service(home.path)) {
      state.SkipWithError("the desktop did not start its service");
      return;
    }
    std::this_thread::sleep_for(kSettle);
    report(state, measure(desktop.pid(), kWindow));
  }
}
BENCHMARK(BM_IdleDesktop)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quorvane

BENCHMARK_MAIN();
