// The outside-program constants are shared by the drivers and the test
// stand-ins; these checks pin the few relations between them.
#include <gtest/gtest.h>

#include <string>

#include "agents/tool_contracts.hpp"
#include "environment/node_contracts.hpp"

namespace quorvane {
namespace {

TEST(ToolContracts, CatalogOrderAndMarks) {
  ASSERT_EQ(tool_contracts::kTools.size(), 4u);
  EXPECT_EQ(tool_contracts::kTools[0].id, tool_contracts::kOpenCodeId);
  EXPECT_EQ(tool_contracts::kTools[1].command, "claude");
  EXPECT_EQ(tool_contracts::kTools[3].name, "pi");
  EXPECT_EQ(tool_contracts::kPasteStart, "\x1b[200~");
  EXPECT_EQ(tool_contracts::kBoxBorder, "\xe2\x94\x83");
  EXPECT_EQ(tool_contracts::kInputBottomBlocks, "\xe2\x96\x80\xe2\x96\x80");
}

TEST(NodeContracts, InstallerIsPinnedToItsTag) {
  std::string url(node_contracts::kNvmInstallerUrl);
  EXPECT_NE(url.find("/nvm-sh/nvm/" + std::string(node_contracts::kNvmReleaseTag) + "/install.sh"), std::string::npos);
  EXPECT_EQ(url.rfind("https://", 0), 0u);
  EXPECT_EQ(node_contracts::kNvmInstallerSha256.size(), 64u);
}

}  // namespace
}  // namespace quorvane
