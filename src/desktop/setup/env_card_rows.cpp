/*
 * Holds the card's decisions as functions of their arguments alone, with no state between calls.
 * The controller feeds in the store's report, the version list and its own selection, then copies
 * the results into rows and properties. An absent report is a valid input throughout and means
 * that nothing is known yet, which is different from a tool reported as missing. The install
 * button and the install itself both go through installVersion(), so they agree on what counts as
 * a version.
 */
#include "setup/env_card_rows.hpp"

namespace quorvane::desktop::envcard {

using EnvironmentSetup::InstallMethod;
using EnvironmentSetup::NodeVersionOption;

std::string cliInstallKey(std::string_view agentId) { return "cli:" + std::string(agentId); }
// The prefix differs from the install key so that one agent's two tasks never share a flag: "abc"
// gives "cli:abc" and "cli-upd:abc".
std::string cliUpdateKey(std::string_view agentId) { return "cli-upd:" + std::string(agentId); }

bool isRunning(const TaskFlags& flags, const std::string& key) {
  auto it = flags.find(key);
  return it != flags.end() && it->second;
}

bool anyRunning(const TaskFlags& flags) {
  // The values must be looked at, since a key may be present with false.
  for (const auto& [key, running] : flags) {
    if (running) return true;
  }
  return false;
}

std::optional<std::string> toolValue(bool installed, const std::optional<std::string>& version) {
  // A version reported for a tool that is not installed is dropped.
  if (installed && version) return version;
  return std::nullopt;
}

NodeValue nodeValue(const Report& env) {
  NodeValue v;
  if (!env || !env->node.installed) return v;
  v.installed = true;
  v.version = env->node.version.value_or("\u2014");
  // Comparing optionals makes an absent source simply unequal, with no separate check.
  v.viaNvm = env->node.source == std::optional<std::string>("nvm");
  v.compatible = env->node.compatible;
  return v;
}

std::optional<NodeHint> nodeHint(const Report& env) {
  if (!env) return std::nullopt;
  if (!env->node.installed) return NodeHint{LKey::EnvNodeMinHint, {}};
  // An incompatible Node.js without a version gives no hint, because this text needs the version
  // to name.
  if (!env->node.compatible && env->node.version) return NodeHint{LKey::EnvNodeOldHint, *env->node.version};
  return std::nullopt;
}

bool nvmSectionShown(const Report& env) { return env && !env->nvm.installed; }

std::vector<NodeVersionOption> verChips(const std::vector<NodeVersionOption>& versions) {
  if (versions.size() <= kMaxChips) return versions;
  // Copies the leading entries in their given order, so eight versions yield those at indexes 0 to
  // 5.
  return {versions.begin(), versions.begin() + static_cast<std::ptrdiff_t>(kMaxChips)};
}

std::string initialSelection(const std::vector<NodeVersionOption>& versions) {
  for (const auto& o : versions) {
    if (o.recommended) return o.version;
  }
  if (!versions.empty()) return versions.front().version;
  return std::string(kCustom);
}

std::string chipLabel(const NodeVersionOption& option) {
  // An option without a major is a fixed word, which must not get the "v" prefix.
  if (!option.major) return option.version;
  return "v" + option.version + (option.lts ? " LTS" : "");
}

QString chipTooltip(const NodeVersionOption& option, const QString& ltsWord) {
  if (option.ltsName) return ltsWord + QStringLiteral(" · ") + QString::fromStdString(*option.ltsName);
  return QString::fromStdString(option.version);
}

namespace {
bool isBlank(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }
}  // namespace

QString trimBlanks(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isBlank(text.at(begin))) ++begin;
  while (end > begin && isBlank(text.at(end - 1))) --end;
  // For two blanks, "22.1" and one blank, begin is 2 and end is 6, so four characters remain. In
  // all-blank text begin meets end and the result is empty.
  return text.mid(begin, end - begin);
}

std::optional<QString> installVersion(const std::string& selection, const QString& customVersion) {
  // Only typed text is trimmed; a chip's version is used exactly as listed.
  QString version = selection == kCustom ? trimBlanks(customVersion) : QString::fromStdString(selection);
  if (version.isEmpty()) return std::nullopt;
  return version;
}

bool installNodeEnabled(const Report& env, const std::string& selection, const QString& customVersion,
                        bool anyTaskRunning) {
  if (anyTaskRunning) return false;
  // Without a report this does not hold the button back; only a report that NVM is missing does.
  if (env && !env->nvm.installed) return false;
  return installVersion(selection, customVersion).has_value();
}

std::optional<BlockedReason> blockedReason(const InstallMethod& method) {
  if (!method.blocked) return std::nullopt;
  if (*method.blocked == "node") return BlockedReason{LKey::EnvBlockNode, std::nullopt};
  if (*method.blocked == "node-version") return BlockedReason{LKey::EnvBlockNodeVersion, method.minNodeMajor};
  if (*method.blocked == "python") return BlockedReason{LKey::EnvBlockPython, std::nullopt};
  // Any other word gives no reason, so the controller shows the method as not blocked.
  return std::nullopt;
}

LKey methodLabel(std::string_view methodId) {
  if (methodId == "native") return LKey::EnvCliMethodNative;
  if (methodId == "npm") return LKey::EnvCliMethodNpm;
  return LKey::EnvCliMethodPip;
}

LKey methodDescription(std::string_view methodId) {
  if (methodId == "native") return LKey::EnvCliMethodNativeDesc;
  if (methodId == "npm") return LKey::EnvCliMethodNpmDesc;
  return LKey::EnvCliMethodPipDesc;
}

LogTone lineTone(const QString& line) {
  // Tested first, so a line holding both marks counts as success.
  if (line.contains(QChar(0x2713))) return LogTone::success;
  if (line.contains(QChar(0x2717))) return LogTone::destructive;
  return LogTone::muted;
}

}  // namespace quorvane::desktop::envcard
