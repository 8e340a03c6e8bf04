// Every LAN API route in one table: its method and path, the credentials it
// needs, and the status, reason phrase and error text it answers for a
// given body in the harness's starting state. The router is driven from
// the table three times: without credentials, with the bearer token only,
// and signed.
#include <gtest/gtest.h>

#include "lan_api_harness.hpp"

namespace quorvane {
namespace {

using test::Auth;

// Sends the rows of one table to a harness and compares each reply with what the row expects. The
// first test signs every request, so the handlers' own answers show; the second sends the
// protected rows with too little, so the credential check answers first. Each test shares one
// harness among its rows, so a row must not change state that a later row depends on. The values
// run from weakest to strongest, and in this table a GET needs at most the bearer token, while
// other methods need a signature, pairing excepted.
enum class Need { none, bearer, signed_ };

struct RouteRow {
  // Compared with case: "post" on the pairing path is expected to answer 404, as for an unknown
  // route, and not 405.
  const char* method;
  // Written as it goes into the request, with the query and percent escapes left in, so "%00" is
  // still three characters here.
  const char* target;
  const char* body;
  // The least the route accepts. Unknown paths carry a need too, since credentials are checked
  // before the path is found to lead nowhere.
  Need need;
  // The answer once the credentials suffice; the 401 replies for missing ones are spelled out in
  // the second test, not here.
  int status;
  // Kept beside the status because one status can carry different phrases: a message without
  // "text" gets 400 "Bad Request", a blank one 400 "Error".
  const char* reason;
  /// The "error" text, or nullptr for a success reply.
  const char* error;
};

// Starting state: default agent "claude-code"; detected tools opencode,
// claude-code and pi (codex not installed); no conversations, commands or
// approvals; the session operations refuse.
const RouteRow kRoutes[] = {
    // pairing and status (their success paths are the router's own tests)
    {"POST", "/api/pair", "{\"code\": 123456}", Need::none, 400, "Bad Request",
     "expected JSON body {\"code\": \"123456\"}"},
    {"POST", "/api/pair", "{\"code\": \"000000x\"}", Need::none, 401, "Unauthorized",
     "invalid or expired pairing code"},
    {"GET", "/api/status", "", Need::none, 200, "OK", nullptr},
    {"POST", "/api/status", "", Need::signed_, 405, "Method Not Allowed", "use GET /api/status"},
    {"GET", "/api/status/", "", Need::bearer, 404, "Not Found", "not found"},
    {"GET", "/nowhere", "", Need::bearer, 404, "Not Found", "not found"},
    {"post", "/api/pair", "", Need::signed_, 404, "Not Found", "not found"},
    // messages, approvals, command results
    {"POST", "/api/message", "", Need::signed_, 400, "Bad Request", "expected JSON body {\"text\": \"...\"}"},
    {"POST", "/api/message", "{\"text\": 5}", Need::signed_, 400, "Bad Request",
     "expected JSON body {\"text\": \"...\"}"},
    {"POST", "/api/message", "[\"text\"]", Need::signed_, 400, "Bad Request",
     "expected JSON body {\"text\": \"...\"}"},
    {"POST", "/api/message", "{\"text\": \" \\n\\t \"}", Need::signed_, 400, "Error", "text is empty"},
    {"POST", "/api/message", "{\"text\": \"hi\", \"conversationId\": \"conv_nope\"}", Need::signed_, 404, "Error",
     "conversation not found"},
    {"POST", "/api/message", "{\"text\": \"nulA\\u0000nulB\", \"conversationId\": \"conv_nope\"}", Need::signed_,
     400, "Bad Request", "text holds a NUL character, which no agent can receive"},
    {"GET", "/api/message", "", Need::bearer, 405, "Method Not Allowed",
     "use POST /api/message or GET /api/message/:id"},
    {"GET", "/api/message/", "", Need::bearer, 404, "Not Found", "unknown commandId"},
    {"GET", "/api/message/cmd_nope", "", Need::bearer, 404, "Not Found", "unknown commandId"},
    {"GET", "/api/approvals/mode", "", Need::bearer, 200, "OK", nullptr},
    {"POST", "/api/approvals/mode", "{\"mode\": \"SAFE\"}", Need::signed_, 400, "Bad Request",
     "expected JSON body {\"mode\": \"safe\"|\"askAll\"|\"auto\"}"},
    {"POST", "/api/approvals/mode", "", Need::signed_, 400, "Bad Request",
     "expected JSON body {\"mode\": \"safe\"|\"askAll\"|\"auto\"}"},
    {"GET", "/api/approvals", "", Need::bearer, 200, "OK", nullptr},
    {"POST", "/api/approvals/", "{\"action\": \"approve\"}", Need::signed_, 404, "Not Found", "unknown approval"},
    {"POST", "/api/approvals/modeX", "not json", Need::signed_, 404, "Not Found", "unknown approval"},
    {"POST", "/api/approvals/apv_1", "", Need::signed_, 400, "Bad Request",
     "expected JSON body {\"action\": \"approve\"|\"deny\"|\"always_approve\"}"},
    {"POST", "/api/approvals/apv_1", "{\"action\": true}", Need::signed_, 400, "Bad Request",
     "expected JSON body {\"action\": \"approve\"|\"deny\"|\"always_approve\"}"},
    {"POST", "/api/approvals/apv_1", "{\"action\": \"approve\"}", Need::signed_, 404, "Not Found",
     "unknown or expired approval"},
    // agents and models
    {"GET", "/api/agents", "", Need::bearer, 200, "OK", nullptr},
    {"POST", "/api/agents/default", "{}", Need::signed_, 400, "Bad Request",
     "expected JSON body {\"agent\": \"<id>\"}"},
    {"POST", "/api/agents/default", "{\"agent\": \"\"}", Need::signed_, 400, "Bad Request",
     "expected JSON body {\"agent\": \"<id>\"}"},
    {"POST", "/api/agents/default", "{\"agent\": \"gemini\"}", Need::signed_, 409, "Conflict",
     "Unknown agent: gemini"},
    {"POST", "/api/agents/default", "{\"agent\": \"codex\"}", Need::signed_, 409, "Conflict",
     "Agent codex is not installed on this Mac."},
    {"GET", "/api/agents/models", "", Need::bearer, 404, "Not Found", "unknown agent"},
    {"GET", "/api/agents/Codex/models", "", Need::bearer, 404, "Not Found", "unknown agent"},
    {"GET", "/api/agents/codex/models", "", Need::bearer, 200, "OK", nullptr},
    {"POST", "/api/agents//switch", "", Need::signed_, 400, "Bad Request", "agentId is required"},
    {"POST", "/api/agents/gemini/switch", "", Need::signed_, 404, "Not Found", "unknown agent: gemini"},
    {"POST", "/api/agents/models/default", "{\"agentId\": 7}", Need::signed_, 400, "Bad Request",
     "expected JSON body {\"agentId\": \"...\", \"modelId\": \"...\"}"},
    // conversations
    {"GET", "/api/conversations", "", Need::bearer, 200, "OK", nullptr},
    {"POST", "/api/conversations", "[]", Need::signed_, 400, "Bad Request",
     "expected JSON body {\"agentId\": \"...\", \"firstMessage\"?: \"...\"}"},
    {"POST", "/api/conversations", "{\"agentId\": \"\"}", Need::signed_, 400, "Bad Request", "agentId is empty"},
    {"POST", "/api/conversations", "{\"agentId\": \"Codex\"}", Need::signed_, 400, "Bad Request",
     "unknown agent: Codex"},
    {"POST", "/api/conversations", "{\"agentId\": \"pi\", \"firstMessage\": \"a\\u0000b\"}", Need::signed_, 400,
     "Bad Request", "text holds a NUL character, which no agent can receive"},
    {"POST", "/api/conversations/conv_nope/activate", "", Need::signed_, 404, "Not Found",
     "conversation not found"},
    {"GET", "/api/conversations/", "", Need::bearer, 404, "Not Found", "conversation not found"},
    {"GET", "/api/conversations/conv_nope", "", Need::bearer, 404, "Not Found", "conversation not found"},
    {"PATCH", "/api/conversations/conv_nope", "{}", Need::signed_, 404, "Not Found", "conversation not found"},
    {"DELETE", "/api/conversations/conv_nope", "", Need::signed_, 404, "Error", "conversation not found"},
    // session, discovery, folders, working directories
    {"POST", "/api/session/start", "", Need::signed_, 409, "Conflict", "OpenCode session is already running."},
    {"POST", "/api/session/stop", "", Need::signed_, 409, "Conflict", "No active OpenCode session."},
    {"POST", "/api/discovery/refresh", "", Need::signed_, 200, "OK", nullptr},
    {"GET", "/api/folders/roots", "", Need::bearer, 200, "OK", nullptr},
    {"GET", "/api/folders", "", Need::bearer, 200, "OK", nullptr},
    {"GET", "/api/folders?path=//etc", "", Need::bearer, 400, "Bad Request", "path-invalid"},
    {"GET", "/api/folders?path=/no/such/folder", "", Need::bearer, 400, "Bad Request", "path-invalid"},
    {"GET", "/api/folders?path=/tmp%00/etc", "", Need::bearer, 400, "Bad Request", "path-invalid"},
    {"POST", "/api/agents/workdir", "{\"path\": \"/\"}", Need::signed_, 400, "Bad Request",
     "expected JSON body {\"agentId\": \"...\", \"path\": \"...\"}"},
    {"POST", "/api/agents/workdir", "{\"agentId\": \"Codex\"}", Need::signed_, 404, "Not Found", "unknown agent"},
    {"POST", "/api/agents/workdir", "{\"agentId\": \"opencode\", \"path\": \"/\"}", Need::signed_, 400,
     "Bad Request", "opencode does not support workdir"},
    {"POST", "/api/agents/workdir", "{\"agentId\": \"codex\", \"path\": \"/no/such/folder\"}", Need::signed_, 400,
     "Bad Request", "path-invalid"},
    {"POST", "/api/agents/workdir", "{\"agentId\": \"codex\", \"path\": \"/tmp\\u0000/x\"}", Need::signed_, 400,
     "Bad Request", "path-invalid"},
};

// Names the row in a failure message. The body is part of it because several rows share a method
// and target, as those for POST /api/message do.
std::string describe(const RouteRow& row) { return std::string(row.method) + " " + row.target + " " + row.body; }

// The harness stays in its starting state throughout: the rows expected to succeed are reads,
// apart from the discovery refresh, and the others are refused. A new row that creates or changes
// something would alter what the rows after it see.
TEST(LanApiRouteTable, EveryRouteAnswersAsTheTableSays) {
  test::LanApiHarness h;
  for (const RouteRow& row : kRoutes) {
    // Signed even where the row needs less, which also shows that a route accepts stronger
    // credentials than it asks for.
    test::Reply got = h.send(row.method, row.target, Auth::signed_, row.body);
    // These checks do not stop the loop, so one run reports all the rows that differ.
    EXPECT_EQ(got.status, row.status) << describe(row) << " -> " << got.raw_body;
    EXPECT_EQ(got.reason, row.reason) << describe(row);
    if (row.error != nullptr) {
      // Compares the whole object, so an additional field in an error reply fails as surely as a
      // changed text.
      EXPECT_EQ(got.body, (Json{{"success", false}, {"error", row.error}})) << describe(row);
    } else {
      EXPECT_TRUE(got.body.is_object()) << describe(row) << " -> " << got.raw_body;
      // A success reply may leave out "success": the default of true then stands in, and only an
      // explicit false fails.
      EXPECT_NE(got.body.value("success", true), false) << describe(row) << " -> " << got.raw_body;
    }
  }
}

// Uses the same rows with too few credentials. Many of them also hold a bad body or an unknown id,
// so a handler that ran too early would give itself away with its own 400, 404 or 409 in place of
// the 401.
TEST(LanApiRouteTable, CredentialsAreCheckedBeforeAnyHandler) {
  test::LanApiHarness h;
  for (const RouteRow& row : kRoutes) {
    // Open routes answer without credentials, so there is no refusal to look for.
    if (row.need == Need::none) continue;
    test::Reply bare = h.send(row.method, row.target, Auth::none, row.body);
    // Unknown paths are included: GET /nowhere answers 401 here and shows its 404 only to a caller
    // with the token.
    EXPECT_EQ(bare.status, 401) << describe(row);
    EXPECT_EQ(bare.reason, "Unauthorized") << describe(row);
    EXPECT_EQ(bare.body.value("error", ""), "missing bearer token") << describe(row);

    test::Reply bearer = h.send(row.method, row.target, Auth::bearer, row.body);
    if (row.need == Need::signed_) {
      EXPECT_EQ(bearer.status, 401) << describe(row);
      // The error moves on from the token to the timestamp and nonce, which shows that the token
      // was accepted and the signature is what is lacking. POST /api/message with an empty body
      // thus gives 401 here, and 400 once signed.
      EXPECT_EQ(bearer.body.value("error", ""), "missing timestamp/nonce") << describe(row);
    } else {
      // For these rows the token alone must reach the handler. The status is enough to show it, as
      // the first test already compares reason and error text.
      EXPECT_EQ(bearer.status, row.status) << describe(row);
    }
  }
}

}  // namespace
}  // namespace quorvane
