// A child program a test talks to in lines: its standard input and output
// are pipes, its standard error goes to the test's. The test writes
// requests, reads answers (each wait bounded by a deadline so that a broken
// child fails the test instead of hanging it) and may kill it at any moment.
// The child is killed and reaped when the object goes. One thread only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/wait.hpp"

namespace quorvane::test {

class LineChild {
 public:
  /// Starts `path` with `args` (the program name is added in front).
  LineChild(const std::string& path, const std::vector<std::string>& args);
  ~LineChild();
  LineChild(const LineChild&) = delete;
  LineChild& operator=(const LineChild&) = delete;

  pid_t pid() const { return pid_; }
  /// Writes `line` and a line break; false once the child cannot read any more.
  bool send(const std::string& line);
  /// The next line the child prints, without its break; none when it ends
  /// its output or `limit` passes first.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = kWaitLimit);
  /// `send`s `line` and answers the next line the child prints
  /// ("(nothing)" when none); a test failure when the line cannot be sent.
  std::string ask(const std::string& line);
  /// Closes the child's input (it sees the end of it).
  void close_input();
  /// SIGKILL, then waits for the child's end.
  void kill();
  /// Waits for the child's end; its exit status, or minus the signal number.
  int wait();

 private:
  pid_t pid_ = -1;
  int in_ = -1;   // the child's standard input
  int out_ = -1;  // the child's standard output
  std::string buffer_;
  std::optional<int> status_;
};

}  // namespace quorvane::test
