/*
 * Drives a store that edits the providers of a TOML configuration through save, remove, activate
 * and list, and compares the resulting file text and messages with fixed expectations. Each
 * fixture test works on a config.toml below its own temporary home, so the file on disk is the
 * only state passed from one step to the next. Successful edits are checked twice, as exact text
 * or line differences and through a strict TOML parser. Refused edits must leave the text as it
 * was. The later tests repeat this on sample files from a corpus folder, some of which hold forms
 * the store refuses to edit.
 */
#include "providers/codex_provider_config_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/providers/toml_test_support.hpp"
#include "providers/toml_editor.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::parse_strict_toml;
using Store = CodexProviderConfigStore;
using Outcome = Result<CodexProvidersInfo>;

// Builds an entry from the fields a test cares about; the active flag keeps its default. The empty
// defaults carry meaning in a save: no wire_api is written as "responses", no key leaves the table
// without a key line, and no model leaves an existing model line alone.
CodexProviderEntry entry(std::string id, std::string name, std::string base_url, std::string wire_api = "",
                         std::string api_key = "", std::string model = "") {
  CodexProviderEntry e;
  e.id = std::move(id);
  e.name = std::move(name);
  e.base_url = std::move(base_url);
  e.wire_api = std::move(wire_api);
  e.api_key = std::move(api_key);
  e.model = std::move(model);
  return e;
}

// The test framework builds a new fixture object for each test, so no test sees a file that
// another one left behind. The helpers go through config(), which is derived from home_, and the
// file does not exist until write() or a store call creates it.
class CodexStoreTest : public ::testing::Test {
 protected:
  fs::path config() const { return home_.path() / ".codex" / "config.toml"; }
  void write(const std::string& text) const { test::write_text(config(), text); }
  std::string read() const { return test::read_text(config()); }
  bool exists() const { return fs::exists(config()); }

  // Tests that pass no path to the store depend on this member as well: they expect the default
  // location to lie under home_.path().
  test::TempHome home_;
};

// One edit with the file before and after it. The two optionals keep "no file" apart from "an
// empty file": a row with input "" starts from an existing file of zero bytes, and expected ""
// demands that the file still exists.
struct StoreRow {
  std::string name;
  std::optional<std::string> input;  // no value: no file
  // Takes the path as an argument instead of capturing the fixture, so the rows hold plain
  // captureless lambdas and the loop decides which file they work on.
  std::function<Outcome(const fs::path&)> op;
  std::optional<std::string> expected;  // no value: no file afterwards
};

// Edits that succeed. Every input and every result must be valid TOML.
TEST_F(CodexStoreTest, EditRowsGiveExpectedText) {
  // Provider a is active and b is not, so removing one or the other shows the difference: removing
  // a takes model_provider and model with it, removing b leaves both lines.
  const std::string two_providers =
      "model_provider = \"a\"\nmodel = \"m\"\n\n[model_providers.a]\nname = \"A\"\n\n[model_providers.b]\nname = "
      "\"B\"\n";
  // Table a has a key of its own and table b has none, so only b relies on the top-level key.
  // Removing a must therefore keep the top-level line, while removing b leaves no user for it and
  // the line goes too.
  const std::string shared_key =
      "experimental_bearer_token = \"sk-top\"\n\n[model_providers.a]\nname = \"A\"\nexperimental_bearer_token = "
      "\"sk-a\"\n\n[model_providers.b]\nname = \"B\"\n";
  // Expected texts are exact, blank lines included. A new top-level key has to stand before the
  // first table header, because TOML would count it as part of the table otherwise; with "[tui]"
  // in the file, model_provider lands directly above that header, after the blank line. A new
  // provider table goes to the end behind one empty line. Ids, names, URLs and models are given
  // with stray blanks in some rows to show that they are trimmed.
  const std::vector<StoreRow> rows = {
      // A file made from nothing: its top-level keys, an empty line, the
      // table, a final line break.
      {"save into a missing file", std::nullopt,
       [](const fs::path& p) { return Store::save(entry("my", "My", "https://x/v1", "", "sk", "m"), p); },
       "model_provider = \"my\"\nmodel = \"m\"\n\n[model_providers.my]\nname = \"My\"\nbase_url = "
       "\"https://x/v1\"\nwire_api = \"responses\"\nexperimental_bearer_token = \"sk\"\n"},
      {"save without model or key into a missing file", std::nullopt,
       [](const fs::path& p) { return Store::save(entry("my", "My", "http://x", "chat"), p); },
       "model_provider = \"my\"\n\n[model_providers.my]\nname = \"My\"\nbase_url = \"http://x\"\nwire_api = "
       "\"chat\"\n"},
      {"save into an empty file", "",
       [](const fs::path& p) { return Store::save(entry("my", "My", "http://x", "chat", "", " m "), p); },
       "model_provider = \"my\"\nmodel = \"m\"\n\n[model_providers.my]\nname = \"My\"\nbase_url = "
       "\"http://x\"\nwire_api = \"chat\"\n"},
      {"save into a file with keys and tables",
       "model = \"old\"\napproval_policy = \"never\"\n\n[tui]\nnotifications = true\n",
       [](const fs::path& p) { return Store::save(entry("my", "My", "https://x", "", "sk", "m"), p); },
       "model = \"m\"\napproval_policy = \"never\"\n\nmodel_provider = \"my\"\n[tui]\nnotifications = "
       "true\n\n[model_providers.my]\nname = \"My\"\nbase_url = \"https://x\"\nwire_api = "
       "\"responses\"\nexperimental_bearer_token = \"sk\"\n"},
      {"save updates a table in place and keeps its other keys",
       "model_provider = \"old\"\nmodel = \"o3\"\n\n[model_providers.my]\n# mine\nname = \"Old\"\nenv_key = "
       "\"MY_KEY\"\nbase_url = \"http://old\"\nexperimental_bearer_token = \"sk-old\"\n\n[tui]\nx = 1\n",
       [](const fs::path& p) { return Store::save(entry(" my ", " New ", " https://new ", "chat"), p); },
       "model_provider = \"my\"\nmodel = \"o3\"\n\n[model_providers.my]\n# mine\nname = \"New\"\nenv_key = "
       "\"MY_KEY\"\nbase_url = \"https://new\"\nwire_api = \"chat\"\n\n[tui]\nx = 1\n"},
      {"save removes a top-level model_providers key", "model = \"m\"\nmodel_providers = {}\n",
       [](const fs::path& p) { return Store::save(entry("my", "My", "https://x"), p); },
       "model = \"m\"\nmodel_provider = \"my\"\n\n[model_providers.my]\nname = \"My\"\nbase_url = "
       "\"https://x\"\nwire_api = \"responses\"\n"},
      {"save removes a top-level model_providers that is no table",
       "model = \"m\"\nmodel_providers = \"legacy\"\n\n[tui]\nx = 1\n",
       [](const fs::path& p) { return Store::save(entry("my", "My", "https://x"), p); },
       "model = \"m\"\n\nmodel_provider = \"my\"\n[tui]\nx = 1\n\n[model_providers.my]\nname = \"My\"\nbase_url = "
       "\"https://x\"\nwire_api = \"responses\"\n"},
      {"save keeps CR LF line endings", "model = \"m\"\r\n[tui]\r\nx = 1\r\n",
       [](const fs::path& p) { return Store::save(entry("my", "My", "https://x"), p); },
       "model = \"m\"\r\nmodel_provider = \"my\"\r\n[tui]\r\nx = 1\r\n\r\n[model_providers.my]\r\nname = "
       "\"My\"\r\nbase_url = \"https://x\"\r\nwire_api = \"responses\"\r\n"},
      {"save drops a byte-order mark", "\xEF\xBB\xBFmodel = \"m\"\n",
       [](const fs::path& p) { return Store::save(entry("my", "My", "https://x"), p); },
       "model = \"m\"\nmodel_provider = \"my\"\n\n[model_providers.my]\nname = \"My\"\nbase_url = "
       "\"https://x\"\nwire_api = \"responses\"\n"},
      {"save escapes control characters in values", "[tui]\n",
       [](const fs::path& p) { return Store::save(entry("my", "A\tB\x01\"C\"", "https://x/\x7f"), p); },
       "model_provider = \"my\"\n[tui]\n\n[model_providers.my]\nname = \"A\\tB\\u0001\\\"C\\\"\"\nbase_url = "
       "\"https://x/\\u007F\"\nwire_api = \"responses\"\n"},
      {"save finds a table written with quotes and blanks", "[ model_providers . \"my\" ]\nname = \"Old\"\n",
       [](const fs::path& p) { return Store::save(entry("my", "New", "https://x"), p); },
       "model_provider = \"my\"\n[ model_providers . \"my\" ]\nname = \"New\"\nbase_url = \"https://x\"\n"
       "wire_api = \"responses\"\n"},
      {"save ignores lines inside multi-line values",
       "notes = \"\"\"\n[model_providers.my]\nmodel = \"fake\"\n\"\"\"\n",
       [](const fs::path& p) { return Store::save(entry("my", "My", "https://x", "", "", "m"), p); },
       "notes = \"\"\"\n[model_providers.my]\nmodel = \"fake\"\n\"\"\"\nmodel_provider = \"my\"\n\nmodel = "
       "\"m\"\n[model_providers.my]\nname = \"My\"\nbase_url = \"https://x\"\nwire_api = \"responses\"\n"},
      {"removing the active provider removes model_provider and model", two_providers,
       [](const fs::path& p) { return Store::remove("a", p); }, "\n[model_providers.b]\nname = \"B\"\n"},
      {"removing another provider keeps model_provider and model", two_providers,
       [](const fs::path& p) { return Store::remove(" b ", p); },
       "model_provider = \"a\"\nmodel = \"m\"\n\n[model_providers.a]\nname = \"A\"\n"},
      {"the shared key stays while a remaining table relies on it", shared_key,
       [](const fs::path& p) { return Store::remove("a", p); },
       "experimental_bearer_token = \"sk-top\"\n\n[model_providers.b]\nname = \"B\"\n"},
      {"the shared key goes once no remaining table relies on it", shared_key,
       [](const fs::path& p) { return Store::remove("b", p); },
       "\n[model_providers.a]\nname = \"A\"\nexperimental_bearer_token = \"sk-a\"\n"},
      {"removing the last provider removes a bare model_providers table with the lines it owns",
       "model = \"m\"\n\n[model_providers]\n# providers below\n\n[model_providers.a]\nname = \"A\"\n\n"
       "# Terminal\n[tui]\nx = 1\n",
       [](const fs::path& p) { return Store::remove("a", p); }, "model = \"m\"\n\n# Terminal\n[tui]\nx = 1\n"},
      {"removing the last provider removes a bare model_providers table at the end of the file",
       "model_provider = \"a\"\n\n[model_providers]\n\n[model_providers.a]\nname = \"A\"\n",
       [](const fs::path& p) { return Store::remove("a", p); }, ""},
      {"removing a provider keeps the bare model_providers table while another provider remains",
       "[model_providers]\n\n[model_providers.a]\nname = \"A\"\n\n[model_providers.b]\nname = \"B\"\n",
       [](const fs::path& p) { return Store::remove("a", p); },
       "[model_providers]\n\n[model_providers.b]\nname = \"B\"\n"},
      {"removing a provider removes its sub-tables with it",
       "model_provider = \"a\"\n\n[model_providers.a]\nname = \"A\"\n\n[model_providers.b]\nname = \"B\"\n\n"
       "[model_providers.b.http_headers]\nX-Team = \"core\"\n\n[model_providers.a.query_params]\nv = \"1\"\n\n"
       "[model_providers.b.query_params]\napi-version = \"1\"\n\n[tui]\nx = 1\n",
       [](const fs::path& p) { return Store::remove("b", p); },
       "model_provider = \"a\"\n\n[model_providers.a]\nname = \"A\"\n\n[model_providers.a.query_params]\nv = "
       "\"1\"\n\n[tui]\nx = 1\n"},
      {"removing the last provider table keeps a bare model_providers that still defines one",
       "[model_providers]\nx = { name = \"X\", base_url = \"https://x\" }\n\n[model_providers.a]\nname = \"A\"\n",
       [](const fs::path& p) { return Store::remove("a", p); },
       "[model_providers]\nx = { name = \"X\", base_url = \"https://x\" }\n"},
      {"saving beside a provider defined inline",
       "[model_providers]\nx = { name = \"X\", base_url = \"https://x\" }\n",
       [](const fs::path& p) { return Store::save(entry("y", "Y", "https://y"), p); },
       "model_provider = \"y\"\n[model_providers]\nx = { name = \"X\", base_url = \"https://x\" }\n\n"
       "[model_providers.y]\nname = \"Y\"\nbase_url = \"https://y\"\nwire_api = \"responses\"\n"},
      {"saving beside a provider defined by top-level dotted keys", "model_providers.x.name = \"X\"\n",
       [](const fs::path& p) { return Store::save(entry("y", "Y", "https://y"), p); },
       "model_providers.x.name = \"X\"\nmodel_provider = \"y\"\n\n[model_providers.y]\nname = \"Y\"\nbase_url = "
       "\"https://y\"\nwire_api = \"responses\"\n"},
      {"removing an id without table that is not active writes nothing", shared_key,
       [](const fs::path& p) { return Store::remove("zz", p); }, shared_key},
      {"removing from a missing file creates nothing", std::nullopt,
       [](const fs::path& p) { return Store::remove("a", p); }, std::nullopt},
      {"activating switches the provider and keeps the model", two_providers,
       [](const fs::path& p) { return Store::activate(" b ", p); },
       "model_provider = \"b\"\nmodel = \"m\"\n\n[model_providers.a]\nname = \"A\"\n\n[model_providers.b]\nname = "
       "\"B\"\n"},
  };
  // All rows share one path, so each pass has to set up its own starting state. A failed ASSERT
  // leaves the whole test, which means that the rows after it do not run.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ec;
    // Removes the folder too, not just the file, so that a row without input also proves that a
    // save creates the missing folder. The error code overload keeps a failed removal from
    // throwing.
    fs::remove_all(config().parent_path(), ec);
    if (row.input) {
      write(*row.input);
      parse_strict_toml(*row.input, row.name + " (input)");
    }
    Outcome out = row.op(config());
    // Fatal because the last check of the loop dereferences the result, which needs a success.
    ASSERT_TRUE(out.is_ok()) << out.error();
    // Reached by the row that removes from a missing file. There is no text to compare in that
    // case, so the remaining checks are skipped.
    if (!row.expected) {
      EXPECT_FALSE(exists());
      continue;
    }
    EXPECT_EQ(read(), *row.expected);
    parse_strict_toml(read(), row.name + " (result)");
    // An edit returns the state after the edit. Comparing it with a fresh listing shows that a
    // caller can use the returned value without reading the file again.
    EXPECT_EQ(*out, Store::list(config()));
  }
}

// Saves over a file the store made change only their own lines: a new
// model and no key replace and remove one line each, a second provider
// becomes the active one and its table follows the first after one empty
// line, and the file keeps its final line break. Every step is valid TOML
// and lists what was saved.
TEST_F(CodexStoreTest, SavesOverAFileMadeFromNothingChangeOnlyTheirLines) {
  // Shared by all four expected texts, which makes it plain that no later save touches these
  // lines. The entries leave wire_api empty, so the "responses" line is the store's default.
  const std::string first_table =
      "[model_providers.my]\nname = \"My\"\nbase_url = \"https://x/v1\"\nwire_api = \"responses\"\n";
  struct Step {
    std::string name;
    CodexProviderEntry entry;
    std::string expected;
  };
  // The order matters, since each step edits the file the previous one left. Empty fields are not
  // treated alike: in the second step an empty key removes the key line, while in the third and
  // fourth an empty model leaves "m2" standing.
  const std::vector<Step> steps = {
      {"created", entry("my", "My", "https://x/v1", "", "sk", "m"),
       "model_provider = \"my\"\nmodel = \"m\"\n\n" + first_table + "experimental_bearer_token = \"sk\"\n"},
      {"another model, no key", entry("my", "My", "https://x/v1", "", "", "m2"),
       "model_provider = \"my\"\nmodel = \"m2\"\n\n" + first_table},
      {"a second provider", entry("other", "Other", "http://y", "chat"),
       "model_provider = \"other\"\nmodel = \"m2\"\n\n" + first_table +
           "\n[model_providers.other]\nname = \"Other\"\nbase_url = \"http://y\"\nwire_api = \"chat\"\n"},
      {"the first again, unchanged", entry("my", "My", "https://x/v1", "", "", ""),
       "model_provider = \"my\"\nmodel = \"m2\"\n\n" + first_table +
           "\n[model_providers.other]\nname = \"Other\"\nbase_url = \"http://y\"\nwire_api = \"chat\"\n"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Outcome out = Store::save(step.entry, config());
    ASSERT_TRUE(out.is_ok()) << out.error();
    EXPECT_EQ(read(), step.expected);
    std::optional<toml::table> parsed = parse_strict_toml(read(), step.name);
    // Fatal because the next two checks dereference the parsed document.
    ASSERT_TRUE(parsed);
    // A missing key or one of another type yields the empty string here, which can't equal the
    // non-empty id, so both cases fail the check instead of passing unnoticed.
    EXPECT_EQ((*parsed)["model_provider"].value_or(std::string()), step.entry.id);
    EXPECT_EQ((*parsed)["model_providers"][step.entry.id]["base_url"].value_or(std::string()), step.entry.base_url);
    EXPECT_EQ(out->active_id, step.entry.id);
    EXPECT_EQ(*out, Store::list(config()));
  }
}

// Failing operations report the message and leave the file as it was.
TEST_F(CodexStoreTest, FailureRowsReportTheMessageAndChangeNothing) {
  // Holds a valid provider with id a. Several of the refused saves use that same id, so a store
  // that wrote first and checked afterwards would alter this table and fail the text comparison.
  const std::string original = "model_provider = \"a\"\n\n[model_providers.a]\nname = \"A\"\n";
  struct Row {
    std::function<Outcome(const fs::path&)> op;
    std::string message;
  };
  // Starts with the closing quote of the key, so a row only supplies the text before it. For the
  // id "  " the message reads "invalid provider key '': use ...", which shows that the id is
  // trimmed before it is checked and reported.
  const std::string key_hint = "': use lowercase letters, digits and single dashes (e.g. my-deepseek)";
  const std::vector<Row> rows = {
      {[](const fs::path& p) { return Store::save(entry("My Key", "N", "https://x"), p); },
       "invalid provider key 'My Key" + key_hint},
      {[](const fs::path& p) { return Store::save(entry("  ", "N", "https://x"), p); },
       "invalid provider key '" + key_hint},
      {[](const fs::path& p) { return Store::save(entry("openai", "N", "https://x"), p); },
       "cannot override Codex built-in provider `openai` (Codex 0.148+ rejects the whole config); pick a custom id"},
      {[](const fs::path& p) { return Store::save(entry("a", "   ", "https://x"), p); },
       "provider name must not be empty (Codex rejects unnamed provider tables)"},
      {[](const fs::path& p) { return Store::save(entry("a", "N", " \n "), p); }, "base_url must not be empty"},
      {[](const fs::path& p) { return Store::save(entry("a", "N", "HTTPS://x"), p); },
       "base_url must start with http:// or https://"},
      {[](const fs::path& p) { return Store::save(entry("a", "N", "https://x", "completions"), p); },
       "invalid wire_api 'completions': expected one of chat, responses"},
      {[](const fs::path& p) { return Store::remove(" ", p); }, "provider id must not be empty"},
      {[](const fs::path& p) { return Store::activate("", p); }, "provider id must not be empty"},
      {[](const fs::path& p) { return Store::activate("zz", p); }, "provider 'zz' not found in config.toml"},
  };
  // The file is rewritten for each row, so a row that did change it could not disturb the ones
  // that follow.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    write(original);
    Outcome out = row.op(config());
    ASSERT_FALSE(out.is_ok());
    EXPECT_EQ(out.error(), row.message);
    EXPECT_EQ(read(), original);
  }
  // Without a file nothing is created either.
  std::error_code ec;
  // Starts the last part without even the folder. The final check looks at the folder and not just
  // the file, so a refused call must fail before it prepares anything on disk.
  fs::remove_all(config().parent_path(), ec);
  EXPECT_EQ(Store::activate("a", config()).error(), "provider 'a' not found in config.toml");
  EXPECT_EQ(Store::save(entry("A", "N", "https://x"), config()).error(), "invalid provider key 'A" + key_hint);
  EXPECT_FALSE(fs::exists(config().parent_path()));
}

// Providers written in forms a table header cannot extend or replace: saving
// or deleting them would make the file invalid or delete more than asked.
TEST_F(CodexStoreTest, RefusesProvidersDefinedInlineOrByDottedKeys) {
  struct Row {
    std::string name;
    std::string input;
    std::function<Outcome(const fs::path&)> op;
    std::string reason;  // after "cannot edit <path>: "
  };
  // Applies to the whole of model_providers: TOML closes an inline table at its brace, so no later
  // [model_providers.<id>] header may add to it. That is why the first row is refused although it
  // saves y and the inline table only holds x.
  const std::string inline_table =
      "its model_providers is an inline table; write each provider as a [model_providers.<id>] table by hand first";
  // Applies to one provider. Others can still be saved beside it, as the rows with an inline x and
  // a new y in EditRowsGiveExpectedText show.
  const std::string x_inline =
      "provider 'x' is defined there inline or by dotted keys; write it as a [model_providers.x] table by hand first";
  auto save_x = [](const fs::path& p) { return Store::save(entry("x", "X", "https://x"), p); };
  auto remove_x = [](const fs::path& p) { return Store::remove("x", p); };
  // The last row mixes both forms: the sub-table could be deleted by its header, but the dotted
  // key would still define x afterwards, so the delete is refused as a whole.
  const std::vector<Row> rows = {
      {"save into an inline model_providers", "model_providers = { x = { name = \"X\" } }\n",
       [](const fs::path& p) { return Store::save(entry("y", "Y", "https://y"), p); }, inline_table},
      {"delete from an inline model_providers", "model = \"m\"\nmodel_providers = { x = { name = \"X\" } }\n",
       remove_x, inline_table},
      {"save over an inline provider", "[model_providers]\nx = { name = \"X\", base_url = \"https://x\" }\n", save_x,
       x_inline},
      {"delete an inline provider", "model_provider = \"x\"\n[model_providers]\nx = { name = \"X\" }\n", remove_x,
       x_inline},
      {"save over a provider of dotted keys in the bare table", "[model_providers]\nx.name = \"X\"\n", save_x, x_inline},
      {"save over a provider of top-level dotted keys", "model_providers.x.name = \"X\"\n", save_x, x_inline},
      {"save over a top-level inline provider", "model_providers.x = { name = \"X\" }\n", save_x, x_inline},
      {"delete a provider of dotted keys that also has a sub-table",
       "model_providers.x.name = \"X\"\n\n[model_providers.x.http_headers]\na = \"1\"\n", remove_x, x_inline},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write(row.input);
    // The starting file is valid TOML, so the refusal comes from what the edit would do to it and
    // not from a broken input.
    ASSERT_TRUE(parse_strict_toml(row.input, row.name + " (input)"));
    Outcome out = row.op(config());
    ASSERT_FALSE(out.is_ok());
    // Compares the full message including the path, because the text tells the user which file to
    // change by hand.
    EXPECT_EQ(out.error(), "cannot edit " + config().string() + ": " + row.reason);
    EXPECT_EQ(read(), row.input);
  }
}

// A top-level model_providers that holds a plain value instead of a table
// defines no provider: a save removes its line (all of its lines) and writes
// the provider's table; a delete does what it does in any other file and
// leaves that line alone.
TEST_F(CodexStoreTest, ATopLevelModelProvidersThatIsNotATableGivesWayToASave) {
  // Covers values that are easy to misjudge from their text. The triple-quoted string and the
  // bracketed list run over several lines, so removing only the first would leave invalid TOML
  // behind. "\"{}\"" is a string that merely looks like a table, and "{ }" is an inline table
  // without entries, which gives way to a save while one that holds a provider is refused.
  const std::vector<std::string> values = {
      "\"legacy\"",     "'x'",  "\"\"\"x\ny\"\"\"", "[1]",          "[\n  \"a\",\n  \"b\",\n]",
      "[]",             "1",    "0.5",              "true",         "1979-05-27T07:32:00Z",
      "\"x\" # note",   "[{ x = 1 }]",            "\"{}\"",         "{ } # none yet",
  };
  for (const std::string& value : values) {
    SCOPED_TRACE("model_providers = " + value);
    // Makes x active although no table defines it. The delete further down therefore has something
    // to do: it drops both of these lines.
    const std::string head = "model_provider = \"x\"\nmodel = \"m\"\n";
    // The first line break ends the model_providers line and the second one is the empty line
    // before [tui]. Once the value's lines are gone, the expected text joins this tail directly to
    // the model line without its own break, so exactly one empty line remains.
    const std::string tail = "\n\n[tui]\nnotifications = true\n";
    const std::string input = head + "model_providers = " + value + tail;
    ASSERT_TRUE(parse_strict_toml(input, value + " (input)"));

    write(input);
    Outcome saved = Store::save(entry("y", "Y", "https://y"), config());
    ASSERT_TRUE(saved.is_ok()) << saved.error();
    EXPECT_EQ(read(), "model_provider = \"y\"\nmodel = \"m\"" + tail +
                          "\n[model_providers.y]\nname = \"Y\"\nbase_url = \"https://y\"\nwire_api = \"responses\"\n");
    EXPECT_TRUE(parse_strict_toml(read(), value + " (after the save)"));
    EXPECT_EQ(saved->active_id, "y");
    // Fatal since the next line reads element 0. A count of one also shows that the old value did
    // not turn into a provider.
    ASSERT_EQ(saved->providers.size(), 1u);
    EXPECT_EQ(saved->providers[0].id, "y");

    // Puts the starting text back, because the save above already removed the line this half is
    // about.
    write(input);
    Outcome removed = Store::remove("x", config());
    ASSERT_TRUE(removed.is_ok()) << removed.error();
    // Both lines of the head are gone since x was the active provider, and the plain value stays
    // with all of its lines. The success shows that a delete does not need a table for the id when
    // that id is active.
    EXPECT_EQ(read(), "model_providers = " + value + tail);
    EXPECT_TRUE(parse_strict_toml(read(), value + " (after the delete)"));
  }
}

// Pins how a listing fills what a table leaves out: the name falls back to the id, wire_api to
// "responses" and the key to the top-level one. The model is a top-level setting, so only the
// active provider shows it.
TEST_F(CodexStoreTest, ListsProvidersFromTablesAndTopLevelKeys) {
  write(
      "model_provider = \"b\"\nmodel = \"gpt-5\"\nexperimental_bearer_token = \"sk-top\"\n\n"
      "[model_providers.b]\nname = \"Bee\"\nbase_url = \"https://b\"\nwire_api = \"chat\"\n"
      "experimental_bearer_token = \"sk-b\"\n\n"
      "[model_providers.a]\n\n"
      "[model_providers.\"q\"]\nwire_api = \"legacy\"\n\n"
      "[model_providers.a.b]\nname = 'Nested'\n");
  CodexProvidersInfo info = Store::list(config());
  EXPECT_TRUE(info.exists);
  EXPECT_EQ(info.config_file, config().string());
  EXPECT_EQ(info.active_id, "b");
  EXPECT_EQ(info.wire_apis, (std::vector<WireApiOption>{{"chat", "Chat Completions"}, {"responses", "Responses"}}));
  // [model_providers.a.b] is a sub-table of provider a, not a provider.
  std::vector<CodexProviderEntry> expected = {
      {"a", "a", "", "responses", "sk-top", "", false},
      {"b", "Bee", "https://b", "chat", "sk-b", "gpt-5", true},
      {"q", "q", "", "legacy", "sk-top", "", false},
  };
  EXPECT_EQ(info.providers, expected);

  // A wire API the form does not offer is listed as written and refused on save.
  CodexProviderEntry q = info.providers[2];
  // The listed URL is empty, which a save refuses with a message of its own. Filling it leaves
  // wire_api as the only thing wrong with the entry.
  q.base_url = "https://q";
  EXPECT_EQ(Store::save(q, config()).error(), "invalid wire_api 'legacy': expected one of chat, responses");
}

// Listing has no error result, so the exists flag is what tells a missing file from one that
// yields no provider. The wire API options are filled in even without a file.
TEST_F(CodexStoreTest, MissingBlankAndUnreadableFilesListNothing) {
  CodexProvidersInfo missing = Store::list(config());
  EXPECT_FALSE(missing.exists);
  EXPECT_TRUE(missing.providers.empty());
  EXPECT_EQ(missing.wire_apis.size(), 2u);
  // The texts are an empty file, one of blanks and line breaks, a lone byte-order mark, and a
  // header with the byte FF, which can't occur in UTF-8.
  for (const std::string text : {"", " \n\t\r\n", "\xEF\xBB\xBF", "[model_providers.a\xff]\n"}) {
    write(text);
    CodexProvidersInfo info = Store::list(config());
    EXPECT_TRUE(info.exists);
    EXPECT_TRUE(info.providers.empty());
    EXPECT_EQ(info.active_id, "");
  }
}

// A file that is not UTF-8 is never replaced by a document built from
// nothing; delete and activate leave it alone too.
TEST_F(CodexStoreTest, UnreadableFileIsNeverReplaced) {
  // The bad byte sits inside a value while the lines around it are well formed. A reader that
  // skipped or replaced it could still find provider a, so the test shows that the whole file
  // counts as unreadable.
  const std::string bytes = "model_provider = \"a\"\n[model_providers.a]\nname = \"\xff\"\n";
  write(bytes);
  Outcome saved = Store::save(entry("b", "B", "https://b"), config());
  ASSERT_FALSE(saved.is_ok());
  EXPECT_EQ(saved.error(), "read " + config().string() + " failed");
  // Succeeds without effect, in the same way as removing an id that the file doesn't have.
  // Activate fails instead, because it needs the provider to be there.
  EXPECT_TRUE(Store::remove("a", config()).is_ok());
  EXPECT_FALSE(Store::activate("a", config()).is_ok());
  EXPECT_EQ(read(), bytes);
}

// Checks what an edit does to the file itself: a new file can hold keys and is readable by its
// owner alone, while an existing file keeps the permissions its owner chose.
TEST_F(CodexStoreTest, CreatedFileIsPrivateAndExistingModeAndLinkAreKept) {
  ASSERT_TRUE(Store::save(entry("a", "A", "https://a"), config()).is_ok());
  struct stat st {};
  ASSERT_EQ(::stat(config().c_str(), &st), 0);
  // The mask drops the file type bits from st_mode, so the comparison sees the permission bits
  // alone.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  ASSERT_EQ(::chmod(config().c_str(), 0644), 0);
  ASSERT_TRUE(Store::save(entry("b", "B", "https://b"), config()).is_ok());
  ASSERT_EQ(::stat(config().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // A configuration kept elsewhere and linked in stays linked.
  fs::path real = home_.path() / "dotfiles" / "codex.toml";
  test::write_text(real, "model = \"m\"\n");
  // The regular file must go first, because creating a link fails when the name is taken.
  fs::remove(config());
  fs::create_symlink(real, config());
  ASSERT_TRUE(Store::save(entry("c", "C", "https://c"), config()).is_ok());
  // Renaming a new file over this path would replace the link with a regular file and leave the
  // linked one unchanged. This check and the next one rule that out: the link stays and the new
  // table arrives in its target.
  EXPECT_TRUE(fs::is_symlink(config()));
  EXPECT_NE(test::read_text(real).find("[model_providers.c]"), std::string::npos);
  // Looks for helper files that a write might leave beside the configuration. It only visits the
  // folder of the link, not the one of its target.
  for (const auto& e : fs::directory_iterator(config().parent_path())) {
    EXPECT_EQ(e.path().filename(), "config.toml") << "left behind: " << e.path();
  }
}

TEST_F(CodexStoreTest, WriteFailureIsReported) {
  // A regular file stands where the path needs a folder, so neither a folder nor a file can be
  // made beneath it. Unlike a read-only folder, this also fails when the tests run with root
  // rights.
  test::write_text(home_.path() / "blocker", "not a folder");
  fs::path path = home_.path() / "blocker" / "config.toml";
  Outcome out = Store::save(entry("a", "A", "https://a"), path);
  ASSERT_FALSE(out.is_ok());
  // Searching backwards from position 0 can only match at the start, so this is a prefix check.
  // The cause after the prefix is left open and shown if the check fails.
  EXPECT_EQ(out.error().rfind("write " + path.string() + " failed: ", 0), 0u) << out.error();
}

// Runs each operation without a path and in an order where each needs the one before it: the save
// creates the file below the temporary home, activate finds the provider it wrote, and remove
// leaves an empty list.
TEST_F(CodexStoreTest, DefaultLocationIsUnderHome) {
  EXPECT_EQ(Store::config_paths(), std::vector<fs::path>{home_.path() / ".codex" / "config.toml"});
  EXPECT_EQ(Store::resolve_config_path(), config());
  ASSERT_TRUE(Store::save(entry("a", "A", "https://a")).is_ok());
  EXPECT_EQ(Store::list().active_id, "a");
  EXPECT_TRUE(Store::activate("a").is_ok());
  EXPECT_TRUE(Store::remove("a").is_ok());
  EXPECT_EQ(Store::list().providers.size(), 0u);
}

// Saves from several threads at once: every provider survives, because
// each read-modify-write cycle holds the store's lock.
TEST_F(CodexStoreTest, ConcurrentSavesLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The number t is captured by value because the loop goes on changing its own while the
    // threads run. The fixture is captured as this, so the threads must be joined before the test
    // ends.
    threads.emplace_back([this, t] {
      for (int k = 0; k < 5; ++k) {
        // Gives ids such as "p3-2", which are valid keys and differ in every call. Two saves that
        // read the same old text would drop one of the tables, and the count of 8 * 5 = 40 would
        // come out lower.
        std::string id = "p" + std::to_string(t) + "-" + std::to_string(k);
        Outcome out = Store::save(entry(id, id, "https://x"), config());
        EXPECT_TRUE(out.is_ok());
      }
    });
  }
  // All threads have to finish before the file is counted and parsed, as a later save would change
  // it in between.
  for (auto& th : threads) th.join();
  EXPECT_EQ(Store::list(config()).providers.size(), 40u);
  parse_strict_toml(read(), "after concurrent saves");
}

// Needs no file and so no fixture. The spellings of the JSON keys are pinned one by one, because a
// round trip alone would still pass if the writer and the reader changed a key together; note
// "baseURL" beside "wireApi".
TEST(CodexStoreJsonTest, RecordsRoundTripThroughJson) {
  CodexProvidersInfo info;
  info.config_file = "/home/u/.codex/config.toml";
  info.exists = true;
  info.active_id = "a";
  info.providers = {{"a", "A", "https://a", "responses", "sk", "m", true}};
  info.wire_apis = CodexProviderConfigStore::wire_apis();
  Json json = to_json(info);
  EXPECT_EQ(json["providers"][0]["baseURL"], "https://a");
  EXPECT_EQ(json["providers"][0]["wireApi"], "responses");
  EXPECT_EQ(json["providers"][0]["apiKey"], "sk");
  EXPECT_EQ(json["activeId"], "a");
  EXPECT_EQ(json["wireApis"][1]["label"], "Responses");
  auto back = codex_providers_info_from_json(json);
  ASSERT_TRUE(back.is_ok()) << back.error();
  EXPECT_EQ(*back, info);
  // A missing field is an error and not a silent false, so the reader refuses a record that lacks
  // the active flag.
  json["providers"][0].erase("active");
  EXPECT_FALSE(codex_providers_info_from_json(json).is_ok());
}

// ---- shapes of real files ------------------------------------------------------

std::string fixture(const std::string& relative) { return test::read_text(test::codex_corpus_dir() / relative); }

// Comments above the next section introduce it: deleting the provider before
// them keeps them.
TEST_F(CodexStoreTest, DeletingAProviderKeepsTheCommentsOfWhatFollows) {
  const std::string original = fixture("banners.toml");
  write(original);
  // The provider backup is not active, so the top-level keys stay. The comment line directly below
  // its last key goes with the table, while the comment above its header stays, since it lies
  // before the lines the table owns.
  ASSERT_TRUE(Store::remove("backup", config()).is_ok());
  EXPECT_EQ(read(),
            "model = \"gpt-5\"\nmodel_provider = \"relay\"\n\n# Providers\n[model_providers.relay]\nname = \"Relay\"\n"
            "base_url = \"https://relay.example.com/v1\"\nwire_api = \"responses\"\n\n"
            "# Backup gateway, used when the relay is down\n\n# Windows Settings\n[windows]\nsandbox = \"elevated\"\n");
  parse_strict_toml(read(), "after removing backup");

  write(original);
  // Starts again from the full file. The provider relay is active, so model and model_provider go
  // as well, and the empty line that followed them becomes the first line of the file. The
  // commented retry line stays this time because it belongs to backup.
  ASSERT_TRUE(Store::remove("relay", config()).is_ok());
  EXPECT_EQ(read(),
            "\n# Providers\n\n# Backup gateway, used when the relay is down\n[model_providers.backup]\nname = \"Backup\"\n"
            "base_url = \"https://backup.example.com/v1\"\n# request_max_retries = 8\n\n# Windows Settings\n[windows]\n"
            "sandbox = \"elevated\"\n");
  parse_strict_toml(read(), "after removing relay");
}

// Adding a provider and deleting it again gives back the file as it was.
TEST_F(CodexStoreTest, AddingThenDeletingAProviderRestoresTheFile) {
  for (const std::string name : {"banners.toml", "profiles.toml", "nested-headers.toml"}) {
    SCOPED_TRACE(name);
    const std::string original = fixture(name);
    write(original);
    // Remembered because the save below makes the added provider the active one.
    const std::string active = Store::list(config()).active_id;
    // Passes no model, so the file's own model line is not replaced; a new value there could not
    // be undone by the delete.
    ASSERT_TRUE(Store::save(entry("added", "Added", "https://added.example/v1", "", "sk-added"), config()).is_ok());
    parse_strict_toml(read(), name + " with the added provider");
    // Removing the active provider would also remove model_provider and model, so the former
    // provider is made active first. A file that named none skips this step, and the delete then
    // takes away the model_provider line that the save added.
    if (!active.empty()) {
      ASSERT_TRUE(Store::activate(active, config()).is_ok());
    }
    ASSERT_TRUE(Store::remove("added", config()).is_ok());
    EXPECT_EQ(read(), original);
  }
}

// Deleting the one provider of a file whose bare [model_providers] holds
// only commented examples removes that table with the comments it owns; the
// comments that introduce the next table stay.
TEST_F(CodexStoreTest, DeletingTheLastProviderRemovesTheBareTableItsCommentsWith) {
  write(fixture("commented-examples.toml"));
  // Gives the file a provider, so that the delete below has a last one to remove.
  ASSERT_TRUE(Store::save(entry("added", "Added", "https://added.example/v1", "", "sk-added"), config()).is_ok());
  Outcome removed = Store::remove("added", config());
  ASSERT_TRUE(removed.is_ok()) << removed.error();
  EXPECT_TRUE(removed->providers.empty());
  EXPECT_EQ(read(), "approval_policy = \"on-request\"\n\n# Sandbox\n[sandbox_workspace_write]\nnetwork_access = true\n");
  parse_strict_toml(read(), "after removing the last provider");
}

// A save that would give a name a second definition is refused naming the
// file, and the file stays as it was.
TEST_F(CodexStoreTest, RefusesToWriteANameTheFileDefinesInAnotherForm) {
  struct Row {
    std::string fixture;
    std::function<Outcome(const fs::path&)> op;
    std::string name;  // the name in the way
  };
  auto save_relay = [](std::string model) {
    // The model is captured by value, because the parameter is gone by the time the row's
    // operation runs.
    return [model](const fs::path& p) {
      return Store::save(entry("relay", "Relay", "https://relay.example.com/v1", "", "", model), p);
    };
  };
  // The row with a table named model needs a model in the save, "o3", since that key is only
  // written when the entry has one. For name the full path is expected, which tells the user which
  // provider's table is affected.
  const std::vector<Row> rows = {
      {"conflicts/array-of-tables.toml", save_relay(""), "model_providers.relay"},
      {"conflicts/model-provider-dotted.toml", save_relay(""), "model_provider"},
      {"conflicts/model-provider-dotted.toml", [](const fs::path& p) { return Store::activate("relay", p); },
       "model_provider"},
      {"conflicts/model-provider-table.toml", save_relay(""), "model_provider"},
      {"conflicts/model-table.toml", save_relay("o3"), "model"},
      {"conflicts/name-table.toml", save_relay(""), "model_providers.relay.name"},
      {"conflicts/name-dotted.toml", save_relay(""), "model_providers.relay.name"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fixture);
    const std::string original = fixture(row.fixture);
    ASSERT_TRUE(parse_strict_toml(original, row.fixture));
    write(original);
    Outcome out = row.op(config());
    ASSERT_FALSE(out.is_ok());
    EXPECT_EQ(out.error(), "cannot edit " + config().string() + ": " + row.name +
                               " is already defined there in another form (a table, an array of tables or dotted "
                               "keys), which Codex would reject; change it by hand first");
    EXPECT_EQ(read(), original);
  }
  // A name the save leaves alone is not in the way.
  write(fixture("conflicts/model-table.toml"));
  // Uses the same file as the refused row with "o3", but with an empty model. No model line has to
  // be written, so the table of that name does not matter and the save succeeds.
  Outcome out = save_relay("")(config());
  ASSERT_TRUE(out.is_ok()) << out.error();
  parse_strict_toml(read(), "model-table saved without a model");
}

// Under an array of tables, [model_providers.<id>] is part of the array's
// last element, not a provider: it is not listed, and a save or a delete
// is refused naming the file, with the file as it was.
TEST_F(CodexStoreTest, RefusesEditsUnderAnArrayOfTables) {
  // The array stands at a different level in each file: on model_providers itself, on the provider
  // y, and on model_providers again with quotes and blanks in its header. The second file also
  // makes y active and has a shared key, so a delete that removed those lines before refusing
  // would show up in the text.
  const std::vector<std::string> files = {
      "[[model_providers]]\nname = \"A\"\n\n[model_providers.y]\nname = \"B\"\n",
      "model_provider = \"y\"\nexperimental_bearer_token = \"sk\"\n\n[[model_providers.y]]\nname = \"B\"\n"
      "base_url = \"https://b.example/v1\"\n",
      "model = \"m\"\n\n[[ \"model_providers\" ]]\nname = \"A\"\n\n[model_providers.y]\nname = \"B\"\n"
      "base_url = \"https://b.example/v1\"\n",
  };
  const std::string refusal = "cannot edit " + config().string() +
                              ": model_providers.y is already defined there in another form (a table, an array of "
                              "tables or dotted keys), which Codex would reject; change it by hand first";
  for (const std::string& original : files) {
    SCOPED_TRACE(original);
    ASSERT_TRUE(parse_strict_toml(original, "fixture"));
    write(original);
    // Listing has to agree with the edits: an entry offered here would be one that save and remove
    // both refuse.
    EXPECT_TRUE(Store::list(config()).providers.empty());
    Outcome saved = Store::save(entry("y", "B", "https://b.example/v1"), config());
    ASSERT_FALSE(saved.is_ok());
    EXPECT_EQ(saved.error(), refusal);
    EXPECT_EQ(read(), original);
    Outcome removed = Store::remove("y", config());
    ASSERT_FALSE(removed.is_ok());
    EXPECT_EQ(removed.error(), refusal);
    EXPECT_EQ(read(), original);
  }
}

// Saving a provider as listed changes no line but the one that makes it
// active; it only adds the lines Codex needs that the table lacks (name,
// base_url, wire_api, and the key the listing showed), each with the listed
// value. Saving it again changes nothing.
TEST_F(CodexStoreTest, ResavingAListedProviderUnchangedKeepsItsLines) {
  std::vector<std::string> names = test::codex_corpus_names();
  for (const std::string& name : names) {
    const std::string original = fixture(name);
    write(original);
    for (const CodexProviderEntry& listed : Store::list(config()).providers) {
      SCOPED_TRACE(name + " / " + listed.id);
      write(original);
      // A save also sets model_provider, which changes or adds a line. Activating first gives a
      // text with that one change already made, so the comparison below shows only what the save
      // does beyond it.
      ASSERT_TRUE(Store::activate(listed.id, config()).is_ok());
      const std::string activated = read();
      // Goes back to the unedited file, so the save runs on the original and not on the activated
      // text.
      write(original);
      Outcome out = Store::save(listed, config());
      ASSERT_TRUE(out.is_ok()) << out.error();
      const std::string saved = read();
      test::LineDiff diff = test::diff_lines(MiniTOML(activated).lines(), MiniTOML(saved).lines());
      // Nothing may be removed, and a rewritten line would count as removed and added. Even a line
      // with the same value in a different spelling has to be left alone.
      EXPECT_TRUE(diff.removed.empty()) << saved;
      // The only lines a save may add, in the store's own spelling. The key line can appear
      // although the table had none, since the listing shows the top-level key for such a table.
      const std::vector<std::string> needed = {
          "name = " + MiniTOML::quote(listed.name), "base_url = " + MiniTOML::quote(listed.base_url),
          "wire_api = " + MiniTOML::quote(listed.wire_api),
          "experimental_bearer_token = " + MiniTOML::quote(listed.api_key)};
      for (const std::string& added : diff.added) {
        EXPECT_NE(std::find(needed.begin(), needed.end(), added), needed.end()) << added;
      }
      auto doc = parse_strict_toml(saved, name);
      ASSERT_TRUE(doc.has_value());
      auto table = doc->at_path("model_providers." + listed.id);
      EXPECT_EQ(table["name"].value_or(std::string()), listed.name);
      EXPECT_EQ(table["base_url"].value_or(std::string()), listed.base_url);
      EXPECT_EQ(table["wire_api"].value_or(std::string()), listed.wire_api);
      // The second save finds every line present with the same value, so the text must not change
      // by a single byte.
      ASSERT_TRUE(Store::save(listed, config()).is_ok());
      EXPECT_EQ(read(), saved);
    }
  }
  // A table without "wire_api" gains the one the listing showed, right after
  // its last key; every other line stays.
  std::string banners = fixture("banners.toml");
  write(banners);
  // The first listed provider is backup although relay comes first in the file, because the
  // listing is sorted by id. The checks on the next two lines guard this and the default wire_api
  // that the rest relies on.
  CodexProviderEntry backup = Store::list(config()).providers.front();
  ASSERT_EQ(backup.id, "backup");
  ASSERT_EQ(backup.wire_api, "responses");
  ASSERT_TRUE(Store::save(backup, config()).is_ok());
  // The 24 characters replaced are the length of the search text: 14 for model_provider, 3 for the
  // equals sign with its blanks and 7 for the quoted relay.
  banners.replace(banners.find("model_provider = \"relay\""), 24, "model_provider = \"backup\"");
  const std::string backup_url = "base_url = \"https://backup.example.com/v1\"\n";
  // The new line is expected behind the base_url line and thus before the commented retry line
  // that ends the table, so new keys follow the last key and not the last comment.
  banners.insert(banners.find(backup_url) + backup_url.size(), "wire_api = \"responses\"\n");
  EXPECT_EQ(read(), banners);

  // A changed field is written, untouched ones stay as written.
  write(fixture("plain.toml"));
  CodexProviderEntry mine = Store::list(config()).providers.front();
  mine.wire_api = "chat";
  ASSERT_TRUE(Store::save(mine, config()).is_ok());
  EXPECT_EQ(read(),
            "model=\"gpt-5\"\nmodel_provider=\"mine\"\n\n[model_providers.mine]\nname=\"Mine\"\n"
            "base_url=\"https://api.mine.example/v1\"\nwire_api = \"chat\"\nexperimental_bearer_token=\"sk-mine\"\n");
}

// A sub-table belongs to its provider; providers written inline or by
// dotted keys are listed, and their edits refused naming the file.
TEST_F(CodexStoreTest, ListsEveryProviderTheFileDefinesWhateverItsForm) {
  const std::string nested = fixture("nested-headers.toml");
  write(nested);
  CodexProvidersInfo info = Store::list(config());
  ASSERT_EQ(info.providers.size(), 1u);
  EXPECT_EQ(info.providers[0], (CodexProviderEntry{"proxy", "Proxy", "https://proxy.example.com/v1", "responses", "",
                                                   "", true}));
  // An id is taken as a whole and not as a path of tables. No provider has this id, so the call
  // succeeds and changes nothing, and the sub-table of proxy can't be deleted on its own.
  ASSERT_TRUE(Store::remove("proxy.http_headers", config()).is_ok());
  EXPECT_EQ(read(), nested);
  ASSERT_TRUE(Store::remove("proxy", config()).is_ok());
  // The file held only this provider, its sub-table and the keys that go with it, so an empty file
  // remains.
  EXPECT_EQ(read(), "");

  // A provider that only has a sub-table is one too, and deleting it
  // removes that sub-table.
  write("[model_providers.bare.http_headers]\nX-Team = \"core\"\n\n[tui]\nx = 1\n");
  EXPECT_EQ(Store::list(config()).providers,
            (std::vector<CodexProviderEntry>{{"bare", "bare", "", "responses", "", "", false}}));
  ASSERT_TRUE(Store::remove("bare", config()).is_ok());
  EXPECT_EQ(read(), "[tui]\nx = 1\n");

  struct Row {
    std::string fixture;
    std::vector<CodexProviderEntry> providers;
  };
  // The expected entries are in order of their ids, as the listing returns them. The provider
  // table in the last file has a header of its own and sits beside one defined by dotted keys.
  const std::vector<Row> rows = {
      {"refused/inline-table.toml",
       {{"local", "Local", "http://localhost:11434/v1", "chat", "", "", true}}},
      {"refused/inline-members.toml",
       {{"dotted", "Dotted", "https://dotted.example.com/v1", "responses", "", "", false},
        {"local", "Local", "http://localhost:11434/v1", "responses", "sk-local", "", false}}},
      {"refused/dotted-top.toml",
       {{"table", "Table", "https://table.example.com/v1", "responses", "", "", false},
        {"top", "Top", "https://top.example.com/v1", "responses", "", "", false}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fixture);
    const std::string original = fixture(row.fixture);
    ASSERT_TRUE(parse_strict_toml(original, row.fixture));
    write(original);
    EXPECT_EQ(Store::list(config()).providers, row.providers);
    for (const CodexProviderEntry& listed : row.providers) {
      // Left out because its edits are not refused, so the checks below would not hold for it.
      if (listed.id == "table") continue;  // a table of its own
      SCOPED_TRACE(listed.id);
      Outcome saved = Store::save(listed, config());
      ASSERT_FALSE(saved.is_ok());
      // Only the start of the message is compared, since the reason after it depends on whether
      // all of model_providers or just one provider is written inline.
      EXPECT_EQ(saved.error().rfind("cannot edit " + config().string() + ": ", 0), 0u) << saved.error();
      Outcome removed = Store::remove(listed.id, config());
      ASSERT_FALSE(removed.is_ok());
      EXPECT_EQ(removed.error().rfind("cannot edit " + config().string() + ": ", 0), 0u) << removed.error();
      EXPECT_EQ(read(), original);
      // Making it the active provider only sets the top-level key.
      Outcome activated = Store::activate(listed.id, config());
      ASSERT_TRUE(activated.is_ok()) << activated.error();
      EXPECT_EQ(activated->active_id, listed.id);
      parse_strict_toml(read(), row.fixture + " activated");
      // The activation did change the file, and the next provider has to start from the original
      // text again.
      write(original);
    }
  }
}

// ---- the corpus: only provider lines change --------------------------------

/// The document without what the store manages for `id`: the top-level
/// model_provider, model and shared key, and the provider's table.
toml::table without_managed(toml::table t, const std::string& id) {
  t.erase("model_provider");
  t.erase("model");
  t.erase("experimental_bearer_token");
  // Looking up a missing key gives an empty view and adds nothing, so a file without
  // model_providers, or with one that is no table, skips this block.
  if (auto* providers = t["model_providers"].as_table()) {
    providers->erase(id);
    // Without this, a file that had no providers would differ from the same file after a save:
    // once the new provider is taken out, an empty model_providers table would be left on one side
    // only.
    if (providers->empty()) t.erase("model_providers");
  }
  return t;
}

// Counts matches that do not overlap: "a\r\nb\r\n" has two line break pairs, found at 1 and 4. The
// search goes on behind each match, so the needle must not be empty or it would never advance.
std::size_t split_count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// Judges lines that an edit added, so it accepts just the store's own spelling with blanks around
// the equals sign and a value in double quotes. Empty lines pass as separators. A line is seen
// without its table, so a managed key is accepted wherever it stands.
bool is_managed_line(const std::string& line, const std::string& id) {
  // Static, so the pattern is compiled once and not for every line of every file.
  static const std::regex managed(
      R"(^(model_provider|model|experimental_bearer_token|name|base_url|wire_api) = ".*"$)");
  return line.empty() || std::regex_match(line, managed) || line == "[model_providers." + id + "]";
}

TEST_F(CodexStoreTest, CorpusKeepsEveryLineTheStoreDoesNotManage) {
  for (const std::string& file : test::codex_corpus_names()) {
    const std::string lf = test::read_text(test::codex_corpus_dir() / file);
    // Each file is run as stored and again with CR LF line endings, which must come through every
    // edit unchanged.
    for (const std::string& original : {lf, test::to_crlf(lf)}) {
      const bool crlf = original != lf;
      SCOPED_TRACE(file + (crlf ? " (CR LF)" : ""));
      auto before = parse_strict_toml(original, file);
      ASSERT_TRUE(before.has_value());
      // Writes the file and lists it in one expression, so the listing can be const. It supplies
      // the providers from which the steps are made.
      const CodexProvidersInfo listed = [&] {
        write(original);
        return Store::list(config());
      }();

      struct Step {
        std::string id;
        std::function<Outcome()> op;
      };
      std::vector<Step> steps = {
          {"corpus-new",
           [&] { return Store::save(entry("corpus-new", "Corpus", "https://c.example/v1", "", "sk-c", "m-c"), config()); }},
          {"corpus-new", [&] { return Store::remove("corpus-new", config()); }},
      };
      for (const CodexProviderEntry& existing : listed.providers) {
        CodexProviderEntry changed = existing;
        // Changes the name so that the save has a line to rewrite; an unchanged entry would hardly
        // edit a file in which the provider is already active.
        changed.name = existing.name + " (edited)";
        // A save refuses an empty URL, and the loop below expects each step to succeed.
        if (changed.base_url.empty()) changed.base_url = "https://filled.example";
        // The entry is captured by value because it lives for one pass of this loop and the step
        // runs later. What is captured by reference outlives the steps.
        steps.push_back({existing.id, [&, changed] { return Store::save(changed, config()); }});
        steps.push_back({existing.id, [&, id = existing.id] { return Store::activate(id, config()); }});
        steps.push_back({existing.id, [&, id = existing.id] { return Store::remove(id, config()); }});
      }
      for (const Step& step : steps) {
        SCOPED_TRACE(step.id);
        write(original);
        Outcome out = step.op();
        ASSERT_TRUE(out.is_ok()) << out.error();
        const std::string edited = read();
        const auto breaks = std::count(edited.begin(), edited.end(), '\n');
        const auto pairs = static_cast<std::ptrdiff_t>(split_count(edited, "\r\n"));
        // With CR LF every line feed must be part of a pair, so both counts are equal. With plain
        // line feeds there must be no pair at all. An added line with the wrong ending fails
        // either way.
        EXPECT_EQ(pairs, crlf ? breaks : 0) << "line endings changed";
        // Removing the only provider can leave an empty file, which has no last character to look
        // at.
        if (!edited.empty()) {
          EXPECT_EQ(edited.back(), '\n') << "the final line break was dropped";
        }
        auto after = parse_strict_toml(edited, file + " after an edit of " + step.id);
        ASSERT_TRUE(after.has_value());
        // Compares the parsed values, which catches a setting that changed its meaning or moved to
        // another table; the line checks below cannot see that.
        EXPECT_EQ(without_managed(*before, step.id), without_managed(*after, step.id));

        // Line by line: only managed lines appear; lines go only when they
        // are managed or belong to the removed provider's table.
        MiniTOML old_doc(original);
        std::vector<std::string> table_lines;
        const std::string table = "model_providers." + step.id;
        for (const auto& [name, t] : old_doc.tables()) {
          // Takes the provider's own table and its sub-tables. The dot in the prefix matters: for
          // an id "my", a table "model_providers.my2" does not match and its lines stay protected.
          if (name != table && name.rfind(table + ".", 0) != 0) continue;
          // The end index is exclusive, and the range begins with the header line, since a delete
          // removes that as well.
          for (std::size_t i = t.header; i < t.end; ++i) table_lines.push_back(old_doc.lines()[i]);
        }
        test::LineDiff diff = test::diff_lines(old_doc.lines(), MiniTOML(edited).lines());
        for (const std::string& added : diff.added) EXPECT_TRUE(is_managed_line(added, step.id)) << added;
        for (const std::string& removed : diff.removed) {
          bool in_table = std::find(table_lines.begin(), table_lines.end(), removed) != table_lines.end();
          // Removed lines come from the file in its own spelling, so this tests how they start
          // instead of using the strict pattern for added lines. The key model is tried with a
          // following blank or equals sign, because a bare "model" would also excuse other keys
          // that begin with that word.
          bool top_managed = removed.rfind("model_provider", 0) == 0 || removed.rfind("model ", 0) == 0 ||
                             removed.rfind("model=", 0) == 0 || removed.rfind("experimental_bearer_token", 0) == 0;
          EXPECT_TRUE(in_table || top_managed || removed.empty()) << removed;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quorvane
