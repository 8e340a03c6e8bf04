#include "providers/opencode_provider_config_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_home.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

OpenCodeProviderEntry entry(std::string id, std::string base, std::vector<OpenCodeModelEntry> models,
                            std::string name = "My Provider", std::string npm = "", std::string key = "sk") {
  return OpenCodeProviderEntry{std::move(id), std::move(name), std::move(npm), std::move(base), std::move(key),
                               std::move(models)};
}

class OpenCodeStoreTest : public ::testing::Test {
 protected:
  test::TempHome home;
  fs::path file = home.path() / ".config" / "opencode" / "opencode.json";
};

TEST_F(OpenCodeStoreTest, ListsNothingWithoutFile) {
  EXPECT_EQ(OpenCodeProviderConfigStore::resolve_config_path(), file);
  OpenCodeProvidersInfo info = OpenCodeProviderConfigStore::list();
  EXPECT_FALSE(info.exists);
  EXPECT_TRUE(info.providers.empty());
  ASSERT_EQ(info.npm_packages.size(), 5u);
  EXPECT_EQ(info.npm_packages[0], (NpmPackageOption{"@ai-sdk/openai-compatible", "OpenAI 兼容"}));
  EXPECT_EQ(info.npm_packages[4], (NpmPackageOption{"@ai-sdk/amazon-bedrock", "Amazon Bedrock"}));
}

struct Row {
  std::string what;
  std::optional<std::string> before;
  std::optional<OpenCodeProviderEntry> save;  // none: delete `delete_id`
  std::string delete_id;
  std::optional<std::string> after;  // none: file missing afterwards
  std::string error;                 // "<path>" stands for the file's path
};

TEST_F(OpenCodeStoreTest, SaveAndDeleteTable) {
  const std::string schema = "\"$schema\":\"https://opencode.ai/config.json\"";
  const std::vector<OpenCodeModelEntry> one = {{"m1", "Model One"}};
  const std::vector<Row> rows = {
      {"new file gets schema and provider", std::nullopt, entry("  my-provider ", "https://h/v1", one), "",
       "{" + schema + R"(,"provider":{"my-provider":{"name":"My Provider","npm":"@ai-sdk/openai-compatible",
           "options":{"baseURL":"https://h/v1","apiKey":"sk"},"models":{"m1":{"name":"Model One"}}}}})", ""},
      {"blank file counts as missing", " \n\n ", entry("p", "https://h", one), "",
       "{" + schema + R"(,"provider":{"p":{"name":"My Provider","npm":"@ai-sdk/openai-compatible",
           "options":{"baseURL":"https://h","apiKey":"sk"},"models":{"m1":{"name":"Model One"}}}}})", ""},
      {"existing file gets no schema; other keys and providers stay",
       R"({"theme":"x","provider":{"other":{"keep":1}},"mcp":{"a":[1,2]}})",
       entry("p", "https://h//", {{" a ", ""}, {"  ", "skipped"}, {"a", " A2 "}}, " Name ", " ", ""), "",
       R"({"theme":"x","provider":{"other":{"keep":1},"p":{"name":" Name ","npm":"@ai-sdk/openai-compatible",
           "options":{"baseURL":"https://h/"},"models":{"a":{"name":"A2"}}}},"mcp":{"a":[1,2]}})", ""},
      {"replacing keeps headers only", R"({"provider":{"p":{"name":"old","extra":true,
           "options":{"headers":{"X-Key":"v"},"timeout":5},"models":{"m1":{"name":"o","limit":9}}}}})",
       entry("p", "http://h/", one, "New", "@ai-sdk/anthropic", ""), "",
       R"({"provider":{"p":{"name":"New","npm":"@ai-sdk/anthropic",
           "options":{"baseURL":"http://h","headers":{"X-Key":"v"}},"models":{"m1":{"name":"Model One"}}}}})", ""},
      {"non-object provider is replaced", R"({"provider":"x"})", entry("p", "https://h", one), "",
       R"({"provider":{"p":{"name":"My Provider","npm":"@ai-sdk/openai-compatible",
           "options":{"baseURL":"https://h","apiKey":"sk"},"models":{"m1":{"name":"Model One"}}}}})", ""},
      {"reserved Codex key is fine here", std::nullopt, entry("openai", "https://h", one), "",
       "{" + schema + R"(,"provider":{"openai":{"name":"My Provider","npm":"@ai-sdk/openai-compatible",
           "options":{"baseURL":"https://h","apiKey":"sk"},"models":{"m1":{"name":"Model One"}}}}})", ""},
      {"capital in key", std::nullopt, entry(" My-Key ", "https://h", one), "", std::nullopt,
       "invalid provider key 'My-Key': use lowercase letters, digits and single dashes (e.g. my-deepseek)"},
      {"doubled dash", std::nullopt, entry("a--b", "https://h", one), "", std::nullopt,
       "invalid provider key 'a--b': use lowercase letters, digits and single dashes (e.g. my-deepseek)"},
      {"blank name", std::nullopt, entry("p", "https://h", one, " \t"), "", std::nullopt,
       "provider name must not be empty"},
      {"blank base URL", std::nullopt, entry("p", "  ", one), "", std::nullopt, "baseURL must not be empty"},
      {"bad scheme", std::nullopt, entry("p", "Https://h", one), "", std::nullopt,
       "baseURL must start with http:// or https://"},
      {"no model ids", std::nullopt, entry("p", "https://h", {{" ", "x"}}), "", std::nullopt,
       "at least one model is required"},
      {"invalid JSON on save", R"({"provider": {"p": {"options": {"apiKey": "sk-secret"}}})",
       entry("p", "https://h", one), "", std::nullopt, "<path> is not valid JSON"},
      {"number root on save", "42", entry("p", "https://h", one), "", std::nullopt, "<path> is not valid JSON"},
      {"array root on save", "[]", entry("p", "https://h", one), "", std::nullopt,
       "<path> root must be a JSON object (found array)"},
      {"delete last provider leaves empty object", R"({"a":1,"provider":{"p":{}}})", std::nullopt, " p ",
       R"({"a":1,"provider":{}})", ""},
      {"delete unknown key writes nothing", R"({"provider":{"p":{}}, "z": 1})", std::nullopt, "q",
       R"({"provider":{"p":{}}, "z": 1})", ""},
      {"delete in missing file creates nothing", std::nullopt, std::nullopt, "q", std::nullopt, ""},
      {"delete with empty id", R"({})", std::nullopt, " \n", R"({})", "provider id must not be empty"},
      {"delete in invalid JSON", "{,}", std::nullopt, "p", std::nullopt, "<path> is not valid JSON"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(file.parent_path());
    if (row.before) write_text(file, *row.before);
    Result<OpenCodeProvidersInfo> result = row.save ? OpenCodeProviderConfigStore::save(*row.save, file)
                                                    : OpenCodeProviderConfigStore::remove(row.delete_id, file);
    if (!row.error.empty()) {
      ASSERT_FALSE(result);
      std::string expected = row.error;
      if (auto at = expected.find("<path>"); at != std::string::npos) expected.replace(at, 6, file.string());
      EXPECT_EQ(result.error(), expected);
      if (row.before) {
        EXPECT_EQ(read_text(file), *row.before);
      } else {
        EXPECT_FALSE(fs::exists(file));
      }
      continue;
    }
    ASSERT_TRUE(result) << result.error();
    if (!row.after) {
      EXPECT_FALSE(fs::exists(file));
      continue;
    }
    std::string text = read_text(file);
    EXPECT_EQ(json::parse(text), json::parse(*row.after)) << text;
    EXPECT_TRUE(result->exists);
    EXPECT_EQ(*result, OpenCodeProviderConfigStore::list(file));
  }
}

TEST_F(OpenCodeStoreTest, UnchangedFileStaysByteForByteWhenNothingIsWritten) {
  const std::string text = "{ \"provider\" : { \"p\" : {} } }";
  write_text(file, text);
  ASSERT_TRUE(OpenCodeProviderConfigStore::remove("other", file));
  EXPECT_EQ(read_text(file), text);
}

TEST_F(OpenCodeStoreTest, ListReadsMembersLeniently) {
  write_text(file, R"({"provider":{
      "zeta":{"name":"Zeta","npm":"@ai-sdk/google","options":{"baseURL":"https://z","apiKey":"k"},
              "models":{"b":{"name":"B"},"a":{},"c":"plain"}},
      "alpha":"not an object",
      "mid":{"name":5,"options":"x","models":[1]}}})");
  OpenCodeProvidersInfo info = OpenCodeProviderConfigStore::list(file);
  ASSERT_EQ(info.providers.size(), 3u);
  EXPECT_EQ(info.providers[0], entry("alpha", "", {}, "alpha", "@ai-sdk/openai-compatible", ""));
  EXPECT_EQ(info.providers[1], entry("mid", "", {}, "mid", "@ai-sdk/openai-compatible", ""));
  EXPECT_EQ(info.providers[2],
            entry("zeta", "https://z", {{"a", "a"}, {"b", "B"}, {"c", "c"}}, "Zeta", "@ai-sdk/google", "k"));

  write_text(file, "{invalid");
  info = OpenCodeProviderConfigStore::list(file);
  EXPECT_TRUE(info.exists);
  EXPECT_TRUE(info.providers.empty());
}

TEST_F(OpenCodeStoreTest, SaveKeepsUserOrderModeAndSymlink) {
  fs::path target = home.path() / "dotfiles" / "opencode.json";
  write_text(target, R"({"theme":"x","provider":{"zz":{"name":"Z"},"aa":{"name":"A"}},"autoupdate":false})");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  fs::create_directories(file.parent_path());
  fs::create_symlink(target, file);
  ASSERT_TRUE(OpenCodeProviderConfigStore::save(entry("mm", "https://h", {{"m", ""}}), file));
  EXPECT_TRUE(fs::is_symlink(file));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  auto written = json::parse_ordered(read_text(target));
  ASSERT_TRUE(written);
  std::vector<std::string> top, providers;
  for (auto it = written->begin(); it != written->end(); ++it) top.push_back(it.key());
  for (auto it = (*written)["provider"].begin(); it != (*written)["provider"].end(); ++it) providers.push_back(it.key());
  EXPECT_EQ(top, (std::vector<std::string>{"theme", "provider", "autoupdate"}));
  EXPECT_EQ(providers, (std::vector<std::string>{"zz", "aa", "mm"}));
  EXPECT_FALSE((*written)["autoupdate"].get<bool>());
}

TEST_F(OpenCodeStoreTest, ConcurrentSavesAndDeletesLoseNoUpdate) {
  write_text(file, R"({"provider":{"doomed":{}},"keep":true})");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 10; ++i) {
        auto r = OpenCodeProviderConfigStore::save(
            entry("p" + std::to_string(t) + "-" + std::to_string(i), "https://h", {{"m", ""}}), file);
        if (!r) ADD_FAILURE() << r.error();
      }
      if (t == 0 && !OpenCodeProviderConfigStore::remove("doomed", file)) ADD_FAILURE() << "delete failed";
    });
  }
  for (auto& th : threads) th.join();
  OpenCodeProvidersInfo info = OpenCodeProviderConfigStore::list(file);
  EXPECT_EQ(info.providers.size(), 80u);
  EXPECT_EQ((*json::parse(read_text(file)))["keep"], true);
}

TEST_F(OpenCodeStoreTest, KeyRulesAreTheSharedOnes) {
  EXPECT_TRUE(OpenCodeProviderConfigStore::is_valid_provider_key("my-deepseek"));
  EXPECT_FALSE(OpenCodeProviderConfigStore::is_valid_provider_key("My"));
  EXPECT_EQ(OpenCodeProviderConfigStore::slugify_provider_key("My DeepSeek"), "my-deepseek");
}

TEST(OpenCodeRecordsTest, JsonFormsRoundTrip) {
  OpenCodeProvidersInfo info{"/f", true, {entry("p", "https://h", {{"m", "M"}})},
                             {{"@ai-sdk/openai", "OpenAI Responses"}}};
  Json j = to_json(info);
  EXPECT_EQ(j["providers"][0]["baseURL"], "https://h");
  auto back = opencode_providers_info_from_json(j);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, info);
}

}  // namespace
}  // namespace quorvane
