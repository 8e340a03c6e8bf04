// The conversation routes: list, create (optionally with a first message),
// activate, read one, change and delete.
#include <variant>

#include "agents/agent_discovery.hpp"
#include "base/json_lenient.hpp"
#include "base/unicode.hpp"
#include "commands/command_store.hpp"
#include "commands/conversation_command_service.hpp"
#include "commands/conversation_store.hpp"
#include "lan/lan_api.hpp"
#include "lan/lan_api_common.hpp"
#include "lan/lan_reply.hpp"

namespace quorvane {

namespace {

using Deps = std::shared_ptr<const LanApiDependencies>;

/// The reply for a failed store operation.
HTTPResponse store_error_reply(const ConversationStore::Failure& failure) {
  using E = ConversationStore::StoreError;
  // A folder the caller got wrong is a 400, while a request that clashes with the present state,
  // or could not be saved, is a 409. There is no default label, so a compiler can warn about a
  // code left unmapped; the 500 after the switch catches values outside the listed cases.
  switch (failure.code) {
    case E::notFound: return HTTPResponse::error(404, "Error", failure.message());
    case E::invalidWorkdir: return HTTPResponse::error(400, "Error", failure.message());
    case E::workdirMissing:
    case E::archived:
    case E::notArchived:
    case E::notSaved: return HTTPResponse::error(409, "Error", failure.message());
  }
  return HTTPResponse::error(500, "Internal Server Error", failure.message());
}

/// The store's message for an error that carries no path.
std::string store_message(ConversationStore::StoreError code) { return ConversationStore::Failure{code, {}}.message(); }

/// True when discovery lists an agent with exactly this id, installed or not.
bool discovered(const LanApiDependencies& deps, const std::string& agent_id) {
  // Looks through what discovery reports, not through the catalog as the agent routes do.
  for (const DetectedAgent& agent : deps.discovery->discover(false)) {
    if (agent.id == agent_id) return true;
  }
  return false;
}

using json::bool_member;

HTTPResponse list_response(const LanApiDependencies& deps) {
  Json list = Json::array();
  for (const ConversationSummary& summary : deps.conversations->list(true)) {
    list.push_back(lan_api::plain(summary.api_object()));
  }
  return lan_reply::json(200, Json{{"success", true}, {"conversations", std::move(list)}});
}

// Creates the conversation first and submits the optional first message second. Once the
// conversation exists the HTTP status stays 200 even if the submission fails, because the client
// must still learn the new conversation's id; the outcome of the message travels in
// "submitStatus".
HTTPResponse create_response(const LanApiDependencies& deps, const HTTPRequest& request) {
  std::optional<Json> body = lan_reply::parse_object(request.body);
  if (!body) return lan_reply::error(400, "expected JSON body {\"agentId\": \"...\", \"firstMessage\"?: \"...\"}");
  std::optional<std::string> given = lan_reply::string_member(*body, "agentId");
  // Only a missing "agentId" falls back to the default agent. One given as empty text is not
  // replaced and is refused on the next line, as is an empty default.
  const std::string agent_id = given ? *given : deps.registry.default_agent_id();
  if (agent_id.empty()) return lan_reply::error(400, "agentId is empty");
  if (!discovered(deps, agent_id)) return lan_reply::error(400, "unknown agent: " + agent_id);

  // A first message no agent could take is refused before anything is made,
  // as the store refuses a folder it could not keep whole.
  std::string first = lan_reply::string_member(*body, "firstMessage").value_or("");
  if (first.find('\0') != std::string::npos) {
    return lan_api::submit_error_reply({ConversationCommandService::SubmitError::Kind::textHasNul, {}});
  }
  ConversationStore::Outcome<ConversationRecord> made = deps.conversations->create_checked(
      agent_id, lan_reply::string_member(*body, "workdir"), lan_reply::string_member(*body, "approvalMode"));
  if (!made) return store_error_reply(made.error());
  const ConversationRecord& created = *made;
  // The new conversation becomes active only when none is; an existing active conversation keeps
  // its place.
  if (!deps.conversations->active_conversation()) deps.conversations->set_active_conversation(created.id);

  Json reply = Json::object();
  reply["success"] = true;
  // Read again so that the reply shows the record as it stands after the activation step;
  // `created` serves if another thread removed it meanwhile. The copy is taken before the first
  // message is sent, so it does not reflect that message.
  reply["conversation"] = lan_api::plain(deps.conversations->get(created.id).value_or(created).api_object());

  // A missing or blank message is not an error: the reply then has no "submitStatus" at all.
  // Trimming serves this test only; the text is sent below as it was given.
  if (unicode::trim(first).empty()) return lan_reply::json(200, reply);

  auto outcome = deps.command_service->send(
      first, ConversationCommandService::ConversationChoice::given_conversation(created.id),
      ConversationCommandService::Source::http);
  // For example, a `sendFailed` error gives an HTTP 200 reply with "submitStatus" 409, while a
  // message held for approval still counts as 200.
  reply["submitStatus"] = outcome ? 200 : lan_api::submit_error_status(outcome.error());
  if (!outcome) return lan_reply::json(200, reply);
  // A successful outcome is one of two things: a message waiting for approval, which has no
  // command id yet, or an accepted command, reported as "queued" when it carries no status.
  if (const PendingApproval* pending = std::get_if<PendingApproval>(&*outcome)) {
    reply["status"] = "pending_approval";
    reply["approval"] = lan_api::approval_object(*pending);
  } else {
    const auto& success = std::get<ConversationCommandService::SubmitSuccess>(*outcome);
    reply["commandId"] = success.commandID;
    reply["status"] = success.status.value_or("queued");
  }
  return lan_reply::json(200, reply);
}

HTTPResponse activate_response(const LanApiDependencies& deps, const std::string& id) {
  std::optional<ConversationSummary> summary = deps.conversations->summary(id);
  if (!summary) return lan_reply::error(404, store_message(ConversationStore::StoreError::notFound));
  if (summary->archived) return lan_reply::error(409, store_message(ConversationStore::StoreError::archived));
  deps.conversations->set_active_conversation(id);
  // The reply carries the transcript: the one copy of it this route makes.
  std::optional<ConversationRecord> now = deps.conversations->get(id);
  // Each store call locks on its own, so the conversation can be deleted between the checks above
  // and this read; that case gets the same 404 as an unknown id.
  if (!now) return lan_reply::error(404, store_message(ConversationStore::StoreError::notFound));
  return lan_reply::json(200, Json{{"success", true}, {"conversation", lan_api::plain(now->api_object())}});
}

HTTPResponse detail_response(const LanApiDependencies& deps, const std::string& id) {
  std::optional<ConversationRecord> record;
  // An empty id never reaches the store and gets the 404 of an unknown one.
  if (!id.empty()) record = deps.conversations->get(id);
  if (!record) return lan_reply::error(404, store_message(ConversationStore::StoreError::notFound));
  return lan_reply::json(200, Json{{"success", true}, {"conversation", lan_api::plain(record->api_object())}});
}

// Works in three stages: the conditions for archiving or restoring, then the checks that fill
// `changes`, then a single store call. Every early return comes before that call, so a refused
// request leaves the conversation as it was.
HTTPResponse patch_response(const LanApiDependencies& deps, const std::string& id, const HTTPRequest& request) {
  // Existence is tested before the body, so an unknown id gives 404 even when the body is
  // malformed.
  if (!deps.conversations->summary(id)) {
    return lan_reply::error(404, store_message(ConversationStore::StoreError::notFound));
  }
  std::optional<Json> body = lan_reply::parse_object(request.body);
  if (!body) return lan_reply::error(400, "expected JSON body");
  // Three states matter: true archives, false restores, and no value leaves the flag alone.
  // Comparing an empty optional with true or false yields false, so a patch without "archived"
  // skips both blocks below.
  const std::optional<bool> archived = bool_member(*body, "archived");

  if (archived == true) {
    std::optional<ConversationSummary> summary = deps.conversations->summary(id);
    if (summary && summary->latest_command_id) {
      std::optional<CommandInfo> command = deps.commands->get(*summary->latest_command_id);
      // Only the latest command is looked at. If the command store no longer has it, nothing
      // blocks the archiving.
      if (command && is_open(command->status)) {
        return lan_reply::error(409, "conversation has a command in flight — wait for it to finish");
      }
    }
  }
  if (archived == false) {
    std::optional<ConversationSummary> summary = deps.conversations->summary(id);
    if (summary) {
      // This looks at the folder stored now, not at a "workdir" in the same body. With the old
      // folder gone, {"archived": false, "workdir": "/new"} is still refused, so the folder has to
      // be changed in an earlier request.
      if (std::optional<std::string> missing = ConversationStore::workdir_missing(*summary)) {
        return lan_reply::error(
            409, "workdir no longer exists: " + *missing + " — change the working folder before restoring");
      }
    }
  }

  // One change of the conversation, written once: every field is checked
  // first (in the order of the fields), and then all are taken or none.
  ConversationStore::Changes changes;
  if (auto workdir = lan_reply::string_member(*body, "workdir")) {
    // The check only decides whether to go on; the text handed to the store is the one the client
    // gave.
    auto checked = ConversationStore::checked_workdir(workdir);
    if (!checked) return store_error_reply(checked.error());
    changes.workdir_given = true;
    changes.workdir = std::move(workdir);
  }
  // An empty "agentId" is ignored here and keeps the present agent, whereas creation refuses it.
  if (auto agent = lan_reply::string_member(*body, "agentId"); agent && !agent->empty()) {
    if (!discovered(deps, *agent)) return lan_reply::error(400, "unknown agent: " + *agent);
    changes.agent_id = std::move(agent);
  }
  if (auto mode = lan_reply::string_member(*body, "approvalMode")) {
    changes.approval_mode_given = true;
    changes.approval_mode = std::move(mode);
  }
  if (auto model = lan_reply::string_member(*body, "modelId")) {
    // The provider is read only together with a model: "modelProviderId" sent without "modelId"
    // has no effect.
    changes.model = std::make_pair(std::move(model), lan_reply::string_member(*body, "modelProviderId"));
  }
  changes.title = lan_reply::string_member(*body, "title");
  changes.archived = archived;
  changes.pinned = bool_member(*body, "pinned");
  auto patched = deps.conversations->change(id, changes);
  if (!patched) return store_error_reply(patched.error());
  // Runs only after the store has accepted the change, so a refused archiving leaves the active
  // conversation in place. It keeps an archived conversation from staying active, matching
  // `activate_response`, which refuses to activate one.
  if (archived == true && deps.conversations->active_conversation() == id) {
    deps.conversations->set_active_conversation(std::nullopt);
  }
  return lan_reply::json(200, Json{{"success", true}, {"conversation", lan_api::plain(patched->api_object())}});
}

HTTPResponse delete_response(const LanApiDependencies& deps, const std::string& id) {
  // The id is not looked up beforehand; the store's own refusal decides the status, so `notFound`
  // becomes a 404.
  auto removed = deps.conversations->remove(id);
  if (!removed) return store_error_reply(removed.error());
  return lan_reply::json(200, Json{{"success", true}});
}

}  // namespace

// As with the agent routes, each handler holds its own shared pointer to the dependencies. Ids
// come from the route match, and only creation and patching read the request body.
void register_conversation_routes(HTTPAPI& api, Deps deps) {
  api.register_handler(LanRoute::conversations_list, [deps](const RouteMatch&, const HTTPRequest&) {
    return list_response(*deps);
  });
  api.register_handler(LanRoute::conversation_create, [deps](const RouteMatch&, const HTTPRequest& r) {
    return create_response(*deps, r);
  });
  api.register_handler(LanRoute::conversation_activate, [deps](const RouteMatch& m, const HTTPRequest&) {
    return activate_response(*deps, m.id);
  });
  api.register_handler(LanRoute::conversation_detail, [deps](const RouteMatch& m, const HTTPRequest&) {
    return detail_response(*deps, m.id);
  });
  api.register_handler(LanRoute::conversation_patch, [deps](const RouteMatch& m, const HTTPRequest& r) {
    return patch_response(*deps, m.id, r);
  });
  api.register_handler(LanRoute::conversation_delete, [deps](const RouteMatch& m, const HTTPRequest&) {
    return delete_response(*deps, m.id);
  });
}

}  // namespace quorvane
