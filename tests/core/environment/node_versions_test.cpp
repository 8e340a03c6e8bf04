/*
 * Checks how Node.js versions are listed from two sources: the release index fetched over HTTP and
 * the version folders that nvm keeps under the home directory. The index tests feed JSON text
 * straight to the parser, while ReleaseIndexTest serves it from a loopback server through the
 * complete fetch. Whenever the index cannot be fetched or used, the result is the same fixed pair
 * of options, "lts" and "latest". The installed-version tests build folder trees by hand and check
 * filtering, order and flags. The rest covers version comparison and the JSON form of both
 * records.
 */
#include "environment/node_versions.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "environment_fixture.hpp"
#include "support/loopback_http_server.hpp"
#include "support/wait.hpp"

namespace quorvane::EnvironmentSetup {
namespace {

using namespace std::chrono_literals;

// Builds index text from pairs of version and LTS name, so that a test can spell out just what it
// needs.
std::string index_of(std::initializer_list<std::pair<std::string, std::string>> releases) {
  // second: the LTS name, or "" for false
  Json a = Json::array();
  for (const auto& [v, lts] : releases) {
    Json e = {{"version", v}, {"date", "2025-01-01"}};
    // In the index "lts" is either false or a name, so the parser has to cope with two JSON types
    // in one field.
    e["lts"] = lts.empty() ? Json(false) : Json(lts);
    a.push_back(e);
  }
  return a.dump();
}

std::vector<std::string> versions_of(const std::vector<NodeVersionOption>& options) {
  std::vector<std::string> out;
  for (const auto& o : options) out.push_back(o.version);
  return out;
}

// Six releases collapse to four majors. 25.2.0 wins over 25.1.0, and 23 comes before 22 although
// the input has them the other way round.
TEST(NodeVersionsFromIndex, NewestReleasePerMajorWithTheLtsLineRecommended) {
  auto options = node_versions_from_index(index_of({{"v25.2.0", ""},
                                                    {"v24.11.1", "Krypton"},
                                                    {"v25.1.0", ""},
                                                    {"v24.11.0", "Krypton"},
                                                    {"v22.21.0", "Jod"},
                                                    {"v23.0.0", ""}}));
  ASSERT_EQ(options.size(), 4u);
  EXPECT_EQ(versions_of(options), (std::vector<std::string>{"25.2.0", "24.11.1", "23.0.0", "22.21.0"}));
  EXPECT_FALSE(options[0].recommended);
  EXPECT_FALSE(options[0].lts);
  EXPECT_EQ(options[0].major, 25);
  EXPECT_TRUE(options[1].recommended);
  EXPECT_TRUE(options[1].lts);
  EXPECT_EQ(options[1].ltsName, "Krypton");
  // Just the newest LTS line is recommended, so 22 is not, although it is an LTS release too.
  EXPECT_FALSE(options[3].recommended);
  // The name is left out of the JSON when there is none, and the version has lost its leading "v".
  EXPECT_EQ(json::dump(options[0].encode()), R"({"version":"25.2.0","major":25,"lts":false,"recommended":false})");
}

// Ten majors, 12 to 21, go in oldest first. The newest eight remain, so 14 is the last one and 12
// and 13 are dropped.
TEST(NodeVersionsFromIndex, AtMostEightMajors) {
  auto options = node_versions_from_index(index_of({{"v12.0.0", ""}, {"v13.0.0", ""}, {"v14.0.0", "Fermium"},
                                                    {"v15.0.0", ""}, {"v16.0.0", ""}, {"v17.0.0", ""},
                                                    {"v18.0.0", ""}, {"v19.0.0", ""}, {"v20.0.0", ""},
                                                    {"v21.0.0", ""}}));
  ASSERT_EQ(options.size(), 8u);
  EXPECT_EQ(options.front().major, 21);
  EXPECT_EQ(options.back().major, 14);
  EXPECT_TRUE(options.back().recommended);
  // No LTS at all: the first option is recommended.
  auto plain = node_versions_from_index(index_of({{"v23.1.0", ""}, {"v21.0.0", ""}}));
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_TRUE(plain[0].recommended);
  EXPECT_FALSE(plain[1].recommended);
}

TEST(NodeVersionsFromIndex, UnusableIndexGivesTheFallback) {
  // In order: no text at all, an empty list, an object instead of a list, invalid JSON, entries
  // that are not objects, and entries without a usable version.
  const std::optional<std::string> inputs[] = {
      std::nullopt, std::string("[]"), std::string("{\"version\":\"v22.0.0\"}"), std::string("not json"),
      std::string("[1, 2]"), std::string(R"([{"version":"lts"},{"version":5},{"lts":"Jod"}])"),
  };
  for (const auto& in : inputs) {
    auto options = node_versions_from_index(in);
    ASSERT_EQ(options.size(), 2u) << in.value_or("<none>");
    // The fallback names carry no major number, since it is unknown without the index.
    EXPECT_EQ(options[0], (NodeVersionOption{"lts", std::nullopt, true, std::nullopt, true}));
    EXPECT_EQ(options[1], (NodeVersionOption{"latest", std::nullopt, false, std::nullopt, false}));
  }
}

// Pieces compare as numbers, so 12 beats 9 where text order would not. Missing pieces count as 0,
// letters are ignored, and an empty piece is skipped: "1..2" equals "1.2". Text without digits,
// like "unknown", equals "0".
TEST(CompareVersions, NumbersPieceByPiece) {
  struct Row {
    std::string a, b;
    int expected;
  } rows[] = {
      {"22.12.0", "22.9.9", 1}, {"22", "22.0.0", 0}, {"unknown", "0", 0}, {"v20.1.0", "20.1.0v", 0},
      {"20.1", "20.1.1", -1},   {"1..2", "1.2", 0},   {"unknown", "1", -1},
  };
  for (const auto& r : rows) EXPECT_EQ(compare_versions(r.a, r.b), r.expected) << r.a << " vs " << r.b;
}

class InstalledVersionsTest : public test::EnvironmentTest {
 protected:
  // Recreates the folder layout nvm uses for one version. Without the program the folder exists
  // but holds no node to run.
  void add_nvm_version(const std::string& name, bool with_program = true) {
    auto bin = home() / ".nvm/versions/node" / name / "bin";
    std::filesystem::create_directories(bin);
    if (with_program) write_executable(bin / "node", "#!/bin/sh\necho " + name + "\n");
  }
  std::string bin_of(const std::string& name) { return (home() / ".nvm/versions/node" / name / "bin").string(); }
};

// Three of the six folders are listed: the one without a program, the pre-release and "system" are
// left out. The default comes from nvm's alias file, whose trailing newline must not spoil the
// match.
TEST_F(InstalledVersionsTest, NvmVersionsNewestFirstWithDefaultAndActive) {
  add_nvm_version("v20.15.0");
  add_nvm_version("v22.12.0");
  add_nvm_version("v22.9.0");
  add_nvm_version("v21.0.0", false);  // no program: left out
  add_nvm_version("v22.12.0-rc.1");
  std::filesystem::create_directories(home() / ".nvm/versions/node/system");
  test::write_text(home() / ".nvm/alias/default", "v22.12.0\n");

  auto list = installed_node_versions(std::nullopt);
  ASSERT_EQ(list.size(), 3u);
  // The last three flags are isDefault, isActive and compatible. Major 22 is compatible and 20 is
  // not.
  EXPECT_EQ(list[0], (NodeInstallOption{"22.12.0", 22, bin_of("v22.12.0"), "nvm", true, false, true}));
  EXPECT_EQ(list[1], (NodeInstallOption{"22.9.0", 22, bin_of("v22.9.0"), "nvm", false, false, true}));
  EXPECT_EQ(list[2], (NodeInstallOption{"20.15.0", 20, bin_of("v20.15.0"), "nvm", false, false, false}));

  // The active path names the program while the options hold its bin folder. The active version
  // moves to the front, ahead of newer ones.
  auto active = installed_node_versions(bin_of("v20.15.0") + "/node");
  ASSERT_EQ(active.size(), 3u);
  EXPECT_EQ(active[0].version, "20.15.0");
  EXPECT_TRUE(active[0].isActive);
  EXPECT_EQ(active[1].version, "22.12.0");
}

TEST_F(InstalledVersionsTest, ActiveSystemNodeIsListedWithItsVersion) {
  // The machine's own Node.js in /usr/bin (an older major than the tools need).
  if (!std::filesystem::exists("/usr/bin/node")) GTEST_SKIP() << "no /usr/bin/node on this machine";
  add_nvm_version("v22.12.0");
  auto list = installed_node_versions(std::string("/usr/bin/node"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].source, "system");
  EXPECT_EQ(list[0].path, "/usr/bin");
  EXPECT_TRUE(list[0].isActive);
  EXPECT_FALSE(list[0].isDefault);
  // The version depends on the machine, so the test checks that one was found and compares the
  // compatible flag with the major that was read.
  ASSERT_TRUE(list[0].major);
  EXPECT_NE(list[0].version, "unknown");
  EXPECT_EQ(list[0].compatible, *list[0].major >= 22);
  EXPECT_EQ(list[1].source, "nvm");
  // Without an active path no system option is listed.
  auto none = installed_node_versions(std::nullopt);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].source, "nvm");
}

TEST_F(InstalledVersionsTest, NoNvmFolderGivesNothing) { EXPECT_TRUE(installed_node_versions(std::nullopt).empty()); }

// Points the index address at the loopback server and allows plain HTTP, which the server speaks.
class ReleaseIndexTest : public test::EnvironmentTest {
 protected:
  void SetUp() override {
    EnvironmentTest::SetUp();
    EnvironmentSettings s = environment_settings();
    s.node_index_url = server.url("/dist/index.json");
    s.allowed_protocol = "http";
    set_environment_settings_for_testing(s);
  }
  test::LoopbackHttpServer server;
};

TEST_F(ReleaseIndexTest, FetchesAndReadsTheIndex) {
  server.set("/dist/index.json", {200, index_of({{"v24.1.0", ""}, {"v22.12.0", "Jod"}})});
  auto options = fetch_node_versions();
  EXPECT_EQ(versions_of(options), (std::vector<std::string>{"24.1.0", "22.12.0"}));
  EXPECT_TRUE(options[1].recommended);
}

// Two different failures end in the same result: a 500 reply whose body is not an index, and an
// address where no connection can be made.
TEST_F(ReleaseIndexTest, ServerFailureGivesTheFallback) {
  server.set("/dist/index.json", {500, "<html>oops</html>"});
  EXPECT_EQ(fetch_node_versions(), fallback_node_versions());
  EnvironmentSettings s = environment_settings();
  s.node_index_url = "http://127.0.0.1:1/dist/index.json";  // nothing listens there
  set_environment_settings_for_testing(s);
  EXPECT_EQ(fetch_node_versions(), fallback_node_versions());
}

TEST_F(ReleaseIndexTest, StalledServerGivesTheFallbackWithinTheLimit) {
  server.set("/dist/index.json", {200, "", "", true});
  Timings t = timings();
  // The request limit lies below the overall wait, so the request can give up by itself before the
  // caller stops waiting for it.
  t.node_index_request = Millis(1000);
  t.node_index_wait = Millis(1500);
  set_timings_for_testing(t);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch_node_versions(), fallback_node_versions());
  // The bound is the general test limit, not the 1500 ms, so a slow machine does not fail the test
  // while an endless wait still does.
  EXPECT_LT(std::chrono::steady_clock::now() - started, test::kWaitLimit);
}

TEST_F(ReleaseIndexTest, OnlyTheAllowedSchemeIsUsed) {
  // The served index is valid, so the fallback below can come only from the refused scheme; the
  // request count confirms that nothing was asked.
  server.set("/dist/index.json", {200, index_of({{"v24.1.0", ""}})});
  EnvironmentSettings s = environment_settings();
  s.allowed_protocol = "https";
  set_environment_settings_for_testing(s);
  EXPECT_EQ(fetch_node_versions(), fallback_node_versions());
  EXPECT_EQ(server.requests(), 0);
}

TEST(NodeVersionRecords, JsonRoundTrip) {
  NodeInstallOption o{"unknown", std::nullopt, "/usr/bin", "system", false, true, false};
  auto text = json::dump(o.encode());
  // An absent major is omitted instead of written as null, and decoding restores it as absent, as
  // the comparison below requires.
  EXPECT_EQ(text, R"({"version":"unknown","path":"/usr/bin","source":"system","isDefault":false,"isActive":true,"compatible":false})");
  auto back = NodeInstallOption::decode(*json::parse(text));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, o);
  // The flags are mandatory: a record without them is rejected, not filled with defaults, whereas
  // the missing major above was accepted.
  EXPECT_FALSE(NodeInstallOption::decode(*json::parse(R"({"version":"1","path":"/","source":"nvm"})")));
  NodeVersionOption v{"22.12.0", 22, true, "Jod", true};
  auto vb = NodeVersionOption::decode(*json::parse(json::dump(v.encode())));
  ASSERT_TRUE(vb);
  EXPECT_EQ(*vb, v);
}

}  // namespace
}  // namespace quorvane::EnvironmentSetup
