#include "sidebar_model.hpp"

#include "derived_values.hpp"

namespace quorvane::desktop {

namespace {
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
  r.hasTitle = c.title.has_value();
  r.conversationId = c.id;
  r.agentId = c.agent_id;
  auto name = agentNames.find(c.agent_id);
  r.agentName = name != agentNames.end() ? name->second : c.agent_id;
  r.messageCount = c.message_count;
  r.updatedAtMs = c.updated_at_ms;
  r.pinned = c.is_pinned;
  r.rowKey = keyOf(r);
  return r;
}
}  // namespace

namespace {

SidebarRow groupHeader(const std::string& key, std::size_t items, const std::map<std::string, bool>& collapsed) {
  SidebarRow h;
  h.kind = SidebarRow::Kind::groupHeader;
  h.groupKey = key;
  h.label = key == kUnboundGroup ? std::string() : pathLabel(key);
  auto it = collapsed.find(key);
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
    if (rows.back().collapsed) continue;
    for (const ConversationSummary& c : g.items) rows.push_back(conversationRow(SidebarRow::Kind::conversation, g.key, c, agentNames));
  }
  if (!archived.empty()) {
    rows.push_back(archivedHeader(archived.size()));
    for (const ConversationSummary& c : archived) {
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
  std::size_t total = groups.size() + (archived > 0 ? archived + 1 : 0);
  for (const DirGroupRef& g : groups) total += g.items.size();

  rows.reserve(total);
  for (const DirGroupRef& g : groups) {
    rows.push_back(groupHeader(g.key, g.items.size(), collapsed));
    if (rows.back().collapsed) continue;
    for (std::size_t i : g.items) rows.push_back(conversationRow(SidebarRow::Kind::conversation, g.key, list[i], agentNames));
  }
  if (archived > 0) {
    rows.push_back(archivedHeader(archived));
    for (const ConversationSummary& c : list) {
      if (c.archived) {
        rows.push_back(conversationRow(SidebarRow::Kind::archivedConversation, c.workdir_override.value_or(""), c, agentNames));
      }
    }
  }
}

int SidebarModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant SidebarModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const SidebarRow& r = rows_[static_cast<std::size_t>(index.row())];
  switch (static_cast<Role>(role)) {
    case Role::kind: return static_cast<int>(r.kind);
    case Role::groupKey: return QString::fromStdString(r.groupKey);
    case Role::label: return QString::fromStdString(r.label);
    case Role::conversationId: return QString::fromStdString(r.conversationId);
    case Role::agentId: return QString::fromStdString(r.agentId);
    case Role::updatedAtMs: return r.updatedAtMs;
    case Role::pinned: return r.pinned;
    case Role::collapsed: return r.collapsed;
    case Role::itemCount: return r.itemCount;
    case Role::hasTitle: return r.hasTitle;
    case Role::agentName: return QString::fromStdString(r.agentName);
    case Role::messageCount: return static_cast<qint64>(r.messageCount);
  }
  return {};
}

QHash<int, QByteArray> SidebarModel::roleNames() const {
  return {{static_cast<int>(Role::kind), "kind"},
          {static_cast<int>(Role::groupKey), "groupKey"},
          {static_cast<int>(Role::label), "label"},
          {static_cast<int>(Role::conversationId), "conversationId"},
          {static_cast<int>(Role::agentId), "agentId"},
          {static_cast<int>(Role::updatedAtMs), "updatedAtMs"},
          {static_cast<int>(Role::pinned), "pinned"},
          {static_cast<int>(Role::collapsed), "collapsed"},
          {static_cast<int>(Role::itemCount), "itemCount"},
          {static_cast<int>(Role::hasTitle), "hasTitle"},
          {static_cast<int>(Role::agentName), "agentName"},
          {static_cast<int>(Role::messageCount), "messageCount"}};
}

void SidebarModel::setRows(std::vector<SidebarRow> rows) { applyKeyedRows(*this, rows_, std::move(rows)); }

void SidebarModel::setRowsFrom(const StoreSnapshot& s, const std::map<std::string, bool>& collapsed) {
  fillSidebarRows(s, collapsed, next_);
  applyKeyedRowsFrom(*this, rows_, next_);
}

}  // namespace quorvane::desktop
