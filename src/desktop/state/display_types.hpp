// The small value types of the desktop's state store: the settings pages,
// the working-folder choice of a new chat, the live reply of a running
// command, one chat row, one sidebar folder group and one model choice.
// Plain values; copy freely.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/conversation_record.hpp"
#include "store_enums.hpp"

namespace quorvane::desktop {

/// "general", "machine", "models", "environment" or "pairing".
std::string_view rawValue(SettingsSection section);
/// The section whose raw value is exactly `raw` (case matters); none otherwise.
std::optional<SettingsSection> settingsSectionFromRaw(std::string_view raw);

/// The working-folder choice of a chat not yet bound to a conversation.
struct DraftWorkdir {
  enum class Kind { path, unset, cleared };
  Kind kind = Kind::unset;
  std::string path;  ///< meaningful for `path` only

  static DraftWorkdir ofPath(std::string p) { return {Kind::path, std::move(p)}; }
  static DraftWorkdir unsetChoice() { return {}; }
  static DraftWorkdir clearedChoice() { return {Kind::cleared, {}}; }

  /// The path of `path`; none for `unset` and `cleared`.
  std::optional<std::string> value() const {
    return kind == Kind::path ? std::optional<std::string>(path) : std::nullopt;
  }
  bool isUnset() const { return kind == Kind::unset; }
  bool operator==(const DraftWorkdir& o) const { return kind == o.kind && (kind != Kind::path || path == o.path); }
};

/// The live reply text of one running command (each update replaces `text`).
struct StreamingSlot {
  std::string convId;
  std::string commandId;
  std::string text;
  bool operator==(const StreamingSlot&) const = default;
};

/// One row of the chat column; `id` is its identity in the message list.
struct ChatMessage {
  std::string id;
  std::string role;
  std::string text;
  std::optional<double> createdAtMs;  ///< none for the live reply
  bool operator==(const ChatMessage&) const = default;
};

/// One working-folder group of the sidebar: `key` is the shared folder, or
/// "__unbound__" for conversations without one.
struct DirGroup {
  std::string key;
  std::vector<ConversationSummary> items;
};

/// One entry of the model picker; `key` is provider id, "::", model id.
struct ModelOption {
  std::string key;
  std::string id;
  std::string name;
  std::string provider;
  std::string providerId;
  bool operator==(const ModelOption&) const = default;
};

/// Marker texts of the store.
inline constexpr std::string_view kDraftKey = "__draft__";
inline constexpr std::string_view kUnboundGroup = "__unbound__";
inline constexpr std::string_view kAllGroups = "__all__";

}  // namespace quorvane::desktop
