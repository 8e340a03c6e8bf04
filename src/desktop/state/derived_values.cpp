/*
 * Computes what the window shows from one `StoreSnapshot`, without changing it or keeping anything
 * between calls. Most answers follow a fallback chain: the loaded conversation first, then the
 * new-chat choice, then a global or empty default. The agent picked by `effectiveAgentId` feeds
 * the name, terminal and busy lookups. The sidebar is first grouped as positions into the
 * conversation list, and the copying variants expand those positions into summaries at the end.
 */
#include "derived_values.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace quorvane::desktop {

// While a conversation's id is set but its detail is not loaded yet, this still gives the new-chat
// agent, and so do the functions built on it.
std::string effectiveAgentId(const StoreSnapshot& s) {
  return s.activeConv ? s.activeConv->agentId : s.draftAgentId;
}

std::map<std::string, std::string> agentNameMap(const StoreSnapshot& s) {
  std::map<std::string, std::string> out;
  if (!s.status) return out;
  // `emplace` keeps the first name if an id occurs twice, the same one that `convAgentName` finds.
  for (const DesktopStatusAgent& a : s.status->agents) out.emplace(a.id, a.name);
  return out;
}

std::string convAgentName(const StoreSnapshot& s) {
  std::string id = effectiveAgentId(s);
  if (s.status) {
    for (const DesktopStatusAgent& a : s.status->agents) {
      if (a.id == id) return a.name;
    }
  }
  return id;
}

std::vector<DesktopStatusAgent> installedAgents(const StoreSnapshot& s) {
  std::vector<DesktopStatusAgent> out;
  if (!s.status) return out;
  for (const DesktopStatusAgent& a : s.status->agents) {
    if (a.installed) out.push_back(a);
  }
  return out;
}

namespace {
// Returns a pointer into `s.terminals`, valid only while that vector is unchanged;
// `activeTerminal` copies the entry for callers outside.
const TerminalAgentStateDTO* findTerminal(const StoreSnapshot& s) {
  std::string id = effectiveAgentId(s);
  for (const TerminalAgentStateDTO& t : s.terminals) {
    if (t.agentId == id) return &t;
  }
  return nullptr;
}
}  // namespace

std::optional<TerminalAgentStateDTO> activeTerminal(const StoreSnapshot& s) {
  const TerminalAgentStateDTO* t = findTerminal(s);
  return t != nullptr ? std::optional<TerminalAgentStateDTO>(*t) : std::nullopt;
}

bool isBusy(const StoreSnapshot& s) {
  // The open conversation's command is decisive only when present. Without one the agent's
  // terminal is still asked, so a loaded conversation can be busy through its terminal.
  if (s.activeConv && s.activeConv->latestCommandId) return true;
  const TerminalAgentStateDTO* t = findTerminal(s);
  return t != nullptr && t->status == "running";
}

std::string runtimeState(const StoreSnapshot& s) { return s.status ? s.status->runtimeState : std::string("idle"); }

std::vector<ChatMessage> fromTranscript(const std::vector<TranscriptEntryDTO>& entries,
                                        const std::optional<std::string>& convId) {
  std::vector<ChatMessage> out;
  // One spare slot, so that `messages` can append the live reply without a reallocation.
  out.reserve(entries.size() + 1);
  const std::string prefix = convId.value_or("conv") + "_";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TranscriptEntryDTO& e = entries[i];
    // Ids depend on position: the third entry of conversation "c7" becomes "c7_2", and without a
    // conversation id "conv_2". Entries added at the end leave earlier ids as they were.
    out.push_back(ChatMessage{prefix + std::to_string(i), e.role, e.text, e.createdAtMs});
  }
  return out;
}

std::vector<ChatMessage> messages(const StoreSnapshot& s) {
  std::vector<ChatMessage> out =
      s.activeConv ? fromTranscript(s.activeConv->messages, s.activeConvId) : std::vector<ChatMessage>{};
  // The live reply may belong to another conversation than the open one, so the ids are compared.
  // Empty text adds no row, which leaves the last role as the transcript has it.
  if (s.streaming && s.activeConvId && s.streaming->convId == *s.activeConvId && !s.streaming->text.empty()) {
    out.push_back(ChatMessage{"streaming_" + s.streaming->commandId, "assistant", s.streaming->text, std::nullopt});
  }
  return out;
}

std::string draftKey(const StoreSnapshot& s) { return s.activeConvId.value_or(std::string(kDraftKey)); }

std::string draftText(const StoreSnapshot& s) {
  auto it = s.drafts.find(draftKey(s));
  return it == s.drafts.end() ? std::string() : it->second;
}

std::vector<ModelOption> modelOptions(const StoreSnapshot& s) {
  std::vector<ModelOption> out;
  if (!s.models) return out;
  for (const ProviderInfo& p : s.models->providers) {
    // The key joins provider and model, since two providers may offer the same model id: "a::m1"
    // and "b::m1" stay distinct.
    for (const ProviderModel& m : p.models) out.push_back(ModelOption{p.id + "::" + m.id, m.id, m.name, p.name, p.id});
  }
  return out;
}

std::string currentModelKey(const StoreSnapshot& s) {
  std::string wanted;
  std::optional<std::string> provider;
  // An override replaces the agent's preference as a pair. If it names a model but no provider,
  // the provider stays unset and the preferred provider is not mixed in.
  if (s.activeConv && s.activeConv->modelOverride) {
    wanted = *s.activeConv->modelOverride;
    provider = s.activeConv->modelProviderOverride;
  } else if (s.models) {
    wanted = s.models->preferredModelId.value_or(s.models->activeModelId.value_or(""));
    provider = s.models->preferredProviderId;
  }
  for (const ModelOption& o : modelOptions(s)) {
    // Without a provider the first option with the wanted id wins. With models "a::m1" and
    // "b::m1", wanting "m1" gives "a::m1", and naming provider "b" gives "b::m1".
    if (o.id == wanted && (!provider || o.providerId == *provider)) return o.key;
  }
  return {};
}

std::string effectiveApprovalMode(const StoreSnapshot& s) {
  if (s.activeConv && s.activeConv->approvalMode) return *s.activeConv->approvalMode;
  if (s.draftApprovalMode) return *s.draftApprovalMode;
  return s.globalApprovalMode;
}

std::optional<std::string> effectiveWorkdir(const StoreSnapshot& s) {
  // The id decides, not the loaded detail: while the conversation is still loading, the agent's
  // folder is shown and the new chat's folder choice is ignored.
  if (s.activeConvId) {
    if (s.activeConv && s.activeConv->workdirOverride) return s.activeConv->workdirOverride;
    return s.agentWorkdir;
  }
  switch (s.draftWorkdir.kind) {
    case DraftWorkdir::Kind::path: return s.draftWorkdir.path;
    // Cleared is a choice of no folder and hides the agent's own, whereas unset falls back to it.
    case DraftWorkdir::Kind::cleared: return std::nullopt;
    case DraftWorkdir::Kind::unset: return s.agentWorkdir;
  }
  return std::nullopt;
}

std::vector<std::string> recentDirs(const StoreSnapshot& s) {
  std::vector<std::string> out;
  for (const ConversationSummary& c : s.conversations) {
    if (c.workdir_override && std::find(out.begin(), out.end(), *c.workdir_override) == out.end()) {
      out.push_back(*c.workdir_override);
    }
  }
  return out;
}

std::vector<ConversationSummary> activeConversations(const StoreSnapshot& s) {
  std::vector<ConversationSummary> out;
  for (const ConversationSummary& c : s.conversations) {
    if (!c.archived) out.push_back(c);
  }
  return out;
}

std::vector<ConversationSummary> archivedConversations(const StoreSnapshot& s) {
  std::vector<ConversationSummary> out;
  for (const ConversationSummary& c : s.conversations) {
    if (c.archived) out.push_back(c);
  }
  return out;
}

std::vector<DirGroupRef> dirGroupRefs(const StoreSnapshot& s) {
  std::vector<DirGroupRef> groups;
  // Maps a folder to its place in `groups`. The keys view strings in the snapshot or the constant,
  // not the strings in `groups`, which move when that vector grows.
  std::unordered_map<std::string_view, std::size_t> index;
  const std::vector<ConversationSummary>& list = s.conversations;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const ConversationSummary& c = list[i];
    if (c.archived) continue;
    std::string_view key = c.workdir_override ? std::string_view(*c.workdir_override) : kUnboundGroup;
    auto [it, inserted] = index.emplace(key, groups.size());
    if (inserted) groups.push_back(DirGroupRef{std::string(key), {}});
    groups[it->second].items.push_back(i);
  }
  // Ties (equal first-item times) keep the order in which groups first appear.
  auto firstTime = [&](const DirGroupRef& g) { return g.items.empty() ? 0.0 : list[g.items.front()].updated_at_ms; };
  // Bound groups first, by the time of their first listed item, then the unbound one. First-item
  // times 100 and 300 with an unbound group at 900 come out as 300, 100, unbound.
  std::stable_sort(groups.begin(), groups.end(), [&](const DirGroupRef& a, const DirGroupRef& b) {
    bool aUnbound = a.key == kUnboundGroup;
    bool bUnbound = b.key == kUnboundGroup;
    if (aUnbound != bUnbound) return bUnbound;
    // Two unbound groups must compare as equal, also when an element is compared with itself, or
    // the ordering would not be a valid one for the sort.
    if (aUnbound) return false;
    return firstTime(a) > firstTime(b);
  });
  return groups;
}

std::vector<DirGroupRef> visibleGroupRefs(const StoreSnapshot& s) {
  std::vector<DirGroupRef> groups = dirGroupRefs(s);
  // The filter value for all groups skips the search; otherwise the key must match exactly, which
  // leaves one group or none.
  if (s.dirFilter == kAllGroups) return groups;
  std::vector<DirGroupRef> out;
  for (DirGroupRef& g : groups) {
    if (g.key == s.dirFilter) out.push_back(std::move(g));
  }
  return out;
}

namespace {
// Expands positions into summaries. The refs must come from this same snapshot, because the
// positions are used unchecked.
std::vector<DirGroup> copied(const StoreSnapshot& s, std::vector<DirGroupRef> refs) {
  std::vector<DirGroup> out;
  out.reserve(refs.size());
  for (DirGroupRef& g : refs) {
    DirGroup group{std::move(g.key), {}};
    group.items.reserve(g.items.size());
    for (std::size_t i : g.items) group.items.push_back(s.conversations[i]);
    out.push_back(std::move(group));
  }
  return out;
}
}  // namespace

std::vector<DirGroup> dirGroups(const StoreSnapshot& s) { return copied(s, dirGroupRefs(s)); }

std::vector<DirGroup> visibleGroups(const StoreSnapshot& s) { return copied(s, visibleGroupRefs(s)); }

std::string pathLabel(const std::string& path) {
  std::string p = path;
  while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  // "/home/me/proj/" gives "proj", a name without separators is returned whole, and "/" is already
  // empty here and stays so.
  std::size_t cut = p.find_last_of("/\\");
  return cut == std::string::npos ? p : p.substr(cut + 1);
}

ChatFlags chatFlags(bool busy, const std::optional<std::string>& lastRole) {
  if (!busy) return {};
  // No last role, as in an empty chat, counts as not answered, so a busy empty chat shows the
  // thinking row.
  const bool assistantLast = lastRole.has_value() && *lastRole == "assistant";
  return {assistantLast, !assistantLast};
}

}  // namespace quorvane::desktop
