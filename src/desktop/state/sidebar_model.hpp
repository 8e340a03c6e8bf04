// The sidebar's flat rows: per visible folder group a header and (unless the
// group is collapsed) its conversations, then an archived header and the
// archived conversations. Keyed rows, so a refresh never resets the list.
// GUI thread only; `buildSidebarRows` is pure.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "display_types.hpp"
#include "row_list_model.hpp"

namespace quorvane::desktop {

struct SidebarRow {
  enum class Kind { groupHeader, conversation, archivedHeader, archivedConversation };
  Kind kind = Kind::conversation;
  std::string groupKey;  ///< the folder group (headers and its conversations)
  std::string label;     ///< the folder's label (headers) or the title (rows)
  bool hasTitle = false;   ///< rows: the conversation has a title (it may be empty)
  std::string conversationId;
  std::string agentId;
  std::string agentName;  ///< rows: the agent's display name, else its id
  double updatedAtMs = 0;
  std::int64_t messageCount = 0;
  bool pinned = false;
  bool collapsed = false;  ///< group headers
  int itemCount = 0;       ///< headers: conversations in the group or archive

  std::string rowKey;      ///< the row's identity, set by `buildSidebarRows`

  const std::string& key() const { return rowKey; }
  bool operator==(const SidebarRow&) const = default;
};

struct StoreSnapshot;

/// The rows for `groups` (already filtered) and the archived conversations.
/// `agentNames` maps agent ids to display names; an id it lacks is shown as is.
std::vector<SidebarRow> buildSidebarRows(const std::vector<DirGroup>& groups,
                                         const std::vector<ConversationSummary>& archived,
                                         const std::map<std::string, bool>& collapsed,
                                         const std::map<std::string, std::string>& agentNames = {});
/// The same rows as `buildSidebarRows(visibleGroups(s), archivedConversations(s),
/// collapsed, agentNameMap(s))`, read straight from the snapshot's list.
std::vector<SidebarRow> sidebarRows(const StoreSnapshot& s, const std::map<std::string, bool>& collapsed);
/// `sidebarRows` into `out`, which is cleared first (its buffer is reused).
void fillSidebarRows(const StoreSnapshot& s, const std::map<std::string, bool>& collapsed,
                     std::vector<SidebarRow>& out);

class SidebarModel : public quorvane::desktop::RowListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by the state store")

 public:
  enum class Role {
    kind = Qt::UserRole + 1,
    groupKey,
    label,
    conversationId,
    agentId,
    updatedAtMs,
    pinned,
    collapsed,
    itemCount,
    hasTitle,
    agentName,
    messageCount
  };
  Q_ENUM(Role)

  explicit SidebarModel(QObject* parent = nullptr);

  void setRows(std::vector<SidebarRow> rows);
  /// `setRows(sidebarRows(s, collapsed))`, building into a buffer kept
  /// between refreshes (a long list then costs no fresh allocation).
  void setRowsFrom(const StoreSnapshot& s, const std::map<std::string, bool>& collapsed);
  const std::vector<SidebarRow>& rows() const { return rows_.all(); }

 private:
  Rows<SidebarRow> rows_;
  std::vector<SidebarRow> next_;  // empty between calls; keeps its capacity
};

}  // namespace quorvane::desktop
