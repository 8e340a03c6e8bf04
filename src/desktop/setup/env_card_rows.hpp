// What the environment card shows, decided from the environment report,
// the installable Node.js versions, the card's version choice and the
// running install tasks: tool values, the Node.js row and warning, the
// version chips, the install buttons' enabling, the install methods' texts
// and the colour of a log line. Texts are returned as keys with their
// parameter so the view fills them in the language in force.
// Pure functions; safe from any thread.
#pragma once

#include <QtCore/QString>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "environment/environment_status.hpp"
#include "environment/node_versions.hpp"
#include "i18n/lkey.hpp"

namespace quorvane::desktop::envcard {

/// The lowest Node.js major counted as compatible (the core's own limit).
inline constexpr int kMinNodeMajor = 22;
/// How many log lines the card keeps.
inline constexpr int kLogLimit = 300;
/// How many version chips the Node.js section shows at most.
inline constexpr std::size_t kMaxChips = 6;
/// The selection that stands for the version typed by hand.
inline constexpr std::string_view kCustom = "custom";

using Report = std::optional<EnvironmentSetup::EnvironmentStatus>;
/// Task key → running; an absent key is not running.
using TaskFlags = std::map<std::string, bool>;

/// The task keys of an agent tool's install and update.
std::string cliInstallKey(std::string_view agentId);
std::string cliUpdateKey(std::string_view agentId);
bool isRunning(const TaskFlags& flags, const std::string& key);
bool anyRunning(const TaskFlags& flags);

/// A plain tool row (npm, NVM, Python): the version when the tool is
/// installed and has one; none means "not installed" is shown.
std::optional<std::string> toolValue(bool installed, const std::optional<std::string>& version);

/// The Node.js row.
struct NodeValue {
  bool installed = false;  ///< a report is held and Node.js is installed
  std::string version;     ///< the version text, "—" when the report has none
  bool viaNvm = false;     ///< the source is exactly "nvm"
  bool compatible = false;
  bool operator==(const NodeValue&) const = default;
};
NodeValue nodeValue(const Report& env);

/// The one Node.js warning: missing (EnvNodeMinHint) or too old with a
/// version (EnvNodeOldHint, `version` set); none otherwise.
struct NodeHint {
  LKey key = LKey::EnvNodeMinHint;
  std::string version;
  bool operator==(const NodeHint&) const = default;
};
std::optional<NodeHint> nodeHint(const Report& env);

/// The NVM install section shows only while a report says NVM is missing.
bool nvmSectionShown(const Report& env);

/// The first six versions when there are seven or more, else all of them.
std::vector<EnvironmentSetup::NodeVersionOption> verChips(const std::vector<EnvironmentSetup::NodeVersionOption>& versions);
/// The selection a freshly loaded list starts with: the first recommended
/// version, else the first version, else `kCustom`.
std::string initialSelection(const std::vector<EnvironmentSetup::NodeVersionOption>& versions);
/// "v22.12.0 LTS", "v23.1.0", or the fixed word unchanged ("lts", "latest").
std::string chipLabel(const EnvironmentSetup::NodeVersionOption& option);
/// `ltsWord` + " · " + the LTS line's name when it has one, else the version.
QString chipTooltip(const EnvironmentSetup::NodeVersionOption& option, const QString& ltsWord);

/// `text` without blank characters (tab and the space separators, U+3000
/// included; not line breaks) at either end.
QString trimBlanks(const QString& text);
/// The version an install uses: the selection, or the trimmed typed
/// version when the selection is `kCustom`; none when that is empty.
std::optional<QString> installVersion(const std::string& selection, const QString& customVersion);
/// The Node.js install button: nothing running, NVM not reported missing,
/// and a version to install.
bool installNodeEnabled(const Report& env, const std::string& selection, const QString& customVersion,
                        bool anyTaskRunning);

/// Why an install method cannot be used yet; none when it can.
struct BlockedReason {
  LKey key = LKey::EnvBlockNode;
  std::optional<int> n;  ///< the minimum Node.js major for EnvBlockNodeVersion
  bool operator==(const BlockedReason&) const = default;
};
std::optional<BlockedReason> blockedReason(const EnvironmentSetup::InstallMethod& method);
/// The method's title and one-line description by its id ("native", "npm",
/// any other id counts as the pip installer).
LKey methodLabel(std::string_view methodId);
LKey methodDescription(std::string_view methodId);

/// How a log line is coloured.
enum class LogTone { muted, success, destructive };
/// Success when the line holds "✓", else destructive when it holds "✗".
LogTone lineTone(const QString& line);

}  // namespace quorvane::desktop::envcard
