// The `quorvane` command-line front end: start (a detached agent service),
// status, send, stop and attach, talking to the service over its local socket
// and reading "session.json" when it does not answer. Every message is one
// line on standard output. Single-threaded; one command per process.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "protocol/agent_response.hpp"

namespace quorvane::cli {

/// Runs the command in `args` (without the program name); returns the exit status.
/// "agent" runs the service in this process and never returns.
int run(const std::vector<std::string>& args);

/// The service's reply to {"cmd":"status"} (5 s), or nothing.
std::optional<AgentResponse> request_status();

/// The record says "starting" and the process it names holds the data
/// folder and is not ending: a service that has not opened its socket yet.
bool service_starting();

/// Path of "agent.sock", "session.json" and "agent.log" in the data folder.
std::string socket_path();
std::string session_path();
std::string log_path();

}  // namespace quorvane::cli
