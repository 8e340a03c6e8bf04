#include "providers/opencode_provider_config_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agents/cli_config_io.hpp"
#include "support/file_size_limit.hpp"
#include "support/folder_snapshot.hpp"
#include "support/in_place_edit.hpp"
#include "support/temp_home.hpp"
#include "support/test_paths.hpp"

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
       entry("p", "https://h//", {{" a ", " A2 "}, {"  ", "skipped"}}, " Name ", " ", ""), "",
       R"({"theme":"x","provider":{"other":{"keep":1},"p":{"name":" Name ","npm":"@ai-sdk/openai-compatible",
           "options":{"baseURL":"https://h/"},"models":{"a":{"name":"A2"}}}},"mcp":{"a":[1,2]}})", ""},
      {"replacing keeps every key the form does not carry", R"({"provider":{"p":{"name":"old","extra":true,
           "options":{"headers":{"X-Key":"v"},"timeout":5,"apiKey":"old"},"models":{"m1":{"name":"o","limit":9}}}}})",
       entry("p", "http://h/", one, "New", "@ai-sdk/anthropic", ""), "",
       R"({"provider":{"p":{"name":"New","npm":"@ai-sdk/anthropic","extra":true,
           "options":{"baseURL":"http://h","headers":{"X-Key":"v"},"timeout":5},
           "models":{"m1":{"name":"Model One","limit":9}}}}})", ""},
      {"a model that is not an object becomes one; a name the file left out is written, a package it left out "
       "is not",
       R"({"provider":{"p":{"models":{"m1":"x","m2":7,"m3":{"limit":1}}}}})",
       entry("p", "https://h", {{"m1", ""}, {"m2", "Two"}, {"m3", "m3"}}, "P", "", ""), "",
       R"({"provider":{"p":{"name":"P","options":{"baseURL":"https://h"},
           "models":{"m1":{"name":"m1"},"m2":{"name":"Two"},"m3":{"limit":1,"name":"m3"}}}}})", ""},
      {"a package the user chose is written where the file named none",
       R"({"provider":{"p":{"models":{"m1":{}}}}})", entry("p", "https://h", one, "P", "@ai-sdk/google", ""), "",
       R"({"provider":{"p":{"models":{"m1":{"name":"Model One"}},"name":"P","npm":"@ai-sdk/google",
           "options":{"baseURL":"https://h"}}}})", ""},
      {"a package the file names stays when the form leaves it",
       R"({"provider":{"p":{"npm":"@ai-sdk/anthropic","models":{"m1":{}}}}})",
       entry("p", "https://h", one, "P", "@ai-sdk/anthropic", ""), "",
       R"({"provider":{"p":{"npm":"@ai-sdk/anthropic","models":{"m1":{"name":"Model One"}},"name":"P",
           "options":{"baseURL":"https://h"}}}})", ""},
      {"an existing member saved with its key as name and the default package gets both",
       R"({"provider":{"anthropic":{"options":{"baseURL":"https://a"}}}})",
       entry("anthropic", "https://a", one, "anthropic", "@ai-sdk/openai-compatible", ""), "",
       R"({"provider":{"anthropic":{"options":{"baseURL":"https://a"},"models":{"m1":{"name":"Model One"}},
           "name":"anthropic","npm":"@ai-sdk/openai-compatible"}}})", ""},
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
      {"two rows of one id once trimmed", R"({"provider":{"other":{"keep":1}}})",
       entry("p", "https://h", {{" a ", ""}, {"b", ""}, {"a", " A2 "}}), "", std::nullopt,
       "two models have the id 'a': give one of them another id"},
      {"a new provider with a model whose id holds '#'", std::nullopt,
       entry("p", "https://h", {{"m1", ""}, {" n#v ", "N"}}), "", std::nullopt,
       "model id 'n#v' holds '#', which OpenCode reads as the start of a variant, so it could not run that "
       "model: choose an id without '#'"},
      {"invalid JSON on save", R"({"provider": {"p": {"options": {"apiKey": "sk-secret"}}})",
       entry("p", "https://h", one), "", std::nullopt, "<path> is not valid JSON: unexpected end of text at line 1, column 57"},
      {"number root on save", "42", entry("p", "https://h", one), "", std::nullopt,
       "<path> is not valid JSON: the top level must be an object or an array at line 1, column 1"},
      {"array root on save", "[]", entry("p", "https://h", one), "", std::nullopt,
       "<path> root must be a JSON object (found array)"},
      {"delete last provider leaves empty object", R"({"a":1,"provider":{"p":{}}})", std::nullopt, " p ",
       R"({"a":1,"provider":{}})", ""},
      {"delete unknown key writes nothing", R"({"provider":{"p":{}}, "z": 1})", std::nullopt, "q",
       R"({"provider":{"p":{}}, "z": 1})", ""},
      {"delete in missing file creates nothing", std::nullopt, std::nullopt, "q", std::nullopt, ""},
      {"delete with empty id", R"({})", std::nullopt, " \n", R"({})", "provider id must not be empty"},
      {"delete in invalid JSON", "{,}", std::nullopt, "p", std::nullopt,
       "<path> is not valid JSON: syntax error at line 1, column 2"},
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

fs::path fixture(const std::string& name) {
  return fs::path(quorvane::test::fixtures_dir()) / "providers" / "opencode" / name;
}

std::vector<std::string> keys_of(const OrderedJson& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

/// `config` with what a save of the listed provider `id` adds where the file
/// left it out: its name and each model's name (a package it names none of
/// stays unnamed).
OrderedJson with_needed_keys(OrderedJson config, const std::string& id) {
  OrderedJson& member = config["provider"][id];
  if (!member.contains("name") || !member["name"].is_string()) member["name"] = id;
  if (member.contains("models") && member["models"].is_object()) {
    for (auto it = member["models"].begin(); it != member["models"].end(); ++it) {
      if (!it.value().is_object()) it.value() = OrderedJson::object();
      if (!it.value().contains("name") || !it.value()["name"].is_string()) it.value()["name"] = it.key();
    }
  }
  return config;
}

TEST_F(OpenCodeStoreTest, ResavingWhatTheListShowsChangesOnlyWhatWasLeftOut) {
  // rich.json: every kind of key the form does not carry. comments-around:
  // a trailing "/" in the base URL, an empty key and an empty model name,
  // all kept as stored; the provider's name, package and model names that
  // the file leaves out are written; with comments, nothing else changes.
  const std::string commented = read_text(fixture("comments-around.jsonc"));
  const std::vector<std::pair<std::string, std::string>> files = {
      {"rich.json", read_text(fixture("rich.json"))},
      {"comments-around.jsonc", commented},
      {"comments-around.jsonc as plain JSON", json::dump_pretty(*OpenCodeProviderConfigStore::parse_config(commented))},
  };
  for (const auto& [name, before] : files) {
    write_text(file, before);
    for (const OpenCodeProviderEntry& listed : OpenCodeProviderConfigStore::list(file).providers) {
      SCOPED_TRACE(name + ": " + listed.id);
      write_text(file, before);
      Result<OpenCodeProvidersInfo> saved = OpenCodeProviderConfigStore::save(listed, file);
      ASSERT_TRUE(saved) << saved.error();
      const std::string after = read_text(file);
      auto now = OpenCodeProviderConfigStore::parse_config(after);
      ASSERT_TRUE(now);
      EXPECT_EQ(*now, with_needed_keys(*OpenCodeProviderConfigStore::parse_config(before), listed.id))
          << after;  // values and order
      EXPECT_TRUE(test::is_subsequence(before, after)) << after;
      EXPECT_EQ(saved->providers, OpenCodeProviderConfigStore::list(file).providers);
      ASSERT_TRUE(OpenCodeProviderConfigStore::save(listed, file));
      EXPECT_EQ(read_text(file), after);
    }
  }
}

TEST_F(OpenCodeStoreTest, SavingKeepsModelOrderAddsNewModelsLastAndDropsRemovedOnes) {
  write_text(file, read_text(fixture("rich.json")));
  OpenCodeProviderEntry lab = OpenCodeProviderConfigStore::list(file).providers.at(0);
  ASSERT_EQ(lab.id, "lab");
  // Listed sorted by id: alpha-mini, zeta-large. Rename one, add two, remove none.
  lab.models = {{"new-b", "B"}, {"zeta-large", "Zeta L"}, {"alpha-mini", ""}, {"new-a", ""}};
  ASSERT_TRUE(OpenCodeProviderConfigStore::save(lab, file));
  auto written = json::parse_ordered(read_text(file));
  ASSERT_TRUE(written);
  const OrderedJson& models = (*written)["provider"]["lab"]["models"];
  EXPECT_EQ(keys_of(models), (std::vector<std::string>{"zeta-large", "alpha-mini", "new-b", "new-a"}));
  EXPECT_EQ(models["zeta-large"]["name"], "Zeta L");
  EXPECT_EQ(models["zeta-large"]["limit"]["context"], 200000);
  EXPECT_EQ(models["zeta-large"]["variants"]["high"]["reasoningEffort"], "high");
  EXPECT_EQ(models["alpha-mini"]["name"], "alpha-mini");
  EXPECT_EQ(models["alpha-mini"]["tool_call"], true);
  EXPECT_EQ(models["new-a"], (OrderedJson{{"name", "new-a"}}));

  // Removing a model drops it with its settings; clearing the key removes
  // only the key from the options.
  lab.models = {{"alpha-mini", "Alpha"}};
  lab.api_key = " ";
  ASSERT_TRUE(OpenCodeProviderConfigStore::save(lab, file));
  written = json::parse_ordered(read_text(file));
  const OrderedJson& provider = (*written)["provider"]["lab"];
  EXPECT_EQ(keys_of(provider["models"]), (std::vector<std::string>{"alpha-mini"}));
  EXPECT_EQ(provider["models"]["alpha-mini"]["limit"]["output"], 8192);
  EXPECT_EQ(keys_of(provider["options"]), (std::vector<std::string>{"baseURL", "timeout", "headers"}));
  EXPECT_EQ((*written)["provider"]["other"], *json::parse_ordered(R"({ "name": "Other",
      "options": { "baseURL": "https://other.example" }, "models": { "o1": {} } })"));
}

TEST_F(OpenCodeStoreTest, FileFormsOpenCodeAccepts) {
  // Comments: listed; a provider with comments inside is edited around
  // them; saving it unchanged writes nothing (it names no package, and
  // none is added).
  const fs::path jsonc = file.parent_path() / "opencode.jsonc";
  const std::string commented = read_text(fixture("commented.jsonc"));
  write_text(jsonc, commented);
  EXPECT_EQ(OpenCodeProviderConfigStore::resolve_config_path(), jsonc);
  OpenCodeProvidersInfo info = OpenCodeProviderConfigStore::list();
  EXPECT_EQ(info.config_file, jsonc.string());
  ASSERT_EQ(info.providers.size(), 1u);
  EXPECT_EQ(info.providers[0], entry("lab", "https://gateway.example/v1", {{"m1", "Model // not a comment"}},
                                     "Lab Gateway", "", ""));
  const std::string models_before = R"("models": { "m1": { "name": "Model // not a comment" }, },)";
  ASSERT_NE(commented.find(models_before), std::string::npos);
  const std::string with_npm = commented;
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(OpenCodeProviderConfigStore::save(info.providers[0]));
    EXPECT_EQ(read_text(jsonc), with_npm);
  }
  EXPECT_TRUE(OpenCodeProviderConfigStore::remove("absent")) << "nothing to write";
  EXPECT_EQ(read_text(jsonc), with_npm);
  OpenCodeProviderEntry changed = info.providers[0];
  changed.models.push_back({"m2", ""});
  Result<OpenCodeProvidersInfo> saved = OpenCodeProviderConfigStore::save(changed);
  ASSERT_TRUE(saved) << saved.error();
  std::string expected = with_npm;
  expected.replace(expected.find(models_before), models_before.size(),
                   R"("models": { "m1": { "name": "Model // not a comment" }, "m2": { "name": "m2" }, },)");
  EXPECT_EQ(read_text(jsonc), expected);
  ASSERT_TRUE(OpenCodeProviderConfigStore::remove("lab"));
  expected = commented;
  expected.erase(expected.find("    \"lab\""), expected.find("  },\n}") - expected.find("    \"lab\""));
  EXPECT_EQ(read_text(jsonc), expected) << "the provider goes with the notes inside it; the one above it stays";
  EXPECT_FALSE(fs::exists(file)) << "no second file beside opencode.jsonc";

  // Trailing commas only: edited in place too, so they stay.
  fs::remove(jsonc);
  const std::string trailing = read_text(fixture("trailing-commas.json"));
  write_text(jsonc, trailing);
  info = OpenCodeProviderConfigStore::list();
  ASSERT_EQ(info.providers.size(), 1u);
  OpenCodeProviderEntry lab = info.providers[0];
  lab.models.push_back({"m2", "Two"});
  ASSERT_TRUE(OpenCodeProviderConfigStore::save(lab));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(test::is_subsequence(trailing, read_text(jsonc))) << read_text(jsonc);
  auto written = OpenCodeProviderConfigStore::parse_config(read_text(jsonc));
  ASSERT_TRUE(written) << read_text(jsonc);
  EXPECT_TRUE(CLIConfigIO::same_values(*written, *json::parse_ordered(R"({"provider":{"lab":{"name":"Lab Gateway",
      "options":{"baseURL":"https://gateway.example/v1","apiKey":"k"},
      "models":{"m1":{"name":"One","limit":{"context":1000}},"m2":{"name":"Two"}}}},"share":"disabled"})")))
      << read_text(jsonc);

  // With both present, OpenCode lays opencode.jsonc over opencode.json: a
  // save goes where it takes effect.
  write_text(file, R"({"provider":{}})");
  EXPECT_EQ(OpenCodeProviderConfigStore::resolve_config_path(), jsonc);
}

// opencode.json and opencode.jsonc together: OpenCode lays the .jsonc over
// the .json (objects merge key by key, the .jsonc's values win). The list
// shows that; a save puts the provider's whole member into the .jsonc and
// takes it out of the .json, a new provider goes into the .jsonc, a delete
// takes it out of both; every byte outside the member stays in both files.
TEST_F(OpenCodeStoreTest, WithBothFilesTheJsoncWinsAndTakesTheChange) {
  const fs::path jsonc = file.parent_path() / "opencode.jsonc";
  const test::ProviderText json_text{
      "// base settings\n{\n  \"theme\": \"x\",\n  \"provider\": {\n    \"keep\": { \"name\": \"Keep\" },\n    \"p\": ",
      R"({
      "name": "P",
      "npm": "@ai-sdk/anthropic",
      "options": { "baseURL": "https://old.example/v1", "apiKey": "k-json", "timeout": 5 },
      "models": { "m1": { "name": "One", "limit": { "context": 1000 } } }
    })",
      "\n  },\n  \"share\": \"disabled\"\n}\n"};
  const test::ProviderText jsonc_text{
      "{\n  // overrides\n  \"provider\": {\n    \"p\": ",
      R"({ "options": { "baseURL": "https://new.example/v1" }, "models": { "m2": {} } })",
      ", // p\n    \"only\": { \"options\": { \"baseURL\": \"https://only.example\" }, \"models\": { \"o\": {} } },\n"
      "  },\n}\n"};
  write_text(file, json_text.text());
  write_text(jsonc, jsonc_text.text());

  EXPECT_EQ(OpenCodeProviderConfigStore::resolve_config_path(), jsonc);
  OpenCodeProvidersInfo info = OpenCodeProviderConfigStore::list();
  EXPECT_EQ(info.config_file, jsonc.string());
  ASSERT_EQ(info.providers.size(), 3u);
  EXPECT_EQ(info.providers[0].id, "keep");
  EXPECT_EQ(info.providers[1], entry("only", "https://only.example", {{"o", "o"}}, "only", "", ""));
  const OpenCodeProviderEntry p = entry("p", "https://new.example/v1", {{"m1", "One"}, {"m2", "m2"}}, "P",
                                        "@ai-sdk/anthropic", "k-json");
  EXPECT_EQ(info.providers[2], p);
  // Whichever of the two files the caller names, it is the same configuration.
  EXPECT_EQ(OpenCodeProviderConfigStore::list(file), info);

  // Saved as listed: the whole member moves into the .jsonc, in place of
  // its override; the .json loses it and nothing else.
  Result<OpenCodeProvidersInfo> saved = OpenCodeProviderConfigStore::save(p, file);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->providers, info.providers);
  test::expect_kept_outside(json_text, read_text(file), test::ProviderChange::remove, "p");
  test::expect_kept_outside(jsonc_text, read_text(jsonc), test::ProviderChange::update, "p");
  auto json_now = OpenCodeProviderConfigStore::parse_config(read_text(file));
  auto jsonc_now = OpenCodeProviderConfigStore::parse_config(read_text(jsonc));
  ASSERT_TRUE(json_now && jsonc_now);
  EXPECT_FALSE((*json_now)["provider"].contains("p"));
  EXPECT_TRUE((*json_now)["provider"].contains("keep"));
  EXPECT_TRUE(CLIConfigIO::same_values((*jsonc_now)["provider"]["p"], *json::parse_ordered(R"({
      "name": "P", "npm": "@ai-sdk/anthropic",
      "options": { "baseURL": "https://new.example/v1", "apiKey": "k-json", "timeout": 5 },
      "models": { "m1": { "name": "One", "limit": { "context": 1000 } }, "m2": { "name": "m2" } } })")))
      << read_text(jsonc);
  // Each change answers with the providers a new read of both files lists.
  auto as_listed = [](const Result<OpenCodeProvidersInfo>& done) {
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(*done, OpenCodeProviderConfigStore::list());
  };
  // A change now lands where OpenCode reads it.
  OpenCodeProviderEntry moved = p;
  moved.base_url = "https://newer.example/v1";
  moved.models = {{"m2", "Two"}};
  as_listed(OpenCodeProviderConfigStore::save(moved, file));
  const std::string json_after_move = read_text(file);
  info = OpenCodeProviderConfigStore::list();
  EXPECT_EQ(info.providers[2], entry("p", "https://newer.example/v1", {{"m2", "Two"}}, "P", "@ai-sdk/anthropic",
                                     "k-json"));

  // A new provider goes into the .jsonc; deleting it gives both files back.
  const std::string jsonc_before_add = read_text(jsonc);
  as_listed(OpenCodeProviderConfigStore::save(entry("fresh", "https://fresh.example", {{"f", ""}})));
  EXPECT_EQ(read_text(file), json_after_move);
  EXPECT_NE(read_text(jsonc).find("\"fresh\""), std::string::npos);
  as_listed(OpenCodeProviderConfigStore::remove("fresh"));
  EXPECT_EQ(read_text(jsonc), jsonc_before_add);
  EXPECT_EQ(read_text(file), json_after_move);

  // A delete takes the provider out of both files.
  write_text(file, json_text.text());
  write_text(jsonc, jsonc_text.text());
  as_listed(OpenCodeProviderConfigStore::remove("p"));
  test::expect_kept_outside(json_text, read_text(file), test::ProviderChange::remove, "p");
  test::expect_kept_outside(jsonc_text, read_text(jsonc), test::ProviderChange::remove, "p");
  std::vector<std::string> ids;
  for (const auto& e : OpenCodeProviderConfigStore::list().providers) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"keep", "only"}));
  // One only the .json names is taken out of it alone.
  const std::string jsonc_now_text = read_text(jsonc);
  as_listed(OpenCodeProviderConfigStore::remove("keep"));
  EXPECT_EQ(read_text(jsonc), jsonc_now_text);
  EXPECT_EQ(OpenCodeProviderConfigStore::list().providers.size(), 1u);
}

/// The names in `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Moving a member out of opencode.json would drop the comments inside it:
// the save is refused, naming that file, and neither file changes. A second
// file that cannot be written leaves the first as it was, or an error that
// says the first keeps the change when it cannot be put back either.
TEST_F(OpenCodeStoreTest, WithBothFilesAFailedChangeLeavesBothAsTheyWere) {
  const fs::path jsonc = file.parent_path() / "opencode.jsonc";
  const std::string json_text =
      "{\n  \"provider\": {\n    \"p\": {\n      // our gateway\n      \"options\": { \"baseURL\": \"https://a\" },\n"
      "      \"models\": { \"m\": {} }\n    }\n  }\n}\n";
  const std::string jsonc_text = "{ \"provider\": { \"p\": { \"options\": { \"apiKey\": \"k\" } } } }\n";
  write_text(file, json_text);
  write_text(jsonc, jsonc_text);
  const OpenCodeProviderEntry p = OpenCodeProviderConfigStore::list().providers.at(0);
  EXPECT_EQ(p, entry("p", "https://a", {{"m", "m"}}, "p", "", "k"));
  Result<OpenCodeProvidersInfo> refused = OpenCodeProviderConfigStore::save(p);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), file.string() +
                                 " has comments inside the provider 'p', which this change would remove; make it "
                                 "in the file by hand, or move those comments out of the provider and try again");
  EXPECT_EQ(read_text(file), json_text);
  EXPECT_EQ(read_text(jsonc), jsonc_text);
  // A delete takes the comments with the member, as in one file.
  ASSERT_TRUE(OpenCodeProviderConfigStore::remove("p"));
  EXPECT_EQ(read_text(file), "{\n  \"provider\": {\n  }\n}\n");
  EXPECT_EQ(read_text(jsonc), "{ \"provider\": { } }\n");

  // The .jsonc is written first; a .json that cannot be written then (a
  // file-size limit stands for a full disk) puts the .jsonc back.
  const std::string big_json = R"({"padding": ")" + std::string(4000, 'x') +
                               R"(", "provider": {"p": {"options": {"baseURL": "https://a"}, "models": {"m": {}}}}})";
  for (bool deleting : {false, true}) {
    SCOPED_TRACE(deleting ? "delete" : "save");
    write_text(file, big_json);
    write_text(jsonc, jsonc_text);
    Result<OpenCodeProvidersInfo> failed = Result<OpenCodeProvidersInfo>::error("not run");
    {
      test::FileSizeLimit limit(2000);
      failed = deleting ? OpenCodeProviderConfigStore::remove("p") : OpenCodeProviderConfigStore::save(p);
    }
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find(file.string()), std::string::npos) << failed.error();
    EXPECT_EQ(failed.error().find("put back"), std::string::npos) << failed.error();
    EXPECT_EQ(read_text(file), big_json);
    EXPECT_EQ(read_text(jsonc), jsonc_text);
    EXPECT_EQ(names_in(file.parent_path()), (std::vector<std::string>{"opencode.json", "opencode.jsonc"}));
  }

  // A second fault: the .jsonc, smaller after the delete, is written, but
  // its old bytes no longer fit when they are put back. The error names
  // both files and says which one keeps the change; no temporary file stays.
  const std::string big_jsonc = R"({"provider": {"p": {"options": {"apiKey": ")" + std::string(3000, 'k') + R"("}}}})";
  write_text(file, big_json);
  write_text(jsonc, big_jsonc);
  Result<OpenCodeProvidersInfo> failed = Result<OpenCodeProvidersInfo>::error("not run");
  {
    test::FileSizeLimit limit(2000);
    failed = OpenCodeProviderConfigStore::remove("p");
  }
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("write " + file.string() + " failed"), std::string::npos) << failed.error();
  EXPECT_NE(failed.error().find(jsonc.string() + " keeps the change, it could not be put back"), std::string::npos)
      << failed.error();
  EXPECT_EQ(read_text(file), big_json);
  EXPECT_EQ(read_text(jsonc), R"({"provider": {}})");
  EXPECT_EQ(names_in(file.parent_path()), (std::vector<std::string>{"opencode.json", "opencode.jsonc"}));
}

// config.json, opencode.json and opencode.jsonc together, each naming parts
// of the provider "p" (or not naming it) in every layout: OpenCode reads them
// in that order, each laid over the ones before. The list shows that merge
// and names the last file as the one it writes; a save puts the whole
// member there and takes it out of the files before it, keeping the text of
// every value it does not edit (numbers beyond 64 bits, "0.1", "1.50" and
// "1e-1", each from the file that counts); a delete leaves "p" in none of
// them; an add followed by a delete gives every file back byte for byte.
TEST_F(OpenCodeStoreTest, ThreeFilesAreListedSavedAndDeletedAsOpenCodeMergesThem) {
  const fs::path folder = file.parent_path();
  const fs::path legacy = folder / "config.json";
  const fs::path jsonc = folder / "opencode.jsonc";
  struct Layer {
    fs::path path;
    test::ProviderText with_p;
    std::string without_p;
  };
  const std::vector<Layer> layers = {
      {legacy,
       {"{\n  // the old file\n  \"provider\": {\n    \"legacy\": { \"name\": \"Legacy\", \"options\": { \"baseURL\": "
        "\"https://legacy.example/v1\" }, \"models\": { \"l1\": {} } },\n    \"p\": ",
        R"({
      "name": "P-cfg",
      "options": { "baseURL": "https://cfg.example/v1", "apiKey": "k-cfg", "x": 12345678901234567890123, "y": 0.1 },
      "models": { "c": { "name": "C", "limit": { "context": 1.50 } } }
    })",
        ",\n  },\n  \"theme\": \"x\"\n}\n"},
       "{\n  // the old file\n  \"provider\": {\n    \"legacy\": { \"name\": \"Legacy\", \"options\": { \"baseURL\": "
       "\"https://legacy.example/v1\" }, \"models\": { \"l1\": {} } },\n  },\n  \"theme\": \"x\"\n}\n"},
      {file,
       {"{\n  \"provider\": {\n    \"p\": ",
        R"({ "npm": "@ai-sdk/openai-compatible", "options": { "baseURL": "https://json.example/v1", "x": 98765432109876543210987, "y": 1e-1 }, "models": { "j": {} } })",
        ",\n    \"keep\": { \"options\": { \"baseURL\": \"https://keep.example\" }, \"models\": { \"k\": {} } }\n  }\n}\n"},
       "{\n  \"provider\": {\n    \"keep\": { \"options\": { \"baseURL\": \"https://keep.example\" }, \"models\": { \"k\": "
       "{} } }\n  }\n}\n"},
      {jsonc,
       {"// overrides\n{\n  \"provider\": {\n    \"p\": ",
        "{\n      \"name\": \"P\", // shown\n      \"models\": { \"jc\": { \"name\": \"JC\" } },\n    }",
        " // p\n  },\n}\n"},
       "// overrides\n{\n  \"provider\": {\n  },\n}\n"},
  };
  enum Has { absent, without, with };
  struct Layout {
    std::string what;
    Has in[3];  // config.json, opencode.json, opencode.jsonc
  };
  const std::vector<Layout> layouts = {
      {"config.json alone", {with, absent, absent}},
      {"config.json's provider, opencode.json without it", {with, without, absent}},
      {"config.json and opencode.json", {with, with, absent}},
      {"config.json and opencode.jsonc", {with, absent, with}},
      {"all three", {with, with, with}},
      {"only config.json of three names it", {with, without, without}},
      {"config.json without it, the other two with it", {without, with, with}},
      {"opencode.json names it over a config.json without it", {without, with, absent}},
      {"opencode.jsonc names it over a config.json without it", {without, absent, with}},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.what);
    std::error_code ec;
    fs::remove_all(folder, ec);
    std::vector<std::optional<std::string>> original(3);
    std::size_t target = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      if (layout.in[i] == absent) continue;
      original[i] = layout.in[i] == with ? layers[i].with_p.text() : layers[i].without_p;
      target = i;
    }
    auto write_all = [&] {
      for (std::size_t i = 0; i < 3; ++i) {
        if (original[i]) write_text(layers[i].path, *original[i]);
      }
    };
    write_all();
    const bool cfg = layout.in[0] == with;
    const bool js = layout.in[1] == with;
    const bool jc = layout.in[2] == with;
    // "p" as OpenCode sees it: each file's values over the earlier ones'.
    std::vector<OpenCodeModelEntry> models;
    if (cfg) models.push_back({"c", "C"});
    if (js) models.push_back({"j", "j"});
    if (jc) models.push_back({"jc", "JC"});
    const OpenCodeProviderEntry p =
        entry("p", js ? "https://json.example/v1" : cfg ? "https://cfg.example/v1" : "", models,
              jc ? "P" : cfg ? "P-cfg" : "p", js ? "@ai-sdk/openai-compatible" : "", cfg ? "k-cfg" : "");
    std::vector<std::string> ids;
    if (layout.in[0] != absent) ids.push_back("legacy");
    if (layout.in[1] != absent) ids.push_back("keep");
    ids.push_back("p");
    std::sort(ids.begin(), ids.end());

    auto ids_of = [](const OpenCodeProvidersInfo& info) {
      std::vector<std::string> out;
      for (const auto& e : info.providers) out.push_back(e.id);
      return out;
    };
    auto listed_p = [](const OpenCodeProvidersInfo& info) {
      for (const auto& e : info.providers) {
        if (e.id == "p") return e;
      }
      return OpenCodeProviderEntry{};
    };
    auto holds_p = [&](std::size_t i) {
      auto value = OpenCodeProviderConfigStore::parse_config(read_text(layers[i].path));
      return value && value->contains("provider") && (*value)["provider"].contains("p");
    };

    const OpenCodeProvidersInfo info = OpenCodeProviderConfigStore::list();
    EXPECT_EQ(OpenCodeProviderConfigStore::resolve_config_path(), layers[target].path);
    EXPECT_EQ(info.config_file, layers[target].path.string()) << "the page names the file it writes";
    EXPECT_EQ(ids_of(info), ids);
    EXPECT_EQ(listed_p(info), p);
    for (const Layer& layer : layers) EXPECT_EQ(OpenCodeProviderConfigStore::list(layer.path), info);

    // Saved with a new key: the whole member goes to the last file and
    // leaves the others; every byte outside it stays.
    OpenCodeProviderEntry changed = p;
    changed.api_key = "k-new";
    if (changed.base_url.empty()) changed.base_url = "https://jc.example/v1";  // the form asks for one
    Result<OpenCodeProvidersInfo> saved = OpenCodeProviderConfigStore::save(changed);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, OpenCodeProviderConfigStore::list());
    EXPECT_EQ(listed_p(*saved), changed);
    EXPECT_EQ(ids_of(*saved), ids);
    for (std::size_t i = 0; i < 3; ++i) {
      if (!original[i]) {
        EXPECT_FALSE(fs::exists(layers[i].path));
        continue;
      }
      const std::string now = read_text(layers[i].path);
      if (i == target) {
        EXPECT_TRUE(holds_p(i)) << now;
        if (layout.in[i] == with) {
          test::expect_kept_outside(layers[i].with_p, now, test::ProviderChange::update, "p");
        } else {
          EXPECT_TRUE(test::is_subsequence(*original[i], now)) << now;
        }
      } else if (layout.in[i] == with) {
        EXPECT_FALSE(holds_p(i)) << now;
        test::expect_kept_outside(layers[i].with_p, now, test::ProviderChange::remove, "p");
      } else {
        EXPECT_EQ(now, *original[i]);
      }
    }
    // The values the save did not edit keep their text, from the file whose
    // value counts.
    const std::string written = read_text(layers[target].path);
    const std::vector<std::string> texts =
        js ? std::vector<std::string>{"\"x\": 98765432109876543210987", "\"y\": 1e-1"}
           : cfg ? std::vector<std::string>{"\"x\": 12345678901234567890123", "\"y\": 0.1"} : std::vector<std::string>{};
    for (const std::string& text : texts) EXPECT_NE(written.find(text), std::string::npos) << text << "\n" << written;
    if (cfg) {
      EXPECT_NE(written.find("\"context\": 1.50"), std::string::npos) << written;
    }

    // A delete leaves it in none of the files.
    write_all();
    Result<OpenCodeProvidersInfo> removed = OpenCodeProviderConfigStore::remove("p");
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(*removed, OpenCodeProviderConfigStore::list());
    std::vector<std::string> rest = ids;
    rest.erase(std::find(rest.begin(), rest.end(), "p"));
    EXPECT_EQ(ids_of(*removed), rest);
    for (std::size_t i = 0; i < 3; ++i) {
      if (!original[i]) continue;
      const std::string now = read_text(layers[i].path);
      EXPECT_FALSE(holds_p(i)) << now;
      if (layout.in[i] == with) {
        test::expect_kept_outside(layers[i].with_p, now, test::ProviderChange::remove, "p");
      } else {
        EXPECT_EQ(now, *original[i]);
      }
    }

    // A new provider goes to the last file; deleting it gives every file back.
    write_all();
    ASSERT_TRUE(OpenCodeProviderConfigStore::save(entry("fresh", "https://fresh.example", {{"f", ""}})));
    EXPECT_NE(read_text(layers[target].path).find("\"fresh\""), std::string::npos);
    ASSERT_TRUE(OpenCodeProviderConfigStore::remove("fresh"));
    for (std::size_t i = 0; i < 3; ++i) {
      if (original[i]) {
        EXPECT_EQ(read_text(layers[i].path), *original[i]);
      }
    }
  }
}

// OpenCode names its chosen models ("model", "small_model") as
// "<provider>/<model>", in any of its three files. Deleting a provider takes
// the choices that name one of its models out of whichever file holds them,
// together with the member, so that OpenCode still starts; every other byte
// of every file stays, and a choice naming another provider's model (also
// one whose key begins like the deleted one's) stays.
TEST_F(OpenCodeStoreTest, DeletingAProviderTakesOutTheChosenModelsThatNameIt) {
  const fs::path folder = file.parent_path();
  const fs::path paths[3] = {folder / "config.json", file, folder / "opencode.jsonc"};
  // Each file's text around the place where the choices go.
  const std::pair<std::string, std::string> around[3] = {
      {"{\n  // long ago\n  \"theme\": \"x\",\n", "  \"n\": 12345678901234567890123\n}\n"},
      {"{\n  \"provider\": {\n    \"p\": {\"name\": \"P\", \"options\": {\"baseURL\": \"https://p/v1\"}, \"models\": "
       "{\"m-a\": {}, \"m-b\": {\"name\": \"B\"}}},\n    \"pp\": {\"options\": {\"baseURL\": \"https://pp/v1\"}, "
       "\"models\": {\"m-a\": {}}},\n    \"other\": {\"options\": {\"baseURL\": \"https://o/v1\"}, \"models\": {\"x\": "
       "{}}}\n  },\n",
       "  \"t\": 0.10\n}\n"},
      {"// mine\n{\n", "  \"share\": \"disabled\",\n}\n"},
  };
  const std::string provider_p =
      "    \"p\": {\"name\": \"P\", \"options\": {\"baseURL\": \"https://p/v1\"}, \"models\": {\"m-a\": {}, \"m-b\": "
      "{\"name\": \"B\"}}},\n";
  const std::string provider_other =
      ",\n    \"other\": {\"options\": {\"baseURL\": \"https://o/v1\"}, \"models\": {\"x\": {}}}";
  struct Case {
    std::string what;
    std::string deleted;
    std::string choices;  // as written
    std::string left;     // what the delete leaves of them
  };
  const std::vector<Case> cases = {
      {"both name the deleted provider's models", "p",
       "  // chosen\n  \"model\": \"p/m-a\",\n  \"small_model\": \"p/m-b\", // small\n", "  // chosen\n  // small\n"},
      {"one names another provider's model", "p", "  \"model\": \"other/x\",\n  \"small_model\": \"p/m-a\",\n",
       "  \"model\": \"other/x\",\n"},
      {"a provider whose key begins like the deleted one's", "p", "  \"model\": \"pp/m-a\",\n",
       "  \"model\": \"pp/m-a\",\n"},
      {"another provider deleted", "other", "  \"model\": \"p/m-a\",\n  \"small_model\": \"p/m-b\",\n",
       "  \"model\": \"p/m-a\",\n  \"small_model\": \"p/m-b\",\n"},
  };
  const char* names[3] = {"config.json", "opencode.json", "opencode.jsonc"};
  for (std::size_t holder = 0; holder < 3; ++holder) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string("in ") + names[holder] + ": " + c.what);
      std::error_code ec;
      fs::remove_all(folder, ec);
      for (std::size_t i = 0; i < 3; ++i) {
        write_text(paths[i], around[i].first + (i == holder ? c.choices : "") + around[i].second);
      }
      Result<OpenCodeProvidersInfo> done = OpenCodeProviderConfigStore::remove(c.deleted, file);
      ASSERT_TRUE(done) << done.error();
      for (std::size_t i = 0; i < 3; ++i) {
        std::string expected = around[i].first + (i == holder ? c.left : "") + around[i].second;
        if (i == 1) {
          const std::string& gone = c.deleted == "p" ? provider_p : provider_other;
          expected.erase(expected.find(gone), gone.size());
        }
        EXPECT_EQ(read_text(paths[i]), expected) << names[i];
      }
      EXPECT_EQ(done->providers.size(), 2u);
    }
  }
}

// A save that takes a model out of a provider (a row the form opened with,
// neither kept nor renamed) takes OpenCode's choice of that model ("model"
// or "small_model") out with it, in whichever of the three files holds the
// choice, so that OpenCode still starts. The other choice and every other
// byte of every file stay. A save that only adds rows or edits names
// leaves both choices byte for byte; a renamed model's choice follows it.
TEST_F(OpenCodeStoreTest, ASaveThatTakesAModelOutTakesOutTheChoicesNamingIt) {
  const fs::path folder = file.parent_path();
  const fs::path paths[3] = {folder / "config.json", file, folder / "opencode.jsonc"};
  const char* names[3] = {"config.json", "opencode.json", "opencode.jsonc"};
  // Each file's text around the place where the choices go; the provider
  // "p" is in the last file, where a save keeps it.
  const std::string models = "      \"models\": {\n        \"m-a\": {\"name\": \"A\", \"limit\": {\"context\": 64000, "
                             "\"output\": 1}},\n        \"m-b\": {\"name\": \"B\"}\n      }\n";
  const std::pair<std::string, std::string> around[3] = {
      {"{\n  // long ago\n  \"theme\": \"x\",\n", "  \"n\": 12345678901234567890123\n}\n"},
      {"{\n  \"provider\": {\n    \"other\": {\"options\": {\"baseURL\": \"https://o/v1\"}, \"models\": {\"m-a\": "
       "{}}}\n  },\n",
       "  \"t\": 0.10\n}\n"},
      {"// mine\n{\n",
       "  \"provider\": {\n    \"p\": {\n      \"name\": \"P\",\n      \"options\": {\"baseURL\": \"https://p/v1\"},\n" +
           models + "    },\n  },\n}\n"},
  };
  const std::string both = "  // chosen\n  \"model\": \"p/m-a\",\n  \"small_model\": \"p/m-b\", // small\n";
  auto without = [](std::vector<OpenCodeModelEntry>& rows, const std::string& id) {
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const OpenCodeModelEntry& m) { return m.id == id; }),
               rows.end());
  };
  auto renamed = [](std::vector<OpenCodeModelEntry>& rows, const std::string& from, const std::string& to) {
    for (OpenCodeModelEntry& m : rows) {
      if (m.original_id == from) m.id = to;
    }
  };
  struct Case {
    std::string what;
    std::function<void(std::vector<OpenCodeModelEntry>&)> edit;  // of the rows as the form opens them
    std::string choices;                                         // as written
    std::string left;                                            // what the save leaves of them
    std::string models_after;                                    // the provider's models as written
  };
  const std::vector<Case> cases = {
      {"the model that \"model\" names taken out", [&](auto& rows) { without(rows, "m-a"); }, both,
       "  // chosen\n  \"small_model\": \"p/m-b\", // small\n",
       "      \"models\": {\n        \"m-b\": {\"name\": \"B\"}\n      }\n"},
      {"the model that \"small_model\" names taken out", [&](auto& rows) { without(rows, "m-b"); }, both,
       "  // chosen\n  \"model\": \"p/m-a\",\n  // small\n",
       "      \"models\": {\n        \"m-a\": {\"name\": \"A\", \"limit\": {\"context\": 64000, \"output\": 1}}\n"
       "      }\n"},
      {"the model both name taken out", [&](auto& rows) { without(rows, "m-a"); },
       "  \"model\": \"p/m-a\", \"small_model\": \"p/m-a\",\n", "",
       "      \"models\": {\n        \"m-b\": {\"name\": \"B\"}\n      }\n"},
      {"another provider's model of the same id stays chosen", [&](auto& rows) { without(rows, "m-a"); },
       "  \"model\": \"other/m-a\",\n  \"small_model\": \"p/m-a\",\n", "  \"model\": \"other/m-a\",\n",
       "      \"models\": {\n        \"m-b\": {\"name\": \"B\"}\n      }\n"},
      {"a row added", [](auto& rows) { rows.push_back({"m-c", "C"}); }, both, both,
       "      \"models\": {\n        \"m-a\": {\"name\": \"A\", \"limit\": {\"context\": 64000, \"output\": 1}},\n"
       "        \"m-b\": {\"name\": \"B\"},\n        \"m-c\": {\n          \"name\": \"C\"\n        }\n      }\n"},
      {"names edited",
       [](auto& rows) {
         for (OpenCodeModelEntry& m : rows) m.name += " new";
       },
       both, both,
       "      \"models\": {\n        \"m-a\": {\"name\": \"A new\", \"limit\": {\"context\": 64000, \"output\": 1}},\n"
       "        \"m-b\": {\"name\": \"B new\"}\n      }\n"},
      {"a rename: the choice follows", [&](auto& rows) { renamed(rows, "m-a", "m-q"); }, both,
       "  // chosen\n  \"model\": \"p/m-q\",\n  \"small_model\": \"p/m-b\", // small\n",
       "      \"models\": {\n        \"m-q\": {\"name\": \"A\", \"limit\": {\"context\": 64000, \"output\": 1}},\n"
       "        \"m-b\": {\"name\": \"B\"}\n      }\n"},
      // The id m-b still names a model, so OpenCode still starts with it.
      {"a model taken out whose id a renamed model takes",
       [&](auto& rows) {
         without(rows, "m-b");
         renamed(rows, "m-a", "m-b");
       },
       both, "  // chosen\n  \"model\": \"p/m-b\",\n  \"small_model\": \"p/m-b\", // small\n",
       "      \"models\": {\n        \"m-b\": {\"name\": \"A\", \"limit\": {\"context\": 64000, \"output\": 1}}\n"
       "      }\n"},
  };
  for (std::size_t holder = 0; holder < 3; ++holder) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string("in ") + names[holder] + ": " + c.what);
      std::error_code ec;
      fs::remove_all(folder, ec);
      for (std::size_t i = 0; i < 3; ++i) {
        write_text(paths[i], around[i].first + (i == holder ? c.choices : "") + around[i].second);
      }
      OpenCodeProviderEntry p;
      for (const OpenCodeProviderEntry& e : OpenCodeProviderConfigStore::list(file).providers) {
        if (e.id == "p") p = e;
      }
      ASSERT_EQ(p.id, "p");
      for (OpenCodeModelEntry& m : p.models) m.original_id = m.id;
      c.edit(p.models);
      Result<OpenCodeProvidersInfo> saved = OpenCodeProviderConfigStore::save(p, file);
      ASSERT_TRUE(saved) << saved.error();
      for (std::size_t i = 0; i < 3; ++i) {
        std::string expected = around[i].first + (i == holder ? c.left : "") + around[i].second;
        if (i == 2) expected.replace(expected.find(models), models.size(), c.models_after);
        EXPECT_EQ(read_text(paths[i]), expected) << names[i];
      }
    }
  }

  // The choice goes in the same write as the provider's change: where its
  // file cannot be written (a file-size limit stands for a full disk), the
  // save is refused and every file stays as it was.
  const std::string big = "{\n  \"model\": \"p/m-a\",\n  \"padding\": \"" + std::string(4000, 'x') + "\"\n}\n";
  std::error_code ec;
  fs::remove_all(folder, ec);
  write_text(paths[0], big);
  write_text(paths[1], around[1].first + around[1].second);
  write_text(paths[2], around[2].first + around[2].second);
  OpenCodeProviderEntry p = OpenCodeProviderConfigStore::list(file).providers.at(1);
  ASSERT_EQ(p.id, "p");
  for (OpenCodeModelEntry& m : p.models) m.original_id = m.id;
  without(p.models, "m-a");
  Result<OpenCodeProvidersInfo> failed = Result<OpenCodeProvidersInfo>::error("not run");
  {
    test::FileSizeLimit limit(2000);
    failed = OpenCodeProviderConfigStore::save(p, file);
  }
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find(paths[0].string()), std::string::npos) << failed.error();
  EXPECT_EQ(read_text(paths[0]), big);
  EXPECT_EQ(read_text(paths[1]), around[1].first + around[1].second);
  EXPECT_EQ(read_text(paths[2]), around[2].first + around[2].second);
}

// OpenCode also reads a choice of model in each agent's, mode's and
// command's "model" ("agent".<name>, "mode".<name>, "command".<name>). Each
// is treated as "model" is, in whichever of the three files holds it: it
// follows a rename of its model, and a save that takes its model out, or a
// delete of its provider, takes that one member out (the rest of the agent,
// mode or command stays); a choice of a model that stays, or of another
// provider's model of the same id, stays byte for byte, as does every other
// byte of every file.
TEST_F(OpenCodeStoreTest, EachAgentModeAndCommandChoiceFollowsARenameAndGoesWithItsModel) {
  const fs::path folder = file.parent_path();
  const fs::path paths[3] = {folder / "config.json", file, folder / "opencode.jsonc"};
  const char* names[3] = {"config.json", "opencode.json", "opencode.jsonc"};
  // The provider "p" is in the last file, beside another; "other" (with a
  // model of the same id) is in opencode.json.
  const std::string models = "      \"models\": {\n        \"m-a\": {\"name\": \"A\", \"limit\": {\"context\": 64000, "
                             "\"output\": 1}},\n        \"m-b\": {\"name\": \"B\"}\n      }\n";
  const std::string member_p = "    \"p\": {\n      \"name\": \"P\",\n      \"options\": {\"baseURL\": "
                               "\"https://p/v1\"},\n" + models + "    },\n";
  const std::pair<std::string, std::string> around[3] = {
      {"{\n  // long ago\n  \"theme\": \"x\",\n", "  \"n\": 12345678901234567890123\n}\n"},
      {"{\n  \"provider\": {\n    \"other\": {\"options\": {\"baseURL\": \"https://o/v1\"}, \"models\": {\"m-a\": "
       "{}}}\n  },\n",
       "  \"t\": 0.10\n}\n"},
      {"// mine\n{\n",
       "  \"provider\": {\n" + member_p +
           "    \"third\": {\"options\": {\"baseURL\": \"https://t/v1\"}, \"models\": {\"t\": {}}},\n  },\n}\n"},
  };
  // The agents, modes or commands under `place`, choosing `a` where they
  // chose p/m-a and `b` where they chose p/m-b; an empty one: the member
  // "model" is gone.
  auto choices = [](const std::string& place, const std::string& a, const std::string& b) {
    auto model = [](const std::string& chosen) { return "\"model\": \"" + chosen + "\""; };
    return "  \"" + place + "\": {\n" +                                                                //
           "    \"one\": {" + (a.empty() ? "" : model(a) + ", ") + "\"variant\": \"high\"},\n" +         //
           "    \"two\": {\n      \"description\": \"d\",\n" +                                           //
           (a.empty() ? "      // chosen\n" : "      " + model(a) + ", // chosen\n") +                   //
           "      \"variant\": \"low\"\n    },\n" +                                                      //
           "    \"three\": {\"description\": \"t\"" + (a.empty() ? "" : ", " + model(a)) + "},\n" +      //
           "    \"only\": {" + (a.empty() ? "" : model(a)) + "},\n" +                                    //
           "    \"kept\": {" + (b.empty() ? "" : model(b)) + "},\n" +                                    //
           "    \"elsewhere\": {\"model\": \"other/m-a\"}\n" +                                           //
           "  },\n";
  };
  auto without = [](std::vector<OpenCodeModelEntry>& rows, const std::string& id) {
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const OpenCodeModelEntry& m) { return m.id == id; }),
               rows.end());
  };
  struct Door {
    std::string what;
    std::function<void(std::vector<OpenCodeModelEntry>&)> edit;  // none: the provider is deleted
    std::string a, b;                                            // the choices left
    std::string models_after;                                    // the provider's models as written
  };
  const std::vector<Door> doors = {
      {"a save that takes m-a out", [&](auto& rows) { without(rows, "m-a"); }, "", "p/m-b",
       "      \"models\": {\n        \"m-b\": {\"name\": \"B\"}\n      }\n"},
      {"a rename of m-a to m-q",
       [](auto& rows) {
         for (OpenCodeModelEntry& m : rows) {
           if (m.original_id == "m-a") m.id = "m-q";
         }
       },
       "p/m-q", "p/m-b",
       "      \"models\": {\n        \"m-q\": {\"name\": \"A\", \"limit\": {\"context\": 64000, \"output\": 1}},\n"
       "        \"m-b\": {\"name\": \"B\"}\n      }\n"},
      {"a save that adds a row and edits a name",
       [](auto& rows) {
         rows.front().name = "A new";
         rows.push_back({"m-c", "C"});
       },
       "p/m-a", "p/m-b",
       "      \"models\": {\n        \"m-a\": {\"name\": \"A new\", \"limit\": {\"context\": 64000, \"output\": 1}},\n"
       "        \"m-b\": {\"name\": \"B\"},\n        \"m-c\": {\n          \"name\": \"C\"\n        }\n      }\n"},
      {"a delete of the provider", nullptr, "", "", ""},
  };
  for (std::size_t holder = 0; holder < 3; ++holder) {
    for (const char* place : {"agent", "mode", "command"}) {
      for (const Door& door : doors) {
        SCOPED_TRACE(std::string(place) + " in " + names[holder] + ": " + door.what);
        std::error_code ec;
        fs::remove_all(folder, ec);
        const std::string before = choices(place, "p/m-a", "p/m-b");
        for (std::size_t i = 0; i < 3; ++i) {
          write_text(paths[i], around[i].first + (i == holder ? before : "") + around[i].second);
        }
        Result<OpenCodeProvidersInfo> done = Result<OpenCodeProvidersInfo>::error("not run");
        if (door.edit) {
          OpenCodeProviderEntry p;
          for (const OpenCodeProviderEntry& e : OpenCodeProviderConfigStore::list(file).providers) {
            if (e.id == "p") p = e;
          }
          ASSERT_EQ(p.id, "p");
          for (OpenCodeModelEntry& m : p.models) m.original_id = m.id;
          door.edit(p.models);
          done = OpenCodeProviderConfigStore::save(p, file);
        } else {
          done = OpenCodeProviderConfigStore::remove("p", file);
        }
        ASSERT_TRUE(done) << done.error();
        for (std::size_t i = 0; i < 3; ++i) {
          std::string expected =
              around[i].first + (i == holder ? choices(place, door.a, door.b) : "") + around[i].second;
          if (i == 2 && door.edit) expected.replace(expected.find(models), models.size(), door.models_after);
          if (i == 2 && !door.edit) expected.erase(expected.find(member_p), member_p.size());
          EXPECT_EQ(read_text(paths[i]), expected) << names[i];
        }
      }
    }
  }

  // The choice goes in the same write as the provider's change: where its
  // file cannot be written (a file-size limit stands for a full disk), the
  // save or delete is refused and every file stays as it was.
  const std::string big = "{\n  \"agent\": {\"build\": {\"model\": \"p/m-a\", \"temperature\": 0.2}},\n"
                          "  \"padding\": \"" + std::string(4000, 'x') + "\"\n}\n";
  for (const Door& door : doors) {
    if (door.a == "p/m-a") continue;  // changes no choice
    SCOPED_TRACE("refused: " + door.what);
    std::error_code ec;
    fs::remove_all(folder, ec);
    write_text(paths[0], big);
    write_text(paths[1], around[1].first + around[1].second);
    write_text(paths[2], around[2].first + around[2].second);
    OpenCodeProviderEntry p = OpenCodeProviderConfigStore::list(file).providers.at(1);
    ASSERT_EQ(p.id, "p");
    for (OpenCodeModelEntry& m : p.models) m.original_id = m.id;
    if (door.edit) door.edit(p.models);
    Result<OpenCodeProvidersInfo> failed = Result<OpenCodeProvidersInfo>::error("not run");
    {
      test::FileSizeLimit limit(2000);
      failed = door.edit ? OpenCodeProviderConfigStore::save(p, file) : OpenCodeProviderConfigStore::remove("p", file);
    }
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find(paths[0].string()), std::string::npos) << failed.error();
    EXPECT_EQ(read_text(paths[0]), big);
    EXPECT_EQ(read_text(paths[1]), around[1].first + around[1].second);
    EXPECT_EQ(read_text(paths[2]), around[2].first + around[2].second);
  }
}

// OpenCode's three files around the provider "p" (in opencode.jsonc, with
// the models m-a "A" and m-b "B"), and every place and form in which
// OpenCode reads a choice of model, beside the forms that name no model of
// "p" there, to be put into one of the files.
const std::string kChoiceModels = "      \"models\": {\n        \"m-a\": {\"name\": \"A\"},\n"
                                  "        \"m-b\": {\"name\": \"B\"}\n      }\n";
const std::string kChoiceMemberP = "    \"p\": {\n      \"name\": \"P\",\n      \"options\": {\"baseURL\": "
                                   "\"https://p/v1\"},\n" + kChoiceModels + "    },\n";
/// Each file's text before and after the choice it may hold.
const std::pair<std::string, std::string> kChoiceAround[3] = {
    {"{\n  // long ago\n  \"theme\": \"x\",\n", "  \"n\": 12345678901234567890123\n}\n"},
    {"{\n  \"provider\": {\n    \"other\": {\"options\": {\"baseURL\": \"https://o/v1\"}, \"models\": {\"m-a\": "
     "{}}}\n  },\n",
     "  \"t\": 0.10\n}\n"},
    {"// mine\n{\n", "  \"provider\": {\n" + kChoiceMemberP + "  },\n}\n"},
};
const char* const kChoiceFileNames[3] = {"config.json", "opencode.json", "opencode.jsonc"};

struct ChoiceForm {
  std::string what;
  std::string named;   // the member holding named agents, modes or commands; empty: a choice at the top
  std::string member;  // the choice's member
  std::string before;  // its value's text, naming p's m-a (or not, as OpenCode reads it there)
  std::optional<std::string> renamed;  // its text after m-a is renamed m-q; none: no choice of m-a, it stays
};

const std::vector<ChoiceForm>& choice_forms() {
  static const std::string object_a =
      "{\n        \"providerID\": \"p\", // where\n        \"model\": \"m-a\"\n      }";
  static const std::string object_q =
      "{\n        \"providerID\": \"p\", // where\n        \"model\": \"m-q\"\n      }";
  static const std::vector<ChoiceForm> forms = {
      {"plural agent, plain", "agents", "model", "\"p/m-a\"", "\"p/m-q\""},
      {"plural agent, variant", "agents", "model", "\"p/m-a#high\"", "\"p/m-q#high\""},
      {"plural agent, object", "agents", "model", object_a, object_q},
      {"plural command, plain", "commands", "model", "\"p/m-a\"", "\"p/m-q\""},
      {"plural command, variant", "commands", "model", "\"p/m-a#low\"", "\"p/m-q#low\""},
      {"plural command, object with a variant", "commands", "model",
       R"({"providerID": "p", "model": "m-a", "variant": "low"})",
       R"({"providerID": "p", "model": "m-q", "variant": "low"})"},
      {"model, plain", "", "model", "\"p/m-a\"", "\"p/m-q\""},
      {"model, variant", "", "model", "\"p/m-a#high\"", "\"p/m-q#high\""},
      {"model, object", "", "model", R"({"providerID": "p", "model": "m-a"})",
       R"({"providerID": "p", "model": "m-q"})"},
      {"small model, plain", "", "small_model", "\"p/m-a\"", "\"p/m-q\""},
      {"agent, plain", "agent", "model", "\"p/m-a\"", "\"p/m-q\""},
      {"mode, plain", "mode", "model", "\"p/m-a\"", "\"p/m-q\""},
      {"command, plain", "command", "model", "\"p/m-a\"", "\"p/m-q\""},
      // Where OpenCode reads the whole text after '/' as the id, or takes no
      // object, or the text is in no form it takes, or names another model.
      {"agent, text with '#' (the model \"m-a#high\")", "agent", "model", "\"p/m-a#high\"", std::nullopt},
      {"small model, text with '#'", "", "small_model", "\"p/m-a#high\"", std::nullopt},
      {"command, object", "command", "model", R"({"providerID": "p", "model": "m-a"})", std::nullopt},
      {"plural agent, two '#'", "agents", "model", "\"p/m-a#x#y\"", std::nullopt},
      {"plural agent, object of another provider", "agents", "model",
       R"({"providerID": "other", "model": "m-a"})", std::nullopt},
      {"plural command, another model", "commands", "model", "\"p/m-ab#high\"", std::nullopt},
      {"model, object without a provider", "", "model", R"({"model": "m-a"})", std::nullopt},
  };
  return forms;
}

/// The holder's text with the choice's value `value`; none: the member is
/// gone (the comment after it stays).
std::string choice_chunk(const ChoiceForm& f, const std::optional<std::string>& value) {
  if (f.named.empty()) {
    return value ? "  \"" + f.member + "\": " + *value + ", // chosen\n" : std::string("  // chosen\n");
  }
  return "  \"" + f.named + "\": {\n    \"rev\": {\n      \"description\": \"reviewer\",\n" +
         (value ? "      \"" + f.member + "\": " + *value + ", // chosen\n" : std::string("      // chosen\n")) +
         "      \"mode\": \"primary\"\n    },\n    \"elsewhere\": {\"model\": \"other/m-a\"}\n  },\n";
}

// Every place and form in which OpenCode reads a choice of model, beside the
// forms that name no model of the provider there, in each of the three
// files, through each door: a rename of the model, a save that takes it
// out, a save that edits the provider's name, a delete of the provider. A
// choice follows a rename in its own form (a variant stays with its model,
// an object keeps its other members and comments) and goes whole with its
// model; the other texts stay byte for byte, as does every other byte of
// every file.
TEST_F(OpenCodeStoreTest, EveryFormOfAChoiceFollowsARenameAndGoesWithItsModel) {
  const fs::path folder = file.parent_path();
  const fs::path paths[3] = {folder / "config.json", file, folder / "opencode.jsonc"};
  const char* const* names = kChoiceFileNames;
  const std::string& models = kChoiceModels;
  const std::string& member_p = kChoiceMemberP;
  const auto& around = kChoiceAround;
  using Form = ChoiceForm;
  const std::vector<Form>& forms = choice_forms();
  const auto chunk = choice_chunk;
  struct Door {
    std::string what;
    std::function<void(OpenCodeProviderEntry&)> edit;  // none: the provider is deleted
    bool follows = false;                              // a choice of m-a takes m-a's new id
    bool takes_out = false;                            // a choice of m-a goes
    std::string member_after;                          // p's member as written; empty: gone
  };
  const std::vector<Door> doors = {
      {"a rename of m-a to m-q",
       [](OpenCodeProviderEntry& p) {
         for (OpenCodeModelEntry& m : p.models) {
           if (m.original_id == "m-a") m.id = "m-q";
         }
       },
       true, false,
       "    \"p\": {\n      \"name\": \"P\",\n      \"options\": {\"baseURL\": \"https://p/v1\"},\n"
       "      \"models\": {\n        \"m-q\": {\"name\": \"A\"},\n        \"m-b\": {\"name\": \"B\"}\n      }\n"
       "    },\n"},
      {"a save without m-a",
       [](OpenCodeProviderEntry& p) {
         p.models.erase(std::remove_if(p.models.begin(), p.models.end(),
                                       [](const OpenCodeModelEntry& m) { return m.id == "m-a"; }),
                        p.models.end());
       },
       false, true,
       "    \"p\": {\n      \"name\": \"P\",\n      \"options\": {\"baseURL\": \"https://p/v1\"},\n"
       "      \"models\": {\n        \"m-b\": {\"name\": \"B\"}\n      }\n    },\n"},
      {"a name edit of the provider", [](OpenCodeProviderEntry& p) { p.name = "P new"; }, false, false,
       "    \"p\": {\n      \"name\": \"P new\",\n      \"options\": {\"baseURL\": \"https://p/v1\"},\n" + models +
           "    },\n"},
      {"a delete of the provider", nullptr, false, true, ""},
  };
  for (std::size_t holder = 0; holder < 3; ++holder) {
    for (const Form& form : forms) {
      for (const Door& door : doors) {
        SCOPED_TRACE(form.what + " in " + names[holder] + ": " + door.what);
        std::error_code ec;
        fs::remove_all(folder, ec);
        for (std::size_t i = 0; i < 3; ++i) {
          write_text(paths[i], around[i].first + (i == holder ? chunk(form, form.before) : "") + around[i].second);
        }
        Result<OpenCodeProvidersInfo> done = Result<OpenCodeProvidersInfo>::error("not run");
        if (door.edit) {
          OpenCodeProviderEntry p;
          for (const OpenCodeProviderEntry& e : OpenCodeProviderConfigStore::list(file).providers) {
            if (e.id == "p") p = e;
          }
          ASSERT_EQ(p.id, "p");
          for (OpenCodeModelEntry& m : p.models) m.original_id = m.id;
          door.edit(p);
          done = OpenCodeProviderConfigStore::save(p, file);
        } else {
          done = OpenCodeProviderConfigStore::remove("p", file);
        }
        ASSERT_TRUE(done) << done.error();
        std::optional<std::string> value_after = form.before;
        if (form.renamed && door.follows) value_after = form.renamed;
        if (form.renamed && door.takes_out) value_after = std::nullopt;
        for (std::size_t i = 0; i < 3; ++i) {
          std::string expected =
              around[i].first + (i == holder ? chunk(form, value_after) : "") + around[i].second;
          if (i == 2) expected.replace(expected.find(member_p), member_p.size(), door.member_after);
          EXPECT_EQ(read_text(paths[i]), expected) << names[i];
        }
      }
    }
  }
}

// OpenCode reads '#' in a choice of model as the start of a variant where
// its newer layout reads one (the top-level "model", the plural agents and
// commands), and takes no object whose model holds one: a model under an id
// with '#' cannot be chosen from there. Renaming m-a to such an id, wherever
// and in whatever form the files choose m-a, and adding a model under one,
// is refused, naming the id, and leaves every file as it was (bytes, mode,
// time).
TEST_F(OpenCodeStoreTest, ARenameOrANewModelToAnIdHoldingAHashIsRefused) {
  const fs::path folder = file.parent_path();
  const fs::path paths[3] = {folder / "config.json", file, folder / "opencode.jsonc"};
  struct Edit {
    std::string what;
    std::function<void(OpenCodeProviderEntry&)> edit;
    std::string refused_id;
  };
  auto rename_m_a = [](std::string to) {
    return [to](OpenCodeProviderEntry& p) {
      for (OpenCodeModelEntry& m : p.models) {
        if (m.original_id == "m-a") m.id = to;
      }
    };
  };
  const std::vector<Edit> edits = {
      {"m-a renamed m#q", rename_m_a("m#q"), "m#q"},
      {"m-a renamed after a variant of its own, m-a#high", rename_m_a(" m-a#high "), "m-a#high"},
      {"m-a renamed #q beside a name edit",
       [&](OpenCodeProviderEntry& p) {
         rename_m_a("#q")(p);
         p.name = "P new";
       },
       "#q"},
      {"a model added as n#v", [](OpenCodeProviderEntry& p) { p.models.push_back({"n#v", "N"}); }, "n#v"},
  };
  for (std::size_t holder = 0; holder < 3; ++holder) {
    for (const ChoiceForm& form : choice_forms()) {
      for (const Edit& edit : edits) {
        SCOPED_TRACE(form.what + " in " + kChoiceFileNames[holder] + ": " + edit.what);
        std::error_code ec;
        fs::remove_all(folder, ec);
        for (std::size_t i = 0; i < 3; ++i) {
          write_text(paths[i], kChoiceAround[i].first + (i == holder ? choice_chunk(form, form.before) : "") +
                                   kChoiceAround[i].second);
        }
        const auto before = test::folder_snapshot(folder);
        OpenCodeProviderEntry p;
        for (const OpenCodeProviderEntry& e : OpenCodeProviderConfigStore::list(file).providers) {
          if (e.id == "p") p = e;
        }
        ASSERT_EQ(p.id, "p");
        for (OpenCodeModelEntry& m : p.models) m.original_id = m.id;
        edit.edit(p);
        Result<OpenCodeProvidersInfo> saved = OpenCodeProviderConfigStore::save(p, file);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), "model id '" + edit.refused_id +
                                     "' holds '#', which OpenCode reads as the start of a variant, so it could "
                                     "not run that model: choose an id without '#'");
        EXPECT_EQ(test::folder_snapshot(folder), before);
      }
    }
  }
}

// A model the file already holds under an id with '#' (chosen where OpenCode
// reads the whole text after '/' as the id) is the user's: a save that keeps
// it under that id goes through, whether its row carries its original id or
// comes as the list shows it, and so does renaming it to an id without '#'
// (its choice follows). Giving it, or another model, a new id with '#' is
// still refused.
TEST_F(OpenCodeStoreTest, AModelTheFileHoldsUnderAnIdWithAHashKeepsIt) {
  const std::string text = R"({"small_model": "p/x#y", "model": "p/m-a",
  "provider": {"p": {"name": "P", "options": {"baseURL": "https://p/v1"},
    "models": {"x#y": {"name": "X", "limit": 7}, "m-a": {"name": "A"}}}}}
)";
  struct Case {
    std::string what;
    std::function<void(OpenCodeProviderEntry&)> edit;
    std::string refused_id;                // empty: saved
    std::vector<std::string> models_after;  // p's model ids when saved
    std::string small_model_after;
  };
  auto with_id = [](const std::string& from, const std::string& to) {
    return [from, to](OpenCodeProviderEntry& p) {
      for (OpenCodeModelEntry& m : p.models) {
        if (m.id == from) m.id = to;
      }
    };
  };
  const std::vector<Case> cases = {
      {"a name edit, rows with their original ids", [](OpenCodeProviderEntry& p) { p.name = "P new"; }, "",
       {"x#y", "m-a"}, "p/x#y"},
      {"a model added, rows as the list shows them",
       [](OpenCodeProviderEntry& p) {
         for (OpenCodeModelEntry& m : p.models) m.original_id = std::nullopt;
         p.models.push_back({"m-c", "C"});
       },
       "", {"x#y", "m-a", "m-c"}, "p/x#y"},
      {"x#y renamed x-y", with_id("x#y", "x-y"), "", {"x-y", "m-a"}, "p/x-y"},
      {"x#y renamed x#z", with_id("x#y", "x#z"), "x#z", {}, ""},
      {"m-a renamed m#a", with_id("m-a", "m#a"), "m#a", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(file, text);
    const auto before = test::folder_snapshot(file.parent_path());
    OpenCodeProviderEntry p = OpenCodeProviderConfigStore::list(file).providers.at(0);
    for (OpenCodeModelEntry& m : p.models) m.original_id = m.id;
    c.edit(p);
    Result<OpenCodeProvidersInfo> saved = OpenCodeProviderConfigStore::save(p, file);
    if (!c.refused_id.empty()) {
      ASSERT_FALSE(saved);
      EXPECT_NE(saved.error().find("model id '" + c.refused_id + "' holds '#'"), std::string::npos)
          << saved.error();
      EXPECT_EQ(test::folder_snapshot(file.parent_path()), before);
      continue;
    }
    ASSERT_TRUE(saved) << saved.error();
    const OrderedJson after = *OpenCodeProviderConfigStore::parse_config(read_text(file));
    EXPECT_EQ(keys_of(after["provider"]["p"]["models"]), c.models_after);
    EXPECT_EQ(after["small_model"], c.small_model_after);
    EXPECT_EQ(after["model"], "p/m-a");
    const OrderedJson& kept = after["provider"]["p"]["models"][c.models_after.front()];
    EXPECT_EQ(kept["limit"], 7);
  }
}

// A member that moves into the last file from one before it, whose own
// member there is empty or which is blank, keeps the text of its values.
TEST_F(OpenCodeStoreTest, AMovedMemberKeepsTheTextOfItsValues) {
  const fs::path jsonc = file.parent_path() / "opencode.jsonc";
  const fs::path legacy = file.parent_path() / "config.json";
  const std::string member =
      R"({"options": {"baseURL": "https://a.example/v1", "x": 12345678901234567890123, "y": 0.1, "z": "caf\u00e9"},)"
      R"( "models": {"m": {"limit": {"context": 2.0e5}}}})";
  for (const fs::path& from : {file, legacy}) {
    for (const std::string& over : {std::string(R"({"provider": {"p": {}}})"), std::string("\n")}) {
      SCOPED_TRACE(from.filename().string() + " under " + (over == "\n" ? "a blank .jsonc" : "an empty member"));
      std::error_code ec;
      fs::remove_all(file.parent_path(), ec);
      write_text(from, R"({"provider": {"p": )" + member + "}}");
      write_text(jsonc, over);
      OpenCodeProviderEntry p = OpenCodeProviderConfigStore::list().providers.at(0);
      p.api_key = "k-new";
      ASSERT_TRUE(OpenCodeProviderConfigStore::save(p)) << read_text(jsonc);
      const std::string written = read_text(jsonc);
      for (const char* text : {"\"x\": 12345678901234567890123", "\"y\": 0.1", "\"z\": \"caf\\u00e9\"",
                               "\"context\": 2.0e5", "\"apiKey\": \"k-new\""}) {
        EXPECT_NE(written.find(text), std::string::npos) << text << "\n" << written;
      }
      EXPECT_EQ(read_text(from), R"({"provider": {}})");
      // Saved again, nothing changes.
      ASSERT_TRUE(OpenCodeProviderConfigStore::save(OpenCodeProviderConfigStore::list().providers.at(0)));
      EXPECT_EQ(read_text(jsonc), written);
    }
  }
}

TEST_F(OpenCodeStoreTest, FilesWithCommentsAreEditedInPlace) {
  const std::string original = read_text(fixture("comments-around.jsonc"));
  write_text(file, original);
  OpenCodeProvidersInfo info = OpenCodeProviderConfigStore::list(file);
  ASSERT_EQ(info.providers.size(), 2u);
  EXPECT_EQ(info.providers[0], entry("gateway", "https://gateway.example/v1/", {{"big", ""}}, "Gateway", "", ""));

  // Update: only the added model is written, in the file's indentation; the
  // package the member leaves out stays out.
  OpenCodeProviderEntry gateway = info.providers[0];
  gateway.models.push_back({"small", "Small"});
  ASSERT_TRUE(OpenCodeProviderConfigStore::save(gateway, file));
  std::string expected = original;
  const std::string models_before = "\"models\": {\n        \"big\": { \"name\": \"\" }\n      }";
  ASSERT_NE(expected.find(models_before), std::string::npos);
  expected.replace(expected.find(models_before), models_before.size(),
                   "\"models\": {\n        \"big\": { \"name\": \"\" },\n"
                   "        \"small\": {\n          \"name\": \"Small\"\n        }\n      }");
  EXPECT_EQ(read_text(file), expected);

  // Add: after the last provider; nothing else moves.
  write_text(file, original);
  ASSERT_TRUE(OpenCodeProviderConfigStore::save(entry("mid", "https://mid.example", {{"m", "M"}}), file));
  std::string added = read_text(file);
  const std::string noted_end = "\"models\": { \"n1\": {} }\n    }";
  const std::size_t at = original.find(noted_end) + noted_end.size();
  EXPECT_EQ(added.substr(0, at), original.substr(0, at));
  EXPECT_EQ(added.substr(added.size() - (original.size() - at)), original.substr(at));
  EXPECT_EQ(added.substr(at, 18), ",\n    \"mid\": {\n   ");
  std::vector<std::string> ids;
  for (const auto& p : OpenCodeProviderConfigStore::list(file).providers) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"gateway", "mid", "noted"}));

  // Delete: the member, its comma and its lines go; the comment above stays.
  write_text(file, original);
  ASSERT_TRUE(OpenCodeProviderConfigStore::remove("gateway", file));
  expected = original;
  const std::size_t from = expected.find("    \"gateway\"");
  const std::size_t to = expected.find("    \"noted\"");
  expected.erase(from, to - from);
  EXPECT_EQ(read_text(file), expected);

  // A comment inside the member stays where the change does not reach it:
  // a new base URL replaces only the old one's text.
  write_text(file, original);
  OpenCodeProviderEntry noted = OpenCodeProviderConfigStore::list(file).providers.at(1);
  noted.base_url = "https://noted.example/v2";
  ASSERT_TRUE(OpenCodeProviderConfigStore::save(noted, file));
  expected = original;
  expected.replace(expected.find("https://noted.example\""), 22, "https://noted.example/v2\"");
  expected.replace(expected.find(noted_end), noted_end.size(),
                   "\"models\": { \"n1\": { \"name\": \"n1\" } }\n    }");
  EXPECT_EQ(read_text(file), expected);
  // Deleting it takes that comment along.
  ASSERT_TRUE(OpenCodeProviderConfigStore::remove("noted", file));
  expected = original;
  const std::size_t noted_from = expected.find(",\n    \"noted\"");
  expected.erase(noted_from, expected.find("\n  },\n  // \"model\"") - noted_from);
  EXPECT_EQ(read_text(file), expected);

  // A comment inside a value the save replaces whole refuses it, naming the
  // file, and the file stays as it was.
  const std::string legacy = "{\n  \"provider\": {\n    \"noted\": {\n      \"options\": [\n        // old form\n"
                             "      ]\n    }\n  }\n}\n";
  write_text(file, legacy);
  Result<OpenCodeProvidersInfo> saved = OpenCodeProviderConfigStore::save(noted, file);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), file.string() +
                               " has comments inside the provider 'noted', which this change would remove; make it "
                               "in the file by hand, or move those comments out of the provider and try again");
  EXPECT_EQ(read_text(file), legacy);

  // So does one inside "provider" itself when it is no object: the message
  // names it, not a provider it does not hold.
  const std::string listless = "{\n  \"provider\": [ /* none yet */ ]\n}\n";
  write_text(file, listless);
  saved = OpenCodeProviderConfigStore::save(noted, file);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), file.string() +
                               " has comments inside its \"provider\" value, which this change would remove; make it "
                               "in the file by hand, or move those comments out of \"provider\" and try again");
  EXPECT_EQ(read_text(file), listless);
}

// Files with a comment in every place one can stand (before, between and
// inside members, after the last value, on a brace's line), pretty or on one
// line, with trailing commas: every save and delete goes through, keeps
// every byte outside the provider, and leaves the values the same save
// leaves in the file without comments.
TEST_F(OpenCodeStoreTest, EveryChangeGoesThroughCommentsInEveryPlace) {
  const std::vector<std::pair<std::string, test::ProviderText>> files = {
      {"pretty",
       {R"(// head
{
  "$schema": "https://opencode.ai/config.json", // schema
  "provider": { // providers
    /* before a */
    "a": { "name": "A" }, // after a
    // before p
    "p": )",
        R"({
      // first inside
      "name": "P", // after name
      "npm": "@ai-sdk/openai-compatible",
      "options": {
        "baseURL": "https://p.example/v1", /* url */
        "apiKey": "sk-p", // key
        "headers": { "X-A": "1" /* header */ },
      },
      "models": {
        // the small one
        "m1": { "name": "M1", "limit": { "context": 1000 } }, // m1
        "m2": {
          "name": "M2" // inside m2
        },
      },
      /* last inside */
    })",
        R"(, // after p
    "z": {}
  }, // brace line
  /* before share */
  "share": "disabled", // trailing
}
// tail
)"}},
      {"one line",
       {R"(/* head */ {"provider": {"a": {"name": "A"}, "p": )",
        R"({"name": "P", /* in */ "options": {"baseURL": "https://p.example/v1", "apiKey": "sk-p" /* key */}, "models": {"m1": {"name": "M1"}, "m2": {}}})",
        R"(}, "share": "disabled"} // tail)"}},
      {"crlf and tabs",
       {"{\r\n\t\"provider\": {\r\n\t\t\"p\": ",
        "{\r\n\t\t\t\"options\": { \"baseURL\": \"https://p.example/v1\", /* key: */ \"apiKey\": \"sk-p\" },\r\n"
        "\t\t\t\"models\": {\r\n\t\t\t\t\"m1\": {}, // m1\r\n\t\t\t\t\"m2\": { \"name\": \"M2\" }\r\n\t\t\t}\r\n\t\t}",
        "\r\n\t} // only p\r\n}\r\n"}},
  };
  struct Change {
    std::string what;
    test::ProviderChange kind;
    std::function<void(OpenCodeProviderEntry&)> edit;  // on the listed "p"; add: a new "b"
  };
  const std::vector<Change> changes = {
      {"new base URL", test::ProviderChange::update, [](auto& e) { e.base_url = "https://p.example/v2"; }},
      {"emptied API key", test::ProviderChange::update, [](auto& e) { e.api_key = " "; }},
      {"new API key", test::ProviderChange::update, [](auto& e) { e.api_key = "sk-new"; }},
      {"name and package", test::ProviderChange::update,
       [](auto& e) {
         e.name = "Renamed";
         e.npm = "@ai-sdk/anthropic";
       }},
      {"a model renamed, one removed, one added", test::ProviderChange::update,
       [](auto& e) { e.models = {{"m1", "First"}, {"m3", "Third"}}; }},
      {"the other model removed", test::ProviderChange::update, [](auto& e) { e.models = {{"m2", "M2"}}; }},
      {"added", test::ProviderChange::add,
       [](auto& e) { e = entry("b", "https://b.example", {{"mb", "B"}}, "B", "", "sk-b"); }},
      {"added last", test::ProviderChange::add, [](auto& e) { e = entry("zz", "https://zz.example", {{"m", ""}}); }},
      {"deleted", test::ProviderChange::remove, nullptr},
  };
  const fs::path plain = home.path() / "plain" / "opencode.json";
  for (const auto& [name, before] : files) {
    for (const Change& change : changes) {
      SCOPED_TRACE(name + ": " + change.what);
      write_text(file, before.text());
      write_text(plain, json::dump(*OpenCodeProviderConfigStore::parse_config(before.text())));
      OpenCodeProviderEntry e;
      for (const auto& listed : OpenCodeProviderConfigStore::list(file).providers) {
        if (listed.id == "p") e = listed;
      }
      ASSERT_EQ(e.id, "p");
      if (change.edit) change.edit(e);
      Result<OpenCodeProvidersInfo> done = change.edit ? OpenCodeProviderConfigStore::save(e, file)
                                                       : OpenCodeProviderConfigStore::remove("p", file);
      ASSERT_TRUE(done) << done.error();
      ASSERT_TRUE(change.edit ? OpenCodeProviderConfigStore::save(e, plain)
                              : OpenCodeProviderConfigStore::remove("p", plain));
      const std::string after = read_text(file);
      test::expect_kept_outside(before, after, change.kind, change.kind == test::ProviderChange::add ? e.id : "p");
      auto value = OpenCodeProviderConfigStore::parse_config(after);
      ASSERT_TRUE(value) << after;
      EXPECT_TRUE(CLIConfigIO::same_values(*value, *json::parse_ordered(read_text(plain)))) << after;
      EXPECT_EQ(done->providers, OpenCodeProviderConfigStore::list(plain).providers);
    }
  }
}

TEST_F(OpenCodeStoreTest, InPlaceEditsFollowTheFileLayout) {
  struct Case {
    std::string what;
    std::string before;
    std::optional<OpenCodeProviderEntry> save;  // none: remove "a"
    std::string after;
  };
  const OpenCodeProviderEntry b = entry("b", "https://b", {{"m", ""}}, "B", "", "");
  const std::string b_tabs = "\"b\": {\n\t\t\t\"models\": {\n\t\t\t\t\"m\": {\n\t\t\t\t\t\"name\": \"m\"\n\t\t\t\t}\n"
                             "\t\t\t},\n\t\t\t\"name\": \"B\",\n\t\t\t\"npm\": \"@ai-sdk/openai-compatible\",\n"
                             "\t\t\t\"options\": {\n\t\t\t\t\"baseURL\": \"https://b\"\n\t\t\t}\n\t\t}";
  // The same in an indentation of 1,100 blanks per level.
  auto wide = [](std::string text) {
    const std::string unit(1100, ' ');
    for (std::size_t at = text.find('\t'); at != std::string::npos; at = text.find('\t', at + unit.size())) {
      text.replace(at, 1, unit);
    }
    return text;
  };
  const std::vector<Case> cases = {
      {"an indentation wider than a thousand blanks",
       wide("{\n\t// mine\n\t\"provider\": {\n\t\t\"a\": {}\n\t}\n}\n"), b,
       wide("{\n\t// mine\n\t\"provider\": {\n\t\t\"a\": {},\n\t\t" + b_tabs + "\n\t}\n}\n")},
      {"tabs, appended after the last member",
       "{\n\t// mine\n\t\"provider\": {\n\t\t\"a\": {}\n\t}\n}\n", b,
       "{\n\t// mine\n\t\"provider\": {\n\t\t\"a\": {},\n\t\t" + b_tabs + "\n\t}\n}\n"},
      {"a trailing comma and a comment before the brace: the new member takes one too",
       "{\n\t\"provider\": {\n\t\t\"a\": {}, // first\n\t\t// later ones here\n\t}\n}\n", b,
       "{\n\t\"provider\": {\n\t\t\"a\": {}, // first\n\t\t// later ones here\n\t\t" + b_tabs + ",\n\t}\n}\n"},
      {"no provider object yet: after the user's keys",
       "// mine\n{\n\t\"share\": \"x\"\n}\n", b,
       "// mine\n{\n\t\"share\": \"x\",\n\t\"provider\": {\n\t\t" + b_tabs + "\n\t}\n}\n"},
      {"an empty provider object", "{ // mine\n\t\"provider\": {}\n}", b,
       "{ // mine\n\t\"provider\": {\n\t\t" + b_tabs + "\n\t}\n}"},
      {"removing the last member takes the comma before it",
       "{\n  \"provider\": {\n    \"0\": {},\n    \"a\": {}\n  } // end\n}\n", std::nullopt,
       "{\n  \"provider\": {\n    \"0\": {}\n  } // end\n}\n"},
      {"removing from one line", "/* x */ {\"provider\": {\"0\": 1, \"a\": {}, \"c\": 2}}", std::nullopt,
       "/* x */ {\"provider\": {\"0\": 1, \"c\": 2}}"},
      {"removing the only member keeps the comment after it",
       "{\r\n  \"provider\": {\r\n    \"a\": {}, // gone\r\n  }\r\n}\r\n", std::nullopt,
       "{\r\n  \"provider\": {\r\n    // gone\r\n  }\r\n}\r\n"},
      {"removing a duplicated key removes both",
       "{\"provider\": {\"a\": 1, \"a\": {}} /* x */}", std::nullopt, "{\"provider\": {} /* x */}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(file, c.before);
    Result<OpenCodeProvidersInfo> r =
        c.save ? OpenCodeProviderConfigStore::save(*c.save, file) : OpenCodeProviderConfigStore::remove("a", file);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_text(file), c.after);
  }
}

TEST_F(OpenCodeStoreTest, DeeplyNestedFileIsRefusedNotFollowed) {
  const std::string deep = "{\"provider\": {\"p\": {\"models\": {\"m\": " + std::string(40000, '[') +
                           std::string(40000, ']') + "}}}}";
  write_text(file, deep);
  EXPECT_TRUE(OpenCodeProviderConfigStore::list(file).providers.empty());
  Result<OpenCodeProvidersInfo> r = OpenCodeProviderConfigStore::save(entry("p", "https://h", {{"m", ""}}), file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), file.string() + " is not valid JSON: arrays and objects nested more than 64 deep");
  EXPECT_EQ(read_text(file), deep);
}

TEST_F(OpenCodeStoreTest, BrokenFilesAreReportedByPositionOnly) {
  struct Case {
    std::string text;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"{\n  // a note\n  \"provider\": {\"p\": {\"options\": {\"apiKey\": \"sk-secret\" x}}}\n}",
       "syntax error at line 3, column 56"},
      {"{ /* é unclosed \"apiKey\": \"sk-secret\"", "syntax error at line 1, column 3"},
      {"{\"a\": [1,,]}", "syntax error at line 1, column 10"},
      {"{\"apiKey\": \"sk-secret", "unexpected end of text at line 1, column 22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_text(file, c.text);
    Result<OpenCodeProvidersInfo> r = OpenCodeProviderConfigStore::save(entry("p", "https://h", {{"m", ""}}), file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), file.string() + " is not valid JSON: " + c.reason);
    EXPECT_EQ(read_text(file), c.text);
    EXPECT_TRUE(OpenCodeProviderConfigStore::list(file).providers.empty());
  }
}

TEST(OpenCodeConfigFolderTest, FollowsXdgConfigHome) {
  test::TempHome home;
  const fs::path elsewhere = home.path() / "xdg";
  ::setenv("XDG_CONFIG_HOME", elsewhere.c_str(), 1);
  EXPECT_EQ(OpenCodeProviderConfigStore::config_paths(),
            (std::vector<fs::path>{elsewhere / "opencode" / "config.json", elsewhere / "opencode" / "opencode.json",
                                   elsewhere / "opencode" / "opencode.jsonc"}));
  ASSERT_TRUE(OpenCodeProviderConfigStore::save(entry("p", "https://h", {{"m", ""}})));
  EXPECT_TRUE(fs::exists(elsewhere / "opencode" / "opencode.json"));
  EXPECT_FALSE(fs::exists(home.path() / ".config" / "opencode"));
  // Unset (or not absolute, which the XDG rules ignore): ~/.config.
  for (const char* value : {static_cast<const char*>(nullptr), "relative/dir"}) {
    if (value == nullptr) {
      ::unsetenv("XDG_CONFIG_HOME");
    } else {
      ::setenv("XDG_CONFIG_HOME", value, 1);
    }
    EXPECT_EQ(OpenCodeProviderConfigStore::resolve_config_path(),
              home.path() / ".config" / "opencode" / "opencode.json");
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
  EXPECT_EQ(info.providers[0], entry("alpha", "", {}, "alpha", "", ""));
  EXPECT_EQ(info.providers[1], entry("mid", "", {}, "mid", "", ""));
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
