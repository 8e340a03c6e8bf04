/*
 * Holds the probe script and the steps that turn its output into a report. Printed lines become a
 * key-value map, which is then combined with the agent catalog and the detection records. Empty
 * values are dropped while parsing, so later steps can take a missing key to mean that nothing was
 * found. The Node.js major and the Python flag are worked out before the agents, because they
 * decide which install methods are blocked.
 */
#include "environment/environment_probe.hpp"

#include <charconv>

#include "base/unicode.hpp"
#include "environment/environment_settings.hpp"
#include "environment/install_scripts.hpp"

namespace quorvane::EnvironmentSetup {

namespace {

// Printed lines: "KEY=value"; a tool that is not found prints an empty value.
constexpr std::string_view kProbeScript =
    "emit() { printf '%s=%s\\n' \"$1\" \"$2\"; }\n"
    "# Report the Node.js the user's terminal runs: activate NVM's default version,\n"
    "# or the unordered NVM folders on the search path could pick an older one.\n"
    "nvm use --silent default >/dev/null 2>&1 || true\n"
    "emit NODE_PATH \"$(command -v node 2>/dev/null)\"\n"
    "emit NODE_VER \"$(node --version 2>/dev/null)\"\n"
    "emit NPM_PATH \"$(command -v npm 2>/dev/null)\"\n"
    "emit NPM_VER \"$(npm --version 2>/dev/null)\"\n"
    "emit NVM_PATH \"$(command -v nvm 2>/dev/null)\"\n"
    "emit NVM_VER \"$(nvm --version 2>/dev/null)\"\n"
    "emit NVM_DIR \"${NVM_DIR:-$HOME/.nvm}\"\n"
    "emit PY_PATH \"$(command -v python3 2>/dev/null)\"\n"
    "emit PY_VER \"$(python3 --version 2>/dev/null)\"";

struct MethodRow {
  const char* agent;
  const char* id;
  bool needs_node;
  int min_node_major;
  bool needs_python;
  bool recommended;
};

// Methods are returned in row order, and an agent may have several rows. The agent and id pair
// also selects the display command, so both must match what install_display knows.
constexpr MethodRow kMethodRows[] = {
    {"claude-code", "native", false, 0, false, true},
    {"claude-code", "npm", true, 22, false, false},
    {"opencode", "npm", true, 16, false, true},
    {"codex", "npm", true, 16, false, true},
    {"pi", "npm", true, 20, false, true},
};

std::optional<std::string> value_of(const ProbeValues& values, const char* key) {
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::string_view probe_script() { return kProbeScript; }

ProbeValues parse_probe_output(std::string_view output) {
  ProbeValues values;
  std::size_t start = 0;
  // The bound includes the size itself, and a last line without a line feed moves start one past
  // it to end the loop. For "A=1\nB=2", which has 7 characters, start goes 0, 4, 8.
  while (start <= output.size()) {
    std::size_t lf = output.find('\n', start);
    std::string_view line = output.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    start = lf == std::string_view::npos ? output.size() + 1 : lf + 1;
    if (line.empty()) continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string value = unicode::trim(line.substr(eq + 1), unicode::TrimSet::whitespace_and_newlines);
    // This makes presence in the map mean "found": without npm the script prints "NPM_PATH=",
    // which leaves no entry.
    if (value.empty()) continue;
    values[std::string(line.substr(0, eq))] = std::move(value);
  }
  return values;
}

std::optional<int> node_major(std::string_view version) {
  std::string text = unicode::trim(version, unicode::TrimSet::whitespace_and_newlines);
  // The view points into text, so text has to stay alive and unchanged until the number is read.
  std::string_view v = text;
  while (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  std::size_t digits = 0;
  while (digits < v.size() && v[digits] >= '0' && v[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  int major = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + digits, major);
  // The range holds digits only, so a failure here means the number does not fit an int, as with
  // "v99999999999".
  if (ec != std::errc() || ptr != v.data() + digits) return std::nullopt;
  return major;
}

std::vector<InstallMethod> install_methods(std::string_view agent_id, std::optional<int> major,
                                          bool python_installed) {
  std::vector<InstallMethod> methods;
  for (const MethodRow& row : kMethodRows) {
    if (agent_id != row.agent) continue;
    InstallMethod m;
    m.id = row.id;
    m.needsNode = row.needs_node;
    m.minNodeMajor = row.min_node_major;
    m.needsPython = row.needs_python;
    m.display = install_display(row.agent, row.id).value_or("");
    m.recommended = row.recommended;
    if (row.needs_node) {
      // Only the first unmet need is reported. A Node.js whose version could not be read also
      // gives "node". With major 18, codex (16) is free, while pi (20) gets "node-version".
      if (!major) m.blocked = "node";
      else if (*major < row.min_node_major) m.blocked = "node-version";
      else if (row.needs_python && !python_installed) m.blocked = "python";
    } else if (row.needs_python && !python_installed) {
      m.blocked = "python";
    }
    methods.push_back(std::move(m));
  }
  return methods;
}

EnvironmentStatus build_report(const ProbeValues& values, const std::vector<AgentCatalogRow>& catalog,
                               const std::vector<AgentDetection>& detected) {
  EnvironmentStatus r;

  r.node.path = value_of(values, "NODE_PATH");
  r.node.installed = r.node.path.has_value();
  r.node.version = value_of(values, "NODE_VER");
  if (r.node.version) r.node.major = node_major(*r.node.version);
  // This general minimum is separate from each method's own, so the flag alone does not tell
  // whether a method is blocked.
  r.node.compatible = r.node.major && *r.node.major >= kMinNodeMajor;
  if (r.node.path) r.node.source = r.node.path->find("/.nvm/") != std::string::npos ? "nvm" : "system";

  r.npm.path = value_of(values, "NPM_PATH");
  r.npm.installed = r.npm.path.has_value();
  r.npm.version = value_of(values, "NPM_VER");

  r.nvm.version = value_of(values, "NVM_VER");
  // NVM is a shell function, not an executable, so an answered version is the proof that it is
  // loaded. NVM_DIR proves nothing, since the script prints a default folder even without NVM.
  r.nvm.installed = r.nvm.version.has_value();
  r.nvm.path = value_of(values, "NVM_PATH");
  r.nvm.root = value_of(values, "NVM_DIR");

  r.python.path = value_of(values, "PY_PATH");
  r.python.installed = r.python.path.has_value();
  r.python.version = value_of(values, "PY_VER");

  for (const AgentCatalogRow& row : catalog) {
    AgentCliStatus a;
    a.id = row.id;
    a.name = row.name;
    // An agent without a record keeps the default of not installed and is still listed with its
    // methods.
    for (const AgentDetection& d : detected) {
      if (d.id != row.id) continue;
      a.installed = d.installed;
      a.version = d.version;
      a.path = d.path;
      break;
    }
    a.methods = install_methods(row.id, r.node.major, r.python.installed);
    r.agents.push_back(std::move(a));
  }
  return r;
}

}  // namespace quorvane::EnvironmentSetup
