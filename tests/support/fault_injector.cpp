#include "support/fault_injector.hpp"

#include <cstdlib>

#include "base/files.hpp"
#include "support/test_paths.hpp"

namespace quorvane::test {

std::string fault_injector_path() { return binary_dir() + "/tests/libquorvane_fault_injector.so"; }

FaultControl::FaultControl(std::filesystem::path file) : file_(std::move(file)) {
  count_ = file_;
  count_ += ".count";
  clear();
}

std::vector<std::string> FaultControl::environment() const {
  std::vector<std::string> out = {"LD_PRELOAD=" + fault_injector_path(), "QUORVANE_FAULTS=" + file_.string(),
                                   "QUORVANE_FAULTS_COUNT=" + count_.string()};
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's runtime then no longer comes first; it works all the same.
  const char* options = std::getenv("ASAN_OPTIONS");
  out.push_back(std::string("ASAN_OPTIONS=") + (options ? std::string(options) + ":" : std::string()) +
                "verify_asan_link_order=0");
#endif
  return out;
}

void FaultControl::set(const std::vector<std::string>& rules) {
  std::string text;
  for (const std::string& rule : rules) text += rule + "\n";
  (void)files::write_atomically(file_, text);
}

std::size_t FaultControl::failures() const {
  auto bytes = files::read_if_exists(count_);
  return bytes ? bytes->size() : 0;
}

}  // namespace quorvane::test
