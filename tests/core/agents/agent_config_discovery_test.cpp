/*
 * Checks what AgentConfigDiscovery reports for the configuration files of four coding agents, by
 * writing those files under a temporary HOME and comparing the result. Table-driven tests hand
 * their rows to a shared runner, which gives each row a fresh home, writes its files and compares
 * the whole result: providers, models, active model and error text. Small builders make the
 * expected values, so a row shows only what differs. Two further tests skip the runner and make
 * their calls in sequence within one home, because they watch how the paths and the version token
 * react as files appear or change. A TempHome has to be alive before any discovery call, since the
 * expected paths lie under it.
 */
#include "agents/agent_config_discovery.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_home.hpp"

namespace quorvane {
namespace {

using protocol::Model;
using protocol::Provider;
using Providers = AgentConfigDiscovery::AgentProviders;

// The UTF-8 byte-order mark. It is joined to the text at run time, because a hex escape inside a
// literal also swallows any hex digits that follow it.
const std::string kBom = "\xEF\xBB\xBF";

// Builds an expected model. The fourth field is true in every expectation here, so it is fixed;
// only `active` varies.
Model model(std::string id, std::string name, std::string provider, bool active) {
  return Model{std::move(id), std::move(name), std::move(provider), true, active};
}

// Expected result of a readable configuration: the error stays unset even when `providers` is
// empty, which keeps "read, but nothing listed" apart from a failure.
Providers ok(std::string agent, std::vector<Provider> providers, std::optional<std::string> active) {
  return Providers{std::move(agent), std::move(providers), std::move(active), std::nullopt};
}
// Expected result of a failed read: no providers and no active model beside the text, so a row
// also fails if part of a broken configuration leaks through.
Providers error(std::string agent, std::string text) { return Providers{std::move(agent), {}, std::nullopt, text}; }

/// One case: files written under a fresh HOME, the expected discovery.
struct Row {
  // Shown only when the comparison fails, to tell which row it was.
  std::string name;
  // Pairs of a path relative to HOME and the file's text; an empty list stands for an agent that
  // has no configuration at all.
  std::vector<std::pair<std::string, std::string>> files;
  Providers expected;
};

// Runs every row even after one fails, since EXPECT_EQ does not end the function. Providers and
// models are vectors, so their order counts in the comparison too.
void run_rows(const std::string& agent, const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    // Made anew in each turn of the loop, so that a file from one row cannot turn the next row's
    // "config not found" into a result.
    test::TempHome home;
    for (const auto& [path, text] : row.files) test::write_text(home.path() / path, text);
    EXPECT_EQ(AgentConfigDiscovery::discover(agent), row.expected) << agent << ": " << row.name;
  }
}

// These paths are relative to HOME. The three for OpenCode can exist side by side and are then
// merged.
const std::string kOpenCode = ".config/opencode/opencode.json";
const std::string kOpenCodeC = ".config/opencode/opencode.jsonc";
const std::string kOpenCodeLegacy = ".config/opencode/config.json";
const std::string kClaude = ".claude/settings.json";
const std::string kCodex = ".codex/config.toml";
const std::string kPiSettings = ".pi/agent/settings.json";
const std::string kPiModels = ".pi/agent/models.json";

// A name the discovery does not know is no failure: the error is unset, unlike the "config not
// found" that a known agent without files gets.
TEST(AgentConfigDiscovery, UnknownAgentReadsNothing) {
  test::TempHome home;
  EXPECT_EQ(AgentConfigDiscovery::discover("gemini"), (Providers{"gemini", {}, std::nullopt, std::nullopt}));
  EXPECT_EQ(AgentConfigDiscovery::config_version("gemini"), "");
  EXPECT_TRUE(AgentConfigDiscovery::config_paths("gemini").empty());
}

// The active model comes from the provider written first in the merged text, though the list
// itself is sorted by id. In the sorted row "zeta" is written before "alpha", so the active model
// is zeta's "z1", not alpha's "a1"; within zeta the sorted order decides, as "z2" is written
// first. If that first provider has no models, nothing is active, even when a later one has some.
// The models' own active flags stay false in all these rows.
TEST(AgentConfigDiscovery, OpenCode) {
  // Written out of order and with wrong types on purpose: the number 42 as a base URL reads as
  // none, the model "bad" and the provider "skipped" are dropped because they are not objects, and
  // a missing name falls back to the id.
  const std::string two_providers = R"({
    "provider": {
      "zeta": {"name": "Zeta AI", "options": {"baseURL": "https://zeta.example/v1"},
               "models": {"z2": {"name": "Zed Two"}, "z1": {}, "bad": 3}},
      "alpha": {"options": {"baseURL": 42}, "models": {"a1": {"name": "A One"}}},
      "skipped": "not an object"
    },
    "theme": "dark"
  })";
  run_rows("opencode",
           {
               {"missing file", {}, error("opencode", "config not found")},
               {"empty object", {{kOpenCode, "{}"}}, error("opencode", "invalid config format")},
               {"provider is a list", {{kOpenCode, R"({"provider": []})"}}, error("opencode", "invalid config format")},
               {"not JSON", {{kOpenCode, "{provider: }"}}, error("opencode", "invalid config format")},
               {"top level array", {{kOpenCode, "[]"}}, error("opencode", "invalid config format")},
               {"empty provider object", {{kOpenCode, R"({"provider": {}})"}}, ok("opencode", {}, std::nullopt)},
               {"sorted, named, first provider's first model active",
                {{kOpenCode, two_providers}},
                ok("opencode",
                   {Provider{"alpha", "alpha", std::nullopt, {model("a1", "A One", "alpha", false)}},
                    Provider{"zeta",
                             "Zeta AI",
                             "https://zeta.example/v1",
                             {model("z1", "z1", "zeta", false), model("z2", "Zed Two", "zeta", false)}}},
                   "z1")},
               {"byte-order mark and CRLF",
                {{kOpenCode, kBom + "{\r\n\"provider\": {\"p\": {\"models\": {\"m\": {}}}}\r\n}\r\n"}},
                ok("opencode", {Provider{"p", "p", std::nullopt, {model("m", "m", "p", false)}}}, "m")},
               {"comments and trailing commas, as OpenCode reads them",
                {{kOpenCode, "{\n  // mine\n  \"provider\": { /* one */ \"p\": {\"models\": {\"m\": {},},},},\n}\n"}},
                ok("opencode", {Provider{"p", "p", std::nullopt, {model("m", "m", "p", false)}}}, "m")},
               {"nested too deeply reads as broken",
                {{kOpenCode, "{\"provider\": {\"p\": {\"models\": {\"m\": " + std::string(40000, '[') +
                                 std::string(40000, ']') + "}}}}"}},
                error("opencode", "invalid config format")},
               {"opencode.jsonc when it is the only file",
                {{kOpenCodeC, R"({"provider": {"c": {"models": {"m": {}}}}})"}},
                ok("opencode", {Provider{"c", "c", std::nullopt, {model("m", "m", "c", false)}}}, "m")},
               {"both files: opencode.jsonc laid over opencode.json, key by key",
                {{kOpenCodeC, R"({"provider": {"c": {}, "j": {"options": {"baseURL": "https://c"},
                                  "models": {"m2": {}}}}})"},
                 {kOpenCode, R"({"provider": {"j": {"name": "J", "options": {"baseURL": "https://j"},
                                 "models": {"m1": {}}}}})"}},
                ok("opencode",
                   {Provider{"c", "c", std::nullopt, {}},
                    Provider{"j", "J", "https://c", {model("m1", "m1", "j", false), model("m2", "m2", "j", false)}}},
                   "m1")},
               {"both files, one not JSON", {{kOpenCodeC, R"({"provider": {}})"}, {kOpenCode, "{provider: }"}},
                error("opencode", "invalid config format")},
               {"config.json when it is the only file",
                {{kOpenCodeLegacy, "{\"provider\": {\"old\": {\"models\": {\"m\": {}}}}, // mine\n}"}},
                ok("opencode", {Provider{"old", "old", std::nullopt, {model("m", "m", "old", false)}}}, "m")},
               {"three files: config.json, then opencode.json, then opencode.jsonc, key by key",
                {{kOpenCodeC, R"({"provider": {"p": {"name": "P"}}})"},
                 {kOpenCode, R"({"provider": {"p": {"options": {"baseURL": "https://j"}, "models": {"j": {}}}}})"},
                 {kOpenCodeLegacy, R"({"provider": {"p": {"name": "C", "options": {"baseURL": "https://c"},
                                       "models": {"c": {}}}, "legacy": {"models": {"l": {}}}}})"}},
                ok("opencode",
                   {Provider{"legacy", "legacy", std::nullopt, {model("l", "l", "legacy", false)}},
                    Provider{"p", "P", "https://j", {model("c", "c", "p", false), model("j", "j", "p", false)}}},
                   "c")},
               {"config.json not JSON", {{kOpenCode, R"({"provider": {}})"}, {kOpenCodeLegacy, "{provider: }"}},
                error("opencode", "invalid config format")},
               {"first provider without models",
                {{kOpenCode, R"({"provider": {"b": {}, "a": {"models": {"x": {}}}}})"}},
                ok("opencode",
                   {Provider{"a", "a", std::nullopt, {model("x", "x", "a", false)}}, Provider{"b", "b", std::nullopt, {}}},
                   std::nullopt)},
           });
}

// With XDG_CONFIG_HOME set, OpenCode's folder moves there entirely, without falling back to
// ~/.config.
TEST(AgentConfigDiscovery, OpenCodeFollowsXdgConfigHomeAsItsStoreDoes) {
  test::TempHome home;
  const std::filesystem::path xdg = home.path() / "xdg";
  ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  const std::string folder = (xdg / "opencode").string();
  // The order is also the merge order: a later file overrides an earlier one.
  EXPECT_EQ(AgentConfigDiscovery::config_paths("opencode"),
            (std::vector<std::string>{folder + "/config.json", folder + "/opencode.json", folder + "/opencode.jsonc"}));
  // One "-" for each path that does not exist, joined by "|".
  EXPECT_EQ(AgentConfigDiscovery::config_version("opencode"), "-|-|-");
  // A valid file in the usual place, so the error expected next can only mean that this place was
  // not read.
  test::write_text(home.path() / kOpenCode, R"({"provider": {"ignored": {}}})");
  EXPECT_EQ(AgentConfigDiscovery::discover("opencode"), error("opencode", "config not found"));

  // The trailing comma after "x" needs the lenient reading in this folder too.
  test::write_text(xdg / "opencode" / "opencode.jsonc", "{\"provider\": {\"x\": {\"models\": {\"m\": {}}},}}");
  EXPECT_NE(AgentConfigDiscovery::config_version("opencode"), "-|-|-");
  EXPECT_EQ(AgentConfigDiscovery::discover("opencode"),
            ok("opencode", {Provider{"x", "x", std::nullopt, {model("m", "m", "x", false)}}}, "m"));
}

// Tiers are listed in a fixed order, neither the file's nor the alphabet's: sonnet comes before
// opus and haiku before fable, whichever is written first.
TEST(AgentConfigDiscovery, ClaudeCode) {
  // Two tiers name the same model, which must be listed once, under the name of the sonnet tier.
  // "opus" selects the opus tier, whose model is that same "shared-model", so the merged entry is
  // the active one.
  const std::string proxy = R"({
    "model": "opus",
    "env": {
      "ANTHROPIC_BASE_URL": "https://proxy.example/api",
      "ANTHROPIC_DEFAULT_SONNET_MODEL": "shared-model",
      "ANTHROPIC_DEFAULT_SONNET_MODEL_NAME": "Shared Sonnet Name",
      "ANTHROPIC_DEFAULT_OPUS_MODEL": "shared-model",
      "ANTHROPIC_DEFAULT_OPUS_MODEL_NAME": "Opus Name",
      "ANTHROPIC_DEFAULT_HAIKU_MODEL": "small"
    }
  })";
  // This model name selects none of the tiers set here, so the active id falls back to the first
  // listed model, "h", while no model carries the active flag.
  const std::string full_name = R"({"model": "claude-sonnet-4-5", "env": {
      "ANTHROPIC_DEFAULT_HAIKU_MODEL": "h", "ANTHROPIC_DEFAULT_FABLE_MODEL": "f",
      "ANTHROPIC_DEFAULT_FABLE_MODEL_NAME": "Fable"}})";
  // Opus is written first, so "s" becomes active only if a missing "model" key really means
  // sonnet.
  const std::string default_tier = "{\"env\": {\"ANTHROPIC_DEFAULT_OPUS_MODEL\": \"o\",\r\n"
                                   "\"ANTHROPIC_DEFAULT_SONNET_MODEL\": \"s\"}}\r\n";
  // Unlike OpenCode, malformed JSON also reads as "config not found", and so does an `env` that is
  // missing or holds a value other than text. An empty `env` is enough for a result with one
  // provider and no models. Numbers too large for a double elsewhere in the file must not make it
  // unreadable.
  run_rows("claude-code",
           {
               {"missing file", {}, error("claude-code", "config not found")},
               {"no env", {{kClaude, R"({"model": "opus"})"}}, error("claude-code", "config not found")},
               {"env holds a number", {{kClaude, R"({"env": {"X": 1}})"}}, error("claude-code", "config not found")},
               {"empty object", {{kClaude, "{}"}}, error("claude-code", "config not found")},
               {"not JSON", {{kClaude, "env"}}, error("claude-code", "config not found")},
               {"empty env",
                {{kClaude, R"({"env": {}})"}},
                ok("claude-code", {Provider{"claude-proxy", "Anthropic", std::nullopt, {}}}, std::nullopt)},
               {"proxy with two tiers on one model",
                {{kClaude, proxy}},
                ok("claude-code",
                   {Provider{"claude-proxy",
                             "Claude Proxy (https://proxy.example/api)",
                             "https://proxy.example/api",
                             {model("shared-model", "Shared Sonnet Name", "claude-proxy", true),
                              model("small", "small", "claude-proxy", false)}}},
                   "shared-model")},
               {"model matches no tier",
                {{kClaude, full_name}},
                ok("claude-code",
                   {Provider{"claude-proxy",
                             "Anthropic",
                             std::nullopt,
                             {model("h", "h", "claude-proxy", false), model("f", "Fable", "claude-proxy", false)}}},
                   "h")},
               {"numbers the store keeps as written, as Claude Code reads them",
                {{kClaude, R"({"big": 123456789012345678901234567890, "huge": 1e400, "env": {}})"}},
                ok("claude-code", {Provider{"claude-proxy", "Anthropic", std::nullopt, {}}}, std::nullopt)},
               {"no model key means sonnet; BOM and CRLF",
                {{kClaude, kBom + default_tier}},
                ok("claude-code",
                   {Provider{"claude-proxy",
                             "Anthropic",
                             std::nullopt,
                             {model("s", "s", "claude-proxy", true), model("o", "o", "claude-proxy", false)}}},
                   "s")},
           });
}

TEST(AgentConfigDiscovery, Codex) {
  // Codex results always hold one provider, the selected one, and at most one model, which is then
  // active.
  auto single = [](std::string id, std::string name, std::optional<std::string> base, std::optional<std::string> m) {
    // `id` is copied, not moved, because the model built next still needs it.
    Provider p{id, std::move(name), std::move(base), {}};
    // Tests whether a model is present, not whether its text is non-empty: an empty string still
    // makes a model.
    if (m) p.models.push_back(model(*m, *m, id, true));
    return ok("codex", {p}, m);
  };
  // The second table checks that only the table named by `model_provider` supplies the name and
  // the URL.
  const std::string acme =
      "model_provider = \"acme\"\nmodel = \"gpt-5\"\n\n# comment\n[model_providers.acme]\n"
      "name = \"Acme Cloud\"\nbase_url = \"https://acme.example/v1\"\n[model_providers.other]\nname = \"Other\"\n";
  // The header's quotes keep it from matching acme, so the name falls back to the id and the URL
  // stays unset.
  const std::string quoted_table =
      "model_provider = \"acme\"\n[model_providers.\"acme\"]\nname = \"Acme\"\nbase_url = \"https://a\"\n";
  // These rows pin a line-by-line reading rather than full TOML. Spaces and tabs around a value
  // go, then a double quote at either end goes by itself: `"gpt-5" # newest` loses only its first
  // quote and becomes `gpt-5" # newest`. A carriage return is not trimmed, so it shields the
  // closing quote in the same way. The last `model` line wins, and any header, even `[[x]]`, ends
  // the part where `model` counts.
  run_rows("codex",
           {
               {"missing file", {}, error("codex", "config not found")},
               {"not UTF-8", {{kCodex, "model = \"\xff\"\n"}}, error("codex", "config not found")},
               {"empty file", {{kCodex, ""}}, single("custom", "custom", std::nullopt, std::nullopt)},
               {"selected table", {{kCodex, acme}}, single("acme", "Acme Cloud", "https://acme.example/v1", "gpt-5")},
               {"quoted table name does not match", {{kCodex, quoted_table}},
                single("acme", "acme", std::nullopt, std::nullopt)},
               {"inline comment keeps the closing quote",
                {{kCodex, "model = \"gpt-5\" # newest\n"}},
                single("custom", "custom", std::nullopt, "gpt-5\" # newest")},
               {"single quotes stay", {{kCodex, "model = 'o3'\n"}}, single("custom", "custom", std::nullopt, "'o3'")},
               {"CRLF keeps closing quote and CR",
                {{kCodex, "model_provider = \"acme\"\r\nmodel = \"gpt-5\"\r\n[model_providers.acme]\r\nname = \"A\"\r\n"}},
                single("acme\"\r", "acme\"\r", std::nullopt, "gpt-5\"\r")},
               {"byte-order mark removed",
                {{kCodex, kBom + "model = \"m\"\n"}},
                single("custom", "custom", std::nullopt, "m")},
               {"leading equals, empty value, later duplicate",
                {{kCodex, "=model=first\nmodel=\nmodel = second\n\tmodel  =  \"third\"  \n"}},
                single("custom", "custom", std::nullopt, "third")},
               {"empty model text is a model",
                {{kCodex, "model = \"\"\n"}},
                single("custom", "custom", std::nullopt, "")},
               {"array header", {{kCodex, "[[x]]\nmodel = \"in-table\"\n"}}, single("custom", "custom", std::nullopt, std::nullopt)},
           });
}

// Pi needs both files: settings.json gives the default model and models.json the providers. If
// either is missing or unreadable, the result is "config not found".
TEST(AgentConfigDiscovery, Pi) {
  // A provider's "name" is ignored in favour of its id, and "baseUrl" wins over "baseURL". A model
  // object without an id is skipped alone, but the 5 in acme's list leaves acme with no models at
  // all; "bad" is dropped because it is not an object.
  const std::string models = R"({"providers": {
      "zed": {"name": "Ignored Name", "baseUrl": "https://zed.example", "baseURL": "https://wrong",
              "models": [{"id": "z-2"}, {"id": "z-1", "name": "Zed One"}, {"name": "no id"}]},
      "acme": {"models": [{"id": "a"}, 5]},
      "bad": []}})";
  // The active id is `defaultModel` as written, even if no provider lists it: "elsewhere" is
  // reported while every flag stays false. With "z-2" the listed model is flagged as well.
  run_rows("pi",
           {
               {"missing settings", {{kPiModels, models}}, error("pi", "config not found")},
               {"missing models", {{kPiSettings, "{}"}}, error("pi", "config not found")},
               {"providers not an object", {{kPiSettings, "{}"}, {kPiModels, R"({"providers": []})"}},
                error("pi", "config not found")},
               {"settings not an object", {{kPiSettings, "[]"}, {kPiModels, models}}, error("pi", "config not found")},
               {"settings not UTF-8", {{kPiSettings, "{\"defaultModel\": \"\xff\"}"}, {kPiModels, models}},
                error("pi", "config not found")},
               {"default model names no listed model",
                {{kPiSettings, R"({"defaultModel": "elsewhere"})"}, {kPiModels, models}},
                ok("pi",
                   {Provider{"acme", "acme", std::nullopt, {}},
                    Provider{"zed",
                             "zed",
                             "https://zed.example",
                             {model("z-1", "Zed One", "zed", false), model("z-2", "z-2", "zed", false)}}},
                   "elsewhere")},
               {"models.json with comments and trailing commas, as pi reads it",
                {{kPiSettings, R"({"defaultModel": "a"})"},
                 {kPiModels, "{\n  // local\n  \"providers\": {\"acme\": {\"models\": [{\"id\": \"a\"},]}, /* x */},\n}"}},
                ok("pi", {Provider{"acme", "acme", std::nullopt, {model("a", "a", "acme", true)}}}, "a")},
               {"a number beyond a double in settings.json",
                {{kPiSettings, R"({"defaultModel": "a", "huge": 1e400})"},
                 {kPiModels, R"({"providers": {"acme": {"models": [{"id": "a", "contextWindow": 1e400}]}}})"}},
                ok("pi", {Provider{"acme", "acme", std::nullopt, {model("a", "a", "acme", true)}}}, "a")},
               {"models.json nested too deeply reads as broken",
                {{kPiSettings, "{}"},
                 {kPiModels, "{\"providers\": {\"p\": {\"models\": " + std::string(40000, '[') +
                                 std::string(40000, ']') + "}}}"}},
                error("pi", "config not found")},
               {"BOM and CRLF; default model marked",
                {{kPiSettings, kBom + "{\r\n\"defaultModel\": \"z-2\"\r\n}\r\n"}, {kPiModels, kBom + models}},
                ok("pi",
                   {Provider{"acme", "acme", std::nullopt, {}},
                    Provider{"zed",
                             "zed",
                             "https://zed.example",
                             {model("z-1", "Zed One", "zed", false), model("z-2", "z-2", "zed", true)}}},
                   "z-2")},
           });
}

TEST(AgentConfigDiscovery, VersionToken) {
  test::TempHome home;
  const std::string h = home.path().string();
  // The token's parts follow this order, settings first.
  EXPECT_EQ(AgentConfigDiscovery::config_paths("pi"),
            (std::vector<std::string>{h + "/.pi/agent/settings.json", h + "/.pi/agent/models.json"}));
  EXPECT_EQ(AgentConfigDiscovery::config_version("pi"), "-|-");
  EXPECT_EQ(AgentConfigDiscovery::config_version("codex"), "-");

  auto settings = home.path() / kPiSettings;
  test::write_text(settings, "{}");
  // utimensat takes the access time first and the modification time second; both are set alike.
  struct timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
  // An assertion that ends the test, since the exact token expected next depends on this time.
  ASSERT_EQ(::utimensat(AT_FDCWD, settings.c_str(), times, 0), 0);
  // Each existing file gives its modification time in nanoseconds, then its size: 1700000000 s and
  // 123456789 ns make 1700000000123456789, and "{}" is 2 bytes. The missing models.json stays "-".
  EXPECT_EQ(AgentConfigDiscovery::config_version("pi"), "1700000000123456789:2|-");

  std::string before = AgentConfigDiscovery::config_version("pi");
  // The size stays at 2 bytes, so only the time can change the token.
  struct timespec later[2] = {{1700000001, 0}, {1700000001, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, settings.c_str(), later, 0), 0);
  EXPECT_NE(AgentConfigDiscovery::config_version("pi"), before) << "touching a file changes the token";
  test::write_text(home.path() / kPiModels, "{\"providers\": {}}");
  // Looks only at the part from the "|" on, because the settings part has already changed and
  // would hide a models.json that goes unnoticed.
  EXPECT_NE(AgentConfigDiscovery::config_version("pi").substr(AgentConfigDiscovery::config_version("pi").find('|')), "|-");
}

}  // namespace
}  // namespace quorvane
