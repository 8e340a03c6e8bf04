// Where the tests find the source tree, the build tree and the programs they
// run. The paths are compiled into one small library rather than into every
// test file, so the test files' objects do not depend on where the tree is
// checked out and a clone elsewhere on the machine reuses the compiler cache.
#pragma once

#include <string>

namespace quorvane::test {

/// The project's source tree.
const std::string& source_dir();
/// tests/fixtures in the source tree.
const std::string& fixtures_dir();
/// The build tree.
const std::string& binary_dir();
/// The build tree's folder of stand-in tools (the fake `opencode`).
const std::string& fake_bin_dir();
/// The built `quorvane` program.
const std::string& cli_program();
/// The built `quorvane-desktop` program; empty in a build without the desktop.
const std::string& desktop_program();

}  // namespace quorvane::test
