// Agents' files as a user writes them by hand, saved through the stores the
// way the provider pages call them (the listed entry, with what the user
// typed): the save writes every key the agent needs, also when its value is
// the one the listing showed for a missing key, and every value the save
// does not touch keeps its text, numbers included.
#include <gtest/gtest.h>

#include <toml++/toml.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agents/cli_config_io.hpp"
#include "base/json.hpp"
#include "core/providers/toml_test_support.hpp"
#include "providers/claude_config_store.hpp"
#include "providers/codex_provider_config_store.hpp"
#include "providers/opencode_provider_config_store.hpp"
#include "providers/pi_provider_config_store.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

// Each test gets a fresh fixture object from GoogleTest, so what one test writes through these
// paths never serves as input to another. The paths are passed to the stores explicitly, and a
// test writes the files it needs before its first listing or save.
class HandWrittenFilesTest : public ::testing::Test {
 protected:
  // Must stay the first member: the paths below are initialised from home.path(), and members are
  // initialised in declaration order. It is also destroyed last, after the paths.
  test::TempHome home;
  fs::path codex = home.path() / ".codex" / "config.toml";
  fs::path opencode = home.path() / ".config" / "opencode" / "opencode.json";
  fs::path pi_models = home.path() / ".pi" / "agent" / "models.json";
  fs::path pi_settings = home.path() / ".pi" / "agent" / "settings.json";
  fs::path claude = home.path() / ".claude" / "settings.json";
};

// Returns the entry by value on purpose: callers pass the `providers` of a temporary listing,
// which is gone at the end of that statement, so a reference into it would dangle.
template <typename Entry>
Entry listed(const std::vector<Entry>& providers, const std::string& id) {
  for (const Entry& e : providers) {
    if (e.id == id) return e;
  }
  // ADD_FAILURE records the failure and lets the function go on. FAIL() and the ASSERT macros do a
  // plain `return;`, which does not compile in a function that returns a value. The caller then
  // continues with a default entry, so later failures in the same test may just follow from this
  // one.
  ADD_FAILURE() << "not listed: " << id;
  return Entry{};
}

// ---- Codex: a table without "name", "wire_api" or a key of its own ---------

TEST_F(HandWrittenFilesTest, CodexTableGetsEveryKeyCodexNeeds) {
  // One file before and after a save. Both texts are whole files compared byte for byte, so
  // spacing, quotes, comments and key order are part of the expectation.
  struct Row {
    std::string what;
    std::string before;
    std::string after;  // the file after the page saved "q" with the key "sk-typed"
  };
  // Missing keys are expected at the end of q's table, in the order name, wire_api,
  // experimental_bearer_token, while keys already there stay where they are. In the first row only
  // base_url exists, so all three follow it and the name becomes the id, "q". In the third row
  // wire_api exists, so just the name and the key are added, and model_provider changes from
  // "other" to "q". The wrongly typed name is rewritten in place, from 5 to "5".
  const std::vector<Row> rows = {
      {"only base_url",
       "model_provider = \"q\"\nmodel = \"m\"\n\n[model_providers.q]\nbase_url = \"http://127.0.0.1:18080/v1\"\n",
       "model_provider = \"q\"\nmodel = \"m\"\n\n[model_providers.q]\nbase_url = \"http://127.0.0.1:18080/v1\"\n"
       "name = \"q\"\nwire_api = \"responses\"\nexperimental_bearer_token = \"sk-typed\"\n"},
      {"no wire_api; the name keeps its quotes and comment",
       "model_provider = \"q\"\n\n[model_providers.q]\nname = 'Q' # mine\nbase_url = \"http://h/v1\"\n",
       "model_provider = \"q\"\n\n[model_providers.q]\nname = 'Q' # mine\nbase_url = \"http://h/v1\"\n"
       "wire_api = \"responses\"\nexperimental_bearer_token = \"sk-typed\"\n"},
      {"not the active one, no name",
       "model_provider = \"other\"\n\n[model_providers.other]\nname = \"O\"\nbase_url = \"http://o\"\n"
       "wire_api = \"responses\"\n\n[model_providers.q]\nwire_api = \"responses\"\nbase_url = \"http://h\"\n",
       "model_provider = \"q\"\n\n[model_providers.other]\nname = \"O\"\nbase_url = \"http://o\"\n"
       "wire_api = \"responses\"\n\n[model_providers.q]\nwire_api = \"responses\"\nbase_url = \"http://h\"\n"
       "name = \"q\"\nexperimental_bearer_token = \"sk-typed\"\n"},
      {"a name that is no string is replaced by one",
       "model_provider = \"q\"\n\n[model_providers.q]\nname = 5\nbase_url = \"http://h\"\nwire_api = \"responses\"\n",
       "model_provider = \"q\"\n\n[model_providers.q]\nname = \"5\"\nbase_url = \"http://h\"\nwire_api = \"responses\"\n"
       "experimental_bearer_token = \"sk-typed\"\n"},
      {"the shared key the listing shows goes into the table",
       "experimental_bearer_token = \"sk-typed\"\nmodel_provider = \"q\"\n\n[model_providers.q]\nname = \"Q\"\n"
       "base_url = \"http://h\"\nwire_api = \"responses\"\n",
       "experimental_bearer_token = \"sk-typed\"\nmodel_provider = \"q\"\n\n[model_providers.q]\nname = \"Q\"\n"
       "base_url = \"http://h\"\nwire_api = \"responses\"\nexperimental_bearer_token = \"sk-typed\"\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Replaces the file left by the previous row, so each row starts from its own text.
    write_text(codex, row.before);
    CodexProviderEntry q = listed(CodexProviderConfigStore::list(codex).providers, "q");
    // Everything but the key goes back as it was listed. That is what puts defaults to the test: a
    // name or wire_api the listing filled in looks unchanged to the user, yet still has to reach
    // the file. In the last row the typed key equals the one already at the top level, and the
    // table is still expected to get its own copy.
    q.api_key = "sk-typed";
    Result<CodexProvidersInfo> saved = CodexProviderConfigStore::save(q, codex);
    // A fatal assertion returns from the whole test, so the rows after a failed save are not run.
    // The error text is read only when the assertion fails.
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(read_text(codex), row.after);
    // The text comparison alone would accept an expected text that is itself bad TOML, so the
    // result is parsed as well and the keys are looked up by path.
    std::optional<toml::table> doc = test::parse_strict_toml(read_text(codex), row.what);
    ASSERT_TRUE(doc);
    // The view points into `doc`, which therefore has to outlive it. A missing table or key gives
    // an empty view rather than an error, so the checks below fail cleanly through their fallback.
    const toml::node_view<toml::node> table = (*doc)["model_providers"]["q"];
    // value_or with a string gives the fallback for a missing key and also for a value of another
    // type, so a name left as the integer 5 would count as empty here.
    EXPECT_FALSE(table["name"].value_or(std::string()).empty());
    EXPECT_FALSE(table["base_url"].value_or(std::string()).empty());
    EXPECT_EQ(table["wire_api"].value_or(std::string()), "responses");
    EXPECT_EQ(table["experimental_bearer_token"].value_or(std::string()), "sk-typed");
    // Saving again changes nothing.
    ASSERT_TRUE(CodexProviderConfigStore::save(listed(CodexProviderConfigStore::list(codex).providers, "q"), codex));
    // Were a key appended a second time, the text would differ here, and TOML does not allow the
    // same key twice in a table.
    EXPECT_EQ(read_text(codex), row.after);
  }
}

// ---- pi: a provider without "api", models without "name" -------------------

TEST_F(HandWrittenFilesTest, PiProviderGetsItsApiAndModelNames) {
  // The input is compact, with no space after the colons, while added members are expected as
  // `"key": value`. This makes the inserted text easy to tell from the user's own in the result
  // below.
  write_text(pi_models,
             R"({"providers":{"fk":{"baseUrl":"http://127.0.0.1:18080","models":[{"id":"fake-claude"},{"id":"b","x":1}]}}})");
  PiProvidersInfo info = PiProviderConfigStore::list(pi_models, pi_settings);
  PiProviderEntry fk = listed(info.providers, "fk");
  // The file has no "api", so this value comes from the listing. It goes back unchanged in the
  // save, which must still write it.
  EXPECT_EQ(fk.api, "anthropic-messages");
  fk.api_key = "sk-typed";
  Result<PiProvidersInfo> saved = PiProviderConfigStore::save(fk, pi_models, pi_settings);
  ASSERT_TRUE(saved) << saved.error();
  // New members go after the last one of their object: "name" comes after "x" in the second model,
  // and "api" and "apiKey" after "models". Each model without a name gets its id as the name.
  EXPECT_EQ(read_text(pi_models),
            R"({"providers":{"fk":{"baseUrl":"http://127.0.0.1:18080","models":[{"id":"fake-claude", "name": "fake-claude"},{"id":"b","x":1, "name": "b"}], "api": "anthropic-messages", "apiKey": "sk-typed"}}})");
  std::optional<OrderedJson> written = json::parse_ordered(read_text(pi_models));
  ASSERT_TRUE(written);
  // A reference into `written`, which has to stay alive while it is used.
  const OrderedJson& provider = (*written)["providers"]["fk"];
  EXPECT_EQ(provider["api"], "anthropic-messages");
  EXPECT_EQ(provider["models"][0]["name"], "fake-claude");
  EXPECT_EQ(provider["models"][1]["name"], "b");
}

// The form lists models by id and says its first one is the one used as the
// default: a default model that is gone is replaced by the form's first
// model, not by the file's.
TEST_F(HandWrittenFilesTest, PiDefaultModelFollowsTheFormOrder) {
  // The file puts "b" before "a", and the default "c" set below is neither of them. Only with
  // these differing orders can the result tell the form's first model from the file's.
  write_text(pi_models, R"({"providers":{"p":{"baseUrl":"https://h","apiKey":"k","api":"openai-completions",
      "models":[{"id":"b","name":"b"},{"id":"a","name":"a"}]}}})");
  write_text(pi_settings, R"({"defaultProvider":"p","defaultModel":"c"})");
  PiProviderEntry p = listed(PiProviderConfigStore::list(pi_models, pi_settings).providers, "p");
  // Fatal because the rest of the test depends on it: if the listing kept the file's order, the
  // expected default "a" would prove nothing.
  ASSERT_EQ(p.models, (std::vector<PiModelEntry>{{"a", "a"}, {"b", "b"}}));
  Result<PiProvidersInfo> saved = PiProviderConfigStore::save(p, pi_models, pi_settings);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->default_model, "a");
  EXPECT_EQ(read_text(pi_settings), R"({"defaultProvider":"p","defaultModel":"a"})");
}

// ---- OpenCode: a provider without "name", "npm" or model names --------------

// It gets its name written; no package is claimed for it, so OpenCode keeps
// choosing it (its own for a provider it ships).
TEST_F(HandWrittenFilesTest, OpenCodeProviderGetsItsNameAndNoPackage) {
  write_text(opencode,
             "{\n  \"provider\": {\n    \"fk\": {\n      \"options\": {\"baseURL\": \"http://127.0.0.1:18080/v1\"},\n"
             "      \"models\": {\"m1\": {}}\n    }\n  }\n}\n");
  OpenCodeProviderEntry fk = listed(OpenCodeProviderConfigStore::list(opencode).providers, "fk");
  EXPECT_EQ(fk.name, "fk");
  // The empty package is passed back in the save, and the expected text below has no "npm" member.
  EXPECT_EQ(fk.npm, "");
  fk.api_key = "sk-typed";
  Result<OpenCodeProvidersInfo> saved = OpenCodeProviderConfigStore::save(fk, opencode);
  ASSERT_TRUE(saved) << saved.error();
  // Added members follow the layout of the object they go into: "apiKey" continues the one-line
  // options object, "name" goes inside the braces of the empty m1, and the provider's "name" gets
  // a line of its own with its siblings' indentation.
  EXPECT_EQ(read_text(opencode),
            "{\n  \"provider\": {\n    \"fk\": {\n      \"options\": {\"baseURL\": \"http://127.0.0.1:18080/v1\", "
            "\"apiKey\": \"sk-typed\"},\n      \"models\": {\"m1\": { \"name\": \"m1\" }},\n      \"name\": \"fk\"\n"
            "    }\n  }\n}\n");
}

// ---- Values outside the edit keep their text ------------------------------

/// Values a user may have written, each as its own text, and every one a
/// value the stores never write.
const std::vector<std::pair<std::string, std::string>> kUntouched = {
    {"an integer beyond 64 bits", R"("big": 123456789012345678901234567890)"},
    {"a negative one", R"("small": -98765432109876543210987654321)"},
    {"a float with no exact binary form", R"("tenth": 0.1)"},
    {"a number beyond double range", R"("huge": 1e400)"},
    {"negative zero", R"("negative zero": -0)"},
    {"an exponent as written", R"("exp": 1E+2)"},
    {"a string with escapes", R"("escapes": "tab\t quote\" slash\/ \u00e9 \ud83d\ude00 nul\u0000")"},
    {"the user's key order", R"("order": {"z": 1, "a": 2, "m": [3, 1, 2]})"},
};

/// The untouched members, one per line, at `indent`, each followed by a comma.
std::string untouched_lines(const std::string& indent) {
  // Because the last line ends in a comma too, the caller has to put another member after this
  // text, or the JSON is invalid.
  std::string out;
  for (const auto& [what, member] : kUntouched) out += indent + member + ",\n";
  return out;
}

/// Fails unless `text` still holds every untouched member `copies` times,
/// byte for byte, and begins with `head`.
void expect_untouched(const std::string& text, std::size_t copies, const std::string& head) {
  for (const auto& [what, member] : kUntouched) {
    SCOPED_TRACE(what);
    std::size_t found = 0;
    // The search covers the whole text, and the count must match exactly, so a lost, reformatted
    // or duplicated member fails alike.
    for (std::size_t at = text.find(member); at != std::string::npos; at = text.find(member, at + 1)) ++found;
    EXPECT_EQ(found, copies) << text;
  }
  // The count says nothing about position, so the head pins the order and layout of everything
  // before the edit. For a text shorter than `head`, substr returns what there is and the
  // comparison fails without throwing.
  EXPECT_EQ(text.substr(0, head.size()), head) << text;
}

// One store call under a label. Steps run in order on the same file, each starting from what the
// one before left. The lambdas in this file capture by reference, so the entries they use must
// outlive the run.
struct Step {
  std::string what;
  std::function<Status()> op;
};

/// Runs each step on `path` and checks the untouched values after it; the
/// last step must bring back `original` whole.
void run_steps(const fs::path& path, const std::string& original, const std::string& head, std::size_t copies,
               const std::vector<Step>& steps) {
  write_text(path, original);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    Status done = step.op();
    // This returns from run_steps only: the remaining steps and the final comparison are skipped,
    // but the calling test carries on with its next statement.
    ASSERT_TRUE(done) << done.message();
    expect_untouched(read_text(path), copies, head);
  }
  // Compares the whole file, so it also covers what lies behind the edited part, which `head`
  // cannot reach, and any comma or blank a delete might leave behind.
  EXPECT_EQ(read_text(path), original);
}

// Drops the value of a result and keeps success or the error, so that stores with different result
// types fit the one signature of Step::op.
template <typename T>
Status status_of(const Result<T>& r) {
  return r ? Status::ok() : Status::error(r.error());
}

TEST_F(HandWrittenFilesTest, ClaudeSettingsKeepEveryValueOutsideTheEdit) {
  // Holds the untouched members twice, nested in "zeta" and again at the top level, hence the 2
  // copies passed to run_steps. The "end" member is there to follow the trailing comma of
  // untouched_lines.
  const std::string head = "{\n  \"zeta\": {\n" + untouched_lines("    ") + "    \"end\": true\n  },\n" +
                           untouched_lines("  ");
  // The edited "env" object comes after the head, so the head must stay identical through every
  // step. ZZZ stands before AAA so that sorting the keys would show, and the odd numbers in
  // "alpha" check the text behind the edit in the final comparison.
  const std::string original = head + "  \"env\": {\n    \"ZZZ\": \"1\",\n    \"AAA\": \"2\"\n  },\n  \"alpha\": [1e400, -0, 0.1]\n}\n";
  ClaudeProviderEntry entry{"", "http://127.0.0.1:18080", "tok-1", {{"sonnet", "fake-claude", ""}}, {}};
  ClaudeProviderEntry changed = entry;
  changed.api_key = "tok-2";
  // The delete has to take out what both saves wrote and leave the user's ZZZ and AAA, since the
  // file must end up equal to `original`.
  run_steps(claude, original, head, 2,
            {{"save", [&] { return status_of(ClaudeConfigStore::save(entry, claude)); }},
             {"re-save", [&] { return status_of(ClaudeConfigStore::save(changed, claude)); }},
             {"delete", [&] { return status_of(ClaudeConfigStore::remove(claude)); }}});

  // New keys go after the user's, whatever their order.
  write_text(claude, "{\"env\": {\"AAA\": \"1\", \"ZZZ\": \"2\"}, \"big\": 123456789012345678901234567890}\n");
  // Saves `entry`, not `changed`, so the token expected below is tok-1. The "sonnet" row of the
  // entry becomes ANTHROPIC_DEFAULT_SONNET_MODEL.
  ASSERT_TRUE(ClaudeConfigStore::save(entry, claude));
  EXPECT_EQ(read_text(claude),
            "{\"env\": {\"AAA\": \"1\", \"ZZZ\": \"2\", \"ANTHROPIC_BASE_URL\": \"http://127.0.0.1:18080\", "
            "\"ANTHROPIC_AUTH_TOKEN\": \"tok-1\", \"ANTHROPIC_DEFAULT_SONNET_MODEL\": \"fake-claude\"}, "
            "\"big\": 123456789012345678901234567890}\n");
}

TEST_F(HandWrittenFilesTest, OpenCodeFileKeepsEveryValueOutsideTheEdit) {
  // Ends inside "provider", right after "mine", so the untouched members are checked at the top
  // level and inside a neighbouring provider, 2 copies in all.
  const std::string head = "{\n" + untouched_lines("  ") + "  \"provider\": {\n    \"mine\": {\n" +
                           untouched_lines("      ") + "      \"name\": \"Mine\"\n    },\n";
  const std::string original = head + "    \"zz\": {\"name\": \"Z\", \"options\": {\"timeout\": 1e400}}\n  }\n}\n";
  OpenCodeProviderEntry entry{"fk", "Fake", "", "http://127.0.0.1:18080/v1", "sk-1", {{"m1", ""}}};
  OpenCodeProviderEntry changed = entry;
  changed.api_key = "sk-2";
  // The re-save changes the model as well as the key, so the delete must restore the file after an
  // edit to the models object too.
  changed.models = {{"m2", "Two"}};
  run_steps(opencode, original, head, 2,
            {{"save", [&] { return status_of(OpenCodeProviderConfigStore::save(entry, opencode)); }},
             {"re-save", [&] { return status_of(OpenCodeProviderConfigStore::save(changed, opencode)); }},
             {"delete", [&] { return status_of(OpenCodeProviderConfigStore::remove("fk", opencode)); }}});

  // Saving a provider that holds such values keeps them too.
  write_text(opencode, original);
  // "mine" has no URL or models in the file, so the test fills them in as a user would. This time
  // the edit lands in the very object that holds the second copy of the untouched members.
  OpenCodeProviderEntry mine = listed(OpenCodeProviderConfigStore::list(opencode).providers, "mine");
  mine.base_url = "http://127.0.0.1:18080/v1";
  mine.models = {{"m1", ""}};
  ASSERT_TRUE(OpenCodeProviderConfigStore::save(mine, opencode));
  // The expected head stops before the "name" line: members added to "mine" may follow it, so the
  // text from there on is no longer fixed.
  expect_untouched(read_text(opencode), 2, "{\n" + untouched_lines("  ") + "  \"provider\": {\n    \"mine\": {\n" +
                                               untouched_lines("      "));
}

TEST_F(HandWrittenFilesTest, PiFilesKeepEveryValueOutsideTheEdit) {
  const std::string head = "{\n" + untouched_lines("  ") + "  \"providers\": {\n    \"mine\": {\n" +
                           untouched_lines("      ") + "      \"apiKey\": \"k\",\n      \"baseUrl\": \"http://h\",\n"
                           "      \"models\": [{\"id\": \"m\"}]\n    },\n";
  const std::string original = head + "    \"zz\": {\"baseUrl\": \"http://z\", \"models\": [{\"id\": \"z\", \"contextWindow\": 1e400}]}\n  }\n}\n";
  // settings.json holds the untouched members once, at the top level, so its checks use 1 copy.
  const std::string settings_head = "{\n" + untouched_lines("  ");
  const std::string settings = settings_head + "  \"theme\": \"dark\"\n}\n";
  // run_steps writes and checks models.json alone, so settings.json needs its starting text here.
  write_text(pi_settings, settings);
  PiProviderEntry entry{"fk", "", "http://127.0.0.1:18080", "sk-1", "", {{"fake-claude", ""}}, false};
  PiProviderEntry changed = entry;
  changed.api_key = "sk-2";
  changed.models = {{"other", ""}};
  // The steps build on each other: activating fk makes its model the default, the re-save replaces
  // "fake-claude" with "other" and so takes that default away, and the delete removes the provider
  // the settings point to. After that both files must be back to their starting text.
  run_steps(pi_models, original, head, 2,
            {{"save", [&] { return status_of(PiProviderConfigStore::save(entry, pi_models, pi_settings)); }},
             {"activate", [&] { return status_of(PiProviderConfigStore::activate("fk", std::nullopt, pi_models, pi_settings)); }},
             {"re-save", [&] { return status_of(PiProviderConfigStore::save(changed, pi_models, pi_settings)); }},
             {"delete", [&] { return status_of(PiProviderConfigStore::remove("fk", pi_models, pi_settings)); }}});
  // settings.json went through an activation, a repaired default model and
  // the default's removal.
  EXPECT_EQ(read_text(pi_settings), settings);

  // Written again so that the second sequence starts from known settings even if the comparison
  // above failed, which does not stop the test.
  write_text(pi_settings, settings);
  // "x" is not a model of "mine", which has just "m". The second step therefore leaves a default
  // for the save in the third step to repair.
  const std::vector<Step> settings_steps = {
      {"activate", [&] { return status_of(PiProviderConfigStore::activate("mine", std::nullopt, pi_models, pi_settings)); }},
      {"activate another model", [&] { return status_of(PiProviderConfigStore::activate("mine", "x", pi_models, pi_settings)); }},
      {"save repairs the default model",
       [&] {
         // Listed inside the lambda so that it reads the files as the two activations left them,
         // not as they were when the steps were built.
         PiProviderEntry mine = listed(PiProviderConfigStore::list(pi_models, pi_settings).providers, "mine");
         return status_of(PiProviderConfigStore::save(mine, pi_models, pi_settings));
       }},
  };
  // run_steps does not fit here: these steps are meant to leave settings.json changed, and both
  // files are checked after each one.
  for (const Step& step : settings_steps) {
    SCOPED_TRACE(step.what);
    Status done = step.op();
    ASSERT_TRUE(done) << done.message();
    expect_untouched(read_text(pi_settings), 1, settings_head);
    // The head is cut just before the "apiKey" of "mine", since the save may add members to that
    // provider. The cut text still includes both copies of the untouched members.
    expect_untouched(read_text(pi_models), 2, head.substr(0, head.find("      \"apiKey\"")));
  }
  // The default went from "m" to "x" and back to "m" through the save, the one model "mine" has.
  EXPECT_EQ(PiProviderConfigStore::list(pi_models, pi_settings).default_model, "m");
}

}  // namespace
}  // namespace quorvane
