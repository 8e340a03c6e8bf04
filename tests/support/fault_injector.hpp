// Storage that fails on request, for tests of what the program does when the
// disk does: a shared library (`libquorvane_fault_injector.so`) that a test
// loads into a child program with LD_PRELOAD. It stands in front of the C
// library's `fsync`, `fdatasync`, `ftruncate`, `write`, the renames, links
// and unlinks: a call on a descriptor or name whose path holds a given text
// fails with a given error instead of reaching the kernel. What fails is
// read, at every call, from the control file named by QUORVANE_FAULTS, so a
// test switches faults on and off while the child runs (a missing or empty
// file: nothing fails). One rule a line:
//
//   <call> <error> <text>
//
// <call> is "fsync", "fdatasync", "ftruncate", "write" or "dirsync" (an
// `fsync` of a folder), looked up by the descriptor's path (/proc/self/fd);
// or, by the path of either name the call is given, "rename" (`rename`,
// `renameat`, `renameat2` without flags), "renameat2" (`renameat2` with
// flags: EINVAL there is a file system that cannot exchange names), "link"
// (`link`, `linkat`) or "unlink" (`unlink`, `unlinkat`, `rmdir`, `remove`).
// <error> is "EIO", "ENOSPC", "EROFS", "EINVAL", "EPERM" or "EACCES". Every
// call a rule fails is counted in the file named by QUORVANE_FAULTS_COUNT,
// when set (one byte per failure). A rule that starts with "after <N> "
// applies only once that count holds N failures or more: a fault that comes
// second, after another one. One that starts with "at <N> " applies only
// while the count holds exactly N: it fails one call, once N others failed.
//
// This header gives the test side: the library's path and the control file.
// Thread-safe: the library holds no state; the control file is written
// atomically (renamed into place) so the child never reads half a rule set.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.hpp"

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
  /// `program` run with `args` as `run_program` runs it, loading the
  /// library and obeying the file.
  ProgramResult run(const std::string& program, const std::vector<std::string>& args) const;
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
