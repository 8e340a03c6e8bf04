/*
 * Checks how ClaudeConfigStore reads, saves and deletes the provider settings kept in
 * .claude/settings.json under the home folder. The fixture gives each test its own TempHome, and a
 * table drives save and remove through one loop that compares either the resulting JSON or the
 * exact error. Later tests cover what a JSON comparison misses: the exact text, values left as
 * stored, the file mode and symlinks. The last test touches no file and takes the info structure
 * to JSON and back.
 */
#include "providers/claude_config_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_home.hpp"
#include "support/test_paths.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

// Leaves the first field and the last one, other_keys, empty, so a test gives just the URL, the
// key and the tiers. With no tiers passed, a save has no tier keys to write.
ClaudeProviderEntry entry(std::string base, std::string key, std::vector<ClaudeTierEntry> tiers = {}) {
  return ClaudeProviderEntry{"", std::move(base), std::move(key), std::move(tiers), {}};
}

class ClaudeConfigStoreTest : public ::testing::Test {
 protected:
  // Must stay above file: members are initialised in declaration order, and the initialiser of
  // file calls home.path().
  test::TempHome home;
  fs::path file = home.path() / ".claude" / "settings.json";
};

// Calls the store without a path, so the default location has to resolve inside the temporary
// home. With no file there, get still returns a value: exists and configured are false and the
// provider is empty.
TEST_F(ClaudeConfigStoreTest, ResolvesSettingsFileInHome) {
  EXPECT_EQ(ClaudeConfigStore::resolve_config_path(), file);
  ClaudeProvidersInfo info = ClaudeConfigStore::get();
  EXPECT_EQ(info.config_file, file.string());
  EXPECT_FALSE(info.exists);
  EXPECT_FALSE(info.configured);
  EXPECT_EQ(info.provider, ClaudeProviderEntry{});
}

// One row: the file before (none: missing), one save or delete, and either the
// file's content afterwards (compared as JSON) or the expected error with the
// file left byte for byte as it was.
struct Row {
  std::string what;
  std::optional<std::string> before;
  std::optional<ClaudeProviderEntry> save;  // none: delete
  // Rows that expect an error leave this empty too; the loop handles the error first and never
  // reads it there.
  std::optional<std::string> after;         // none: file missing afterwards
  // Empty means the call must succeed. Any text sends the row into the failure branch, where the
  // whole message has to match.
  std::string error;                        // "<path>" stands for the file's path
};

TEST_F(ClaudeConfigStoreTest, SaveAndDeleteTable) {
  const ClaudeTierEntry sonnet{"sonnet", "kimi-k3", "Kimi K3"};
  // Columns in the messages count from 1. In the row with the trailing comma, the opening part up
  // to the second brace takes 9 characters, the quoted key 22, colon and blank 2, the quoted value
  // 11 and the comma 1, so the brace that cannot follow is at column 46. For the lone "{" the text
  // ends after one character, hence column 2. In the "later wins" row the second sonnet entry is
  // blank, so it cancels "first" and both stored sonnet keys go, as does the token because its new
  // value is blank.
  const std::vector<Row> rows = {
      {"new file holds only env", std::nullopt,
       entry("https://api.example.com/anthropic", "sk-1", {sonnet, {"haiku", "small", ""}}),
       R"({"env":{"ANTHROPIC_BASE_URL":"https://api.example.com/anthropic","ANTHROPIC_AUTH_TOKEN":"sk-1",
           "ANTHROPIC_DEFAULT_SONNET_MODEL":"kimi-k3","ANTHROPIC_DEFAULT_SONNET_MODEL_NAME":"Kimi K3",
           "ANTHROPIC_DEFAULT_HAIKU_MODEL":"small"}})", ""},
      {"env that is not an object is replaced", R"({"env": "x", "theme": "dark"})",
       entry("http://h", ""), R"({"env":{"ANTHROPIC_BASE_URL":"http://h"},"theme":"dark"})", ""},
      {"env that is a number is replaced", R"({"env": 3})", entry("http://h", ""),
       R"({"env":{"ANTHROPIC_BASE_URL":"http://h"}})", ""},
      {"tier names are trimmed and lower-cased, unknown tiers ignored", std::nullopt,
       entry("http://h", "", {{"  Sonnet ", " m1 ", " N "}, {"turbo", "m2", "x"}}),
       R"({"env":{"ANTHROPIC_BASE_URL":"http://h","ANTHROPIC_DEFAULT_SONNET_MODEL":"m1",
           "ANTHROPIC_DEFAULT_SONNET_MODEL_NAME":"N"}})", ""},
      {"empty tier values remove their keys; unnamed tiers stay; later wins",
       R"({"env":{"ANTHROPIC_DEFAULT_SONNET_MODEL":"old","ANTHROPIC_DEFAULT_SONNET_MODEL_NAME":"Old",
           "ANTHROPIC_DEFAULT_OPUS_MODEL":"keep","ANTHROPIC_AUTH_TOKEN":"tok","PATH_X":"1"}})",
       entry(" https://h/ ", "  ", {{"sonnet", "first", "F"}, {"sonnet", " ", ""}}),
       R"({"env":{"ANTHROPIC_DEFAULT_OPUS_MODEL":"keep","PATH_X":"1","ANTHROPIC_BASE_URL":"https://h/"}})", ""},
      {"internal keys are dropped at both levels, other keys kept",
       R"({"api_format":"x","openrouterCompatMode":true,"model":"opus","env":{"apiFormat":"y","A":"1"},
           "permissions":{"allow":["Bash:ls"]},"n":1.5})",
       entry("http://h", "k"),
       R"({"model":"opus","env":{"A":"1","ANTHROPIC_BASE_URL":"http://h","ANTHROPIC_AUTH_TOKEN":"k"},
           "permissions":{"allow":["Bash:ls"]},"n":1.5})", ""},
      {"blank base URL", R"({"env":{}})", entry(" \n ", "k"), std::nullopt,
       "ANTHROPIC_BASE_URL must not be empty"},
      {"scheme in capitals", R"({"env":{}})", entry("HTTPS://h", "k"), std::nullopt,
       "base url must start with http:// or https://"},
      {"no scheme", R"({})", entry("api.example.com", "k"), std::nullopt,
       "base url must start with http:// or https://"},
      {"invalid JSON is reported and kept", R"({"env": {"ANTHROPIC_AUTH_TOKEN": "sk-secret",}})",
       entry("http://h", "k"), std::nullopt, "<path> is not valid JSON: syntax error at line 1, column 46"},
      {"array root is reported and kept", "[1]", entry("http://h", "k"), std::nullopt,
       "<path> root must be a JSON object (found array)"},
      {"delete removes env when only provider keys were in it",
       R"({"env":{"ANTHROPIC_BASE_URL":"http://h","ANTHROPIC_AUTH_TOKEN":"k","ANTHROPIC_DEFAULT_OPUS_MODEL_NAME":"x"},
           "api_format":"a","other":true})",
       std::nullopt, R"({"other":true})", ""},
      {"delete keeps other variables", R"({"env":{"ANTHROPIC_BASE_URL":"http://h","HTTPS_PROXY":"p"}})",
       std::nullopt, R"({"env":{"HTTPS_PROXY":"p"}})", ""},
      {"delete leaves a non-object env", R"({"env":"x"})", std::nullopt, R"({"env":"x"})", ""},
      {"delete of a missing file creates nothing", std::nullopt, std::nullopt, std::nullopt, ""},
      {"delete of invalid JSON fails and keeps the file", "{", std::nullopt, std::nullopt,
       "<path> is not valid JSON: unexpected end of text at line 1, column 2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Removes the whole folder, so a row without a starting file really finds none and no row sees
    // what the previous one wrote. Nothing happens when the folder is absent.
    fs::remove_all(file.parent_path());
    if (row.before) write_text(file, *row.before);
    Result<ClaudeProvidersInfo> result =
        row.save ? ClaudeConfigStore::save(*row.save, file) : ClaudeConfigStore::remove(file);
    if (!row.error.empty()) {
      ASSERT_FALSE(result);
      std::string expected = row.error;
      // Replaces the 6 characters of the placeholder with the real path, which differs with the
      // temporary home. Messages without it, such as the one for a blank base URL, are compared as
      // they stand.
      if (auto at = expected.find("<path>"); at != std::string::npos) expected.replace(at, 6, file.string());
      EXPECT_EQ(result.error(), expected);
      // A parse error may give a position but must not quote the file, which can hold a token. The
      // row with invalid JSON is the one that puts this string in the file.
      EXPECT_EQ(result.error().find("sk-secret"), std::string::npos);
      // A failed call must neither rewrite an existing file nor create a missing one.
      if (row.before) {
        EXPECT_EQ(read_text(file), *row.before);
      } else {
        EXPECT_FALSE(fs::exists(file));
      }
      continue;
    }
    ASSERT_TRUE(result) << result.error();
    // Reached by the delete of a missing file: it succeeds, and the returned info says that there
    // is still no file.
    if (!row.after) {
      EXPECT_FALSE(fs::exists(file));
      EXPECT_FALSE(result->exists);
      continue;
    }
    std::string text = read_text(file);
    EXPECT_EQ(json::parse(text), json::parse(*row.after)) << text;
    // A new file ends with a line break; a user's file keeps its own ending.
    EXPECT_EQ(text.back(), row.before ? row.before->back() : '\n');
    // The info returned by save or remove has to equal a fresh read, so a caller can use it
    // without calling get again.
    EXPECT_EQ(*result, ClaudeConfigStore::get(file));
  }
}

// A delete takes the provider's keys and the internal ones out of the text as
// if they had never been written: no comma or blank of theirs stays, one
// line or pretty. A save of a provider, then its delete, gives the file back.
TEST_F(ClaudeConfigStoreTest, DeleteLeavesTheTextAsIfTheKeysWereNeverThere) {
  // The removed keys stand first and last around a kept one, then two in a row at the end, then
  // inside braces padded with blanks, then on lines of their own. When the last member goes, the
  // comma before it must go too, while the blank or line break before the closing brace stays.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"env": {"ANTHROPIC_BASE_URL": "http://127.0.0.1:9", "ANTHROPIC_MODEL": "fake-model", "api_format": "x"}})",
       R"({"env": {"ANTHROPIC_MODEL": "fake-model"}})"},
      {R"({"env": {"ANTHROPIC_MODEL": "fake-model", "api_format": "x", "ANTHROPIC_AUTH_TOKEN": "t"}, "n": 1})",
       R"({"env": {"ANTHROPIC_MODEL": "fake-model"}, "n": 1})"},
      {R"({ "env": { "ANTHROPIC_MODEL": "fake-model", "apiFormat": "x", "ANTHROPIC_DEFAULT_OPUS_MODEL": "o" } })",
       R"({ "env": { "ANTHROPIC_MODEL": "fake-model" } })"},
      {"{\n  \"env\": {\n    \"ANTHROPIC_MODEL\": \"fake-model\",\n    \"api_format\": \"x\",\n"
       "    \"ANTHROPIC_AUTH_TOKEN\": \"t\"\n  },\n  \"theme\": \"dark\"\n}\n",
       "{\n  \"env\": {\n    \"ANTHROPIC_MODEL\": \"fake-model\"\n  },\n  \"theme\": \"dark\"\n}\n"},
  };
  for (const auto& [before, after] : cases) {
    SCOPED_TRACE(before);
    write_text(file, before);
    // This first delete also drops the internal keys, which a later save would not put back. That
    // is why the round trip below is compared with after and not with before.
    ASSERT_TRUE(ClaudeConfigStore::remove(file));
    EXPECT_EQ(read_text(file), after);
    // The same file, provider saved then deleted: as it was.
    ASSERT_TRUE(ClaudeConfigStore::save(
        entry("http://127.0.0.1:9", "tok", {{"sonnet", "s", "S"}, {"opus", "o", ""}, {"haiku", "h", ""}}), file));
    // The save added six keys: URL, token, model and name for sonnet, and just the model for opus
    // and haiku, whose names are empty. All six must go again without a trace in the text.
    ASSERT_TRUE(ClaudeConfigStore::remove(file));
    EXPECT_EQ(read_text(file), after);
  }
}

// The file lists haiku, opus, sonnet, yet sonnet comes out before haiku, so the order is the
// store's own. Opus has a name but an empty model and is left out; the sonnet name is the number
// 7, not a string, and reads as empty. The other keys are the top-level ones besides env, and
// api_format is listed although a save drops it.
TEST_F(ClaudeConfigStoreTest, GetReadsTiersInOrderAndOtherKeysSorted) {
  write_text(file, R"({"zeta":1,"env":{"ANTHROPIC_BASE_URL":"https://b","ANTHROPIC_AUTH_TOKEN":"t",
      "ANTHROPIC_DEFAULT_HAIKU_MODEL":"h","ANTHROPIC_DEFAULT_OPUS_MODEL":"","ANTHROPIC_DEFAULT_OPUS_MODEL_NAME":"O",
      "ANTHROPIC_DEFAULT_SONNET_MODEL":"s","ANTHROPIC_DEFAULT_SONNET_MODEL_NAME":7},"api_format":"x"})");
  ClaudeProvidersInfo info = ClaudeConfigStore::get(file);
  EXPECT_TRUE(info.exists);
  EXPECT_TRUE(info.configured);
  EXPECT_EQ(info.provider.base_url, "https://b");
  EXPECT_EQ(info.provider.api_key, "t");
  EXPECT_EQ(info.provider.tiers, (std::vector<ClaudeTierEntry>{{"sonnet", "s", ""}, {"haiku", "h", ""}}));
  EXPECT_EQ(info.provider.other_keys, (std::vector<std::string>{"api_format", "zeta"}));

  // Content that does not parse gives no error from get: the file counts as existing but not
  // configured, with an empty provider.
  write_text(file, "{not json");
  info = ClaudeConfigStore::get(file);
  EXPECT_TRUE(info.exists);
  EXPECT_FALSE(info.configured);
  EXPECT_EQ(info.provider, ClaudeProviderEntry{});
}

// An empty field in a save normally removes its key, but not when get already showed that field as
// empty. Here opus has a stored name without a model, so get shows no opus tier; sending the tier
// back empty must leave that name in the file.
TEST_F(ClaudeConfigStoreTest, SavingWhatGetShowsKeepsUntouchedFieldsAsStored) {
  const std::string before = read_text(fs::path(quorvane::test::fixtures_dir()) / "providers" / "claude" / "untouched.json");
  write_text(file, before);
  ClaudeProviderEntry shown = ClaudeConfigStore::get(file).provider;
  EXPECT_EQ(shown.api_key, "");
  // The form sends every tier, the unset ones empty.
  shown.tiers.push_back({"opus", "", ""});
  shown.tiers.push_back({"haiku", "", ""});
  ASSERT_TRUE(ClaudeConfigStore::save(shown, file));
  EXPECT_EQ(json::parse_ordered(read_text(file)), json::parse_ordered(before)) << read_text(file);

  // What the form changed is written; the rest stays as stored.
  shown.api_key = " sk-new ";
  // Index 0 is the sonnet tier, because get puts sonnet first and the two empty tiers were
  // appended after it.
  shown.tiers[0].name = "Kimi";
  ASSERT_TRUE(ClaudeConfigStore::save(shown, file));
  auto written = json::parse_ordered(read_text(file));
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)["env"], *json::parse_ordered(R"({
      "ANTHROPIC_BASE_URL": "https://gateway.example/anthropic/", "ANTHROPIC_AUTH_TOKEN": "sk-new",
      "ANTHROPIC_DEFAULT_SONNET_MODEL": "kimi-k3", "ANTHROPIC_DEFAULT_SONNET_MODEL_NAME": "Kimi",
      "ANTHROPIC_DEFAULT_OPUS_MODEL_NAME": "Orphan name"})"));
}

TEST_F(ClaudeConfigStoreTest, SaveKeepsUserKeyOrderModeAndSymlink) {
  fs::path target = home.path() / "dotfiles" / "claude.json";
  write_text(target, "{\n  \"theme\": \"dark\",\n  \"env\": {\"Z\": \"1\", \"B\": \"2\"},\n  \"alpha\": 2\n}\n");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  // create_symlink does not make missing folders, so the link's parent has to exist first.
  fs::create_directories(file.parent_path());
  fs::create_symlink(target, file);
  ASSERT_TRUE(ClaudeConfigStore::save(entry("https://h", "k"), file));
  // Replacing the link itself with a new file would cut it off from its target, so the save has to
  // write to the file behind it.
  EXPECT_TRUE(fs::is_symlink(file));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries and leaves the permission bits to
  // compare.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // New keys follow the user's, in the layout of the object that takes them.
  EXPECT_EQ(read_text(target),
            "{\n  \"theme\": \"dark\",\n  \"env\": {\"Z\": \"1\", \"B\": \"2\", \"ANTHROPIC_BASE_URL\": \"https://h\", "
            "\"ANTHROPIC_AUTH_TOKEN\": \"k\"},\n  \"alpha\": 2\n}\n");
}

// The file holds the token in plain text, so a newly created one must be readable and writable by
// its owner alone.
TEST_F(ClaudeConfigStoreTest, NewFileIsPrivate) {
  ASSERT_TRUE(ClaudeConfigStore::save(entry("https://h", "secret"), file));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(ClaudeRecordsTest, JsonFormsRoundTrip) {
  ClaudeProvidersInfo info{"/h/.claude/settings.json", true, true,
                           ClaudeProviderEntry{"", "https://b", "k", {{"opus", "o", "O"}}, {"a", "b"}}};
  Json j = to_json(info);
  EXPECT_EQ(j["provider"]["baseURL"], "https://b");
  EXPECT_EQ(j["provider"]["otherKeys"], Json({"a", "b"}));
  auto back = claude_providers_info_from_json(j);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, info);
  // An empty tier name is a valid value, but a missing one is refused: the reader does not fill in
  // a default.
  j["provider"]["tiers"][0].erase("name");
  EXPECT_FALSE(claude_providers_info_from_json(j));
}

}  // namespace
}  // namespace quorvane
