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
      const fs::path models = home.path() / ".pi" / "agent" / "models.json";
      const fs::path settings = home.path() / ".pi" / "agent" / "settings.json";
      write_text(models, before);
      const std::string settings_before = R"({"defaultProvider": "p", "defaultModel": ")" + r.from + R"(", "x": 1})";
      write_text(settings, settings_before);
      PiProviderEntry e = as_the_form_opens_it(PiProviderConfigStore::list(models, settings).providers, "p");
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
      EXPECT_EQ(read_text(config), changed(before, key, "        \"" + r.to + "\": {"));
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
       // OpenCode's models are keyed: each key keeps its place and takes the
       // other's value.
       {"m-c", "m-a", "m-b"}},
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
    const fs::path models = home.path() / ".pi" / "agent" / "models.json";
    const fs::path settings = home.path() / ".pi" / "agent" / "settings.json";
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
