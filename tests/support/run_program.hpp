// Runs a program for a test: arguments, environment overrides, optional
// stdin/stdout descriptors, a deadline; collects stdout+stderr and the exit
// status. The child is killed (its whole group) when the deadline passes.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/wait.hpp"

namespace quorvane::test {

struct ProgramResult {
  int exit_code = -1;      ///< exit status, or minus the signal number
  std::string output;      ///< stdout and stderr interleaved
  bool timed_out = false;
};

struct ProgramOptions {
  std::map<std::string, std::string> env;  ///< laid over this process's environment
  std::optional<std::string> stdin_text;    ///< piped in, then closed (else /dev/null)
  int stdin_fd = -1;                        ///< used as stdin when >= 0 (and stdout/stderr when `tty`)
  bool tty = false;                         ///< stdin_fd is a terminal: make it the controlling tty
  std::chrono::milliseconds limit = kWaitLimit;
  std::vector<int> blocked_signals;          ///< blocked in the child as it starts (else none)
};

ProgramResult run_program(const std::string& path, const std::vector<std::string>& args,
                          const ProgramOptions& options = {});

}  // namespace quorvane::test
