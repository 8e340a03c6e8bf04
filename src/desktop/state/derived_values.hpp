// What the desktop shows beyond the core's raw snapshots: the agent the chat
// talks to, whether it is busy, the chat rows with the live reply, the model
// choices, the approval mode and working folder in force, and the sidebar's
// folder groups. Pure functions over a plain `StoreSnapshot` (no Qt); the
// state store keeps one snapshot and calls these on every read.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/conversation_record.hpp"
#include "desktop/desktop_records.hpp"
#include "desktop/desktop_status.hpp"
#include "display_types.hpp"

namespace quorvane::desktop {

/// The core-facing half of the state store: raw snapshots and the new-chat choices.
struct StoreSnapshot {
  std::optional<DesktopStatus> status;
  std::vector<TerminalAgentStateDTO> terminals;
  std::string draftAgentId = "opencode";
  std::string globalApprovalMode = "safe";
  std::optional<std::string> draftApprovalMode;
  std::optional<AgentModelsInfo> models;
  std::vector<ConversationSummary> conversations;  ///< archived ones included, in the core's order
  std::string dirFilter = std::string(kAllGroups);
  std::optional<std::string> activeConvId;
  std::optional<ConversationDetail> activeConv;
  std::map<std::string, std::string> drafts;
  std::optional<StreamingSlot> streaming;
  std::optional<std::string> agentWorkdir;
  DraftWorkdir draftWorkdir;
};

/// The open conversation's agent once it is loaded, else the new-chat agent.
std::string effectiveAgentId(const StoreSnapshot& s);
/// Agent id to display name, from the status (empty without one).
std::map<std::string, std::string> agentNameMap(const StoreSnapshot& s);
/// The display name of `effectiveAgentId`, else the id itself.
std::string convAgentName(const StoreSnapshot& s);
/// The installed agents of the status, in its order.
std::vector<DesktopStatusAgent> installedAgents(const StoreSnapshot& s);
/// The first terminal of `effectiveAgentId`.
std::optional<TerminalAgentStateDTO> activeTerminal(const StoreSnapshot& s);
/// A loaded conversation with a latest command, else the agent's terminal running.
bool isBusy(const StoreSnapshot& s);
/// The status's runtime state; "idle" without a status.
std::string runtimeState(const StoreSnapshot& s);

/// One row per transcript entry: id "<convId or conv>_<position>".
std::vector<ChatMessage> fromTranscript(const std::vector<TranscriptEntryDTO>& entries,
                                        const std::optional<std::string>& convId);
/// The chat rows: the open conversation's transcript, then the live reply of
/// the same conversation when it has text.
std::vector<ChatMessage> messages(const StoreSnapshot& s);
/// The composer text of the open conversation, or of the new chat.
std::string draftText(const StoreSnapshot& s);
/// The key under which the composer text of the current chat is kept.
std::string draftKey(const StoreSnapshot& s);

/// Every model of every provider of the followed agent, in order.
std::vector<ModelOption> modelOptions(const StoreSnapshot& s);
/// The key of the model shown as selected; empty when none matches.
std::string currentModelKey(const StoreSnapshot& s);
/// The conversation's own mode, else the new-chat choice, else the global mode.
std::string effectiveApprovalMode(const StoreSnapshot& s);
/// The working folder the next message runs in.
std::optional<std::string> effectiveWorkdir(const StoreSnapshot& s);

/// Folders used by conversations (archived included), each once, in list order.
std::vector<std::string> recentDirs(const StoreSnapshot& s);
std::vector<ConversationSummary> activeConversations(const StoreSnapshot& s);
std::vector<ConversationSummary> archivedConversations(const StoreSnapshot& s);
/// Active conversations grouped by folder: newest first item first, the
/// unbound group last; ties keep first-seen order.
std::vector<DirGroup> dirGroups(const StoreSnapshot& s);
/// `dirGroups` after the sidebar's folder filter.
std::vector<DirGroup> visibleGroups(const StoreSnapshot& s);

/// A folder group as positions in `StoreSnapshot::conversations`: the same
/// groups in the same order as `dirGroups`, without copying a summary (the
/// sidebar rebuilds from these on every refresh of a long list).
struct DirGroupRef {
  std::string key;
  std::vector<std::size_t> items;
};
std::vector<DirGroupRef> dirGroupRefs(const StoreSnapshot& s);
/// `dirGroupRefs` after the sidebar's folder filter.
std::vector<DirGroupRef> visibleGroupRefs(const StoreSnapshot& s);

/// The last segment of a folder path ("/" and "\" both separate; trailing
/// separators are dropped first).
std::string pathLabel(const std::string& path);

// --- The chat column's two flags -------------------------------------------
/// While busy: the live reply is the last row (streaming), or the agent has
/// not answered yet and the thinking row shows. Both false when idle.
struct ChatFlags {
  bool isStreaming = false;
  bool showThinking = false;
  bool operator==(const ChatFlags&) const = default;
};
ChatFlags chatFlags(bool busy, const std::optional<std::string>& lastRole);

}  // namespace quorvane::desktop
