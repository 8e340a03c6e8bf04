// Compiled only by the layering check: a terminal-level source reaching up
// into the agent service must not find the header.
#include "service/agent_service.hpp"
