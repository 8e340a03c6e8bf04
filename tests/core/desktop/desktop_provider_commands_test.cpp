/*
 * Checks the provider commands against real files in a temporary home and a loopback HTTP server.
 * The tests write or block a configuration file, call a command, and compare both the returned
 * value and what is left on disk. The fixture wires the commands to its own store and to a lookup
 * that maps preset ids to model list URLs, so fetches reach the local server. A last test runs
 * without the fixture, to look at the catalog the commands supply themselves.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/desktop_commands.hpp"
#include "protocol/desktop_event_bus.hpp"
#include "agents/agent_discovery.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Member order matters: the store's path is built from `home`, and `commands` holds pointers to
// the members above it. Being declared last, `commands` is built after them and destroyed before
// them.
class ProviderCommandsTest : public ::testing::Test {
 protected:
  test::TempHome home;
  ModelProviderStore store{home.path() / ".quorvane" / "model_providers.json"};
  test::LoopbackHttpServer vendor;
  AgentDiscovery discovery;
  DesktopEventBus events;
  DesktopCommands commands{[this] {
    DesktopCommands::Services s;
    s.discovery = &discovery;
    s.events = &events;
    s.model_providers = &store;
    // The lookup has three answers: a URL for a preset that can be fetched, an empty string for a
    // known preset without a model list, and nullopt for an unknown id.
    s.models_url = [this](const std::string& id) -> std::optional<std::string> {
      if (id == "loopback") return vendor.url("/v1/models");
      if (id == "custom") return std::string();
      return std::nullopt;
    };
    return s;
  }()};

  fs::path codex_file() const { return home.path() / ".codex" / "config.toml"; }
};

constexpr const char* kCodexConfig =
    "model_provider = \"kimi\"\nmodel = \"k2\"\n\n[model_providers.kimi]\nname = \"Kimi\"\n"
    "base_url = \"https://api.example.com/v1\"\nwire_api = \"responses\"\n";

TEST_F(ProviderCommandsTest, CodexListingOfMissingBomAndBrokenFiles) {
  CodexProvidersInfo missing = commands.providers().codexProviders();
  EXPECT_FALSE(missing.exists);
  EXPECT_EQ(missing.active_id, "");
  EXPECT_TRUE(missing.providers.empty());
  // The choice of wire APIs is filled in even when there is no file to read.
  ASSERT_EQ(missing.wire_apis.size(), 2u);
  EXPECT_EQ(missing.wire_apis[0].value, "chat");
  EXPECT_EQ(missing.wire_apis[1].value, "responses");

  test::write_text(codex_file(), kCodexConfig);
  CodexProvidersInfo plain = commands.providers().codexProviders();
  ASSERT_EQ(plain.providers.size(), 1u);
  EXPECT_EQ(plain.active_id, "kimi");
  // The kimi table has no model of its own; "k2" is the top-level `model`, which is reported on
  // the active provider.
  EXPECT_EQ(plain.providers[0].model, "k2");

  // A UTF-8 byte order mark in front of the same text must not change the result.
  test::write_text(codex_file(), std::string("\xEF\xBB\xBF") + kCodexConfig);
  CodexProvidersInfo bom = commands.providers().codexProviders();
  EXPECT_EQ(bom.providers, plain.providers);
  EXPECT_EQ(bom.active_id, "kimi");

  // The bytes FF and FE never occur in valid UTF-8. Such a file counts as existing but lists
  // nothing, which sets it apart from a missing one.
  test::write_text(codex_file(), "model_provider = \"\xFF\xFE\"\n");
  CodexProvidersInfo broken = commands.providers().codexProviders();
  EXPECT_TRUE(broken.exists);
  EXPECT_TRUE(broken.providers.empty());
  EXPECT_EQ(broken.active_id, "");
}

TEST_F(ProviderCommandsTest, FailingSaveReportsTheStoreMessageAndKeepsTheFile) {
  test::write_text(codex_file(), kCodexConfig);
  CodexProviderEntry entry;
  // Taking the id from the store's own reserved list keeps the test valid when that list changes,
  // as long as it is not empty.
  entry.id = std::string(CodexProviderConfigStore::reserved_provider_ids()[0]);
  entry.name = "Mine";
  entry.base_url = "https://example.com/v1";
  Result<CodexProvidersInfo> saved = commands.providers().saveCodexProvider(entry);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("cannot override Codex built-in provider"), std::string::npos) << saved.error();
  EXPECT_EQ(test::read_text(codex_file()), kCodexConfig);
}

TEST_F(ProviderCommandsTest, PiDefaultsComeFromTheSettingsBesideTheModelsFile) {
  test::write_text(home.path() / ".pi" / "agent" / "settings.json",
                   R"({"defaultProvider":"acme","defaultModel":"m1"})");
  PiProvidersInfo info = commands.providers().piProviders();
  // `exists` speaks of the models file, which is absent here, although the defaults were read from
  // the settings.
  EXPECT_FALSE(info.exists);
  EXPECT_EQ(info.default_provider, "acme");
  EXPECT_EQ(info.default_model, "m1");
}

TEST_F(ProviderCommandsTest, ModelProviderStateWithoutAFile) {
  ModelProvidersInfo info = commands.providers().modelProviders();
  EXPECT_TRUE(info.providers.empty());
  EXPECT_FALSE(info.proxy_enabled);
  EXPECT_EQ(info.proxy_port, 15721);
  EXPECT_FALSE(info.failover_enabled);
  // Reading the state must not create the file; the first change below does, and it writes the
  // default port along with the new switch.
  EXPECT_FALSE(fs::exists(store.file()));

  Result<ModelProvidersInfo> failover = commands.providers().setModelFailover(true);
  ASSERT_TRUE(failover) << failover.error();
  EXPECT_TRUE(failover->failover_enabled);
  EXPECT_EQ(failover->proxy_port, 15721);
  ASSERT_TRUE(fs::exists(store.file()));
  std::optional<Json> written = json::parse(test::read_text(store.file()));
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)["failoverEnabled"], true);
  EXPECT_EQ((*written)["proxyPort"], 15721);

  commands.providers().setModelProxy(false, 18000);
  // Port 0 means that the stored port is kept: 18000 was saved with the proxy off, so switching it
  // on with 0 still gives 18000, not the default 15721.
  Result<ModelProvidersInfo> kept = commands.providers().setModelProxy(true, 0);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_TRUE(kept->proxy_enabled);
  EXPECT_EQ(kept->proxy_port, 18000);

  ModelProviderConfig bad;
  bad.name = "X";
  bad.base_url = "ftp://x";
  Result<ModelProvidersInfo> refused = commands.providers().saveModelProvider(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "base URL must start with http:// or https://");
}

// The proxy's switch, port and failover are written like a provider: when
// the file cannot be written the change fails with the reason and nothing
// of it is kept.
TEST_F(ProviderCommandsTest, ProxyAndFailoverChangesThatCannotBeWrittenFail) {
  // This first write creates the folder and the file, and sets the state the later changes start
  // from: proxy off, port 18000.
  ASSERT_TRUE(commands.providers().setModelProxy(false, 18000));
  const ModelProvidersInfo stored = commands.providers().modelProviders();
  const fs::path folder = store.file().parent_path();
  const std::string before = test::read_text(store.file());
  // A file where the data folder's temporary file would go.
  fs::remove_all(folder);
  // With a plain file at the folder's path nothing can be created beneath it, whatever rights the
  // test runs with.
  test::write_text(folder, "not a folder");
  // Each entry differs from the stored state in one setting only, so a failure names the setting
  // that was handled wrongly.
  const std::vector<std::pair<std::string, std::function<Result<ModelProvidersInfo>()>>> changes = {
      {"switch on", [&] { return commands.providers().setModelProxy(true, 18000); }},
      {"port", [&] { return commands.providers().setModelProxy(false, 9000); }},
      {"failover", [&] { return commands.providers().setModelFailover(true); }},
  };
  for (const auto& [what, change] : changes) {
    Result<ModelProvidersInfo> changed = change();
    ASSERT_FALSE(changed) << what;
    // `rfind` with position 0 matches only at the start, so this tests for the prefix and leaves
    // the system's reason after it open.
    EXPECT_EQ(changed.error().rfind("cannot save the model providers: ", 0), 0u) << what << ": " << changed.error();
    EXPECT_EQ(test::read_text(folder), "not a folder") << what;
  }
  // Once the folder is back, the next change is written and shown.
  fs::remove(folder);
  fs::create_directories(folder);
  test::write_text(store.file(), before);
  // Equality shows that none of the three failed changes stayed behind: the switch is still off,
  // the port is 18000 and not 9000, and failover is off.
  EXPECT_EQ(commands.providers().modelProviders(), stored);
  Result<ModelProvidersInfo> failover = commands.providers().setModelFailover(true);
  ASSERT_TRUE(failover) << failover.error();
  EXPECT_TRUE(failover->failover_enabled);
}

TEST_F(ProviderCommandsTest, FetchChecksThePresetBeforeTheKey) {
  struct Row {
    const char* provider;
    std::optional<std::string> key;
    const char* message;
  };
  // The second row has neither a known preset nor a key, and its message is about the preset,
  // which proves the order. In the last row the preset is fine and a key of blanks counts as
  // missing.
  const std::vector<Row> rows = {
      {"custom", "sk-1", "fetchUnsupported"},
      {"no-such-preset", std::nullopt, "fetchUnsupported"},
      {"loopback", "  ", "missing api key"},
  };
  for (const Row& row : rows) {
    auto r = commands.providers().fetchProviderModels(row.provider, row.key);
    ASSERT_FALSE(r) << row.provider;
    EXPECT_EQ(r.message(), row.message) << row.provider;
  }
  // Refusals are decided locally, before the server is contacted.
  EXPECT_EQ(vendor.requests(), 0);

  // Of the five entries, the empty id and the object without an id are dropped, while the bare
  // string "b" is accepted. Order and duplicates stay, which gives a, b, a.
  vendor.set("/v1/models", {200, R"({"data":[{"id":"a"},{"id":""},"b",{"name":"n"},{"id":"a"}]})", ""});
  auto ok = commands.providers().fetchProviderModels("loopback", " sk-live ");
  ASSERT_TRUE(ok) << ok.message();
  EXPECT_EQ(*ok, (std::vector<std::string>{"a", "b", "a"}));
}

TEST(ProviderCatalogCommand, CustomPresetHasNoModelList) {
  AgentDiscovery discovery;
  DesktopEventBus events;
  // No `models_url` lookup is set here, unlike in the fixture.
  DesktopCommands::Services services;
  services.discovery = &discovery;
  services.events = &events;
  DesktopCommands commands{services};
  const auto& catalog = commands.providers().providerCatalog();
  ASSERT_FALSE(catalog.empty());
  auto custom = std::find_if(catalog.begin(), catalog.end(), [](const auto& e) { return e.id == "custom"; });
  // This must stop the test before `custom` is dereferenced, since an end iterator may not be.
  ASSERT_NE(custom, catalog.end());
  EXPECT_TRUE(custom->models_url.empty());
  auto r = commands.providers().fetchProviderModels("custom", "sk-1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "fetchUnsupported");
}

}  // namespace
}  // namespace quorvane
