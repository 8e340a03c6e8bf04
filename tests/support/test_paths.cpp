/*
 * Hands out paths that the build supplies as macros. Each function keeps its string in a local
 * static, built on the first call, so initialisation is thread-safe and the returned reference
 * stays valid until static objects are destroyed at exit.
 */
#include "support/test_paths.hpp"

namespace quorvane::test {

const std::string& source_dir() {
  static const std::string path = QUORVANE_SOURCE_DIR;
  return path;
}

const std::string& fixtures_dir() {
  static const std::string path = QUORVANE_SOURCE_DIR "/tests/fixtures";
  return path;
}

const std::string& binary_dir() {
  static const std::string path = QUORVANE_BINARY_DIR;
  return path;
}

const std::string& fake_bin_dir() {
  static const std::string path = QUORVANE_BINARY_DIR "/tests/fake_bin";
  return path;
}

const std::string& cli_program() {
  static const std::string path = QUORVANE_CLI_PROGRAM;
  return path;
}

const std::string& desktop_program() {
  static const std::string path = QUORVANE_DESKTOP_PROGRAM;
  return path;
}

}  // namespace quorvane::test
