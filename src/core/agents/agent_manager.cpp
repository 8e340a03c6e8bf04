/*
 * Keeps the default agent and each agent's default model and model provider in config.json, and
 * builds the list of installed agents with their terminal states from the discovery's scans.
 * Construction loads the file, publishes the default agent and then fills the registry. A change
 * is made in memory first, written as a whole file, and taken back if the write fails and the old
 * file still holds. `mu_` guards the held values; `publish_mu_` is taken before it where the
 * default agent is changed and published, so that order must be kept. Scans and the reading of the
 * tools' own files happen without `mu_`.
 */
#include "agents/agent_manager.hpp"


#include "agents/agent_config_discovery.hpp"
#include "agents/tool_contracts.hpp"
#include "base/files.hpp"
#include "base/folder_at_path.hpp"
#include "base/json_lenient.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/required.hpp"

namespace quorvane {

namespace {
constexpr std::string_view kModule = "agent_manager";
// `load` and `save_locked` share these config.json keys; renaming one makes `load` miss what an
// earlier save wrote.
constexpr const char* kDefaultAgentKey = "defaultAgent";
constexpr const char* kDefaultModelsKey = "defaultModels";
constexpr const char* kDefaultModelProvidersKey = "defaultModelProviders";

}  // namespace

// The switch has no default label, so a compiler can point out a new code that lacks a text; the
// empty return is reached only by a value outside the enumerators.
std::string AgentManagerError::message() const {
  switch (code) {
    case Code::unknownAgent:
      return "Unknown agent: " + agent_id;
    case Code::notInstalled:
      return "Agent " + agent_id + " is not installed on this Mac.";
    case Code::notSaved:
      return "The default agent could not be saved: " + detail;
  }
  return {};
}

AgentManager::AgentManager(Options options)
    : directory_(std::move(options.directory)),
      discovery_(&required(options.discovery, "the agent registry's discovery")) {
  // The data folder is made here, once: a save never makes it again, so a
  // folder moved away refuses the change instead of being made anew.
  if (Status made = files::make_directory(directory_, 0700); !made) {
    log::warning(kModule, "cannot create the data folder: " + made.message());
  }
  // Needs the folder to be in place, since `load` takes the identity that later saves compare
  // with. It also precedes the publishing, so the first value published already comes from the
  // file.
  load();
  defaultAgentID.set(default_agent_id());
  build_registry(discovery_->discover(false));
}

// Holds `publish_mu_` from the file read to the publishing. Otherwise `store_default_agent` could
// save and publish a new id in between, and this call would then put the older one back. The
// registry and the terminal states are left alone.
void AgentManager::reload() {
  std::lock_guard<std::mutex> publishing(publish_mu_);
  load();
  defaultAgentID.set(default_agent_id());
}

// Replaces the defaults only at the very end, so each early return leaves the held values as they
// were. The file is read and parsed before `mu_` is taken for the results.
void AgentManager::load() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Taken anew on each load: after a reload, saves accept the folder that stands at the path
    // now, not the one from construction.
    folder_ = std::make_unique<const FolderIdentity>(directory_);
  }
  bool unreadable = false;
  auto bytes = files::read_if_exists(config_file(), unreadable);
  if (!bytes) {
    if (unreadable) {
      // The defaults for now; the file is not replaced before its bytes are kept.
      log::warning(kModule, "config.json unreadable; using the defaults");
      std::lock_guard<std::mutex> lock(mu_);
      keep_unreadable_file_ = true;
    }
    // With `unreadable` false there is simply no file yet, as on a first start, so nothing is
    // logged or marked for keeping.
    return;
  }
  auto parsed = json::parse(*bytes);
  std::lock_guard<std::mutex> lock(mu_);
  if (!parsed) {
    keep_unreadable_file_ = true;
    return;
  }
  json::ObjectReader r(*parsed);
  std::string agent = r.string(kDefaultAgentKey);
  // Checked before the maps are read: a default agent that cannot be read rejects the whole file,
  // while a damaged map entry costs only that entry.
  if (!r.ok()) {
    keep_unreadable_file_ = true;
    return;
  }
  bool damaged = false;
  auto models = json::lenient_string_map(r, kDefaultModelsKey, damaged);
  auto providers = json::lenient_string_map(r, kDefaultModelProvidersKey, damaged);
  if (damaged) {
    log::warning(kModule, "config.json: skipped default model entries that are not texts");
    keep_unreadable_file_ = true;
  }
  if (agent.empty()) {
    // Not a file this system writes: its bytes are kept before the next save
    // replaces it.
    log::warning(kModule, "config.json: the default agent is empty; the file is ignored");
    keep_unreadable_file_ = true;
    // The models go unused too: `{"defaultAgent":"","defaultModels":{"pi":"m"}}` changes no
    // default at all.
    return;
  }
  default_agent_id_ = agent;
  default_models_ = std::move(models);
  default_model_providers_ = std::move(providers);
}

// Requires `mu_` held. Writes all three keys from memory, with empty objects for empty maps.
// Callers set `*stays` to false beforehand; the refusal for a moved folder does not touch it, so
// they undo their change.
Status AgentManager::save_locked(bool* stays) {
  Json j = Json::object();
  j[kDefaultAgentKey] = default_agent_id_;
  j[kDefaultModelsKey] = Json::object();
  for (const auto& [agent, model] : default_models_) j[kDefaultModelsKey][agent] = model;
  j[kDefaultModelProvidersKey] = Json::object();
  for (const auto& [agent, provider] : default_model_providers_) j[kDefaultModelProvidersKey][agent] = provider;
  // Nothing is written while the path names no folder or another one than
  // the one held (it may be another process's); once it is back, again.
  if (!at_its_path(*folder_)) return Status::error(directory_.string() + " was removed or replaced");
  // What the load could not take is kept beside the file before it is replaced.
  return files::replace_keeping_unreadable(config_file(), json::dump(j), keep_unreadable_file_,
                                           files::WriteOptions{.folder = folder_->descriptor(), .new_file_stays = stays});
}

// `publish_mu_` spans save and publishing, so two callers publish in the order they saved. `mu_`
// is released before `set`, so code run from there may call the getters, but must not call this
// method or `reload` on the same thread.
Status AgentManager::store_default_agent(const std::string& agent_id) {
  std::lock_guard<std::mutex> publishing(publish_mu_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    const std::string before = default_agent_id_;
    default_agent_id_ = agent_id;
    bool stays = false;
    if (Status saved = save_locked(&stays); !saved) {
      if (!stays) {
        // A default that would not hold after a restart is not taken at all.
        default_agent_id_ = before;
        return saved;
      }
      // The file could not be put back: a restart finds the new default.
      log::error(kModule, "the default agent stays changed: " + saved.message());
    }
  }
  defaultAgentID.set(agent_id);
  return Status::ok();
}

// The list is rebuilt with every status idle, but terminal states are only added. If one scan
// finds codex and pi and the next only pi, the list holds pi while codex keeps its state, and
// found again it gets the same object.
void AgentManager::build_registry(const std::vector<DetectedAgent>& found) {
  std::lock_guard<std::mutex> lock(mu_);
  registered_agents_.clear();
  for (const auto& record : found) {
    if (!record.installed) continue;
    registered_agents_.push_back(AgentInfo{record.id, record.name, AgentStatus::idle});
    if (terminal_states_.count(record.id) == 0) {
      terminal_states_.emplace(record.id, std::make_shared<AgentTerminalState>(record.id));
    }
  }
}

std::string AgentManager::default_agent_id() const {
  std::lock_guard<std::mutex> lock(mu_);
  return default_agent_id_;
}

std::optional<std::string> AgentManager::default_model(std::string_view agent_id) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = default_models_.find(std::string(agent_id));
  if (it == default_models_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> AgentManager::default_model_provider(std::string_view agent_id) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = default_model_providers_.find(std::string(agent_id));
  if (it == default_model_providers_.end()) return std::nullopt;
  return it->second;
}

// Null for an agent that no scan has found installed. The shared pointer keeps the state alive for
// the caller after the lock is released.
std::shared_ptr<AgentTerminalState> AgentManager::terminal_state(std::string_view agent_id) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = terminal_states_.find(std::string(agent_id));
  return it == terminal_states_.end() ? nullptr : it->second;
}

std::map<std::string, std::shared_ptr<AgentTerminalState>> AgentManager::terminal_states() const {
  std::lock_guard<std::mutex> lock(mu_);
  return terminal_states_;
}

std::vector<AgentInfo> AgentManager::registered_agents() const {
  std::lock_guard<std::mutex> lock(mu_);
  return registered_agents_;
}

// An id outside the catalog is returned as its own name, so the result can always be shown.
std::string AgentManager::agent_name(std::string_view agent_id) {
  if (agent_id == tool_contracts::kOpenCodeId) return "OpenCode";
  if (const AgentDefinition* row = AgentDiscovery::definition(agent_id)) return row->name;
  return std::string(agent_id);
}

// Stores the id without the catalog and installation checks of `set_default_agent`.
Status AgentManager::switch_active_agent(const std::string& agent_id) {
  if (Status stored = store_default_agent(agent_id); !stored) {
    return Status::error(AgentManagerError{AgentManagerError::Code::notSaved, agent_id, stored.message()}.message());
  }
  return Status::ok();
}

std::optional<AgentManagerError> AgentManager::set_default_agent(const std::string& agent_id) {
  if (AgentDiscovery::definition(agent_id) == nullptr) {
    return AgentManagerError{AgentManagerError::Code::unknownAgent, agent_id, {}};
  }
  if (agent_id != kSessionAgentId) {
    // Runs before any lock is taken here, because `provider` locks `mu_` itself through
    // `default_model`. An id it has no class for gives null and counts as not installed.
    auto agent = provider(agent_id);
    if (!agent || !agent->detect()) return AgentManagerError{AgentManagerError::Code::notInstalled, agent_id, {}};
  }
  if (Status stored = store_default_agent(agent_id); !stored) {
    return AgentManagerError{AgentManagerError::Code::notSaved, agent_id, stored.message()};
  }
  return std::nullopt;
}

// No model clears both entries of the agent. Both maps are copied first, so a failed save restores
// the pair together.
Status AgentManager::set_default_model(const std::optional<std::string>& model_id,
                                       const std::optional<std::string>& provider_id, const std::string& agent_id) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto models_before = default_models_;
  const auto providers_before = default_model_providers_;
  if (!model_id) {
    default_models_.erase(agent_id);
    default_model_providers_.erase(agent_id);
  } else {
    default_models_[agent_id] = *model_id;
    if (provider_id && !provider_id->empty()) {
      default_model_providers_[agent_id] = *provider_id;
    } else {
      // The old provider belonged to the previous model: going from model "a" of provider "x" to
      // "b" without a provider must not leave "b" paired with "x".
      default_model_providers_.erase(agent_id);
    }
  }
  bool stays = false;
  if (Status saved = save_locked(&stays); !saved) {
    if (!stays) {
      // A default that would not hold after a restart is not taken at all.
      default_models_ = models_before;
      default_model_providers_ = providers_before;
      return Status::error("The default model could not be saved: " + saved.message());
    }
    // The file could not be put back: a restart finds the new default.
    log::error(kModule, "the default model stays changed: " + saved.message());
  }
  return Status::ok();
}

// Unforced, so within the discovery's cache time this rebuilds from the cached list and may miss a
// tool installed a moment ago.
void AgentManager::refresh_agents() { build_registry(discovery_->discover(false)); }

// A stored default wins; otherwise the tool's own files are read on each call, with `mu_` already
// released. Nothing when neither names a model.
std::optional<std::string> AgentManager::resolved_model(std::string_view agent_id) const {
  if (auto stored = default_model(agent_id)) return stored;
  return AgentConfigDiscovery::discover(agent_id).active_model_id;
}

std::unique_ptr<HeadlessCLIAgent> AgentManager::provider(std::string_view agent_id,
                                                         const std::optional<std::string>& model_id) const {
  const bool known = agent_id == tool_contracts::kClaudeCodeId || agent_id == tool_contracts::kCodexId ||
                     agent_id == tool_contracts::kPiId;
  if (!known) return nullptr;
  // A given `model_id` is used as it is, even when empty, and spares the file reads. The model may
  // still be absent here and is passed on so.
  std::optional<std::string> model = model_id ? model_id : resolved_model(agent_id);
  if (agent_id == tool_contracts::kClaudeCodeId) return std::make_unique<ClaudeCodeAgent>(model, *discovery_);
  if (agent_id == tool_contracts::kCodexId) return std::make_unique<CodexAgent>(model, *discovery_);
  return std::make_unique<PiAgent>(model, *discovery_);
}

}  // namespace quorvane
