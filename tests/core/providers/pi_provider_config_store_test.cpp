/*
 * Checks how PiProviderConfigStore reads and changes two linked JSON files, models.json and
 * settings.json: a test lays out their texts in a temporary home, runs list, save, remove or
 * activate, and reads the files back. PiStoreTest supplies the home and the two paths, which the
 * tests pass on to the store. The table test compares parsed values, while later tests compare
 * exact text, comments, key order, file modes and links. Several tests list the providers, edit
 * one listed entry and save it, so listing and saving are exercised as a pair. The last test turns
 * the info record into JSON and back without touching a file.
 */
#include "providers/pi_provider_config_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agents/cli_config_io.hpp"
#include "support/file_size_limit.hpp"
#include "support/in_place_edit.hpp"
#include "support/small_tmpfs.hpp"
#include "support/temp_home.hpp"
#include "support/test_paths.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

// The arguments stand in another order than the fields of PiProviderEntry: models come second,
// then base, api, name and key, so that a test can leave off the ones it does not care about. The
// defaults form an entry that save accepts, which lets a row spoil one field and get the error for
// that field. The trailing false is is_default, which a test sets by hand when it expects the
// default mark.
PiProviderEntry entry(std::string id, std::vector<PiModelEntry> models, std::string base = "https://h/v1",
                      std::string api = "openai-completions", std::string name = "Name", std::string key = "sk") {
  // The braces fill the fields by position (id, name, base URL, key, api, models, default mark),
  // so a field added to or moved within the struct has to be matched here.
  return PiProviderEntry{std::move(id), std::move(name), std::move(base), std::move(key), std::move(api),
                         std::move(models), false};
}

class PiStoreTest : public ::testing::Test {
 protected:
  // Has to be declared before the two paths: members are initialised in the order of their
  // declaration, and both paths are built from home.path().
  test::TempHome home;
  fs::path models = home.path() / ".pi" / "agent" / "models.json";
  fs::path settings = home.path() / ".pi" / "agent" / "settings.json";
};

TEST_F(PiStoreTest, PathsAndEmptyListing) {
  // The path functions are not told about the fixture's home, so finding models.json below it
  // shows that they follow the home in effect. The settings path is worked out from the models
  // path, as its neighbour in the same folder.
  EXPECT_EQ(PiProviderConfigStore::resolve_models_path(), models);
  EXPECT_EQ(PiProviderConfigStore::resolve_settings_path(models), settings);
  // Nothing has been written yet: a missing models.json is an ordinary empty listing with exists
  // false, not an error, and the settings path and the api choices are still filled in.
  PiProvidersInfo info = PiProviderConfigStore::list();
  EXPECT_FALSE(info.exists);
  EXPECT_TRUE(info.providers.empty());
  EXPECT_EQ(info.settings_file, settings.string());
  ASSERT_EQ(info.apis.size(), 3u);
  EXPECT_EQ(info.apis[1], (PiApiOption{"openai-completions", "OpenAI Completions"}));
}

using Op = std::function<Result<PiProvidersInfo>(const fs::path&, const fs::path&)>;

// The lambda holds its own copy of the entry because the rows are built first and run later, when
// the temporary passed here is long gone. The two paths come in at the call, since the table does
// not know them.
Op save_op(PiProviderEntry e) {
  return [e](const fs::path& m, const fs::path& s) { return PiProviderConfigStore::save(e, m, s); };
}
Op delete_op(std::string id) {
  return [id](const fs::path& m, const fs::path& s) { return PiProviderConfigStore::remove(id, m, s); };
}
// A model of std::nullopt is handed through as it is and asks activate to choose the provider's
// first model itself.
Op activate_op(std::string id, std::optional<std::string> model = std::nullopt) {
  return [id, model](const fs::path& m, const fs::path& s) { return PiProviderConfigStore::activate(id, model, m, s); };
}

// Files before and after as JSON texts; std::nullopt: no file. On an error
// both files must be left byte for byte as they were.
struct Row {
  // Shown through SCOPED_TRACE when a row fails, as the rows share one loop and the line of the
  // failing check would not tell them apart.
  std::string what;
  // The text is written as it stands, so a row can also start from broken JSON or from a value of
  // the wrong type.
  std::optional<std::string> models_before, settings_before;
  Op op;
  // Looked at only when the row expects success; an error row is checked against the texts before.
  // A row that starts with a file has to give its text here for that file to be compared.
  std::optional<std::string> models_after, settings_after;
  // Empty means that the operation must succeed; otherwise it is the whole message, compared for
  // equality and not as a part.
  std::string error;  // "<models>" / "<settings>" stand for the paths
};

TEST_F(PiStoreTest, OperationsTable) {
  // Provider p holds its models as b, a, the reverse of the sorted order, so that rows can tell
  // file order from sorted order: activating p has to give b. Provider q has no name, key or api,
  // and "extra" is a member the store does not know, there to show that it survives each change.
  const std::string two = R"({"providers":{"p":{"baseUrl":"https://h","api":"openai-completions",
      "models":[{"id":"b","name":"B"},{"id":"a","name":"A"}]},"q":{"baseUrl":"https://q","models":[{"id":"x"}]}},
      "extra":{"keep":[1,true,null]}})";
  // The first row shows the clean-up on save: " my-pi " and " m1 " are trimmed, the model with an
  // empty id is dropped, and m2 with a blank name gets its id as name. The row for a vanished
  // default has the form send a, b while the file holds b, a: the models stay b, a, yet the
  // default becomes a, the form's first. In the parse errors the column is one past the end:
  // {"defaultProvider": "p", has 24 characters, so the error is at column 25.
  const std::vector<Row> rows = {
      {"save into a missing file creates it with only providers", std::nullopt, std::nullopt,
       save_op(entry(" my-pi ", {{" m1 ", " Model "}, {"", "dropped"}, {"m2", "  "}})),
       R"({"providers":{"my-pi":{"name":"Name","baseUrl":"https://h/v1","apiKey":"sk","api":"openai-completions",
           "models":[{"id":"m1","name":"Model"},{"id":"m2","name":"m2"}]}}})", std::nullopt, ""},
      {"blank name, key and api for a provider pi ships", std::nullopt, std::nullopt,
       save_op(entry("anthropic", {{"m", ""}}, "http://h", " ", " ", "")),
       R"({"providers":{"anthropic":{"baseUrl":"http://h","api":"anthropic-messages","models":[{"id":"m","name":"m"}]}}})",
       std::nullopt, ""},
      {"a blank key for a provider pi does not ship is refused: pi would read none of the file",
       R"({"providers":{"p":{"apiKey":"k","baseUrl":"https://h","models":[{"id":"m"}]}}})", std::nullopt,
       save_op(entry("p", {{"m", ""}}, "https://h", "", "N", " \t ")),
       R"({"providers":{"p":{"apiKey":"k","baseUrl":"https://h","models":[{"id":"m"}]}}})", std::nullopt,
       "apiKey must not be empty: pi loads no provider from models.json while 'p' lists models without a key (enter "
       "the key, or the name of an environment variable that holds it)"},
      {"save updates the provider and keeps the rest", two, std::nullopt,
       save_op(entry("q", {{"y", "Y"}})),
       R"({"providers":{"p":{"baseUrl":"https://h","api":"openai-completions",
           "models":[{"id":"b","name":"B"},{"id":"a","name":"A"}]},"q":{"name":"Name","baseUrl":"https://h/v1",
           "apiKey":"sk","api":"openai-completions","models":[{"id":"y","name":"Y"}]}},"extra":{"keep":[1,true,null]}})",
       std::nullopt, ""},
      {"saving the default provider repairs a vanished default model with the form's first model", two,
       R"({"defaultProvider":"p","defaultModel":"c","theme":"dark"})", save_op(entry("p", {{"a", ""}, {"b", ""}})),
       R"({"providers":{"p":{"name":"Name","baseUrl":"https://h/v1","apiKey":"sk","api":"openai-completions",
           "models":[{"id":"b","name":"b"},{"id":"a","name":"a"}]},"q":{"baseUrl":"https://q","models":[{"id":"x"}]}},
           "extra":{"keep":[1,true,null]}})",
       R"({"defaultProvider":"p","defaultModel":"a","theme":"dark"})", ""},
      {"a new default provider's first model is the entry's first", R"({"providers":{}})",
       R"({"defaultProvider":"p","defaultModel":"c"})", save_op(entry("p", {{"z", ""}, {"a", ""}})),
       R"({"providers":{"p":{"name":"Name","baseUrl":"https://h/v1","apiKey":"sk","api":"openai-completions",
           "models":[{"id":"z","name":"z"},{"id":"a","name":"a"}]}}})",
       R"({"defaultProvider":"p","defaultModel":"z"})", ""},
      {"an api and model names the file left out are written; cleared name and key go",
       R"({"providers":{"openai":{"name":"N","apiKey":"k","baseUrl":"https://h","models":[{"id":"m","x":1}]}}})",
       std::nullopt, save_op(entry("openai", {{"m", "m"}}, "https://h", "anthropic-messages", " ", "")),
       R"({"providers":{"openai":{"baseUrl":"https://h","models":[{"id":"m","x":1,"name":"m"}],"api":"anthropic-messages"}}})",
       std::nullopt, ""},
      {"a default model that is still there is kept", R"({"providers":{}})",
       R"({"defaultProvider":"p","defaultModel":"b"})", save_op(entry("p", {{"a", ""}, {" b ", ""}})),
       R"({"providers":{"p":{"name":"Name","baseUrl":"https://h/v1","apiKey":"sk","api":"openai-completions",
           "models":[{"id":"a","name":"a"},{"id":"b","name":"b"}]}}})",
       R"({"defaultProvider":"p","defaultModel":"b"})", ""},
      {"invalid key quotes the trimmed key", std::nullopt, std::nullopt, save_op(entry(" My_Key ", {{"m", ""}})),
       std::nullopt, std::nullopt,
       "invalid provider key 'My_Key': use lowercase letters, digits and single dashes (e.g. my-deepseek)"},
      {"blank base", std::nullopt, std::nullopt, save_op(entry("p", {{"m", ""}}, " ")), std::nullopt, std::nullopt,
       "baseUrl must not be empty"},
      {"bad scheme", std::nullopt, std::nullopt, save_op(entry("p", {{"m", ""}}, "ftp://h")), std::nullopt,
       std::nullopt, "baseUrl must start with http:// or https://"},
      {"unknown api", std::nullopt, std::nullopt, save_op(entry("p", {{"m", ""}}, "https://h", " openai-chat ")),
       std::nullopt, std::nullopt,
       "invalid api 'openai-chat': expected one of anthropic-messages, openai-completions, openai-responses"},
      {"no models", std::nullopt, std::nullopt, save_op(entry("p", {{" ", "x"}})), std::nullopt, std::nullopt,
       "at least one model is required"},
      {"providers of the wrong type", R"({"providers":"x"})", std::nullopt, save_op(entry("p", {{"m", ""}})),
       R"({"providers":"x"})", std::nullopt, "<models> 'providers' must be an object (found string)"},
      {"invalid models.json on save", R"({"providers":{"p":{"apiKey":"sk-secret"}})", std::nullopt,
       save_op(entry("p", {{"m", ""}})), R"({"providers":{"p":{"apiKey":"sk-secret"}})", std::nullopt,
       "<models> is not valid JSON: unexpected end of text at line 1, column 42"},
      {"delete the default provider clears both defaults", two,
       R"({"defaultProvider":"q","defaultModel":"x","theme":"dark"})", delete_op(" q "),
       R"({"providers":{"p":{"baseUrl":"https://h","api":"openai-completions",
           "models":[{"id":"b","name":"B"},{"id":"a","name":"A"}]}},"extra":{"keep":[1,true,null]}})",
       R"({"theme":"dark"})", ""},
      {"delete another provider leaves settings alone", two, R"({"defaultProvider":"p", "defaultModel":"a"})",
       delete_op("q"),
       R"({"providers":{"p":{"baseUrl":"https://h","api":"openai-completions",
           "models":[{"id":"b","name":"B"},{"id":"a","name":"A"}]}},"extra":{"keep":[1,true,null]}})",
       R"({"defaultProvider":"p", "defaultModel":"a"})", ""},
      {"delete with providers of the wrong type writes nothing", R"({"providers": "x"})", std::nullopt,
       delete_op("p"), R"({"providers": "x"})", std::nullopt, ""},
      {"delete with empty id", two, std::nullopt, delete_op("  "), two, std::nullopt,
       "provider id must not be empty"},
      {"activate picks the first model in file order", two, R"({"theme":"dark"})", activate_op("p"), two,
       R"({"theme":"dark","defaultProvider":"p","defaultModel":"b"})", ""},
      {"activate stores a trimmed given model even if unknown", two, std::nullopt, activate_op("q", "  zzz  "), two,
       R"({"defaultProvider":"q","defaultModel":"zzz"})", ""},
      {"activate without models", R"({"providers":{"p":{"models":[{"name":"n"}]}}})", std::nullopt,
       activate_op("p"), R"({"providers":{"p":{"models":[{"name":"n"}]}}})", std::nullopt,
       "provider 'p' has no models to select"},
      {"activate a missing provider", std::nullopt, std::nullopt, activate_op("p"), std::nullopt, std::nullopt,
       "provider 'p' not found in models.json"},
      {"activate with string providers", R"({"providers":"x"})", std::nullopt, activate_op("p"),
       R"({"providers":"x"})", std::nullopt, "provider 'p' not found in models.json"},
      {"activate never replaces an unreadable settings file", two, R"({"defaultProvider": "p",)", activate_op("p"),
       two, R"({"defaultProvider": "p",)", "<settings> is not valid JSON: unexpected end of text at line 1, column 25"},
      {"a hand-written key breaking the rule can be activated", R"({"providers":{"My_P":{"models":[{"id":"m"}]}}})",
       std::nullopt, activate_op("My_P"), R"({"providers":{"My_P":{"models":[{"id":"m"}]}}})",
       R"({"defaultProvider":"My_P","defaultModel":"m"})", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Both files live in this folder, so removing it keeps one row's result out of the next. For a
    // row without files before, the folder itself is missing when the operation runs, and a save
    // has to create it too.
    fs::remove_all(models.parent_path());
    if (row.models_before) write_text(models, *row.models_before);
    if (row.settings_before) write_text(settings, *row.settings_before);
    Result<PiProvidersInfo> result = row.op(models, settings);
    // Decides per file what to compare: after an error the bytes before, after a success the
    // values expected, and for a file absent both before and after, that it was not created.
    auto check_file = [&](const fs::path& file, const std::optional<std::string>& before,
                          const std::optional<std::string>& after) {
      // Compared as bytes, since a failed operation must not even reformat the file, and a broken
      // text could not be parsed for a comparison anyway.
      if (!row.error.empty()) {
        if (before) {
          EXPECT_EQ(read_text(file), *before) << file;
        } else {
          EXPECT_FALSE(fs::exists(file)) << file;
        }
      } else if (after) {
        // Parsed on both sides, so that the rows can be written without regard to spacing and line
        // breaks; the tests further down check the exact text. The raw text is printed when the
        // values differ.
        EXPECT_EQ(json::parse(read_text(file)), json::parse(*after)) << read_text(file);
      } else if (!before) {
        // Covers, for example, a save with no settings.json present: there is no default to
        // repair, so no settings file may appear.
        EXPECT_FALSE(fs::exists(file)) << file;
      }
    };
    if (!row.error.empty()) {
      ASSERT_FALSE(result);
      std::string expected = row.error;
      // The paths depend on the temporary home and are not known when the table is built. The
      // lengths 8 and 10 are those of the two marks, and the first occurrence of each is replaced.
      if (auto at = expected.find("<models>"); at != std::string::npos) expected.replace(at, 8, models.string());
      if (auto at = expected.find("<settings>"); at != std::string::npos) expected.replace(at, 10, settings.string());
      EXPECT_EQ(result.error(), expected);
      // Matters for the row whose broken models.json holds this key: the parse error may give a
      // position but must not quote the text around it.
      EXPECT_EQ(result.error().find("sk-secret"), std::string::npos);
    } else {
      ASSERT_TRUE(result) << result.error();
      // The info an operation returns must equal a fresh listing, so a caller can show it without
      // reading the files again. This also covers the default mark, which depends on
      // settings.json.
      EXPECT_EQ(*result, PiProviderConfigStore::list(models, settings));
    }
    check_file(models, row.models_before, row.models_after);
    check_file(settings, row.settings_before, row.settings_after);
  }
}

// The tests read a fixture's text and write it to a file in the temporary home, so the store
// changes that copy and not the fixture.
fs::path fixture(const std::string& name) { return fs::path(quorvane::test::fixtures_dir()) / "providers" / "pi" / name; }

// Guards against a save that alters what the user did not touch: the listing is sorted and has
// fewer keys than the file, and saving it unchanged must neither reorder the models nor lose the
// other keys.
TEST_F(PiStoreTest, ResavingWhatTheListShowsChangesNothing) {
  const std::string before = read_text(fixture("rich-models.json"));
  write_text(models, before);
  PiProvidersInfo info = PiProviderConfigStore::list(models, settings);
  ASSERT_EQ(info.providers.size(), 1u);
  // Listed sorted by id; written back in the file's order.
  EXPECT_EQ(info.providers[0].models, (std::vector<PiModelEntry>{{"alpha-mini", "Alpha Mini"}, {"zeta-large", "Zeta Large"}}));
  Result<PiProvidersInfo> saved = PiProviderConfigStore::save(info.providers[0], models, settings);
  ASSERT_TRUE(saved) << saved.error();
  // Parsed with the order of the keys kept, because a plain comparison of values would miss
  // members that merely changed places.
  auto now = json::parse_ordered(read_text(models));
  ASSERT_TRUE(now);
  EXPECT_EQ(*now, *json::parse_ordered(before)) << read_text(models);  // values and key order
  // With no model given, activate takes the first in the file, zeta-large, although the listing
  // shows alpha-mini first.
  ASSERT_TRUE(PiProviderConfigStore::activate("lab", std::nullopt, models, settings));
  EXPECT_EQ(PiProviderConfigStore::list(models, settings).default_model, "zeta-large");
}

TEST_F(PiStoreTest, ModelsFileWithCommentsIsListedAndEditedInPlace) {
  const std::string original = read_text(fixture("commented-models.json"));
  write_text(models, original);
  PiProvidersInfo info = PiProviderConfigStore::list(models, settings);
  ASSERT_EQ(info.providers.size(), 2u);
  // The name is expected empty because this provider has none; unlike a model, whose missing name
  // is listed as its id, a provider without a name is not given one.
  EXPECT_EQ(info.providers[0],
            entry("lab", {{"qwen", "Qwen"}}, "http://lab.local:8080/v1", "openai-completions", "", "LAB_KEY"));
  EXPECT_EQ(info.providers[1].models, (std::vector<PiModelEntry>{{"z1", "z1"}}));

  // Update: only the new field is written, in the file's indentation and
  // with a trailing comma like the field before it; every comment stays.
  PiProviderEntry lab = info.providers[0];
  lab.name = "Lab";
  ASSERT_TRUE(PiProviderConfigStore::save(lab, models, settings));
  std::string expected = original;
  const std::string lab_end = "\"name\": \"Qwen\" }],\n";
  // Without this check a changed fixture would go unnoticed: find would give npos, and npos plus
  // the length wraps round to a small offset, so the line would be inserted at a wrong place.
  ASSERT_NE(expected.find(lab_end), std::string::npos);
  // The expected text is the original with one line added straight after the models line, so any
  // other change to spacing, commas or comments makes the comparison fail.
  expected.insert(expected.find(lab_end) + lab_end.size(), "      \"name\": \"Lab\",\n");
  EXPECT_EQ(read_text(models), expected);

  // Add, then delete: the new provider comes and goes; the file is as it was.
  ASSERT_TRUE(PiProviderConfigStore::save(entry("mid", {{"m", ""}}), models, settings));
  std::vector<std::string> ids;
  for (const auto& p : PiProviderConfigStore::list(models, settings).providers) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"lab", "mid", "zeta"}));
  // Four spaces before the provider and six before its members are the steps this file already
  // uses, which shows that a new provider follows the file's own indentation.
  EXPECT_NE(read_text(models).find("    \"mid\": {\n      \"api\": \"openai-completions\","), std::string::npos)
      << read_text(models);
  ASSERT_TRUE(PiProviderConfigStore::remove("mid", models, settings));
  // The text expected is the one from before the add, byte for byte, so the delete must also take
  // away the separators and line breaks that the add brought in.
  EXPECT_EQ(read_text(models), expected);

  // A comment inside the provider stays through an update that does not
  // reach it, and goes with the provider when it is deleted.
  PiProviderEntry zeta = info.providers[1];
  // The new model has a blank name and is written as "z2". The save also writes the values that
  // the listing had filled in for zeta: the name "z1" and the api "anthropic-messages", which the
  // file had left out.
  zeta.models.push_back({"z2", ""});
  Result<PiProvidersInfo> saved = PiProviderConfigStore::save(zeta, models, settings);
  ASSERT_TRUE(saved) << saved.error();
  std::string with_z2 = expected;
  const std::string z1_only = "[{ \"id\": \"z1\" }]";
  // If the fixture no longer held this text, find would return npos and replace would throw
  // std::out_of_range, so the test cannot pass by mistake.
  with_z2.replace(with_z2.find(z1_only), z1_only.size(),
                  "[{ \"id\": \"z1\", \"name\": \"z1\" }, { \"id\": \"z2\", \"name\": \"z2\" }],\n"
                  "      \"api\": \"anthropic-messages\"");
  EXPECT_EQ(read_text(models), with_z2);
  ASSERT_TRUE(PiProviderConfigStore::activate("zeta", std::nullopt, models, settings));
  EXPECT_EQ(PiProviderConfigStore::list(models, settings).default_model, "z1");
  // The provider is the default at this point, so the delete has a settings.json to change as
  // well; the check below looks at models.json.
  ASSERT_TRUE(PiProviderConfigStore::remove("zeta", models, settings));
  const std::size_t zeta_at = expected.find("    \"zeta\"");
  // The range runs from the start of zeta's line to the brace that closes "providers", so the
  // comments inside zeta are expected to go while lab and the closing lines stay.
  expected.erase(zeta_at, expected.find("  },\n}") - zeta_at);
  EXPECT_EQ(read_text(models), expected);

  // A comment inside a value the save replaces whole refuses it, naming the
  // file, and the file stays as it was.
  const std::string legacy = "{\"providers\": {\"lab\": {\"models\": {/* not a list yet */}}}}";
  write_text(models, legacy);
  Result<PiProvidersInfo> refused = PiProviderConfigStore::save(lab, models, settings);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), models.string() +
                                 " has comments inside the provider 'lab', which this change would remove; make it "
                                 "in the file by hand, or move those comments out of the provider and try again");
  EXPECT_EQ(read_text(models), legacy);
}

// models.json with a comment in every place one can stand (before, between
// and inside members and models, after the last value, on a brace's line),
// pretty or on one line, with trailing commas: every save and delete goes
// through, keeps every byte outside the provider, and leaves the values the
// same change leaves in the file without comments.
TEST_F(PiStoreTest, EveryChangeGoesThroughCommentsInEveryPlace) {
  // Each text is cut in three: what stands before p's value, the value itself, and what follows
  // it. The cut gives expect_kept_outside the outer parts that must survive a change, and text()
  // gives the whole file to write.
  const std::vector<std::pair<std::string, test::ProviderText>> files = {
      {"pretty",
       {R"(// head
{
  "providers": { // providers
    "a": { "baseUrl": "https://a", "models": [{ "id": "x" }] }, // after a
    // before p
    "p": )",
        R"({
      /* first inside */
      "baseUrl": "https://p.example/v1", // url
      "api": "openai-completions",
      "apiKey": "sk-p", /* key */
      "headers": { "X-A": "1" },
      "models": [
        // the small one
        { "id": "m1", "name": "M1", "contextWindow": 1000 }, // m1
        {
          "id": "m2", /* inside m2 */
          "name": "M2"
        },
      ],
      // last inside
    })",
        R"(, // after p
  }, // brace line
  "other": true,
}
)"}},
      {"one line",
       {R"(/* head */ {"providers": {"a": {"baseUrl": "https://a", "models": [{"id": "x"}]}, "p": )",
        R"({"baseUrl": "https://p.example/v1", /* in */ "apiKey": "sk-p", "models": [{"id": "m1", "name": "M1"}, {"id": "m2"}]})",
        R"(}} // tail)"}},
  };
  // One edit to try on each file text. An empty edit stands for a delete and selects remove
  // instead of save below, so it has to go together with the kind remove.
  struct Change {
    std::string what;
    test::ProviderChange kind;
    std::function<void(PiProviderEntry&)> edit;  // on the listed "p"; add: a new one
  };
  // The update edits change fields of the listed p. The two add edits replace the whole entry, id
  // included, so that the save creates b or zz and leaves p alone.
  const std::vector<Change> changes = {
      {"new base URL", test::ProviderChange::update, [](auto& e) { e.base_url = "https://p.example/v2"; }},
      {"new API key", test::ProviderChange::update, [](auto& e) { e.api_key = "sk-new"; }},
      {"name and api", test::ProviderChange::update,
       [](auto& e) {
         e.name = "Named";
         e.api = "openai-responses";
       }},
      {"a model renamed, one removed, one added", test::ProviderChange::update,
       [](auto& e) { e.models = {{"m1", "First"}, {"m3", "Third"}}; }},
      {"the other model removed", test::ProviderChange::update, [](auto& e) { e.models = {{"m2", "M2"}}; }},
      {"added", test::ProviderChange::add, [](auto& e) { e = entry("b", {{"mb", "B"}}); }},
      {"added last", test::ProviderChange::add, [](auto& e) { e = entry("zz", {{"m", ""}}); }},
      {"deleted", test::ProviderChange::remove, nullptr},
  };
  // A twin of the file without comments, in a folder of its own. The same change is made to both,
  // which spares writing out the expected values for each pair of file and change.
  const fs::path plain = home.path() / "plain" / "models.json";
  const fs::path plain_settings = home.path() / "plain" / "settings.json";
  for (const auto& [name, before] : files) {
    for (const Change& change : changes) {
      SCOPED_TRACE(name + ": " + change.what);
      write_text(models, before.text());
      // Parsing with comments allowed and dumping the value gives the same data as plain JSON, so
      // the two files start equal in values.
      write_text(plain, json::dump(*CLIConfigIO::parse_jsonc(before.text())));
      PiProviderEntry e;
      for (const auto& listed : PiProviderConfigStore::list(models, settings).providers) {
        if (listed.id == "p") e = listed;
      }
      // The entry starts with an empty id and is filled only if p is in the listing, so this stops
      // the case before an edit is made to an empty entry.
      ASSERT_EQ(e.id, "p");
      if (change.edit) change.edit(e);
      // The edited entry saved here is saved again to the twin below, so a difference between the
      // two results can come only from how the files were written.
      Result<PiProvidersInfo> done = change.edit ? PiProviderConfigStore::save(e, models, settings)
                                                 : PiProviderConfigStore::remove("p", models, settings);
      ASSERT_TRUE(done) << done.error();
      ASSERT_TRUE(change.edit ? PiProviderConfigStore::save(e, plain, plain_settings)
                              : PiProviderConfigStore::remove("p", plain, plain_settings));
      const std::string after = read_text(models);
      // An add is looked for under the new id, while an update or a delete concerns p.
      test::expect_kept_outside(before, after, change.kind, change.kind == test::ProviderChange::add ? e.id : "p");
      // Read with comments allowed, as the changed file still holds them. This also catches an
      // edit that keeps the outer bytes but leaves a broken comma or brace.
      auto value = CLIConfigIO::parse_jsonc(after);
      ASSERT_TRUE(value) << after;
      // Bytes cannot be compared with the twin, as comments and layout differ; the values can.
      EXPECT_TRUE(CLIConfigIO::same_values(*value, *json::parse_ordered(read_text(plain)))) << after;
      EXPECT_EQ(done->providers, PiProviderConfigStore::list(plain, plain_settings).providers);
    }
  }
}

TEST_F(PiStoreTest, SavingWritesTheRowsInTheirOrderAndDropsRemovedOnes) {
  write_text(models, read_text(fixture("rich-models.json")));
  PiProviderEntry lab = PiProviderConfigStore::list(models, settings).providers.at(0);
  // Two new models around a kept one, with zeta-large left out: the file must hold new-b,
  // alpha-mini, new-a in that order and zeta-large no more.
  lab.models = {{"new-b", ""}, {"alpha-mini", "Alpha"}, {"new-a", "A"}};
  lab.api_key = "LAB_KEY_2";
  ASSERT_TRUE(PiProviderConfigStore::save(lab, models, settings));
  auto written = json::parse_ordered(read_text(models));
  ASSERT_TRUE(written);
  const OrderedJson& provider = (*written)["providers"]["lab"];
  // The form carries just id and name, so the contextWindow and maxTokens of alpha-mini have to
  // come from the model already in the file, matched by its id. The new models have no such keys.
  EXPECT_EQ(provider["models"], *json::parse_ordered(R"([
      {"id": "new-b", "name": "new-b"},
      {"id": "alpha-mini", "name": "Alpha", "contextWindow": 128000, "maxTokens": 8192},
      {"id": "new-a", "name": "A"}])"));
  EXPECT_EQ(provider["apiKey"], "LAB_KEY_2");
  // The headers and compat members are not part of the entry either; they must outlive a save that
  // rewrites the models and the key.
  EXPECT_EQ(provider["headers"]["X-Team"], "core");
  EXPECT_EQ(provider["compat"]["supportsDeveloperRole"], false);
}

// The models are written in the form's rows' order, so a renamed model
// stays where its row stands (and a default set afterwards picks the first
// row); each kept model keeps the keys the form does not carry. Where the
// file holds its models in another order than the list shows (sorted by
// id), the kept ones keep the file's order.
TEST_F(PiStoreTest, RenamingAModelKeepsItsPlace) {
  // The model list in the file, the rows the form sends, and the list expected afterwards. The
  // rows carry no original id, so a renamed one looks like a removed model and a new one in its
  // place.
  struct Case {
    std::string what;
    std::string file_models;
    std::vector<PiModelEntry> rows;
    std::string written;
  };
  // In the middle case the rows a, x, c meet the file's a, b, c: a and c keep ctx 1 and 3, while x
  // starts afresh without b's ctx 2. With the id d twice, the first row takes the model with n 1
  // and the second the one with n 2, so that neither is lost or doubled. In the last case the
  // file's zeta, alpha stays in that order though the form sends alpha first, and the new row
  // comes after them.
  const std::vector<Case> cases = {
      {"first row renamed", R"([{"id": "fake-model", "name": "Fake"}, {"id": "zz-model"}])",
       {{"fake-model-2", "Fake"}, {"zz-model", ""}},
       R"([{"id": "fake-model-2", "name": "Fake"}, {"id": "zz-model", "name": "zz-model"}])"},
      {"middle row renamed", R"([{"id": "a", "ctx": 1}, {"id": "b", "ctx": 2}, {"id": "c", "ctx": 3}])",
       {{"a", ""}, {"x", ""}, {"c", ""}},
       R"([{"id": "a", "ctx": 1, "name": "a"}, {"id": "x", "name": "x"}, {"id": "c", "ctx": 3, "name": "c"}])"},
      {"last row renamed", R"([{"id": "a", "ctx": 1}, {"id": "b", "ctx": 2}])", {{"a", "A"}, {"b2", ""}},
       R"([{"id": "a", "ctx": 1, "name": "A"}, {"id": "b2", "name": "b2"}])"},
      {"two rows renamed and one added first", R"([{"id": "a"}, {"id": "b"}, {"id": "c", "ctx": 3}])",
       {{"new", ""}, {"a2", ""}, {"b2", ""}, {"c", ""}},
       R"([{"id": "new", "name": "new"}, {"id": "a2", "name": "a2"}, {"id": "b2", "name": "b2"},
           {"id": "c", "ctx": 3, "name": "c"}])"},
      {"an id twice: each row keeps its own model", R"([{"id": "d", "n": 1}, {"id": "d", "n": 2}])",
       {{"d", "D1"}, {"e", ""}, {"d", "D2"}},
       R"([{"id": "d", "n": 1, "name": "D1"}, {"id": "e", "name": "e"}, {"id": "d", "n": 2, "name": "D2"}])"},
      {"file order other than the list's: kept models keep it, new rows follow the form",
       R"([{"id": "zeta"}, {"id": "alpha"}])", {{"alpha", ""}, {"zeta", ""}, {"new", ""}},
       R"([{"id": "zeta", "name": "zeta"}, {"id": "alpha", "name": "alpha"}, {"id": "new", "name": "new"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(models, R"({"providers": {"p": {"api": "openai-completions", "baseUrl": "https://h/v1", "models": )" +
                           c.file_models + "}}}");
    // No case has a model named "gone", so each save has to repair the default, which shows the
    // model it picks.
    write_text(settings, R"({"defaultProvider": "p", "defaultModel": "gone"})");
    Result<PiProvidersInfo> saved =
        PiProviderConfigStore::save(entry("p", c.rows, "https://h/v1", "openai-completions", "", "k"), models, settings);
    ASSERT_TRUE(saved) << saved.error();
    auto written = json::parse_ordered(read_text(models));
    ASSERT_TRUE(written);
    EXPECT_EQ((*written)["providers"]["p"]["models"], *json::parse_ordered(c.written)) << read_text(models);
    // The default that no longer exists moved to the first row, which is
    // also the model pi takes first.
    EXPECT_EQ(PiProviderConfigStore::list(models, settings).default_model, c.rows.front().id);
    ASSERT_TRUE(PiProviderConfigStore::activate("p", std::nullopt, models, settings));
    // Tests for the prefix. In the file order case activate takes the file's first model, zeta,
    // while the form's first row is alpha, so the two rules give different answers and the check
    // does not apply.
    if (c.what.rfind("file order", 0) != 0) {
      EXPECT_EQ(PiProviderConfigStore::list(models, settings).default_model, c.rows.front().id);
    }
  }

  // In a file with comments, the rename changes the provider's member only.
  const test::ProviderText text{"// models\n{\n  \"providers\": {\n    \"q\": {}, // q\n    \"p\": ",
                                R"({ "api": "openai-completions", "baseUrl": "https://h/v1",
      "models": [{ "id": "fake-model" }, { "id": "zz-model" }] })",
                                ",\n    // after p\n    \"z\": {}\n  },\n}\n"};
  write_text(models, text.text());
  ASSERT_TRUE(PiProviderConfigStore::save(
      entry("p", {{"fake-model-2", ""}, {"zz-model", ""}}, "https://h/v1", "openai-completions", "", "k"), models,
      settings));
  const std::string after = read_text(models);
  test::expect_kept_outside(text, after, test::ProviderChange::update, "p");
  // If the new id were missing, find would return npos, the largest value, and the comparison
  // would fail as well.
  EXPECT_LT(after.find("fake-model-2"), after.find("zz-model")) << after;
}

// settings.json's "enabledModels" (the models pi offers, and the one it
// answers through when the default is not among them): each entry that
// names one of the provider's models, as pi reads it, follows a rename and
// goes with a save that drops the model and with a delete of the provider,
// in the same change as models.json; patterns, bare ids, other providers'
// models and texts naming no model stay byte for byte, as does the rest of
// the file; a save that only edits a name writes no settings.json.
TEST_F(PiStoreTest, EnabledModelsFollowARenameAndGoWithTheirModel) {
  // The ids overlap on purpose: m-a is the start of m-a:free and the end of org/m-a, and the
  // provider loop has an m-a too. A match on a mere part of the text would change the wrong
  // entries.
  const std::string models_text = R"({
  "providers": {
    "fake": {"api": "openai-completions", "baseUrl": "https://h/v1", "apiKey": "k", "models": [
      {"id": "m-a", "name": "A", "contextWindow": 64000},
      {"id": "m-b", "name": "B"},
      {"id": "m-a:free", "name": "A free"},
      {"id": "org/m-a", "name": "Org A"}
    ]},
    "loop": {"api": "openai-completions", "baseUrl": "https://l/v1", "apiKey": "k", "models": [
      {"id": "l1", "name": "L1"}, {"id": "m-a", "name": "Loop A"}
    ]}
  }
})";
  // settings.json as pi writes it, the entry `entry` among others.
  auto settings_with = [](const std::optional<std::string>& entry) {
    return "{\n  \"defaultProvider\": \"loop\",\n  \"defaultModel\": \"l1\",\n  \"enabledModels\": [\n"
           "    \"loop/l1\",\n" +
           (entry ? "    " + *entry + ",\n" : std::string()) + "    \"loop/m-a\"\n  ],\n  \"theme\": \"dark\"\n}\n";
  };
  struct Entry {
    std::string text;                    // as written in the array
    std::optional<std::string> renamed;  // after m-a is renamed m-q; none: it names no m-a of fake
    bool of_fake = false;                // it names one model of fake (goes with a delete of fake)
  };
  // For "fake/m-a:free:low" the longest id that fits is m-a:free, which leaves "low" as the level,
  // so a rename of m-a must not touch it. For "fake/m-a:bogus" no such id exists, so m-a is the
  // model and the rest stays as a suffix. "FAKE/M-A" becomes "FAKE/m-q": the provider part keeps
  // its spelling and just the model part is replaced. The number 7 shows that a value which is not
  // a string is passed over.
  const std::vector<Entry> entries = {
      {"\"fake/m-a\"", "\"fake/m-q\"", true},
      {"\"fake/m-a:high\"", "\"fake/m-q:high\"", true},
      {"\"fake/m-a:bogus\"", "\"fake/m-q:bogus\"", true},  // pi takes the model, without the level
      {"\"FAKE/M-A\"", "\"FAKE/m-q\"", true},              // pi reads names letter case aside
      {"\"fake/m-a:free\"", std::nullopt, true},            // the longest id: the model "m-a:free"
      {"\"fake/m-a:free:low\"", std::nullopt, true},
      {"\"fake/org/m-a\"", std::nullopt, true},
      {"\"fake/m-a*\"", std::nullopt, false},
      {"\"fake/m-?\"", std::nullopt, false},
      {"\"fake/[m]-a\"", std::nullopt, false},
      {"\"m-a\"", std::nullopt, false},
      {"\"fake/m-ab\"", std::nullopt, false},
      {"\"loop/m-a:high\"", std::nullopt, false},
      {"7", std::nullopt, false},
  };
  // One way to change the provider fake. The two flags say what happens to an entry that names
  // m-a; how the other entries fare is worked out in the loop from the entry's own fields.
  struct Door {
    std::string what;
    std::function<void(std::vector<PiModelEntry>&)> edit;  // none: fake is deleted
    bool follows = false;                                  // an entry of m-a takes m-a's new id
    bool drops = false;                                    // an entry of m-a goes
    std::vector<std::string> ids_after;                    // fake's models afterwards; empty: fake is gone
  };
  // The rename finds its row by original_id, which the loop fills in before it calls the edit. The
  // name edit is the control: it changes models.json but must leave the settings text exactly as
  // it was.
  const std::vector<Door> doors = {
      {"a rename of m-a to m-q",
       [](auto& rows) {
         for (PiModelEntry& m : rows) {
           if (m.original_id == "m-a") m.id = "m-q";
         }
       },
       true, false, {"m-q", "m-b", "m-a:free", "org/m-a"}},
      {"a save without m-a",
       [](auto& rows) {
         rows.erase(std::remove_if(rows.begin(), rows.end(), [](const PiModelEntry& m) { return m.id == "m-a"; }),
                    rows.end());
       },
       false, true, {"m-b", "m-a:free", "org/m-a"}},
      {"a name edit", [](auto& rows) { rows.front().name = "A new"; }, false, false,
       {"m-a", "m-b", "m-a:free", "org/m-a"}},
      {"a delete of fake", nullptr, false, true, {}},
  };
  for (const Entry& e : entries) {
    for (const Door& door : doors) {
      SCOPED_TRACE(e.text + ": " + door.what);
      write_text(models, models_text);
      write_text(settings, settings_with(e.text));
      Result<PiProvidersInfo> done = Result<PiProvidersInfo>::error("not run");
      if (door.edit) {
        PiProviderEntry fake;
        for (const PiProviderEntry& p : PiProviderConfigStore::list(models, settings).providers) {
          if (p.id == "fake") fake = p;
        }
        ASSERT_EQ(fake.id, "fake");
        // Records the id under which each model was listed before the edit changes it. This is how
        // save tells a renamed model, whose entries follow, from one removed and another added,
        // whose old entries go.
        for (PiModelEntry& m : fake.models) m.original_id = m.id;
        door.edit(fake.models);
        done = PiProviderConfigStore::save(fake, models, settings);
      } else {
        done = PiProviderConfigStore::remove("fake", models, settings);
      }
      ASSERT_TRUE(done) << done.error();
      std::optional<std::string> after = e.text;
      // A rename changes just the entries that name m-a, which are those with a renamed text; the
      // others are expected as written.
      if (door.edit && e.renamed && door.follows) after = e.renamed;
      // A save without m-a drops the entries naming m-a, and a delete drops those naming any model
      // of fake. So "fake/m-a:free" outlives the save but not the delete, and the pattern
      // "fake/m-a*" outlives both.
      if (door.drops && (door.edit ? e.renamed.has_value() : e.of_fake)) after = std::nullopt;
      EXPECT_EQ(read_text(settings), settings_with(after));
      std::vector<std::string> ids;
      for (const PiProviderEntry& p : done->providers) {
        if (p.id != "fake") continue;
        for (const PiModelEntry& m : p.models) ids.push_back(m.id);
      }
      std::vector<std::string> wanted = door.ids_after;
      // The listing gives the models sorted by id, while the table holds them in file order.
      std::sort(wanted.begin(), wanted.end());
      EXPECT_EQ(ids, wanted);
    }
  }

  // Through a swap of two ids each entry follows its model, with its level;
  // the default provider's "defaultModel" does too, in the same write.
  write_text(models, models_text);
  // After the swap the file still has a model m-a, so a default kept merely because its id exists
  // would now point to the other model. The text expected below has "m-b", the new id of the same
  // model. The pattern "fake/m-*" stays as it is.
  write_text(settings, "{\n  \"defaultProvider\": \"fake\",\n  \"defaultModel\": \"m-a\",\n  \"enabledModels\": [\n"
                       "    \"fake/m-a\",\n    \"fake/m-b:low\",\n    \"fake/m-*\"\n  ]\n}\n");
  // Providers are listed sorted by id, which puts fake before loop; the check on the next line
  // holds that assumption.
  PiProviderEntry fake = PiProviderConfigStore::list(models, settings).providers.front();
  ASSERT_EQ(fake.id, "fake");
  // Each row is visited once and gets at most one new id, so a row turned from m-a into m-b is not
  // turned back by the second branch.
  for (PiModelEntry& m : fake.models) {
    m.original_id = m.id;
    if (m.id == "m-a") {
      m.id = "m-b";
    } else if (m.id == "m-b") {
      m.id = "m-a";
    }
  }
  ASSERT_TRUE(PiProviderConfigStore::save(fake, models, settings));
  EXPECT_EQ(read_text(settings), "{\n  \"defaultProvider\": \"fake\",\n  \"defaultModel\": \"m-b\",\n"
                                 "  \"enabledModels\": [\n    \"fake/m-b\",\n    \"fake/m-a:low\",\n"
                                 "    \"fake/m-*\"\n  ]\n}\n");
}

// pi compares names letter case aside in every script, as JavaScript's
// lower-casing does: an entry written in capitals follows its model too.
TEST_F(PiStoreTest, AnEnabledModelInAnotherCaseOfAnyScriptFollowsItsModel) {
  write_text(models, R"({"providers": {"fake": {"api": "openai-completions", "baseUrl": "https://h/v1",
      "apiKey": "k", "models": [{"id": "\u00c9t\u00e9-\u03b1"}, {"id": "m-b"}]}}})");
  // The second accented letter and the Greek letter differ in case from the model's id, so a
  // comparison that folds just the ASCII letters would not find the model.
  write_text(settings, "{\n  \"enabledModels\": [\"FAKE/\u00c9T\u00c9-\u0391:high\", \"fake/m-b\"]\n}\n");
  PiProviderEntry fake = PiProviderConfigStore::list(models, settings).providers.front();
  ASSERT_EQ(fake.id, "fake");
  for (PiModelEntry& m : fake.models) {
    m.original_id = m.id;
    if (m.id != "m-b") m.id = "e-1";
  }
  ASSERT_TRUE(PiProviderConfigStore::save(fake, models, settings));
  // The provider part and the level ":high" stay as written; only the model part between them is
  // replaced.
  EXPECT_EQ(read_text(settings), "{\n  \"enabledModels\": [\"FAKE/e-1:high\", \"fake/m-b\"]\n}\n");
  ASSERT_TRUE(PiProviderConfigStore::remove("fake", models, settings));
  // Both entries named models of fake, so both go; the key stays with an empty list instead of
  // being removed.
  EXPECT_EQ(read_text(settings), "{\n  \"enabledModels\": []\n}\n");
}

TEST_F(PiStoreTest, SavingAnotherProviderNeverWritesSettings) {
  // The default model does not exist, which would call for a repair if p were saved. The saved
  // provider is q, so nothing is repaired, and the unusual spaces before the colons would show a
  // rewrite.
  const std::string s = R"({"defaultProvider" : "p", "defaultModel" : "gone"})";
  write_text(settings, s);
  ASSERT_TRUE(PiProviderConfigStore::save(entry("q", {{"m", ""}}), models, settings));
  EXPECT_EQ(read_text(settings), s);
  write_text(models, "[]");  // a read failure ends a delete before settings.json is looked at
  Result<PiProvidersInfo> removed = PiProviderConfigStore::remove("p", models, settings);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), models.string() + " root must be a JSON object (found array)");
  EXPECT_EQ(read_text(settings), s);
}

TEST_F(PiStoreTest, ListingSortsAndMarksTheDefault) {
  // Holds a flawed shape per provider: zz has a model without an id and the id a twice, aa has a
  // number among its models, and mm is itself a number. None of them may make the listing fail or
  // hide a provider.
  write_text(models, R"({"providers":{
      "zz":{"name":"Z","baseUrl":"https://z","apiKey":"k","api":"openai-responses",
            "models":[{"id":"b"},{"id":"a","name":"A"},{"name":"no id"},{"id":"a","name":"A2"}]},
      "aa":{"models":[{"id":"x"}, 3]},
      "mm":7}})");
  // The text starts with a UTF-8 byte order mark, which has to be skipped for the default to be
  // read.
  write_text(settings, "\xEF\xBB\xBF{\"defaultProvider\":\"zz\",\"defaultModel\":\"b\"}");
  PiProvidersInfo info = PiProviderConfigStore::list(models, settings);
  EXPECT_EQ(info.default_provider, "zz");
  EXPECT_EQ(info.default_model, "b");
  ASSERT_EQ(info.providers.size(), 3u);
  // An api missing from the file is listed as anthropic-messages; name, base URL and key are left
  // empty.
  PiProviderEntry aa = entry("aa", {}, "", "anthropic-messages", "", "");
  EXPECT_EQ(info.providers[0], aa);  // a non-object model element: no models
  PiProviderEntry mm = entry("mm", {}, "", "anthropic-messages", "", "");
  EXPECT_EQ(info.providers[1], mm);
  // The two models with id a keep their order in the file, A before A2, and both come before b.
  // The model without an id is left out.
  PiProviderEntry zz = entry("zz", {{"a", "A"}, {"a", "A2"}, {"b", "b"}}, "https://z", "openai-responses", "Z", "k");
  zz.is_default = true;
  EXPECT_EQ(info.providers[2], zz);

  // Listing has no error to return, so broken files give an empty list and no default, with exists
  // still true for models.json. A save or an activate refuses such a file instead, as the table
  // above shows.
  write_text(settings, "not json");
  write_text(models, "{");
  info = PiProviderConfigStore::list(models, settings);
  EXPECT_TRUE(info.exists);
  EXPECT_TRUE(info.providers.empty());
  EXPECT_EQ(info.default_provider, "");
}

TEST_F(PiStoreTest, WritesKeepModeAndSymlinkAndCreatePrivateFiles) {
  ASSERT_TRUE(PiProviderConfigStore::save(entry("p", {{"m", ""}}), models, settings));
  struct stat st {};
  ASSERT_EQ(::stat(models.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type. The file holds API keys, so a
  // newly created one must be readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  fs::path target = home.path() / "dotfiles" / "pi-settings.json";
  write_text(target, R"({"z":1,"a":2})");
  // Set explicitly so that the process's umask does not decide the mode the test compares with.
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  fs::create_symlink(target, settings);
  ASSERT_TRUE(PiProviderConfigStore::activate("p", std::nullopt, models, settings));
  // Replacing the path by a renamed temporary file would turn the link into a plain file, so the
  // write has to reach the link's target, and the target keeps its own mode.
  EXPECT_TRUE(fs::is_symlink(settings));
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // The old members keep their order, z before a, and their lack of spaces; the two new ones are
  // added after them.
  EXPECT_EQ(read_text(target), "{\"z\":1,\"a\":2, \"defaultProvider\": \"p\", \"defaultModel\": \"m\"}");
  // Exactly the two files may remain in the folder: a temporary file left by either write would
  // show up here.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(models.parent_path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"models.json", "settings.json"}));
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  // directory_iterator gives the entries in no fixed order, so they are sorted for the comparison.
  std::sort(names.begin(), names.end());
  return names;
}

// pi reads models.json and settings.json together: a save that renames the
// default model and a delete of the default provider change both files or
// neither. Either file on a read-only disk (linked there from pi's folder):
// the operation fails naming that file, and both files keep their bytes.
TEST_F(PiStoreTest, ASaveOrADeleteChangesBothFilesOrNeither) {
  std::string why;
  // The disk is a local variable and so is destroyed before the fixture's home, which holds its
  // mount folder. Where it cannot be mounted the pointer is null, and the test is skipped with the
  // reason.
  std::unique_ptr<test::SmallTmpfs> disk = test::SmallTmpfs::mount(home.path() / "disk", 1 << 20, why);
  if (!disk) GTEST_SKIP() << why;
  const std::string models_text = R"({"providers": {"p": {"baseUrl": "https://h/v1", "apiKey": "k",
    "api": "openai-completions", "models": [{"id": "m1", "name": "M1"}, {"id": "m2", "name": "M2"}]},
    "q": {"baseUrl": "https://q", "apiKey": "k", "api": "openai-completions", "models": [{"id": "x"}]}}})";
  const std::string settings_text = R"({"defaultProvider": "p", "defaultModel": "m1", "theme": "dark"})";
  // The third value of a model is its id before the edit, so this renames m1 to m1r and leaves m2.
  // As m1 is the default model, the save has to change settings.json too.
  const PiProviderEntry renamed = entry("p", {{"m1r", "M1", "m1"}, {"m2", "M2", "m2"}}, "https://h/v1",
                                        "openai-completions", "", "k");
  auto run = [&](bool deleting) {
    return deleting ? PiProviderConfigStore::remove("p", models, settings)
                    : PiProviderConfigStore::save(renamed, models, settings);
  };
  /// Both files anew, `read_only` (when given) a link to a file on the disk, which is then read-only.
  auto lay_out = [&](const std::string& models_bytes, const std::optional<fs::path>& read_only) {
    // The previous case may have left the disk read-only, and then the old files on it could be
    // neither removed nor replaced.
    ASSERT_TRUE(disk->set_read_only(false));
    for (const fs::path& f : {models, settings}) {
      // On a link this removes the link and not the file it points to, so the file on the disk is
      // removed by a call of its own.
      fs::remove(f);
      fs::remove(disk->folder() / f.filename());
      const std::string& bytes = f == models ? models_bytes : settings_text;
      // An empty optional equals no path, so without a read-only file both are written as ordinary
      // files.
      if (read_only == f) {
        write_text(disk->folder() / f.filename(), bytes);
        fs::create_symlink(disk->folder() / f.filename(), f);
      } else {
        write_text(f, bytes);
      }
    }
    // Done last, once the file on the disk has been written.
    ASSERT_TRUE(disk->set_read_only(read_only.has_value()));
  };

  for (bool deleting : {false, true}) {
    // Whichever file cannot be written, the other must end unchanged too, so both choices are
    // tried for a save and for a delete.
    for (const fs::path& read_only : {settings, models}) {
      SCOPED_TRACE(std::string(deleting ? "delete" : "save") + ", read-only " + read_only.filename().string());
      lay_out(models_text, read_only);
      Result<PiProvidersInfo> failed = run(deleting);
      ASSERT_FALSE(failed);
      // rfind from position 0 tests for a prefix; the system's own reason follows and is not
      // compared.
      EXPECT_EQ(failed.error().rfind("write " + read_only.string() + " failed: ", 0), 0u) << failed.error();
      // The words "put back" belong to the message for a failed restore, which the last part of
      // this test provokes; they must be absent when both files have kept their bytes.
      EXPECT_EQ(failed.error().find("put back"), std::string::npos) << failed.error();
      EXPECT_EQ(read_text(models), models_text);
      EXPECT_EQ(read_text(settings), settings_text);
      EXPECT_EQ(names_in(models.parent_path()), (std::vector<std::string>{"models.json", "settings.json"}));
    }
    // Both writable: both change.
    SCOPED_TRACE(deleting ? "delete" : "save");
    lay_out(models_text, std::nullopt);
    Result<PiProvidersInfo> done = run(deleting);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->providers.size(), deleting ? 1u : 2u);
    // Compared as text: a delete takes out both default members, and the save changes only the
    // model's id, from m1 to m1r.
    EXPECT_EQ(read_text(settings), deleting ? R"({"theme": "dark"})"
                                            : R"({"defaultProvider": "p", "defaultModel": "m1r", "theme": "dark"})");
  }

  // A second fault: models.json, smaller after the delete, is written, but its
  // old bytes no longer fit when they are put back (a file-size limit stands
  // for a full disk). The error names both files and says which one keeps
  // the change; no temporary file stays.
  std::string big = models_text;
  // The first key in the text is p's, so the 3000 letters land in p, the provider being deleted.
  // The old file is then larger than the limit of 2000 bytes and the new one, without p, is
  // smaller: writing it succeeds and restoring the old one fails.
  big.insert(big.find(R"("apiKey": "k",)"), R"("note": ")" + std::string(3000, 'n') + R"(", )");
  // With settings.json on the read-only disk the second write fails, and that is what makes the
  // store try to put models.json back.
  lay_out(big, settings);
  Result<PiProvidersInfo> failed = Result<PiProvidersInfo>::error("not run");
  {
    // The limit ends with this block, so it does not affect the checks and the writes that come
    // after it.
    test::FileSizeLimit limit(2000);
    failed = run(true);
  }
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("write " + settings.string() + " failed: ", 0), 0u) << failed.error();
  EXPECT_NE(failed.error().find("; " + models.string() + " keeps the change, it could not be put back (write " +
                                models.string() + " failed: "),
            std::string::npos)
      << failed.error();
  // Shows that the message is true: p is gone from models.json and q is left, while settings.json
  // still holds its old text.
  EXPECT_EQ(PiProviderConfigStore::list(models, settings).providers.size(), 1u);
  EXPECT_EQ(read_text(settings), settings_text);
  EXPECT_EQ(names_in(models.parent_path()), (std::vector<std::string>{"models.json", "settings.json"}));
  ASSERT_TRUE(disk->set_read_only(false));
}

TEST(PiRecordsTest, JsonFormsRoundTrip) {
  PiProvidersInfo info{"/m", true, "/s", "p", "m", {entry("p", {{"m", "M"}})}, PiProviderConfigStore::apis(),
                       {"anthropic", "openai"}};
  // The helper builds entries with the mark off, so it is set here to give the round trip a value
  // other than the default.
  info.providers[0].is_default = true;
  Json j = to_json(info);
  // The record's JSON spells this key "baseURL", while models.json uses "baseUrl"; the two forms
  // must not be mixed up.
  EXPECT_EQ(j["providers"][0]["baseURL"], "https://h/v1");
  EXPECT_EQ(j["providers"][0]["isDefault"], true);
  EXPECT_EQ(j["shippedProviders"], Json::array({"anthropic", "openai"}));
  auto back = pi_providers_info_from_json(j);
  ASSERT_TRUE(back) << back.error();
  // Compares the whole record, so a compared field that is written but not read back, or the other
  // way round, fails here as long as its value differs from the default.
  EXPECT_EQ(*back, info);
}

}  // namespace
}  // namespace quorvane
