/*
 * Checks the reading of Node version text through tables of input and expected result, plus one
 * case on disk. Splitting a version into its three numbers is lenient about decoration but strict
 * about the count of numbers, while cleaning an alias only trims it and drops a single leading v.
 * The disk case shows that cleaning applied to the nvm alias file.
 */
#include "agents/node_version_text.hpp"

#include <gtest/gtest.h>

#include "support/temp_home.hpp"

namespace quorvane {
namespace {

TEST(NodeVersionText, Components) {
  struct Row {
    std::string text;
    std::optional<NodeVersionTriple> expected;
  };
  // Surrounding whitespace, repeated leading v's, empty pieces between dots and signs are
  // tolerated, so "22..12.0" still gives 22, 12, 0. Exactly three integers must remain: a fourth
  // number, a suffix such as "-rc.1", a space inside a piece, a lone sign or a number too large
  // for an int yields nothing.
  const std::vector<Row> rows = {
      {"v22.12.0", NodeVersionTriple{22, 12, 0}},
      {"  v22.12.0\n", NodeVersionTriple{22, 12, 0}},
      {"vv20.1.3", NodeVersionTriple{20, 1, 3}},
      {"22..12.0", NodeVersionTriple{22, 12, 0}},
      {"+1.-2.3", NodeVersionTriple{1, -2, 3}},
      {"22.12", std::nullopt},
      {"system", std::nullopt},
      {"v22.12.0-rc.1", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1. 2.3", std::nullopt},
      {"1.+.3", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999.0.0", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(node_version_components(row.text), row.expected) << row.text;
}

TEST(NodeVersionText, SanitizedDefaultAlias) {
  struct Row {
    std::optional<std::string> text;
    std::optional<std::string> expected;
  };
  // Just one v is removed, so "vv22.1.0" becomes "v22.1.0". Names such as "node" or "lts/iron"
  // yield nothing, as they give no concrete version.
  const std::vector<Row> rows = {
      {"v22.12.0\n", "22.12.0"},
      {"22.12.0", "22.12.0"},
      {"\r\n v18.0.1 \r\n", "18.0.1"},
      {"lts/*", std::nullopt},
      {"lts/iron\n", std::nullopt},
      {"node", std::nullopt},
      {std::nullopt, std::nullopt},
      {"   ", std::nullopt},
      {"vv22.1.0", "v22.1.0"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(sanitized_default_alias(row.text), row.expected) << row.text.value_or("<none>");
  }
}

TEST(NodeVersionText, ReadNvmDefaultAlias) {
  test::TempHome home;
  auto nvm = home.path() / ".nvm";
  EXPECT_EQ(read_nvm_default_alias(nvm), std::nullopt);
  test::write_text(nvm / "alias/default", "v20.11.1\n");
  EXPECT_EQ(read_nvm_default_alias(nvm), std::optional<std::string>("20.11.1"));
  // The byte 0xFF can't occur in UTF-8, so the whole alias is refused rather than repaired.
  test::write_text(nvm / "alias/default", "v20.11.1\xff\n");
  EXPECT_EQ(read_nvm_default_alias(nvm), std::nullopt);
}

}  // namespace
}  // namespace quorvane
