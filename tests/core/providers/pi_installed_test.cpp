// The providers an installed pi ships, read from its npm package's files, and
// the key rule of the pi store and the provider form that follows them: pi
// refuses a models.json whose provider lists models without an "apiKey"
// unless pi ships that provider, and which ones it ships changes between
// versions ("together" came after 0.73; 1.3 renamed "azure-openai-responses").
#include "providers/pi_installed.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "providers/pi_provider_config_store.hpp"
#include "support/temp_home.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;
using Providers = std::optional<std::vector<std::string>>;

// The two forms the catalog has had: each provider's models written out in
// place (0.73), and one constant per provider imported from a file of its
// own (1.x). Other exported objects follow it.
const std::string kNestedCatalog = R"(// This file is auto-generated
export const MODELS = {
    "amazon-bedrock": {
        "amazon.nova-2-lite-v1:0": {
            id: "amazon.nova-2-lite-v1:0",
            name: "Nova 2 Lite {preview}",
            input: ["text", "image"],
            cost: { input: 0.33, output: 2.75 },
        },
    },
    "anthropic": {
        "claude-x": { id: "claude-x", name: 'it\'s "quoted" }', baseUrl: "https://api.example/v1" },
    },
    "deepseek": {},
};
export const OTHER = { "not-a-provider": {} };
)";
const std::string kImportedCatalog = R"(import { ANTHROPIC_MODELS } from "./providers/anthropic.models.js";
import { TOGETHER_MODELS } from "./providers/together.models.js";
export const MODELS = {
    "anthropic": ANTHROPIC_MODELS,
    /* "commented-out": X_MODELS, */
    // "also-commented": Y_MODELS,
    "together": TOGETHER_MODELS,
    azure: AZURE_MODELS,
    'zai': ZAI_MODELS,
};
export const IMAGE_MODELS = {
    "anthropic": ANTHROPIC_IMAGE_MODELS,
};
)";

TEST(PiInstalledTest, CatalogKeys) {
  struct Case {
    std::string what;
    std::string source;
    Providers expected;
  };
  const std::vector<Case> cases = {
      {"models written out: only the top keys, strings and brackets inside skipped", kNestedCatalog,
       std::vector<std::string>{"amazon-bedrock", "anthropic", "deepseek"}},
      {"one constant per provider, comments skipped, unquoted and single-quoted keys", kImportedCatalog,
       std::vector<std::string>{"anthropic", "together", "azure", "zai"}},
      {"no trailing comma", "export const MODELS = { \"a\": {}, \"b\": B }", std::vector<std::string>{"a", "b"}},
      {"no MODELS object", "export const IMAGE_MODELS = { \"a\": {} };", std::nullopt},
      {"an empty catalog", "export const MODELS = {};", std::nullopt},
      {"cut short", "export const MODELS = {\n  \"a\": { id: \"x\" },\n  \"b\": {", std::nullopt},
      {"a string that never ends", "export const MODELS = { \"a\": \"x }", std::nullopt},
      {"a spread hides providers", "export const MODELS = { \"a\": A, ...MORE };", std::nullopt},
      {"a computed key", "export const MODELS = { [NAME]: A };", std::nullopt},
      {"a shorthand member", "export const MODELS = { \"a\": A, together };", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pi_installed::catalog_providers(c.source), c.expected);
  }
}

/// An npm install of pi under `root`, as `npm install` lays it out.
struct FakeInstall {
  fs::path program;  ///< the link on the search path
  fs::path catalog;  ///< the catalog package's folder
};

/// `scope` is the npm scope pi is published under. Locally (`npm install
/// --prefix root`) the catalog package sits beside pi's package; globally
/// (`npm install -g --prefix root`) inside pi's own node_modules. pi's other
/// packages of its scope come first in its dependencies, as pi 0.73 lists
/// them, and are installed beside the catalog package: only the catalog
/// package holds the catalog.
FakeInstall install_pi(const fs::path& root, const std::string& scope, bool global, const std::string& catalog) {
  const fs::path modules = global ? root / "lib" / "node_modules" : root / "node_modules";
  const fs::path package = modules / scope / "pi-coding-agent";
  write_text(package / "package.json", R"({"name": ")" + scope + R"(/pi-coding-agent", "bin": {"pi": "dist/cli.js"},
    "dependencies": {")" + scope + R"(/pi-agent-core": "1.0.0", ")" + scope + R"(/pi-ai": "1.0.0", "chalk": "^5.5.0", ")" +
                                           scope + R"(/pi-tui": "1.0.0"}})");
  for (const char* sibling : {"pi-agent-core", "pi-tui"}) {
    const fs::path other = (global ? package / "node_modules" : modules) / scope / sibling;
    write_text(other / "package.json", R"({"name": ")" + scope + "/" + sibling + R"("})");
    write_text(other / "dist" / "index.js", "export const VERSION = \"1.0.0\";\n");
  }
  write_text(package / "dist" / "cli.js", "#!/usr/bin/env node\n");
  fs::permissions(package / "dist" / "cli.js", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                   fs::perms::others_read | fs::perms::others_exec);
  const fs::path catalog_package = (global ? package / "node_modules" : modules) / scope / "pi-ai";
  write_text(catalog_package / "package.json", R"({"name": ")" + scope + R"(/pi-ai"})");
  write_text(catalog_package / "dist" / "models.generated.js", catalog);
  const fs::path bin = global ? root / "bin" : modules / ".bin";
  fs::create_directories(bin);
  fs::create_symlink(fs::relative(package / "dist" / "cli.js", bin), bin / "pi");
  return {bin / "pi", catalog_package};
}

TEST(PiInstalledTest, ReadsTheCatalogOfTheInstalledPackage) {
  test::TempHome home;
  const std::vector<std::string> nested = {"amazon-bedrock", "anthropic", "deepseek"};
  const std::vector<std::string> imported = {"anthropic", "together", "azure", "zai"};

  FakeInstall local = install_pi(home.path() / "local", "@old-scope", false, kNestedCatalog);
  EXPECT_EQ(pi_installed::shipped_providers(local.program), nested);
  FakeInstall global = install_pi(home.path() / "global", "@new-scope", true, kImportedCatalog);
  EXPECT_EQ(pi_installed::shipped_providers(global.program), imported);
  // A catalog package hoisted further up is found as Node.js finds it.
  FakeInstall hoisted = install_pi(home.path() / "hoisted" / "node_modules" / "x", "@s", false, kNestedCatalog);
  fs::create_directories(home.path() / "hoisted" / "node_modules" / "@s");
  fs::rename(hoisted.catalog, home.path() / "hoisted" / "node_modules" / "@s" / "pi-ai");
  EXPECT_EQ(pi_installed::shipped_providers(hoisted.program), nested);

  // Installs whose list cannot be read give none, so the caller falls back.
  struct Case {
    std::string what;
    std::function<fs::path(const fs::path& root)> make;
  };
  const std::vector<Case> cases = {
      {"no such program", [](const fs::path& root) { return root / "bin" / "pi"; }},
      {"a wrapper script outside any package",
       [](const fs::path& root) {
         write_text(root / "bin" / "pi", "#!/bin/sh\nexec node /somewhere/cli.js \"$@\"\n");
         return root / "bin" / "pi";
       }},
      {"another package's program",
       [](const fs::path& root) {
         FakeInstall i = install_pi(root, "@s", false, kNestedCatalog);
         write_text(root / "node_modules" / "@s" / "pi-coding-agent" / "package.json",
                    R"({"name": "pi-calculator", "dependencies": {"@s/pi-ai": "1"}})");
         return i.program;
       }},
      {"no catalog dependency",
       [](const fs::path& root) {
         FakeInstall i = install_pi(root, "@s", false, kNestedCatalog);
         write_text(root / "node_modules" / "@s" / "pi-coding-agent" / "package.json",
                    R"({"name": "@s/pi-coding-agent", "dependencies": {"@s/pi-tui": "1"}})");
         return i.program;
       }},
      {"a dependency name that is a path",
       [](const fs::path& root) {
         FakeInstall i = install_pi(root, "@s", false, kNestedCatalog);
         write_text(root / "node_modules" / "@s" / "pi-coding-agent" / "package.json",
                    R"({"name": "@s/pi-coding-agent", "dependencies": {"@s/../@s/pi-ai": "1"}})");
         return i.program;
       }},
      {"the catalog package not installed",
       [](const fs::path& root) {
         FakeInstall i = install_pi(root, "@s", false, kNestedCatalog);
         fs::remove_all(i.catalog);
         return i.program;
       }},
      {"a catalog in an unknown form",
       [](const fs::path& root) {
         FakeInstall i = install_pi(root, "@s", false, "export const CATALOG = new Map();\n");
         return i.program;
       }},
      {"a pipe where the catalog is: refused, not waited on",
       [](const fs::path& root) {
         FakeInstall i = install_pi(root, "@s", false, kNestedCatalog);
         fs::remove(i.catalog / "dist" / "models.generated.js");
         EXPECT_EQ(::mkfifo((i.catalog / "dist" / "models.generated.js").c_str(), 0600), 0);
         return i.program;
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path root = home.path() / ("case" + std::to_string(n++));
    fs::create_directories(root);
    EXPECT_EQ(pi_installed::shipped_providers(c.make(root)), std::nullopt);
  }
}

/// A pi in the bin folder of NVM's default Node.js, which the lookup of the
/// agent tools searches first.
fs::path nvm_bin(const test::TempHome& home) {
  write_text(home.path() / ".nvm" / "alias" / "default", "v22.11.0\n");
  return home.path() / ".nvm" / "versions" / "node" / "v22.11.0";
}

PiProviderEntry keyless(std::string id) {
  return PiProviderEntry{std::move(id), "", "https://h/v1", "", "openai-completions", {{"m", ""}}, false};
}

// The store follows the pi installed: the providers its catalog lists may go
// without a key, and the listing hands them to the form. Without a pi whose
// files can be read, only those that every pi ships may.
TEST(PiInstalledTest, TheStoreFollowsThePiInstalled) {
  const std::string older =
      R"(export const MODELS = { "anthropic": {}, "azure-openai-responses": {}, "deepseek": {} };)";
  const std::string newer = R"(export const MODELS = { "anthropic": A, "azure": B, "deepseek": C, "together": D };)";
  const std::vector<std::string>& always = PiProviderConfigStore::always_shipped_providers();
  struct Case {
    std::string what;
    std::optional<std::string> catalog;  ///< none: the pi found is a script
    std::vector<std::string> listed;
    std::vector<std::string> keyless_saved, keyless_refused;
  };
  const std::vector<Case> cases = {
      {"an older pi", older, {"anthropic", "azure-openai-responses", "deepseek"},
       {"azure-openai-responses", "deepseek"}, {"together", "azure", "openai"}},
      {"a newer pi", newer, {"anthropic", "azure", "deepseek", "together"}, {"together", "azure"},
       {"azure-openai-responses", "openai"}},
      {"a pi whose files cannot be read", std::nullopt, always, {"deepseek", "openai", "xai"},
       {"together", "azure", "azure-openai-responses"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempHome home;
    const fs::path node = nvm_bin(home);
    if (c.catalog) {
      fs::create_directories(node / "bin");
      FakeInstall pi = install_pi(node, "@s", true, *c.catalog);
      ASSERT_EQ(pi.program, node / "bin" / "pi");
    } else {
      write_text(node / "bin" / "pi", "#!/bin/sh\necho pi\n");
      fs::permissions(node / "bin" / "pi", fs::perms::owner_all);
    }
    const fs::path models = home.path() / ".pi" / "agent" / "models.json";
    const fs::path settings = home.path() / ".pi" / "agent" / "settings.json";
    EXPECT_EQ(PiProviderConfigStore::shipped_providers(), c.listed);
    EXPECT_EQ(PiProviderConfigStore::list(models, settings).shipped_providers, c.listed);
    for (const std::string& id : c.keyless_refused) {
      Result<PiProvidersInfo> refused = PiProviderConfigStore::save(keyless(id), models, settings);
      ASSERT_FALSE(refused) << id;
      EXPECT_EQ(refused.error().rfind("apiKey must not be empty: pi loads no provider from models.json while '" + id +
                                          "' lists models without a key",
                                      0),
                0u)
          << refused.error();
      EXPECT_FALSE(fs::exists(models)) << id;
    }
    for (const std::string& id : c.keyless_saved) {
      Result<PiProvidersInfo> saved = PiProviderConfigStore::save(keyless(id), models, settings);
      ASSERT_TRUE(saved) << id << ": " << saved.error();
      EXPECT_EQ(saved->shipped_providers, c.listed);
    }
  }
}

// Every pi from 0.73 on ships the providers of the fallback list, and the
// ones that came later or were renamed are not in it.
TEST(PiInstalledTest, TheFallbackHoldsOnlyWhatEveryPiShips) {
  const std::vector<std::string>& always = PiProviderConfigStore::always_shipped_providers();
  for (const char* id : {"anthropic", "openai", "deepseek", "google", "openrouter", "amazon-bedrock"}) {
    EXPECT_FALSE(PiProviderConfigStore::needs_api_key(id, always)) << id;
  }
  for (const char* id : {"together", "azure", "azure-openai-responses", "nvidia", "my-gateway"}) {
    EXPECT_TRUE(PiProviderConfigStore::needs_api_key(id, always)) << id;
  }
  EXPECT_FALSE(PiProviderConfigStore::needs_api_key(" deepseek\n", always));
}

}  // namespace
}  // namespace quorvane
