// Storage that fails on request, for tests of what the program does when the
// disk does: a shared library (`libquorvane_fault_injector.so`) that a test
// loads into a child program with LD_PRELOAD. It stands in front of the C
// library's `fsync`, `fdatasync`, `ftruncate` and `write`: a call on a
// descriptor whose path holds a given text fails with a given error instead of
// reaching the kernel. What fails is read, at every call, from the control
// file named by QUORVANE_FAULTS, so a test switches faults on and off while
// the child runs (a missing or empty file: nothing fails). One rule a line:
//
//   <call> <error> <text>
//
// <call> is "fsync", "fdatasync", "ftruncate", "write" or "dirsync" (an
// `fsync` of a folder); <error> is "EIO", "ENOSPC" or "EROFS"; <text> is
// looked for in the descriptor's path (/proc/self/fd). Every call a rule fails
// is counted in the file named by QUORVANE_FAULTS_COUNT, when set (one byte
// per failure). A rule that starts with "after <N> " applies only once that
// count holds N failures or more: a fault that comes second, after another one.
//
// This header gives the test side: the library's path and the control file.
// Thread-safe: the library holds no state; the control file is written
// atomically (renamed into place) so the child never reads half a rule set.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::test {

/// The built library (beside the test programs).
std::string fault_injector_path();

class FaultControl {
 public:
  /// A control file at `file` with no rules yet.
  explicit FaultControl(std::filesystem::path file);

  const std::filesystem::path& file() const { return file_; }
  /// The environment entries a child needs to load the library and obey the
  /// file ("LD_PRELOAD=…", "QUORVANE_FAULTS=…", "QUORVANE_FAULTS_COUNT=…").
  std::vector<std::string> environment() const;
  /// Replaces every rule with `rules` (each "<call> <error> <text>").
  void set(const std::vector<std::string>& rules);
  /// No rule: nothing fails.
  void clear() { set({}); }
  /// How many calls failed so far.
  std::size_t failures() const;

 private:
  std::filesystem::path file_;
  std::filesystem::path count_;
};

}  // namespace quorvane::test
