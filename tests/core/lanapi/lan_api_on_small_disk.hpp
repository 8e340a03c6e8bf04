// The LAN API harness with its home, and so its data folder, on a small
// tmpfs of its own, for tests that fill the disk under a running API.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "lan_api_harness.hpp"
#include "support/small_tmpfs.hpp"
#include "support/temp_home.hpp"

namespace quorvane::test {

/// The harness with its home, and so its data folder, on `disk`.
inline std::unique_ptr<LanApiHarness> harness_on(const SmallTmpfs& disk) {
  const char* old_tmp = std::getenv("TMPDIR");
  const std::string saved_tmp = old_tmp ? old_tmp : "";
  ::setenv("TMPDIR", disk.folder().c_str(), 1);
  auto h = std::make_unique<LanApiHarness>();
  if (old_tmp) {
    ::setenv("TMPDIR", saved_tmp.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  return h;
}

/// A LAN API harness whose data folder is on a small disk of its own
/// (skipped where no tmpfs can be mounted).
class LanApiOnSmallDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    disk_ = SmallTmpfs::mount(outer_.path() / "disk", 4 << 20, why);
    if (!disk_) GTEST_SKIP() << why;
    h_ = harness_on(*disk_);
  }

  TempHome outer_;
  std::unique_ptr<SmallTmpfs> disk_;
  std::unique_ptr<LanApiHarness> h_;
};

}  // namespace quorvane::test
