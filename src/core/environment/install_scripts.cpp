#include "environment/install_scripts.hpp"

#include "environment/environment_settings.hpp"

namespace quorvane::EnvironmentSetup {

namespace {

// Downloads "$1" over the scheme "$2" into a temporary file "$tmp" that is
// removed when the shell exits; ends the script when the download fails.
constexpr std::string_view kDownload =
    "tmp=\"$(mktemp \"${TMPDIR:-/tmp}/quorvane-install.XXXXXX\")\" || exit 1\n"
    "trap 'rm -f \"$tmp\"' EXIT\n"
    "if ! curl --fail --silent --show-error --location --proto \"=$2\" --proto-redir \"=$2\" --tlsv1.2 "
    "--output \"$tmp\" \"$1\"; then\n"
    "  echo \"✗ download failed\"\n"
    "  exit 1\n"
    "fi\n";

// Global npm installs with a Node.js outside NVM whose global folder the user
// cannot write go to "~/.local" (whose bin folder is on the search path).
constexpr std::string_view kNpmPrefix =
    "case \"$(command -v node 2>/dev/null)\" in\n"
    "  */.nvm/*) ;;\n"
    "  *)\n"
    "    prefix=\"$(npm prefix -g 2>/dev/null)\"\n"
    "    target=\"$prefix/lib/node_modules\"\n"
    "    [ -d \"$target\" ] || target=\"$prefix\"\n"
    "    if [ -n \"$prefix\" ] && [ ! -w \"$target\" ]; then export NPM_CONFIG_PREFIX=\"$HOME/.local\"; fi\n"
    "    ;;\n"
    "esac\n";

struct NpmPackage {
  const char* agent;
  const char* package;
};

constexpr NpmPackage kNpmPackages[] = {
    {"claude-code", "@anthropic-ai/claude-code"},
    {"opencode", "opencode-ai"},
    {"codex", "@openai/codex"},
    {"pi", "@earendil-works/pi-coding-agent"},
};

std::optional<std::string> npm_package(std::string_view agent_id) {
  for (const auto& p : kNpmPackages) {
    if (agent_id == p.agent) return std::string(p.package);
  }
  return std::nullopt;
}

TaskScript npm_install(const std::string& spec) {
  return TaskScript{std::string(kNpmPrefix) + "npm install -g " + spec, {}};
}

bool is_plain_version(std::string_view v) {
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  int parts = 0;
  std::size_t i = 0;
  for (;;) {
    std::size_t start = i;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
    if (i == start) return false;
    ++parts;
    if (parts > 3) return false;
    if (i == v.size()) return true;
    if (v[i] != '.') return false;
    ++i;
  }
}

}  // namespace

std::optional<std::string> install_display(std::string_view agent_id, std::string_view method_id) {
  if (agent_id == "claude-code" && method_id == "native") {
    return "curl -fsSL " + environment_settings().claude_install_url + " | bash";
  }
  if (method_id != "npm") return std::nullopt;
  auto package = npm_package(agent_id);
  if (!package) return std::nullopt;
  return "npm install -g " + *package;
}

TaskScript nvm_install_script() {
  EnvironmentSettings s = environment_settings();
  std::string script(kDownload);
  script +=
      "sum=\"$(sha256sum \"$tmp\" | cut -d ' ' -f 1)\"\n"
      "if [ \"$sum\" != \"$3\" ]; then\n"
      "  echo \"✗ checksum mismatch\"\n"
      "  exit 1\n"
      "fi\n"
      "bash \"$tmp\"";
  return TaskScript{std::move(script), {s.nvm_install_url, s.allowed_protocol, s.nvm_install_sha256}};
}

bool is_valid_node_version_request(std::string_view version) {
  return version == "lts" || version == "latest" || is_plain_version(version);
}

std::optional<TaskScript> node_install_script(std::string_view version) {
  if (!is_valid_node_version_request(version)) return std::nullopt;
  std::string install_arg(version);
  std::string alias_arg(version);
  if (version == "lts") {
    install_arg = "--lts";
    alias_arg = "lts/*";
  } else if (version == "latest") {
    install_arg = "node";
    alias_arg = "node";
  }
  return TaskScript{"nvm install \"$1\" && nvm alias default \"$2\" && node --version", {install_arg, alias_arg}};
}

std::optional<TaskScript> node_switch_script(std::string_view version) {
  if (!is_plain_version(version)) return std::nullopt;
  std::string v = version.starts_with('v') ? std::string(version) : "v" + std::string(version);
  return TaskScript{"nvm alias default \"$1\" && nvm use \"$1\"", {v}};
}

std::optional<TaskScript> install_script(std::string_view agent_id, std::string_view method_id) {
  if (agent_id == "claude-code" && method_id == "native") {
    EnvironmentSettings s = environment_settings();
    return TaskScript{std::string(kDownload) + "bash \"$tmp\"", {s.claude_install_url, s.allowed_protocol}};
  }
  if (method_id != "npm") return std::nullopt;
  auto package = npm_package(agent_id);
  if (!package) return std::nullopt;
  return npm_install(*package);
}

std::optional<TaskScript> update_script(std::string_view agent_id) {
  if (agent_id == "claude-code") return TaskScript{"claude update", {}};
  auto package = npm_package(agent_id);
  if (!package) return std::nullopt;
  return npm_install(*package + "@latest");
}

}  // namespace quorvane::EnvironmentSetup
