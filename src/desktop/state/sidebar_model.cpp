/*
 * Flattens a store snapshot into the list of sidebar rows and feeds it to the list model. Two
 * builders give the same order, one from ready-made groups and one from the snapshot by index, and
 * they share the row helpers, so a change to a row's content reaches both while a change to the
 * order must be made twice. Each helper ends by deriving the row's key, which the model passes on
 * when it takes a new list.
 */
#include "sidebar_model.hpp"

#include "derived_values.hpp"

namespace quorvane::desktop {

namespace {
// Prefixes keep the kinds apart, since a folder and a conversation could share the same text.
// Conversation 7 is "c:7" while listed in a group and "a:7" once archived, so archiving it makes a
// different row rather than moving the old one. The archived header exists at most once, so a bare
// "a" is enough.
std::string keyOf(const SidebarRow& r) {
  switch (r.kind) {
    case SidebarRow::Kind::groupHeader: return "g:" + r.groupKey;
    case SidebarRow::Kind::conversation: return "c:" + r.conversationId;
    case SidebarRow::Kind::archivedHeader: return "a";
    case SidebarRow::Kind::archivedConversation: return "a:" + r.conversationId;
  }
  return {};
}
}  // namespace

namespace {
SidebarRow conversationRow(SidebarRow::Kind kind, const std::string& group, const ConversationSummary& c,
                           const std::map<std::string, std::string>& agentNames) {
  SidebarRow r;
  r.kind = kind;
  r.groupKey = group;
  r.label = c.title.value_or("");
  // An absent title and an empty one both give an empty label; this flag tells them apart.
  r.hasTitle = c.title.has_value();
  r.conversationId = c.id;
  r.agentId = c.agent_id;
  auto name = agentNames.find(c.agent_id);
  r.agentName = name != agentNames.end() ? name->second : c.agent_id;
  r.messageCount = c.message_count;
  r.updatedAtMs = c.updated_at_ms;
  r.pinned = c.is_pinned;
  // Must come after the kind and the id are set, because the key is built from them.
  r.rowKey = keyOf(r);
  return r;
}
}  // namespace

namespace {

SidebarRow groupHeader(const std::string& key, std::size_t items, const std::map<std::string, bool>& collapsed) {
  SidebarRow h;
  h.kind = SidebarRow::Kind::groupHeader;
  h.groupKey = key;
  // The unbound group has no folder to name, so its label stays empty and `groupKey` identifies
  // it.
  h.label = key == kUnboundGroup ? std::string() : pathLabel(key);
  auto it = collapsed.find(key);
  // A group missing from the map counts as expanded.
  h.collapsed = it != collapsed.end() && it->second;
  h.itemCount = static_cast<int>(items);
  h.rowKey = keyOf(h);
  return h;
}

SidebarRow archivedHeader(std::size_t items) {
  SidebarRow h;
  h.kind = SidebarRow::Kind::archivedHeader;
  h.itemCount = static_cast<int>(items);
  h.rowKey = keyOf(h);
  return h;
}

}  // namespace

std::vector<SidebarRow> buildSidebarRows(const std::vector<DirGroup>& groups,
                                         const std::vector<ConversationSummary>& archived,
                                         const std::map<std::string, bool>& collapsed,
                                         const std::map<std::string, std::string>& agentNames) {
  std::vector<SidebarRow> rows;
  for (const DirGroup& g : groups) {
    rows.push_back(groupHeader(g.key, g.items.size(), collapsed));
    // The header just pushed carries the collapsed state. Its item count still covers the hidden
    // conversations.
    if (rows.back().collapsed) continue;
    for (const ConversationSummary& c : g.items) rows.push_back(conversationRow(SidebarRow::Kind::conversation, g.key, c, agentNames));
  }
  if (!archived.empty()) {
    rows.push_back(archivedHeader(archived.size()));
    for (const ConversationSummary& c : archived) {
      // Archived rows carry their own folder as group key, or an empty one without an override.
      // They are listed even if that folder's group is collapsed.
      rows.push_back(conversationRow(SidebarRow::Kind::archivedConversation, c.workdir_override.value_or(""), c, agentNames));
    }
  }
  return rows;
}

std::vector<SidebarRow> sidebarRows(const StoreSnapshot& s, const std::map<std::string, bool>& collapsed) {
  std::vector<SidebarRow> rows;
  fillSidebarRows(s, collapsed, rows);
  return rows;
}

void fillSidebarRows(const StoreSnapshot& s, const std::map<std::string, bool>& collapsed,
                     std::vector<SidebarRow>& rows) {
  rows.clear();
  const std::vector<ConversationSummary>& list = s.conversations;
  const std::map<std::string, std::string> agentNames = agentNameMap(s);
  std::vector<DirGroupRef> groups = visibleGroupRefs(s);
  std::size_t archived = 0;
  for (const ConversationSummary& c : list) archived += c.archived ? 1 : 0;
  // Room for the group headers, plus the archived header and its rows if there are any; the loop
  // below adds the group items. Two groups of 3 and 1 with 2 archived give 2 + 3 + 4 = 9.
  // Collapsed groups make this an upper bound, which only costs spare capacity.
  std::size_t total = groups.size() + (archived > 0 ? archived + 1 : 0);
  for (const DirGroupRef& g : groups) total += g.items.size();

  rows.reserve(total);
  for (const DirGroupRef& g : groups) {
    rows.push_back(groupHeader(g.key, g.items.size(), collapsed));
    if (rows.back().collapsed) continue;
    // Group items are positions in the snapshot's conversation list, so they are valid only
    // against this same `s`.
    for (std::size_t i : g.items) rows.push_back(conversationRow(SidebarRow::Kind::conversation, g.key, list[i], agentNames));
  }
  if (archived > 0) {
    rows.push_back(archivedHeader(archived));
    // A second pass over the whole list keeps the archived rows in snapshot order.
    for (const ConversationSummary& c : list) {
      if (c.archived) {
        rows.push_back(conversationRow(SidebarRow::Kind::archivedConversation, c.workdir_override.value_or(""), c, agentNames));
      }
    }
  }
}

namespace {

using Role = SidebarModel::Role;

// Ties each role to the row field it reads and the name given for it. `rowKey` has no entry here,
// as it serves only to match rows.
const RowRole<SidebarRow> kRoles[] = {
    field<&SidebarRow::kind>(Role::kind, "kind"),
    field<&SidebarRow::groupKey>(Role::groupKey, "groupKey"),
    field<&SidebarRow::label>(Role::label, "label"),
    field<&SidebarRow::conversationId>(Role::conversationId, "conversationId"),
    field<&SidebarRow::agentId>(Role::agentId, "agentId"),
    field<&SidebarRow::updatedAtMs>(Role::updatedAtMs, "updatedAtMs"),
    field<&SidebarRow::pinned>(Role::pinned, "pinned"),
    field<&SidebarRow::collapsed>(Role::collapsed, "collapsed"),
    field<&SidebarRow::itemCount>(Role::itemCount, "itemCount"),
    field<&SidebarRow::hasTitle>(Role::hasTitle, "hasTitle"),
    field<&SidebarRow::agentName>(Role::agentName, "agentName"),
    field<&SidebarRow::messageCount>(Role::messageCount, "messageCount"),
};

}  // namespace

SidebarModel::SidebarModel(QObject* parent) : RowListModel(parent), rows_(*this, kRoles) {}

void SidebarModel::setRows(std::vector<SidebarRow> rows) { rows_.setKeyed(std::move(rows), &SidebarRow::key); }

void SidebarModel::setRowsFrom(const StoreSnapshot& s, const std::map<std::string, bool>& collapsed) {
  // The fill clears `next_` before writing, so nothing left in the buffer can leak into the new
  // rows.
  fillSidebarRows(s, collapsed, next_);
  rows_.setKeyedFrom(next_, &SidebarRow::key);
}

}  // namespace quorvane::desktop
