/*
 * Builds the four command areas from one Services bundle and supplies the text for the surface's
 * errors. Two helpers copy out of the bundle just the pointers and functions that the status and
 * chat areas work with, while the constructor passes the other two areas their parts directly.
 * Stores are handed on as raw pointers, so the areas share them and own none.
 */
#include "desktop/desktop_commands.hpp"

#include "base/required.hpp"

namespace quorvane {

std::string_view describe(DesktopCommandError error) {
  switch (error) {
    case DesktopCommandError::unknownAgent:
      return "unknown agent";
    case DesktopCommandError::conversationNotFound:
      return "conversation not found";
  }
  // Reached only for a value outside the enumerators. The switch has no default, so compilers that
  // check enum switches can point out a newly added error that lacks a message.
  return "unknown agent";
}

namespace {

DesktopStatusCommands::Dependencies status_dependencies(const DesktopCommands::Services& s) {
  DesktopStatusCommands::Dependencies d;
  d.core = s.core;
  d.pairing = s.pairing;
  d.lan = s.lan;
  d.data_directory = s.data_directory;
  d.mdns_running = s.mdns_running;
  d.discover_agents = s.discover_agents;
  d.default_agent_id = s.default_agent_id;
  d.status_sources = s.status_sources;
  d.agents = s.agents;
  d.approvals = s.approvals;
  // The event bus goes through required(), with a text naming what is needed, whereas the other
  // pointers are copied as they are, null included.
  d.events = &required(s.events, "the desktop surface's event bus");
  d.folder_refusal = s.folder_refusal;
  return d;
}

DesktopChatCommands::Dependencies chat_dependencies(const DesktopCommands::Services& s) {
  DesktopChatCommands::Dependencies d;
  d.conversations = s.conversations;
  d.approvals = s.approvals;
  d.workdirs = s.workdirs;
  d.agents = s.agents;
  d.router = s.router;
  d.command_service = s.command_service;
  d.discover_agents = s.discover_agents;
  d.default_agent_id = s.default_agent_id;
  d.events = &required(s.events, "the desktop surface's event bus");
  d.folder_refusal = s.folder_refusal;
  return d;
}

}  // namespace

// Members are initialized in the order the class declares them, whatever the order written here.
DesktopCommands::DesktopCommands(const Services& services)
    : status_(status_dependencies(services)),
      chat_(chat_dependencies(services)),
      environment_(required(services.discovery, "the desktop surface's discovery"),
                   required(services.events, "the desktop surface's event bus")),
      providers_(DesktopProviderCommands::Dependencies{services.model_providers, services.models_url,
                                                       services.folder_refusal}),
      parts_guard_(services.parts_guard) {}

}  // namespace quorvane
