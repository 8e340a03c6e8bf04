#include "lan/lan_api.hpp"

#include "agents/agent_discovery.hpp"
#include "commands/approval_gate.hpp"
#include "commands/command_store.hpp"
#include "commands/conversation_store.hpp"
#include "commands/workdir_prefs.hpp"
#include "session/session_manager.hpp"

namespace quorvane {

LanApiDependencies shared_lan_api_dependencies(SessionManager& sessions) {
  LanApiDependencies deps;
  deps.conversations = &ConversationStore::shared();
  deps.commands = &CommandStore::shared();
  deps.approvals = &ApprovalGate::shared();
  deps.workdirs = &WorkdirPrefs::shared();
  deps.discovery = &AgentDiscovery::shared();
  deps.start_session = [&sessions] { return sessions.start_session(); };
  deps.stop_session = [&sessions] { return sessions.stop_session(); };
  return deps;
}

void register_lan_api_routes(HTTPAPI& api, LanApiDependencies deps) {
  auto shared = std::make_shared<const LanApiDependencies>(std::move(deps));
  register_message_routes(api, shared);
  register_agent_routes(api, shared);
  register_conversation_routes(api, shared);
  register_session_routes(api, shared);
}

}  // namespace quorvane
