#include "environment/install_scripts.hpp"

#include "agents/tool_contracts.hpp"
#include "environment/environment_settings.hpp"
#include "environment/node_contracts.hpp"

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

// Downloads "$1" over the scheme "$2" into "$tmp" (made and removed as in
// `kDownload`) from the hosts "$3"...: redirects are followed by hand, at
// most five, and each address, the first included, must lie on one of those
// hosts before it is fetched. An address is on a host when it begins with
// the scheme, "://", the host and "/", so a user part, another port or a
// longer host name never passes. Ends the script when the download fails or
// leads elsewhere.
constexpr std::string_view kDownloadFromHosts =
    "tmp=\"$(mktemp \"${TMPDIR:-/tmp}/quorvane-install.XXXXXX\")\" || exit 1\n"
    "trap 'rm -f \"$tmp\"' EXIT\n"
    "url=\"$1\"\n"
    "scheme=\"$2\"\n"
    "shift 2\n"
    "hops=0\n"
    "while :; do\n"
    "  allowed=\n"
    "  for host in \"$@\"; do\n"
    "    case \"$url\" in \"$scheme://$host/\"*) allowed=1 ;; esac\n"
    "  done\n"
    "  if [ -z \"$allowed\" ]; then\n"
    "    echo \"✗ download refused: $url is not on the installer's host\"\n"
    "    exit 1\n"
    "  fi\n"
    "  if ! answer=\"$(curl --fail --silent --show-error --proto \"=$scheme\" --tlsv1.2 "
    "--write-out '%{http_code} %{redirect_url}' --output \"$tmp\" \"$url\")\"; then\n"
    "    echo \"✗ download failed\"\n"
    "    exit 1\n"
    "  fi\n"
    "  code=\"${answer%% *}\"\n"
    "  next=\"${answer#* }\"\n"
    "  case \"$code\" in\n"
    "    2[0-9][0-9]) break ;;\n"
    "    3[0-9][0-9]) ;;\n"
    "    *) echo \"✗ download failed\"; exit 1 ;;\n"
    "  esac\n"
    "  hops=$((hops + 1))\n"
    "  if [ -z \"$next\" ] || [ \"$hops\" -gt 5 ]; then\n"
    "    echo \"✗ download failed\"\n"
    "    exit 1\n"
    "  fi\n"
    "  url=\"$next\"\n"
    "done\n";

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

const tool_contracts::ToolEntry* tool(std::string_view agent_id) {
  for (const auto& t : tool_contracts::kTools) {
    if (t.id == agent_id) return &t;
  }
  return nullptr;
}

// A global npm install gets the prefix rule in front; other commands run as they are.
TaskScript with_npm_prefix(std::string_view command) {
  if (command.starts_with("npm ")) return TaskScript{std::string(kNpmPrefix) + std::string(command), {}};
  return TaskScript{std::string(command), {}};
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
  const auto* t = tool(agent_id);
  if (method_id != "npm" || t == nullptr) return std::nullopt;
  return std::string(t->npm_install);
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
      // NVM's installer refuses an NVM_DIR that does not exist unless it is
      // its own default, which moves to "$XDG_CONFIG_HOME/nvm" when that is
      // set; the rest of the system expects NVM in "$HOME/.nvm".
      "mkdir -p \"$NVM_DIR\" || exit 1\n"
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
    install_arg = node_contracts::kNvmLtsInstallArgument;
    alias_arg = node_contracts::kNvmLtsAliasTarget;
  } else if (version == "latest") {
    install_arg = node_contracts::kNvmLatestArgument;
    alias_arg = node_contracts::kNvmLatestArgument;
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
    std::vector<std::string> args{s.claude_install_url, s.allowed_protocol};
    args.insert(args.end(), s.claude_install_hosts.begin(), s.claude_install_hosts.end());
    return TaskScript{std::string(kDownloadFromHosts) + "bash \"$tmp\"", std::move(args)};
  }
  const auto* t = tool(agent_id);
  if (method_id != "npm" || t == nullptr) return std::nullopt;
  return with_npm_prefix(t->npm_install);
}

std::optional<TaskScript> update_script(std::string_view agent_id) {
  const auto* t = tool(agent_id);
  if (t == nullptr) return std::nullopt;
  return with_npm_prefix(t->update);
}

}  // namespace quorvane::EnvironmentSetup
