#include "providers/model_provider_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/file_size_limit.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

ModelProviderConfig record(std::string name, std::string base, std::string key = "", std::string agent = "") {
  ModelProviderConfig p;
  p.name = std::move(name);
  p.base_url = std::move(base);
  p.api_key = std::move(key);
  p.agent_id = std::move(agent);
  return p;
}

class ModelProviderStoreTest : public ::testing::Test {
 protected:
  test::TempHome home;
  fs::path file = home.path() / ".quorvane" / "model_providers.json";
  ModelProviderStore store{file};

  std::vector<std::string> corrupt_copies() {
    std::vector<std::string> out;
    if (!fs::exists(file.parent_path())) return out;
    for (const auto& e : fs::directory_iterator(file.parent_path())) {
      std::string n = e.path().filename();
      if (n.rfind("model_providers.json.corrupt-", 0) == 0) out.push_back(n);
    }
    return out;
  }
};

TEST_F(ModelProviderStoreTest, DefaultLocationIsInTheDataFolder) {
  ModelProviderStore fresh;
  EXPECT_EQ(fresh.file(), home.path() / ".quorvane" / "model_providers.json");
}

TEST_F(ModelProviderStoreTest, ReadsLenientlyKeyByKey) {
  struct Row {
    std::string what;
    std::optional<std::string> content;
    std::string expected;  // to_json of the snapshot
  };
  const std::string defaults =
      R"({"providers":[],"currentByAgent":{},"proxyEnabled":false,"proxyPort":15721,"proxyRunning":false,"failoverEnabled":false})";
  const std::string minimal_view =
      R"({"id":"","agentId":"","name":"N","baseUrl":"https://b","apiKeyMasked":"","hasKey":false,"apiFormat":"anthropic",
          "authStyle":"auto","isFullUrl":false,"createdAtMs":0,"sortIndex":0})";
  const std::vector<Row> rows = {
      {"no file", std::nullopt, defaults},
      {"empty file", "", defaults},
      {"empty object", "{}", defaults},
      {"invalid JSON", "{\"providers\": [", defaults},
      {"array", "[1]", defaults},
      {"number", "7", defaults},
      {"mistyped keys take defaults alone", R"({"proxyPort":"8080","proxyEnabled":true,"failoverEnabled":1})",
       R"({"providers":[],"currentByAgent":{},"proxyEnabled":true,"proxyPort":15721,"proxyRunning":false,"failoverEnabled":false})"},
      {"provider with only name and base", R"({"providers":[{"name":"N","baseUrl":"https://b"}]})",
       R"({"providers":[)" + minimal_view + R"(],"currentByAgent":{},"proxyEnabled":false,"proxyPort":15721,
           "proxyRunning":false,"failoverEnabled":false})"},
      {"a malformed element is skipped alone",
       R"({"providers":[3,{"name":"N","baseUrl":"https://b","isFullUrl":"yes","sortIndex":"x"}],"proxyPort":9000,
           "currentByAgent":{"pi":"a","codex":5}})",
       R"({"providers":[)" + minimal_view + R"(],"currentByAgent":{"pi":"a"},"proxyEnabled":false,"proxyPort":9000,
           "proxyRunning":false,"failoverEnabled":false})"},
      {"stale current id is hidden, stale per-agent entry shown",
       R"({"currentId":"gone","currentByAgent":{"pi":"gone"}})",
       R"({"providers":[],"currentByAgent":{"pi":"gone"},"proxyEnabled":false,"proxyPort":15721,"proxyRunning":false,
           "failoverEnabled":false})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(file.parent_path());
    if (row.content) write_text(file, *row.content);
    EXPECT_EQ(to_json(store.info()), *json::parse(row.expected));
    if (row.content) {
      EXPECT_EQ(read_text(file), *row.content);  // reading never writes
    } else {
      EXPECT_FALSE(fs::exists(file));
    }
  }
}

TEST_F(ModelProviderStoreTest, SaveValidationTable) {
  struct Row {
    std::string name, base;
    std::string error;  // empty: accepted
    std::string stored_base;
  };
  const std::vector<Row> rows = {
      {"   ", "https://h", "provider name is required", ""},
      {"\t", "https://h", "provider name is required", ""},
      {"N", "ftp://h", "base URL must start with http:// or https://", ""},
      {"N", "h.example.com", "base URL must start with http:// or https://", ""},
      {"N", "https://", "base URL must start with http:// or https://", ""},
      {"N", "\nhttps://h", "base URL must start with http:// or https://", ""},  // line breaks are not trimmed
      {" N ", "  HTTPS://Api.Example.com/v1///  ", "", "HTTPS://Api.Example.com/v1"},
      {"N", "http://h", "", "http://h"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + "|" + row.base);
    fs::remove_all(file.parent_path());
    Result<ModelProvidersInfo> r = store.save(record(row.name, row.base));
    if (!row.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), row.error);
      EXPECT_FALSE(fs::exists(file));
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->providers.size(), 1u);
    EXPECT_EQ(r->providers[0].base_url, row.stored_base);
    EXPECT_EQ(r->providers[0].name, "N");
  }
  EXPECT_EQ(description(ModelProviderStoreError::invalidName), "provider name is required");
}

TEST_F(ModelProviderStoreTest, NewProvidersGetIdsPositionsAndTheFirstBecomesCurrent) {
  ModelProviderConfig first = record("One", "https://one", " sk-1234567890abcd ", "claude-code");
  first.model = "";
  first.notes = "note";
  first.api_format = "openai_chat";
  Result<ModelProvidersInfo> a = store.save(first);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->providers.size(), 1u);
  const ModelProviderView& v = a->providers[0];
  EXPECT_TRUE(std::regex_match(v.id, std::regex("[0-9a-f]{32}"))) << v.id;
  EXPECT_EQ(v.sort_index, 0);
  EXPECT_EQ(v.agent_id, "claude-code");
  EXPECT_EQ(v.api_key_masked, "sk-\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022abcd");
  EXPECT_TRUE(v.has_key);
  EXPECT_EQ(v.model, std::nullopt);
  EXPECT_EQ(v.notes, "note");
  EXPECT_EQ(v.api_format, "openai_chat");
  EXPECT_GT(v.created_at_ms, 1.7e12);
  EXPECT_EQ(a->current_id, v.id);

  Result<ModelProvidersInfo> b = store.save(record("Two", "https://two"));
  ASSERT_TRUE(b);
  ASSERT_EQ(b->providers.size(), 2u);
  EXPECT_EQ(b->providers[1].sort_index, 1);
  EXPECT_EQ(b->current_id, v.id);
  EXPECT_FALSE(b->providers[1].has_key);

  // The stored key is in the clear in the file, never in a snapshot.
  std::string text = read_text(file);
  EXPECT_NE(text.find("\"apiKey\": \"sk-1234567890abcd\""), std::string::npos);
  EXPECT_EQ(to_json(*b).dump().find("sk-1234567890abcd"), std::string::npos);
}

TEST_F(ModelProviderStoreTest, EditingKeepsIdentityAndStoredKeyUnlessANewKeyIsGiven) {
  ModelProviderConfig created = record("One", "https://one", "sk-1234567890abcd", "codex");
  std::string id = store.save(created)->providers[0].id;
  ModelProviderView before = store.info().providers[0];

  struct Row {
    std::string key_sent;
    std::string expected_mask;
  };
  const std::vector<Row> rows = {
      {before.api_key_masked, before.api_key_masked},  // masked key sent back
      {"", before.api_key_masked},
      {" \t ", before.api_key_masked},
      {"  new-key-abcdefgh  ", "new\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022efgh"},
      {"short", "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"},
  };
  for (const Row& row : rows) {
    ModelProviderConfig edit = record("Renamed", "https://two/", row.key_sent, "pi");
    edit.id = id;
    edit.created_at_ms = 5;
    edit.sort_index = 9;
    edit.model = "m";
    Result<ModelProvidersInfo> r = store.save(edit);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->providers.size(), 1u);
    const ModelProviderView& v = r->providers[0];
    EXPECT_EQ(v.api_key_masked, row.expected_mask) << row.key_sent;
    EXPECT_EQ(v.agent_id, "codex");
    EXPECT_EQ(v.created_at_ms, before.created_at_ms);
    EXPECT_EQ(v.sort_index, 0);
    EXPECT_EQ(v.name, "Renamed");
    EXPECT_EQ(v.base_url, "https://two");
    EXPECT_EQ(v.model, "m");
  }
  EXPECT_NE(read_text(file).find("\"apiKey\": \"short\""), std::string::npos);

  ModelProviderConfig unknown = record("X", "https://x");
  unknown.id = "0123";
  Result<ModelProvidersInfo> r = store.save(unknown);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->providers.size(), 1u);
}

TEST_F(ModelProviderStoreTest, DeleteAndSwitchTable) {
  // Three providers in stored order a, b, c; b sorts first by sortIndex.
  const std::string base = R"({"providers":[
      {"id":"a","name":"A","baseUrl":"https://a","sortIndex":5},
      {"id":"b","name":"B","baseUrl":"https://b","sortIndex":0,"agentId":"codex"},
      {"id":"c","name":"C","baseUrl":"https://c","sortIndex":5}],
      "currentId":"b","currentByAgent":{"pi":"b","codex":"c"}})";
  struct Row {
    std::string what;
    std::string before;
    std::function<Result<ModelProvidersInfo>(ModelProviderStore&)> op;
    std::vector<std::string> order;         // ids in the snapshot
    std::optional<std::string> current;
    std::map<std::string, std::string> by_agent;
    bool writes;
  };
  const std::vector<Row> rows = {
      {"snapshot order is by sort index, stable", base, [](ModelProviderStore& s) { return s.info(); },
       {"b", "a", "c"}, "b", {{"pi", "b"}, {"codex", "c"}}, false},
      {"deleting the current one picks the first in stored order", base,
       [](ModelProviderStore& s) { return s.remove("b"); }, {"a", "c"}, "a", {{"codex", "c"}}, true},
      {"deleting another keeps the current one", base, [](ModelProviderStore& s) { return s.remove("c"); },
       {"b", "a"}, "b", {{"pi", "b"}}, true},
      {"deleting with no current makes the first current",
       R"({"providers":[{"id":"x","name":"X","baseUrl":"https://x"}]})",
       [](ModelProviderStore& s) { return s.remove("nothing"); }, {"x"}, "x", {}, true},
      {"deleting the last leaves none", R"({"providers":[{"id":"x","name":"X","baseUrl":"https://x"}],"currentId":"x"})",
       [](ModelProviderStore& s) { return s.remove("x"); }, {}, std::nullopt, {}, true},
      {"a provider of codex is refused for pi", base, [](ModelProviderStore& s) { return s.switch_current("b", "pi"); },
       {"b", "a", "c"}, "b", {{"pi", "b"}, {"codex", "c"}}, false},
      {"a provider of codex for codex", base, [](ModelProviderStore& s) { return s.switch_current("b", "codex"); },
       {"b", "a", "c"}, "b", {{"pi", "b"}, {"codex", "b"}}, true},
      {"a provider without agent for any agent", base,
       [](ModelProviderStore& s) { return s.switch_current("a", "opencode"); }, {"b", "a", "c"}, "b",
       {{"pi", "b"}, {"codex", "c"}, {"opencode", "a"}}, true},
      {"global choice takes any provider", base, [](ModelProviderStore& s) { return s.switch_current("c", ""); },
       {"b", "a", "c"}, "c", {{"pi", "b"}, {"codex", "c"}}, true},
      {"unknown id changes nothing", base, [](ModelProviderStore& s) { return s.switch_current("zz", ""); },
       {"b", "a", "c"}, "b", {{"pi", "b"}, {"codex", "c"}}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    write_text(file, row.before);
    Result<ModelProvidersInfo> result = row.op(store);
    ASSERT_TRUE(result) << result.error();
    const ModelProvidersInfo& info = *result;
    std::vector<std::string> ids;
    for (const auto& v : info.providers) ids.push_back(v.id);
    EXPECT_EQ(ids, row.order);
    EXPECT_EQ(info.current_id, row.current);
    EXPECT_EQ(info.current_by_agent, row.by_agent);
    EXPECT_EQ(read_text(file) != row.before, row.writes);
    EXPECT_EQ(store.info(), info);
  }
}

TEST_F(ModelProviderStoreTest, ProxyFailoverAndCurrentForAgent) {
  struct Row {
    std::int64_t port;
    std::int64_t expected;
  };
  // Only a port within 1-65535 is stored; any other keeps the stored one.
  for (Row row : std::vector<Row>{{8080, 8080},
                                  {0, 8080},
                                  {-5, 8080},
                                  {70000, 8080},
                                  {65536, 8080},
                                  {1, 1},
                                  {65535, 65535},
                                  {INT64_MAX, 65535}}) {
    EXPECT_EQ(store.set_proxy(true, row.port)->proxy_port, row.expected) << row.port;
    EXPECT_EQ(store.info().proxy_port, row.expected) << row.port;
  }
  EXPECT_TRUE(store.set_failover(true)->failover_enabled);
  ModelProviderStore::ProxyConfig config = store.proxy_config();
  EXPECT_TRUE(config.enabled);
  EXPECT_EQ(config.port, 65535);
  EXPECT_TRUE(config.failover);

  write_text(file, R"({"providers":[{"id":"a","name":"A","baseUrl":"https://a"}],"currentId":"a",
                       "currentByAgent":{"pi":"gone","codex":"a"}})");
  EXPECT_EQ(store.current_id("pi"), std::nullopt);  // a stale choice does not fall back
  EXPECT_EQ(store.current_id("codex"), "a");
  EXPECT_EQ(store.current_id("opencode"), "a");
  EXPECT_EQ(store.current_id(""), "a");
  EXPECT_EQ(store.info().current_by_agent.at("pi"), "gone");
}

TEST_F(ModelProviderStoreTest, HooksFeedTheSnapshot) {
  EXPECT_FALSE(store.info().proxy_running);
  store.proxy_running_provider = [] { return true; };
  store.proxy_error_provider = [] { return std::optional<std::string>("port in use"); };
  ModelProvidersInfo info = store.info();
  EXPECT_TRUE(info.proxy_running);
  EXPECT_EQ(info.proxy_error, "port in use");
}

TEST_F(ModelProviderStoreTest, FileIsPrivateSortedAndWithoutFinalLineFeed) {
  ASSERT_TRUE(store.save(record("N", "https://h", "k")));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  std::string text = read_text(file);
  EXPECT_EQ(text.back(), '}');
  auto parsed = json::parse_ordered(text);
  ASSERT_TRUE(parsed);
  std::vector<std::string> keys;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"currentByAgent", "currentId", "failoverEnabled", "providers",
                                            "proxyEnabled", "proxyPort"}));
  EXPECT_FALSE((*parsed)["providers"][0].contains("model"));

  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);  // widened by hand: tightened again on the next write
  store.set_failover(true);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(ModelProviderStoreTest, UnreadableContentIsKeptAsideBeforeItIsReplaced) {
  struct Row {
    std::string content;
    bool kept;
  };
  const std::vector<Row> rows = {
      {"{\"providers\": [", true},
      {"[]", true},
      {R"({"providers":[7,{"id":"a","name":"A","baseUrl":"https://a"}]})", true},
      {R"({"providers":[{"id":"a","name":"A","baseUrl":"https://a"}],"proxyPort":"x"})", false},
      {"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.content);
    fs::remove_all(file.parent_path());
    write_text(file, row.content);
    store.set_proxy(true, 9999);
    std::vector<std::string> copies = corrupt_copies();
    ASSERT_EQ(copies.size(), row.kept ? 1u : 0u);
    if (row.kept) {
      EXPECT_EQ(read_text(file.parent_path() / copies[0]), row.content);
    }
    EXPECT_EQ(store.info().proxy_port, 9999);
    store.set_proxy(false, 9998);  // the content is readable now: no second copy
    EXPECT_EQ(corrupt_copies().size(), row.kept ? 1u : 0u);
  }
}

TEST_F(ModelProviderStoreTest, AChangeThatWasNotWrittenFailsWithTheReason) {
  struct Row {
    std::string what;
    std::function<void()> break_writes;  // after a provider "A" was stored
    std::function<void()> mend;
  };
  std::unique_ptr<test::FileSizeLimit> limit;
  const fs::path folder = file.parent_path();
  const std::vector<Row> rows = {
      {"the disk is full", [&] { limit = std::make_unique<test::FileSizeLimit>(16); }, [&] { limit.reset(); }},
      {"the data folder is a file",
       [&] {
         fs::remove_all(folder);
         write_text(folder, "not a folder");
       },
       [&] { fs::remove(folder); }},
      {"unreadable content that cannot be kept aside",
       [&] {
         fs::remove(file);
         fs::create_directories(file / "inner");
       },
       [&] { fs::remove_all(file); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(folder);
    ASSERT_TRUE(store.save(record("A", "https://a", "key-a")));
    const ModelProvidersInfo stored = store.info();
    row.break_writes();
    const std::string before = fs::is_regular_file(file) ? read_text(file) : std::string();
    const ModelProvidersInfo on_disk = store.info();

    Result<ModelProvidersInfo> saved = store.save(record("B", "https://b", "key-b"));
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("cannot save the model providers"), std::string::npos) << saved.error();
    EXPECT_EQ(saved.error().find("key-"), std::string::npos);
    // Editing A is refused the same way.
    ModelProviderConfig edit = record("A renamed", "https://a");
    edit.id = stored.providers.at(0).id;
    EXPECT_FALSE(store.save(edit));

    // Every other change fails the same way, and the file keeps what it held.
    const std::string id = stored.providers.at(0).id;
    const std::vector<std::pair<std::string, std::function<Result<ModelProvidersInfo>()>>> changes = {
        {"proxy and port", [&] { return store.set_proxy(true, 9000); }},
        {"port only", [&] { return store.set_proxy(false, 9001); }},
        {"failover", [&] { return store.set_failover(true); }},
        {"delete", [&] { return store.remove(id); }},
        {"switch", [&] { return store.switch_current(id, "pi"); }},
    };
    for (const auto& [what, change] : changes) {
      Result<ModelProvidersInfo> changed = change();
      if (what == "switch" && on_disk.providers.empty()) {
        // Without a readable file the provider is unknown: nothing to write.
        ASSERT_TRUE(changed) << changed.error();
        EXPECT_EQ(*changed, on_disk);
        continue;
      }
      ASSERT_FALSE(changed) << what;
      EXPECT_EQ(changed.error().rfind("cannot save the model providers: ", 0), 0u) << what << ": " << changed.error();
      EXPECT_EQ(changed.error().find("key-"), std::string::npos) << what;
      EXPECT_EQ(store.info(), on_disk) << what;
      if (fs::is_regular_file(file)) {
        EXPECT_EQ(read_text(file), before) << what;
      }
    }
    row.mend();
    if (fs::exists(file)) {
      EXPECT_EQ(store.info(), stored);
    }

    // Temporary files of the failed writes are gone.
    std::vector<std::string> left;
    if (fs::is_directory(folder)) {
      for (const auto& e : fs::directory_iterator(folder)) {
        std::string n = e.path().filename();
        if (n != "model_providers.json" && n.rfind("model_providers.json.corrupt-", 0) != 0) left.push_back(n);
      }
    }
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

TEST_F(ModelProviderStoreTest, ConcurrentSavesLoseNoUpdate) {
  constexpr int kThreads = 8;
  constexpr int kSaves = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kSaves; ++i) {
        Result<ModelProvidersInfo> r =
            store.save(record("P" + std::to_string(t) + "-" + std::to_string(i), "https://h", "k"));
        if (!r) ADD_FAILURE() << r.error();
      }
    });
  }
  for (auto& th : threads) th.join();
  ModelProvidersInfo info = store.info();
  ASSERT_EQ(info.providers.size(), static_cast<std::size_t>(kThreads * kSaves));
  for (std::size_t i = 0; i < info.providers.size(); ++i) EXPECT_EQ(info.providers[i].sort_index, static_cast<std::int64_t>(i));
  auto parsed = json::parse(read_text(file));
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["providers"].size(), static_cast<std::size_t>(kThreads * kSaves));
  EXPECT_TRUE(corrupt_copies().empty());
}

TEST(ModelProviderMaskTest, CountsUserPerceivedCharacters) {
  struct Row {
    std::string key, mask;
  };
  const std::string b8 = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
  const std::vector<Row> rows = {
      {"", ""},
      {"a", b8},
      {"abcdefghijk", b8},                       // 11
      {"abcdefghijkl", "abc" + b8 + "ijkl"},     // 12
      {"sk-ant-api03-XYZ", "sk-" + b8 + "-XYZ"},
      // 11 characters of which some are several code points: still a short key
      {"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301", b8},
      // 12 characters with flags and combining marks at both ends
      {"\U0001F1E8\U0001F1F3e\u0301xabcdefgh\U0001F468\u200D\U0001F469",
       "\U0001F1E8\U0001F1F3e\u0301x" + b8 + "fgh\U0001F468\u200D\U0001F469"},
  };
  for (const Row& row : rows) EXPECT_EQ(ModelProviderConfig::mask(row.key), row.mask) << row.key;
}

TEST(ModelProviderRecordsTest, JsonFormsRoundTrip) {
  ModelProvidersInfo info;
  ModelProviderConfig p = record("N", "https://h", "abcdefghijklmnop", "pi");
  p.id = "0123456789abcdef0123456789abcdef";
  p.notes = "n";
  p.created_at_ms = 1765720000123.5;
  info.providers.push_back(p.masked());
  info.current_id = p.id;
  info.current_by_agent = {{"pi", p.id}};
  Json j = to_json(info);
  EXPECT_FALSE(j["providers"][0].contains("model"));
  EXPECT_FALSE(j.contains("proxyError"));
  EXPECT_EQ(j["providers"][0]["apiKeyMasked"], "abc\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022mnop");
  auto back = model_providers_info_from_json(j);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, info);
}

}  // namespace
}  // namespace quorvane
