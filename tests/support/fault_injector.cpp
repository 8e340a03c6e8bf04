/*
 * Turns a list of rules into the control file's text and the count file's size into a number; a
 * child learns both paths only from the environment entries built here.
 */
#include "support/fault_injector.hpp"

#include "base/files.hpp"
#include "support/sanitizers.hpp"
#include "support/test_paths.hpp"

namespace quorvane::test {

std::string fault_injector_path() { return binary_dir() + "/tests/libquorvane_fault_injector.so"; }

FaultControl::FaultControl(std::filesystem::path file) : file_(std::move(file)) {
  // Appending with += adds no separator: "/t/faults" gives "/t/faults.count", beside the control
  // file.
  count_ = file_;
  count_ += ".count";
  // Empties the control file only; bytes already in the count file still count.
  clear();
}

std::vector<std::string> FaultControl::environment() const {
  std::vector<std::string> out = {"QUORVANE_FAULTS=" + file_.string(), "QUORVANE_FAULTS_COUNT=" + count_.string()};
  for (const auto& [name, value] : preloading(fault_injector_path())) out.push_back(name + "=" + value);
  return out;
}

ProgramResult FaultControl::run(const std::string& program, const std::vector<std::string>& args) const {
  ProgramOptions options;
  for (const std::string& entry : environment()) {
    // Splits at the first '=', so a value may itself contain one.
    options.env[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
  }
  return run_program(program, args, options);
}

void FaultControl::set(const std::vector<std::string>& rules) {
  std::string text;
  for (const std::string& rule : rules) text += rule + "\n";
  (void)files::write_atomically(file_, text);
}

std::size_t FaultControl::failures() const {
  auto bytes = files::read_if_exists(count_);
  // The library creates this file at its first injected failure, so a missing one means zero.
  return bytes ? bytes->size() : 0;
}

}  // namespace quorvane::test
