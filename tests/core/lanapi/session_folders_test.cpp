// Session start and stop, discovery refresh, folder roots and listings, and
// agent working directories.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lan_api_harness.hpp"

namespace quorvane {
namespace {

using test::LanApiHarness;
using test::Reply;

// Runs start and stop through the same table with the same prepared result, so both routes must
// turn an AgentResponse into HTTP alike. A successful result gives 200 and a failed one 409. A
// failure without text still gets an error string, "request failed", so that a client has
// something to show.
TEST(LanApiSession, LifecycleReplies) {
  struct Row {
    const char* name;
    AgentResponse result;
    int status;
    Json body;
  };
  // The pid, folder and message are filled in so that the exact body comparison proves they stay
  // out of the reply; just the session id and status are passed on.
  AgentResponse started = AgentResponse::success("Session started");
  started.status = "running";
  started.session_id = "A1B2";
  started.pid = 42;
  started.cwd = "/tmp";
  const std::vector<Row> rows = {
      {"started", started, 200, {{"success", true}, {"sessionId", "A1B2"}, {"status", "running"}}},
      {"stopped", AgentResponse::success("Session stopped"), 200, {{"success", true}}},
      {"refused", AgentResponse::failure("OpenCode session is unavailable."), 409,
       {{"success", false}, {"error", "OpenCode session is unavailable."}}},
      {"refused without text", AgentResponse{}, 409, {{"success", false}, {"error", "request failed"}}},
  };
  for (const Row& row : rows) {
    // A new harness for each row keeps the prepared results and any session state of one row out
    // of the next.
    LanApiHarness h;
    h.set_session_results(row.result, row.result);
    for (const char* route : {"/api/session/start", "/api/session/stop"}) {
      Reply r = h.call("POST", route);
      EXPECT_EQ(r.status, row.status) << row.name << " " << route;
      EXPECT_EQ(r.body, row.body) << row.name << " " << route;
    }
  }
}

// A refresh succeeds even when an installed agent has no configuration file. The problem is
// reported through the status text and the errors list, while success stays true and the HTTP
// status stays 200.
TEST(LanApiSession, DiscoveryRefreshReportsConfigurationWarnings) {
  LanApiHarness h;
  // One provider with two models, a and b, which must come back as a modelCount of 2. The models
  // have empty settings, so counting them needs nothing but their keys.
  test::write_text(h.home() / ".config/opencode/opencode.json",
                   R"({"provider": {"p": {"name": "P", "models": {"a": {}, "b": {}}}}})");
  // The body is plain text and not JSON, so the route would fail here if it tried to parse what it
  // was sent.
  Reply r = h.call("POST", "/api/discovery/refresh", std::string("ignored body"));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["success"], true);
  EXPECT_EQ(r.body["status"], "updated_with_warnings");
  // claude-code and pi are installed without configuration files.
  std::vector<std::string> errors = r.body["errors"];
  ASSERT_EQ(errors.size(), 2u);
  for (const std::string& e : errors) EXPECT_TRUE(e.ends_with(": config not found")) << e;

  ASSERT_EQ(r.body["agents"].size(), 4u);
  // Agents are read by position, so their order in the reply (opencode, claude-code, codex, pi) is
  // part of what is checked.
  const Json& opencode = r.body["agents"][0];
  EXPECT_EQ(opencode["id"], "opencode");
  EXPECT_EQ(opencode["version"], "0.1.0");
  // The outer parentheses keep the preprocessor from splitting the macro's arguments at the commas
  // inside the braces.
  EXPECT_EQ(opencode["providers"], (Json::array({Json{{"id", "p"}, {"name", "P"}, {"modelCount", 2}}})));
  EXPECT_TRUE(opencode["activeModelId"].is_string());
  EXPECT_EQ(opencode["active"], false);
  const Json& claude = r.body["agents"][1];
  EXPECT_EQ(claude["active"], true);
  // Without a configuration file the providers are an empty array and the active model is null;
  // both keys are still present for an installed agent.
  EXPECT_EQ(claude["providers"], Json::array());
  EXPECT_TRUE(claude["activeModelId"].is_null());
  EXPECT_EQ(errors[0], claude["name"].get<std::string>() + ": config not found");
  // The whole object is compared, so an agent that is not installed must have neither providers
  // nor activeModelId. Its name is taken from the reply itself and is therefore not checked.
  const Json& codex = r.body["agents"][2];
  EXPECT_EQ(codex, (Json{{"id", "codex"}, {"name", codex["name"]}, {"installed", false}, {"version", ""},
                         {"active", false}}));
  EXPECT_EQ(r.body["agents"][3]["version"], "") << "installed without a known version";

  // With opencode as the one installed agent and its file in place, no agent can raise a warning.
  // A file with an empty provider map counts as found.
  LanApiHarness quiet(LanApiHarness::Installed{{"opencode", "1"}});
  test::write_text(quiet.home() / ".config/opencode/opencode.json", R"({"provider": {}})");
  Reply clean = quiet.call("POST", "/api/discovery/refresh");
  EXPECT_EQ(clean.body["status"], "updated");
  // Without warnings the errors key is left out, not sent as an empty list.
  EXPECT_FALSE(clean.body.contains("errors"));
}

TEST(LanApiFolders, Roots) {
  LanApiHarness h;
  // The folder below mnt must be listed as a drive next to "/", and the plain file beside it must
  // not.
  std::filesystem::create_directories(h.home() / "mnt" / "usb");
  test::write_text(h.home() / "mnt" / "file", "x");
  Reply r = h.call("GET", "/api/folders/roots");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, (Json{{"platform", "macos"},
                          {"pathSeparator", "/"},
                          {"homeDir", h.home().string()},
                          {"drives", {"/", (h.home() / "mnt" / "usb").string()}}}));
}

// The whole text must be a decimal integer with at most one sign. The rows go up to both ends of
// the 64-bit range: 9223372036854775807 is accepted and one more gives no value, where a wrapped
// or clamped number would be a wrong answer.
TEST(LanApiFolders, QueryIntegerSyntax) {
  struct Row {
    const char* text;
    std::optional<std::int64_t> want;
  };
  for (Row row : {Row{"0", 0}, Row{"+7", 7}, Row{"-3", -3}, Row{"9223372036854775807", INT64_MAX},
                  Row{"-9223372036854775808", INT64_MIN}, Row{"9223372036854775808", std::nullopt},
                  Row{"", std::nullopt}, Row{"+", std::nullopt}, Row{"1.5", std::nullopt}, Row{" 1", std::nullopt},
                  Row{"0x10", std::nullopt}, Row{"--1", std::nullopt}, Row{"true", std::nullopt}}) {
    EXPECT_EQ(parse_folder_query_integer(row.text), row.want) << "'" << row.text << "'";
  }
}

// Gives each test its own harness and folder tree, since GoogleTest builds a new fixture object
// per test. Tests may therefore change modes or files without affecting each other.
class LanApiFolderPaging : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = h_.home() / "tree";
    // 5 visible folders, 3 hidden ones, a file and a link to a folder.
    for (const char* name : {"b", "D", "a", "c", "e", ".h1", ".h2", ".h3"}) {
      // The first pass also creates root_ itself, which the file and the link below need.
      std::filesystem::create_directories(root_ / name);
    }
    test::write_text(root_ / "file.txt", "x");
    std::filesystem::create_directory_symlink(root_ / "a", root_ / "link");
  }

  // The query is appended as it stands, so it must be empty or begin with "&". Nothing is
  // percent-encoded here.
  Reply list(const std::string& query) { return h_.call("GET", "/api/folders?path=" + root_.string() + query); }

  // Keeps the order of the reply, so comparing the result checks the sorting as well as the
  // contents.
  static std::vector<std::string> names(const Reply& r) {
    std::vector<std::string> out;
    for (const Json& e : r.body["entries"]) out.push_back(e["name"]);
    return out;
  }

  LanApiHarness h_;
  std::filesystem::path root_;
};

// The limit and cursor count folders before hidden ones are dropped. With limit=4 the page covers
// .h1 .h2 .h3 a, shows just "a" and continues at 4. A client must therefore follow nextCursor even
// after an empty page, and stop when truncated is false.
TEST_F(LanApiFolderPaging, PagesLimitsAndHiddenFolders) {
  // Sorted case-insensitively: .h1 .h2 .h3 a b c D e link (9 folders).
  struct Row {
    const char* query;
    std::vector<std::string> names;
    bool truncated;
    // The next position as a JSON string, or null on the last page.
    Json next;
  };
  // Limits below 1 act as 1, and text that is no integer falls back to the default. A negative or
  // unreadable cursor starts at 0, and one past the end gives an empty last page. The "+8" row
  // also needs the plus sign to reach the integer parser and not be decoded as a space.
  const std::vector<Row> rows = {
      {"", {"a", "b", "c", "D", "e", "link"}, false, nullptr},
      {"&hidden=1", {".h1", ".h2", ".h3", "a", "b", "c", "D", "e", "link"}, false, nullptr},
      {"&hidden=true", {"a", "b", "c", "D", "e", "link"}, false, nullptr},
      {"&limit=3", {}, true, "3"},  // a page of hidden folders only
      {"&limit=3&cursor=3", {"a", "b", "c"}, true, "6"},
      {"&limit=3&cursor=6", {"D", "e", "link"}, false, nullptr},
      {"&limit=0&hidden=1", {".h1"}, true, "1"},
      {"&limit=-5&hidden=1", {".h1"}, true, "1"},
      {"&limit=5000", {"a", "b", "c", "D", "e", "link"}, false, nullptr},
      {"&limit=abc", {"a", "b", "c", "D", "e", "link"}, false, nullptr},
      {"&cursor=x&limit=4", {"a"}, true, "4"},
      {"&cursor=-2&limit=4", {"a"}, true, "4"},
      {"&cursor=+8&limit=4&hidden=1", {"link"}, false, nullptr},
      {"&cursor=99", {}, false, nullptr},
  };
  for (const Row& row : rows) {
    Reply r = list(row.query);
    ASSERT_EQ(r.status, 200) << row.query << " " << r.raw_body;
    EXPECT_EQ(names(r), row.names) << row.query;
    EXPECT_EQ(r.body["truncated"], row.truncated) << row.query;
    EXPECT_EQ(r.body["nextCursor"], row.next) << row.query;
  }
}

TEST_F(LanApiFolderPaging, EntriesAndPaths) {
  Reply r = list("");
  ASSERT_EQ(r.status, 200);
  // Replies hold resolved paths, so the expected values go through canonical too; a temporary
  // folder may itself lie behind a link.
  EXPECT_EQ(r.body["path"], std::filesystem::canonical(root_).string());
  EXPECT_EQ(r.body["parentPath"], std::filesystem::canonical(h_.home()).string());
  EXPECT_FALSE(r.body.contains("success"));
  const Json& link = r.body["entries"].back();
  // The folder part of absolutePath is resolved but the link's own name is kept, so the entry does
  // not turn into its target "a".
  EXPECT_EQ(link, (Json{{"name", "link"},
                        {"absolutePath", (std::filesystem::canonical(root_) / "link").string()},
                        {"isSymlink", true},
                        {"hidden", false}}));

  EXPECT_TRUE(h_.call("GET", "/api/folders?path=/").body["parentPath"].is_null());
  Reply home = h_.call("GET", "/api/folders");
  EXPECT_EQ(home.body["path"], std::filesystem::canonical(h_.home()).string());
  Reply file = h_.call("GET", "/api/folders?path=" + (root_ / "file.txt").string());
  EXPECT_EQ(file.status, 400);
  EXPECT_EQ(file.body["error"], "path-invalid");
}

TEST_F(LanApiFolderPaging, AnUnreadableFolderIsForbidden) {
  // Root reads every folder, so the request runs in a child that drops to
  // an unprivileged user; the tree is opened up for it to reach the folder.
  ::chmod(h_.home().c_str(), 0755);
  ::chmod(root_.c_str(), 0755);
  ::chmod((root_ / "a").c_str(), 0);
  // The request is complete before the fork, so the child has just to give up its rights and call
  // the handler directly.
  HTTPRequest request;
  request.method = "GET";
  request.path = "/api/folders";
  request.query = "path=" + (root_ / "a").string();
  request.headers["authorization"] = "Bearer " + h_.token();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, because after setuid the process no longer has the right to change it.
    // Exit code 3 marks a failed drop, apart from 1 for a wrong answer. A run that is not root
    // skips this, as mode 0 already shuts out the owner.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    HTTPResponse r = h_.api().handle(request);
    const bool forbidden = r.status == 403 && r.reason == "Forbidden" &&
                           r.body == R"({"error":"permission-denied","success":false})";
    ::_exit(forbidden ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::chmod((root_ / "a").c_str(), 0755);
  // The exit code has a meaning only if the child ended by itself and not by a signal. The mode
  // was restored before this check, which can leave the test early.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the unreadable folder was not answered 403 permission-denied";
}

// All rows share one harness, and the stored value is read directly as well as through the reply.
// This shows that a refused request leaves nothing behind.
TEST(LanApiWorkdir, SetAndClear) {
  LanApiHarness h;
  const std::string home = std::filesystem::canonical(h.home()).string();
  test::write_text(h.home() / "f.txt", "x");
  struct Row {
    const char* name;
    Json body;
    int status;
    Json reply;
    std::optional<std::string> stored;
  };
  const std::vector<Row> rows = {
      {"tilde is the home folder", {{"agentId", "codex"}, {"path", "~"}}, 200,
       {{"success", true}, {"agentId", "codex"}, {"workdir", home}}, home},
      {"blank clears", {{"agentId", "codex"}, {"path", "  \n"}}, 200,
       {{"success", true}, {"agentId", "codex"}, {"workdir", nullptr}}, std::nullopt},
      {"folder with dots", {{"agentId", "codex"}, {"path", home + "/./"}}, 200,
       {{"success", true}, {"agentId", "codex"}, {"workdir", home}}, home},
      {"missing path clears", {{"agentId", "codex"}}, 200,
       {{"success", true}, {"agentId", "codex"}, {"workdir", nullptr}}, std::nullopt},
      {"a file is refused and stores nothing", {{"agentId", "codex"}, {"path", home + "/f.txt"}}, 400,
       {{"success", false}, {"error", "path-invalid"}}, std::nullopt},
      {"opencode even with a valid path", {{"agentId", "opencode"}, {"path", "~"}}, 400,
       {{"success", false}, {"error", "opencode does not support workdir"}}, std::nullopt},
  };
  for (const Row& row : rows) {
    Reply r = h.call("POST", "/api/agents/workdir", row.body);
    EXPECT_EQ(r.status, row.status) << row.name;
    EXPECT_EQ(r.body, row.reply) << row.name;
    // The lookup is for codex in the opencode row too, so there it shows that the refusal did not
    // touch another agent.
    EXPECT_EQ(h.workdirs().get("codex"), row.stored) << row.name;
    // Takes back what the row stored, so the next one starts with no folder for codex.
    if (row.stored) h.workdirs().set("codex", std::nullopt);
  }
}

}  // namespace
}  // namespace quorvane
