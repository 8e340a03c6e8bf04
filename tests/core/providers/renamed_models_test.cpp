// A model renamed in a provider form is the same model: the form sends each
// row with the id it had when the form opened, and the pi and OpenCode stores
// keep the renamed model where it stands in the file, with every key the form
// does not carry, and change nothing else, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agents/cli_config_io.hpp"
#include "base/json.hpp"
#include "providers/opencode_provider_config_store.hpp"
#include "providers/pi_provider_config_store.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

/// `text` with `from` (which must occur exactly once) replaced by `to`.
std::string changed(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos || text.find(from, at + 1) != std::string::npos) {
    ADD_FAILURE() << "not exactly once in the fixture: " << from;
    return text;
  }
  return text.replace(at, from.size(), to);
}

/// A model object's "ctx" as written; null when it has none. (Compared as
/// JSON, not through `value(key, default)`, whose conversion GCC's
/// null-dereference analysis misreads at -O1 under the thread sanitizer.)
OrderedJson ctx_of(const OrderedJson& model) {
  auto it = model.find("ctx");
  return it == model.end() ? OrderedJson() : *it;
}

/// The listed provider `id`, its rows carrying their ids as the form's do.
template <typename Entry>
Entry as_the_form_opens_it(const std::vector<Entry>& listed, const std::string& id) {
  for (Entry e : listed) {
    if (e.id != id) continue;
    for (auto& m : e.models) m.original_id = m.id;
    return e;
  }
  ADD_FAILURE() << "not listed: " << id;
  return Entry{};
}

/// pi's two files in the temporary home `home`.
struct PiFiles {
  fs::path models;
  fs::path settings;
};
PiFiles pi_files(const test::TempHome& home) {
  const fs::path agent = home.path() / ".pi" / "agent";
  return {agent / "models.json", agent / "settings.json"};
}

/// pi's provider "p" as the form opens it from the listing of its files.
PiProviderEntry pi_form(const fs::path& models, const fs::path& settings) {
  return as_the_form_opens_it(PiProviderConfigStore::list(models, settings).providers, "p");
}

/// Renames the row `from` to `to`.
template <typename Entry>
void rename_row(Entry& e, const std::string& from, const std::string& to) {
  for (auto& m : e.models) {
    if (m.id == from) {
      m.id = to;
      return;
    }
  }
  ADD_FAILURE() << "no row " << from;
}

struct Rename {
  std::string what;
  std::string from;
  std::string to;
};

// The models in file order m-c, m-a, m-b (listed m-a, m-b, m-c), each with
// keys the form does not show.
const std::vector<Rename> kPiRenames = {
    {"the first in file order (the one a default without a model takes)", "m-c", "m-c2"},
    {"a middle one", "m-a", "m-a2"},
    {"the last in file order", "m-b", "m-b2"},
};

const std::vector<std::pair<std::string, std::string>> kPiFiles = {
    {"plain", R"({
  "providers": {
    "other": {"baseUrl": "https://o/v1", "apiKey": "k", "api": "openai-completions", "models": [{"id": "x", "name": "x"}]},
    "p": {
      "baseUrl": "https://h/v1",
      "apiKey": "sk-p",
      "api": "openai-completions",
      "models": [
        {"id": "m-c", "name": "C", "contextWindow": 64000},
        {"id": "m-a", "name": "A", "cost": {"input": 0.1, "output": 12345678901234567890123}},
        {"id": "m-b", "name": "B", "reasoning": false}
      ]
    }
  },
  "theme": "dark"
}
)"},
    {"with comments", R"(// mine
{
  "providers": {
    "p": {
      "baseUrl": "https://h/v1", // gateway
      "apiKey": "sk-p",
      "api": "openai-completions",
      "models": [
        { "id": "m-c", /* tuned */ "name": "C", "contextWindow": 64000 }, // big
        {
          "id": "m-a", // cheap
          "name": "A",
          "cost": { "input": 0.1, "output": 12345678901234567890123 },
        },
        { "id": "m-b", "name": "B", "reasoning": false /* off */ },
      ],
    },
  },
}
)"},
};

TEST(RenamedModelsTest, PiKeepsARenamedModelInPlaceWithItsKeys) {
  for (const auto& [layout, before] : kPiFiles) {
    for (const Rename& r : kPiRenames) {
      SCOPED_TRACE(layout + ": " + r.what);
      test::TempHome home;
      const auto [models, settings] = pi_files(home);
      write_text(models, before);
      const std::string settings_before = R"({"defaultProvider": "p", "defaultModel": ")" + r.from + R"(", "x": 1})";
      write_text(settings, settings_before);
      PiProviderEntry e = pi_form(models, settings);
      rename_row(e, r.from, r.to);
      Result<PiProvidersInfo> saved = PiProviderConfigStore::save(e, models, settings);
      ASSERT_TRUE(saved) << saved.error();

      EXPECT_EQ(read_text(models), changed(before, "\"id\": \"" + r.from + "\"", "\"id\": \"" + r.to + "\""));
      // The default model is the renamed one under its new id.
      EXPECT_EQ(read_text(settings), changed(settings_before, "\"" + r.from + "\"", "\"" + r.to + "\""));
      ASSERT_TRUE(PiProviderConfigStore::activate("p", std::nullopt, models, settings));
      EXPECT_EQ(PiProviderConfigStore::list(models, settings).default_model, r.from == "m-c" ? r.to : "m-c");
    }
  }
}

const std::vector<Rename> kOpenCodeRenames = {
    {"the first in file order", "fake-c", "fake-c2"},
    {"a middle one", "fake-a", "fake-a2"},
    {"the last in file order", "fake-b", "fake-b2"},
};

const std::vector<std::pair<std::string, std::string>> kOpenCodeFiles = {
    {"plain", R"({
  "$schema": "https://opencode.ai/config.json",
  "provider": {
    "p": {
      "npm": "@ai-sdk/openai-compatible",
      "name": "P",
      "options": {"baseURL": "https://h/v1", "apiKey": "sk-p"},
      "models": {
        "fake-c": {"name": "C", "limit": {"context": 64000, "output": 8192}},
        "fake-a": {"name": "A", "cost": {"input": 0.1}},
        "fake-b": {"name": "B", "limit": {"context": 12345678901234567890123, "output": 1}}
      }
    },
    "q": {"name": "Q", "options": {"baseURL": "https://q/v1"}, "models": {"fake-b": {"name": "B"}}}
  },
  "model": "p/fake-b"
}
)"},
    {"with comments", R"(// mine
{
  "provider": {
    "p": {
      "npm": "@ai-sdk/openai-compatible",
      "name": "P",
      "options": { "baseURL": "https://h/v1", "apiKey": "sk-p" },
      "models": {
        "fake-c": { /* tuned */ "name": "C", "limit": { "context": 64000, "output": 8192 } }, // big
        "fake-a": {
          "name": "A", // cheap
          "cost": { "input": 0.1 },
        },
        "fake-b": { "name": "B", "limit": { "context": 12345678901234567890123, "output": 1 } /* off */ },
      },
    },
  },
}
)"},
};

TEST(RenamedModelsTest, OpenCodeKeepsARenamedModelInPlaceWithItsKeys) {
  for (const auto& [layout, before] : kOpenCodeFiles) {
    for (const Rename& r : kOpenCodeRenames) {
      SCOPED_TRACE(layout + ": " + r.what);
      test::TempHome home;
      const fs::path config = home.path() / ".config" / "opencode" / "opencode.json";
      write_text(config, before);
      OpenCodeProviderEntry e = as_the_form_opens_it(OpenCodeProviderConfigStore::list(config).providers, "p");
      rename_row(e, r.from, r.to);
      Result<OpenCodeProvidersInfo> saved = OpenCodeProviderConfigStore::save(e, config);
      ASSERT_TRUE(saved) << saved.error();
      const std::string key = "        \"" + r.from + "\": {";
      std::string after = changed(before, key, "        \"" + r.to + "\": {");
      // OpenCode's chosen model follows it.
      const std::string chosen = "\"model\": \"p/" + r.from + "\"";
      if (before.find(chosen) != std::string::npos) after = changed(after, chosen, "\"model\": \"p/" + r.to + "\"");
      EXPECT_EQ(read_text(config), after);
    }
  }
}

// What a row's original id names, beside rows that carry none (a row the
// user added, or a caller that knows no original ids).
TEST(RenamedModelsTest, RowsNameTheirModelByTheOriginalIdFirst) {
  struct Case {
    std::string what;
    std::vector<PiModelEntry> rows;
    std::string pi_models;                  // what pi's file then holds
    std::vector<std::string> opencode_ids;  // OpenCode's model keys, in order
  };
  // The file: m-c {"ctx": 3}, m-a {"ctx": 1}, m-b {"ctx": 2}.
  const std::vector<Case> cases = {
      {"renamed, and a new row takes its old id",
       {{"m-a", "", "m-a"}, {"m-b2", "", "m-b"}, {"m-c", "", "m-c"}, {"m-b", "", std::nullopt}},
       R"([{"id": "m-c", "ctx": 3, "name": "m-c"}, {"id": "m-a", "ctx": 1, "name": "m-a"},
           {"id": "m-b2", "ctx": 2, "name": "m-b2"}, {"id": "m-b", "name": "m-b"}])",
       {"m-c", "m-a", "m-b2", "m-b"}},
      {"two models swap their ids",
       {{"m-b", "", "m-a"}, {"m-a", "", "m-b"}, {"m-c", "", "m-c"}},
       R"([{"id": "m-c", "ctx": 3, "name": "m-c"}, {"id": "m-b", "ctx": 1, "name": "m-b"},
           {"id": "m-a", "ctx": 2, "name": "m-a"}])",
       // OpenCode's models are keyed: each model keeps its place under its
       // new key, as in pi's list.
       {"m-c", "m-b", "m-a"}},
      {"an original id the file no longer holds: the row's own id names it",
       {{"m-a", "", "gone"}, {"m-new", "", "also-gone"}},
       R"([{"id": "m-a", "ctx": 1, "name": "m-a"}, {"id": "m-new", "name": "m-new"}])", {"m-a", "m-new"}},
      {"rows without original ids match by id, as before",
       {{"m-b", ""}, {"m-a2", ""}},
       R"([{"id": "m-b", "ctx": 2, "name": "m-b"}, {"id": "m-a2", "name": "m-a2"}])", {"m-b", "m-a2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempHome home;
    const auto [models, settings] = pi_files(home);
    write_text(models, R"({"providers": {"p": {"baseUrl": "https://h/v1", "apiKey": "k", "api": "openai-completions",
      "models": [{"id": "m-c", "ctx": 3}, {"id": "m-a", "ctx": 1}, {"id": "m-b", "ctx": 2}]}}})");
    PiProviderEntry pi{"p", "", "https://h/v1", "k", "openai-completions", c.rows, false};
    Result<PiProvidersInfo> saved = PiProviderConfigStore::save(pi, models, settings);
    ASSERT_TRUE(saved) << saved.error();
    std::optional<OrderedJson> written = json::parse_ordered(read_text(models));
    ASSERT_TRUE(written);
    const OrderedJson pi_models = *json::parse_ordered(c.pi_models);
    EXPECT_EQ((*written)["providers"]["p"]["models"], pi_models) << read_text(models);

    const fs::path config = home.path() / ".config" / "opencode" / "opencode.json";
    write_text(config, R"({"provider": {"p": {"name": "P", "options": {"baseURL": "https://h/v1"},
      "models": {"m-c": {"ctx": 3}, "m-a": {"ctx": 1}, "m-b": {"ctx": 2}}}}})");
    OpenCodeProviderEntry oc{"p", "P", "", "https://h/v1", "", {}};
    for (const PiModelEntry& m : c.rows) oc.models.push_back({m.id, m.name, m.original_id});
    Result<OpenCodeProvidersInfo> oc_saved = OpenCodeProviderConfigStore::save(oc, config);
    ASSERT_TRUE(oc_saved) << oc_saved.error();
    written = json::parse_ordered(read_text(config));
    ASSERT_TRUE(written);
    std::vector<std::string> ids;
    const OrderedJson& oc_models = (*written)["provider"]["p"]["models"];
    for (auto it = oc_models.begin(); it != oc_models.end(); ++it) {
      ids.push_back(it.key());
      // A model the file held keeps its "ctx" under whatever id it has now.
      auto pi_model = std::find_if(pi_models.begin(), pi_models.end(),
                                   [&](const OrderedJson& m) { return m["id"] == it.key(); });
      ASSERT_NE(pi_model, pi_models.end()) << it.key();
      EXPECT_EQ(ctx_of(it.value()), ctx_of(*pi_model)) << it.key();
    }
    EXPECT_EQ(ids, c.opencode_ids);
  }
}

/// `text` with each `from` replaced by its `to` at once; each `from` must
/// occur exactly once in `text` as given.
std::string replaced(const std::string& text, const std::vector<std::pair<std::string, std::string>>& edits) {
  std::vector<std::pair<std::size_t, const std::pair<std::string, std::string>*>> at;
  for (const auto& edit : edits) {
    const std::size_t pos = text.find(edit.first);
    if (pos == std::string::npos || text.find(edit.first, pos + 1) != std::string::npos) {
      ADD_FAILURE() << "not exactly once in the fixture: " << edit.first;
      return text;
    }
    at.emplace_back(pos, &edit);
  }
  std::sort(at.begin(), at.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::string out = text;
  for (const auto& [pos, edit] : at) out.replace(pos, edit->first.size(), edit->second);
  return out;
}

/// A row edit of the form: the row that opened as `from` gets the id `to`
/// and, when given, the name `name`; with `from` empty, a row added last
/// (no original id) with the id `to`.
struct RowEdit {
  std::string from;
  std::string to;
  std::optional<std::string> name = std::nullopt;
};

template <typename Entry>
void apply(Entry& e, const std::vector<RowEdit>& edits) {
  for (const RowEdit& edit : edits) {
    if (edit.from.empty()) {
      e.models.push_back({edit.to, edit.name.value_or(""), std::nullopt});
      continue;
    }
    bool found = false;
    for (auto& m : e.models) {
      if (m.original_id != edit.from) continue;
      m.id = edit.to;
      if (edit.name) m.name = *edit.name;
      found = true;
    }
    if (!found) ADD_FAILURE() << "no row opened as " << edit.from;
  }
}

/// One save of the table below: the form's row edits, what changes in pi's
/// and in OpenCode's file (text → text, all at once), the default model
/// after it, or the id a refusal names (files unchanged).
struct RenameSave {
  std::string what;
  std::vector<RowEdit> edits;
  std::vector<std::pair<std::string, std::string>> pi_changes;
  std::vector<std::pair<std::string, std::string>> opencode_changes;
  std::string default_model;
  std::optional<std::string> refused_for = std::nullopt;
};

// In the files below: z1, a2, m3 in this order (listed a2, m3, z1), a2
// holding a comment and an integer beyond 64 bits; the default model z1.
const std::vector<RenameSave> kRenameSaves = {
    {"renamed and given a new name in one save",
     {{"m3", "m3r", "M3 new"}},
     {{"\"id\": \"m3\"", "\"id\": \"m3r\""}, {"\"M3\"", "\"M3 new\""}},
     {{"\"m3\": {", "\"m3r\": {"}, {"\"M3\"", "\"M3 new\""}},
     "z1"},
    {"a chain: z1 to q, and a2 to z1",
     {{"z1", "q"}, {"a2", "z1"}},
     {{"\"id\": \"z1\"", "\"id\": \"q\""}, {"\"id\": \"a2\"", "\"id\": \"z1\""}},
     {{"\"z1\": {", "\"q\": {"}, {"\"a2\": {", "\"z1\": {"}, {"\"p/z1\"", "\"p/q\""}, {"\"p/a2\"", "\"p/z1\""}},
     "q"},
    {"a swap of z1 and m3 around an untouched a2",
     {{"z1", "m3"}, {"m3", "z1"}},
     {{"\"id\": \"z1\"", "\"id\": \"m3\""}, {"\"id\": \"m3\"", "\"id\": \"z1\""}},
     {{"\"z1\": {", "\"m3\": {"}, {"\"m3\": {", "\"z1\": {"}, {"\"p/z1\"", "\"p/m3\""}},
     "m3"},
    {"a swap and a new name for the model now first",
     {{"z1", "m3", "Zed"}, {"m3", "z1"}},
     {{"\"id\": \"z1\"", "\"id\": \"m3\""}, {"\"Z1\"", "\"Zed\""}, {"\"id\": \"m3\"", "\"id\": \"z1\""}},
     {{"\"z1\": {", "\"m3\": {"}, {"\"Z1\"", "\"Zed\""}, {"\"m3\": {", "\"z1\": {"}, {"\"p/z1\"", "\"p/m3\""}},
     "m3"},
    {"a rename onto an id another row has", {{"a2", "m3"}}, {}, {}, "z1", "m3"},
    {"two rows renamed onto the id of a third",
     {{"a2", "z1"}, {"m3", "z1"}}, {}, {}, "z1", "z1"},
    {"a row added with the id a listed row has", {{"", "m3"}}, {}, {}, "z1", "m3"},
    {"a row added with the id of the default model, named", {{"", "z1", "Z1 again"}}, {}, {}, "z1", "z1"},
    {"two rows added with one new id", {{"", "n"}, {"", "n"}}, {}, {}, "z1", "n"},
    {"a row added with the id a renamed row took", {{"a2", "q"}, {"", "q"}}, {}, {}, "z1", "q"},
};

const std::vector<std::pair<std::string, std::string>> kPiRenameFiles = {
    {"plain", R"({
  "providers": {
    "p": {
      "baseUrl": "https://h/v1",
      "apiKey": "sk-p",
      "api": "openai-completions",
      "models": [
        {"id": "z1", "name": "Z1", "contextWindow": 98765432109876543210987},
        {"id": "a2", "name": "A2", "cost": {"input": 0.1, "output": 123456789012345678901}},
        {"id": "m3", "name": "M3"}
      ]
    }
  }
}
)"},
    {"with comments", R"(// pi models
{
  "providers": {
    "p": {
      "baseUrl": "https://h/v1",
      "apiKey": "sk-p",
      "api": "openai-completions",
      "models": [
        { "id": "z1", "name": "Z1", "contextWindow": 98765432109876543210987 }, // z1 note
        {
          "id": "a2", // c
          "name": "A2",
          "cost": { "input": 0.1, "output": 123456789012345678901 },
        },
        { "id": "m3", // m3 note
          "name": "M3" },
      ],
    },
  },
}
)"},
};

// Whatever else the save changes (a name, a neighbour's id, a swap of two
// ids, a chain), each model keeps every byte the edit does not change, its
// place and its comments; the default model follows its model.
TEST(RenamedModelsTest, PiKeepsEachModelThroughRenamesBesideOtherEdits) {
  for (const auto& [layout, before] : kPiRenameFiles) {
    for (const RenameSave& c : kRenameSaves) {
      SCOPED_TRACE(layout + ": " + c.what);
      test::TempHome home;
      const auto [models, settings] = pi_files(home);
      write_text(models, before);
      const std::string settings_before =
          "{\n  \"defaultProvider\": \"p\",\n  \"defaultModel\": \"z1\",\n  \"theme\": \"dark\"\n}\n";
      write_text(settings, settings_before);
      PiProviderEntry e = pi_form(models, settings);
      apply(e, c.edits);
      Result<PiProvidersInfo> saved = PiProviderConfigStore::save(e, models, settings);
      if (c.refused_for) {
        if (saved) {
          ADD_FAILURE() << "saved";
          continue;
        }
        EXPECT_EQ(saved.error(), "two models have the id '" + *c.refused_for + "': give one of them another id");
        EXPECT_EQ(read_text(models), before);
        EXPECT_EQ(read_text(settings), settings_before);
        continue;
      }
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_EQ(read_text(models), replaced(before, c.pi_changes));
      EXPECT_EQ(read_text(settings), replaced(settings_before, {{"\"defaultModel\": \"z1\"",
                                                                 "\"defaultModel\": \"" + c.default_model + "\""}}));
      EXPECT_EQ(saved->default_model, c.default_model);
    }
  }
}

const std::vector<std::pair<std::string, std::string>> kOpenCodeRenameFiles = {
    {"plain", R"({
  "$schema": "https://opencode.ai/config.json",
  "model": "p/z1",
  "small_model": "p/a2",
  "provider": {
    "p": {
      "npm": "@ai-sdk/openai-compatible",
      "name": "P",
      "options": {"baseURL": "https://h/v1", "apiKey": "sk-p"},
      "models": {
        "z1": {"name": "Z1", "limit": {"context": 98765432109876543210987, "output": 1}},
        "a2": {"name": "A2", "options": {"big": 123456789012345678901, "t": 0.1}},
        "m3": {"name": "M3", "limit": {"context": 7, "output": 2}}
      }
    }
  }
}
)"},
    {"with comments", R"(// opencode
{
  "$schema": "https://opencode.ai/config.json",
  "model": "p/z1", // chosen
  "small_model": "p/a2",
  "provider": {
    "p": {
      "npm": "@ai-sdk/openai-compatible",
      "name": "P",
      "options": { "baseURL": "https://h/v1", "apiKey": "sk-p" },
      "models": {
        "z1": { "name": "Z1", "limit": { "context": 98765432109876543210987, "output": 1 } }, // z1 note
        "a2": {
          "name": "A2", // c
          "options": { "big": 123456789012345678901, "t": 0.1 },
        },
        "m3": { // m3 note
          "name": "M3", "limit": { "context": 7, "output": 2 } },
      },
    },
  },
}
)"},
};

// The same saves in OpenCode's keyed models: a renamed model keeps its
// place and content under its new key (a swap moves the models, not their
// contents), and the chosen models ("model", "small_model") follow.
TEST(RenamedModelsTest, OpenCodeKeepsEachModelThroughRenamesBesideOtherEdits) {
  for (const auto& [layout, before] : kOpenCodeRenameFiles) {
    for (const RenameSave& c : kRenameSaves) {
      SCOPED_TRACE(layout + ": " + c.what);
      test::TempHome home;
      const fs::path config = home.path() / ".config" / "opencode" / "opencode.json";
      write_text(config, before);
      OpenCodeProviderEntry e = as_the_form_opens_it(OpenCodeProviderConfigStore::list(config).providers, "p");
      apply(e, c.edits);
      Result<OpenCodeProvidersInfo> saved = OpenCodeProviderConfigStore::save(e, config);
      if (c.refused_for) {
        if (saved) {
          ADD_FAILURE() << "saved";
          continue;
        }
        EXPECT_EQ(saved.error(), "two models have the id '" + *c.refused_for + "': give one of them another id");
        EXPECT_EQ(read_text(config), before);
        continue;
      }
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_EQ(read_text(config), replaced(before, c.opencode_changes));
    }
  }
}

// A provider that moves from config.json into opencode.json (where its
// values take effect) while models are renamed: each moved model takes its
// texts from under its old id, exactly as the same move without a rename
// writes them, and a chosen model in the file the member leaves follows.
TEST(RenamedModelsTest, OpenCodeMovesRenamedModelsWithTheirTexts) {
  const std::string lower = R"({
  "model": "tk/x1",
  "provider": {
    "tk": {
      "name": "TK",
      "options": {"baseURL": "https://h/v1"},
      "models": {
        "x1": {"name": "X1", "options": {"big": 98765432109876543210987, "t": 0.1}},
        "y2": {"name": "Y2", "limit": {"context": 123456789012345678901, "output": 1E3}}
      }
    }
  }
}
)";
  const std::string upper = "{\n  \"theme\": \"x\" // mine\n}\n";
  struct Case {
    std::string what;
    std::vector<RowEdit> edits;
    std::vector<std::pair<std::string, std::string>> keys;  // in what the move alone writes
    std::string chosen;
  };
  const std::vector<Case> cases = {
      {"one renamed", {{"x1", "x1r"}}, {{"\"x1\": {", "\"x1r\": {"}}, "tk/x1r"},
      {"one renamed and given a name",
       {{"x1", "x1r", "X1 new"}},
       {{"\"x1\": {", "\"x1r\": {"}, {"\"X1\"", "\"X1 new\""}},
       "tk/x1r"},
      {"a chain", {{"x1", "q"}, {"y2", "x1"}}, {{"\"x1\": {", "\"q\": {"}, {"\"y2\": {", "\"x1\": {"}}, "tk/q"},
      {"a swap", {{"x1", "y2"}, {"y2", "x1"}}, {{"\"x1\": {", "\"y2\": {"}, {"\"y2\": {", "\"x1\": {"}}, "tk/y2"},
  };
  // What the move alone writes.
  std::string moved;
  {
    test::TempHome home;
    const fs::path dir = home.path() / ".config" / "opencode";
    write_text(dir / "config.json", lower);
    write_text(dir / "opencode.json", upper);
    OpenCodeProviderEntry e =
        as_the_form_opens_it(OpenCodeProviderConfigStore::list(dir / "opencode.json").providers, "tk");
    ASSERT_TRUE(OpenCodeProviderConfigStore::save(e, dir / "opencode.json"));
    moved = read_text(dir / "opencode.json");
    ASSERT_NE(moved.find("98765432109876543210987"), std::string::npos) << moved;
    ASSERT_NE(moved.find("\"output\": 1E3"), std::string::npos) << moved;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempHome home;
    const fs::path dir = home.path() / ".config" / "opencode";
    write_text(dir / "config.json", lower);
    write_text(dir / "opencode.json", upper);
    OpenCodeProviderEntry e =
        as_the_form_opens_it(OpenCodeProviderConfigStore::list(dir / "opencode.json").providers, "tk");
    apply(e, c.edits);
    Result<OpenCodeProvidersInfo> saved = OpenCodeProviderConfigStore::save(e, dir / "opencode.json");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(read_text(dir / "opencode.json"), replaced(moved, c.keys));
    const std::string left = read_text(dir / "config.json");
    EXPECT_EQ(left.find("\"tk\""), std::string::npos) << left;
    EXPECT_NE(left.find("\"model\": \"" + c.chosen + "\""), std::string::npos) << left;
  }
}

// OpenCode's chosen models in files that do not hold the provider: the
// choice in each follows a renamed model, and that file is written with
// the save, every other byte of it as it was.
TEST(RenamedModelsTest, OpenCodeChoicesInOtherFilesFollowARenamedModel) {
  const std::string member = "{\n  \"provider\": {\n    \"p\": {\"name\": \"P\", \"options\": {\"baseURL\": "
                             "\"https://h/v1\"}, \"models\": {\"m-a\": {\"name\": \"A\"}, \"m-b\": {\"name\": \"B\"}}}\n  }\n}\n";
  const std::string chooses_model = "{\n  // long ago\n  \"model\": \"p/m-a\",\n  \"n\": 12345678901234567890123\n}\n";
  const std::string chooses_small = "// mine\n{\n  \"small_model\": \"p/m-a\", // small\n  \"t\": 0.10,\n}\n";
  struct Case {
    std::string what;
    // config.json, opencode.json, opencode.jsonc (the last of them holds the
    // provider); none: no such file
    std::optional<std::string> files[3];
  };
  const std::vector<Case> cases = {
      {"the provider in opencode.json, the model chosen in config.json", {chooses_model, member, std::nullopt}},
      {"the provider in opencode.jsonc, the choices in the two files before it",
       {chooses_small, chooses_model, member}},
  };
  const char* names[3] = {"config.json", "opencode.json", "opencode.jsonc"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempHome home;
    const fs::path dir = home.path() / ".config" / "opencode";
    for (std::size_t i = 0; i < 3; ++i) {
      if (c.files[i]) write_text(dir / names[i], *c.files[i]);
    }
    OpenCodeProviderEntry e =
        as_the_form_opens_it(OpenCodeProviderConfigStore::list(dir / "opencode.json").providers, "p");
    rename_row(e, "m-a", "m-q");
    Result<OpenCodeProvidersInfo> saved = OpenCodeProviderConfigStore::save(e, dir / "opencode.json");
    ASSERT_TRUE(saved) << saved.error();
    for (std::size_t i = 0; i < 3; ++i) {
      if (!c.files[i]) continue;
      const std::string expected = *c.files[i] == member ? changed(member, "\"m-a\"", "\"m-q\"")
                                                         : changed(*c.files[i], "\"p/m-a\"", "\"p/m-q\"");
      EXPECT_EQ(read_text(dir / names[i]), expected) << names[i];
    }
  }
}

/// The ids of pi's models of the provider "p" in file order.
std::vector<std::string> pi_ids(const std::string& text) {
  std::vector<std::string> ids;
  std::optional<OrderedJson> file = json::parse_ordered(CLIConfigIO::strip_jsonc(text));
  if (!file) return {"(not JSON)"};
  for (const OrderedJson& m : (*file)["providers"]["p"]["models"]) ids.push_back(m["id"].get<std::string>());
  return ids;
}

/// The keys of OpenCode's models of the provider "p" in file order.
std::vector<std::string> opencode_ids(const std::string& text) {
  std::vector<std::string> ids;
  std::optional<OrderedJson> file = json::parse_ordered(CLIConfigIO::strip_jsonc(text));
  if (!file) return {"(not JSON)"};
  const OrderedJson& models = (*file)["provider"]["p"]["models"];
  for (auto it = models.begin(); it != models.end(); ++it) ids.push_back(it.key());
  return ids;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Beside the refused repeats above: a row added under an id no other row
// has saves, also the id a renamed row gave up (the renamed model keeps its
// texts under its new id, the added one is new).
TEST(RenamedModelsTest, ARowAddedUnderAnIdNoOtherRowHasSaves) {
  struct Case {
    std::string what;
    std::vector<RowEdit> edits;
    std::vector<std::string> ids;  // in file order afterwards
  };
  const std::vector<Case> cases = {
      {"a new id", {{"", "n"}}, {"z1", "a2", "m3", "n"}},
      {"the id a renamed row gave up", {{"a2", "q"}, {"", "a2"}}, {"z1", "q", "m3", "a2"}},
  };
  for (const Case& c : cases) {
    for (const auto& [layout, before] : kPiRenameFiles) {
      SCOPED_TRACE("pi, " + layout + ": " + c.what);
      test::TempHome home;
      const auto [models, settings] = pi_files(home);
      write_text(models, before);
      PiProviderEntry e = pi_form(models, settings);
      apply(e, c.edits);
      Result<PiProvidersInfo> saved = PiProviderConfigStore::save(e, models, settings);
      ASSERT_TRUE(saved) << saved.error();
      const std::string after = read_text(models);
      EXPECT_EQ(pi_ids(after), c.ids) << after;
      EXPECT_EQ(occurrences(after, "123456789012345678901"), 1u) << after;
    }
    for (const auto& [layout, before] : kOpenCodeRenameFiles) {
      SCOPED_TRACE("OpenCode, " + layout + ": " + c.what);
      test::TempHome home;
      const fs::path config = home.path() / ".config" / "opencode" / "opencode.json";
      write_text(config, before);
      OpenCodeProviderEntry e = as_the_form_opens_it(OpenCodeProviderConfigStore::list(config).providers, "p");
      apply(e, c.edits);
      Result<OpenCodeProvidersInfo> saved = OpenCodeProviderConfigStore::save(e, config);
      ASSERT_TRUE(saved) << saved.error();
      const std::string after = read_text(config);
      EXPECT_EQ(opencode_ids(after), c.ids) << after;
      EXPECT_EQ(occurrences(after, "123456789012345678901"), 1u) << after;
    }
  }
}

// A pi file that holds an id twice (written by hand) saves with those rows
// as listed, each keeping its own model; a row added or renamed onto that
// id is refused, the files unchanged.
TEST(RenamedModelsTest, PiKeepsAnIdTheFileHoldsTwiceUnlessARowIsAddedOrRenamedOntoIt) {
  const std::string before = R"({
  "providers": {
    "p": {
      "baseUrl": "https://h/v1",
      "apiKey": "sk-p",
      "api": "openai-completions",
      "models": [
        {"id": "d", "name": "D1", "n": 1},
        {"id": "e", "name": "E"},
        {"id": "d", "name": "D2", "n": 2}
      ]
    }
  }
}
)";
  struct Case {
    std::string what;
    std::vector<RowEdit> edits;
    std::optional<std::string> refused_for;
    std::vector<std::string> ids;  // in file order afterwards, when saved
  };
  const std::vector<Case> cases = {
      {"saved as listed", {}, std::nullopt, {"d", "e", "d"}},
      {"a row added with that id", {{"", "d"}}, "d", {}},
      {"a row renamed onto it", {{"e", "d"}}, "d", {}},
      {"a row added with the other id", {{"", "e"}}, "e", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempHome home;
    const auto [models, settings] = pi_files(home);
    write_text(models, before);
    PiProviderEntry e = pi_form(models, settings);
    ASSERT_EQ(e.models.size(), 3u);
    apply(e, c.edits);
    Result<PiProvidersInfo> saved = PiProviderConfigStore::save(e, models, settings);
    if (c.refused_for) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), "two models have the id '" + *c.refused_for + "': give one of them another id");
      EXPECT_EQ(read_text(models), before);
      continue;
    }
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(read_text(models), before);
    EXPECT_EQ(pi_ids(read_text(models)), c.ids);
  }
}

// The entries' JSON forms carry a row's original id when it has one; a row
// without "originalId" decodes as one the user added.
TEST(RenamedModelsTest, JsonFormsCarryTheOriginalId) {
  PiProviderEntry pi{"p", "", "https://h", "k", "openai-completions", {{"m2", "M", "m"}, {"n", "N"}}, false};
  Json j = to_json(pi);
  EXPECT_EQ(j["models"][0]["originalId"], "m");
  EXPECT_FALSE(j["models"][1].contains("originalId"));
  Result<PiProviderEntry> pi_back = pi_provider_entry_from_json(j);
  ASSERT_TRUE(pi_back) << pi_back.error();
  EXPECT_EQ(*pi_back, pi);

  OpenCodeProviderEntry oc{"p", "P", "", "https://h", "", {{"m2", "M", "m"}, {"n", "N"}}};
  j = to_json(oc);
  EXPECT_EQ(j["models"][0]["originalId"], "m");
  EXPECT_FALSE(j["models"][1].contains("originalId"));
  Result<OpenCodeProviderEntry> oc_back = opencode_provider_entry_from_json(j);
  ASSERT_TRUE(oc_back) << oc_back.error();
  EXPECT_EQ(*oc_back, oc);
}

}  // namespace
}  // namespace quorvane
