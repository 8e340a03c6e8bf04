/*
 * Moves the dependencies into one shared, read-only object and passes that same object to the four
 * route groups.
 */
#include "lan/lan_api.hpp"

namespace quorvane {

void register_lan_api_routes(HTTPAPI& api, LanApiDependencies deps) {
  auto shared = std::make_shared<const LanApiDependencies>(std::move(deps));
  register_message_routes(api, shared);
  register_agent_routes(api, shared);
  register_conversation_routes(api, shared);
  register_session_routes(api, shared);
}

}  // namespace quorvane
