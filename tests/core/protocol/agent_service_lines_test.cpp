/*
 * Pins the line format in which agent requests and responses are exchanged: one JSON object, ended
 * by a newline when encoded. Encoding is compared byte by byte, then the same line is parsed and
 * compared with the record it came from. Decoding tables fix which input is tolerated, such as
 * unknown keys and null optionals, and the exact error text for the rest. A request may also carry
 * a deadline, which is converted to and from the steady clock.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "protocol/agent_request.hpp"
#include "protocol/agent_response.hpp"

namespace quorvane {
namespace {

// Keys come in a fixed order and unset fields are left out, not written as null. Quotes and line
// breaks in a text are escaped, so the closing newline is the one raw newline in a line.
TEST(AgentResponse, SocketLinesAreExactBytes) {
  struct Row {
    AgentResponse response;
    const char* line;
  };
  // Sets each optional field at once, even an error next to ok, to show the full key order.
  AgentResponse full;
  full.ok = true;
  full.status = "running";
  full.pid = 4242;
  full.session_id = "0F3C2A9E-1B2D-4E5F-8A9B-0C1D2E3F4A5B";
  full.cwd = "/home/u/p";
  full.message = "Session started";
  full.error = "e";
  full.command_id = "cmd_X";
  const Row rows[] = {
      {AgentResponse::failure("No active OpenCode session."), "{\"ok\":false,\"error\":\"No active OpenCode session.\"}\n"},
      {AgentResponse::success(), "{\"ok\":true}\n"},
      {AgentResponse::success("Message sent"), "{\"ok\":true,\"message\":\"Message sent\"}\n"},
      {full,
       "{\"ok\":true,\"status\":\"running\",\"pid\":4242,\"sessionID\":\"0F3C2A9E-1B2D-4E5F-8A9B-0C1D2E3F4A5B\","
       "\"cwd\":\"/home/u/p\",\"message\":\"Session started\",\"error\":\"e\",\"commandId\":\"cmd_X\"}\n"},
      {AgentResponse::failure("quote \" and\nline"), "{\"ok\":false,\"error\":\"quote \\\" and\\nline\"}\n"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.response.encode_line(), row.line);
    // The text parsed here still has its newline, so parse must accept it.
    Result<AgentResponse> back = AgentResponse::parse(row.line);
    ASSERT_TRUE(back.is_ok()) << row.line << back.error();
    EXPECT_EQ(*back, row.response) << row.line;
  }
}

// Just "ok" is required. Optional fields may be null or absent, but a value of the wrong type
// fails the whole line and names the key.
TEST(AgentResponse, DecodeTable) {
  struct Row {
    const char* line;
    const char* error;  // "" = decodes
  };
  const Row rows[] = {
      {R"({"ok":true,"sessionId":"x"})", ""},
      {R"({"ok":false,"error":null,"pid":null,"unknown":[1]})", ""},
      {R"({"error":"x"})", "key not found: ok"},
      {R"({"ok":"true"})", "type mismatch: ok"},
      {R"({"ok":true,"pid":"12"})", "type mismatch: pid"},
      {R"({"ok":true,"pid":1.5})", "type mismatch: pid"},
      {R"({"ok":true,"pid":4294967296})", "type mismatch: pid"},
      {R"({"ok":true,"status":1})", "type mismatch: status"},
      {"{\"ok\":tru", "invalid JSON"},
  };
  for (const Row& row : rows) {
    Result<AgentResponse> r = AgentResponse::parse(row.line);
    if (*row.error == '\0') {
      EXPECT_TRUE(r.is_ok()) << row.line;
    } else {
      ASSERT_FALSE(r.is_ok()) << row.line;
      EXPECT_EQ(r.error(), row.error) << row.line;
    }
  }
  // "sessionId" with a small d is not the reply's "sessionID".
  EXPECT_EQ(AgentResponse::parse(R"({"ok":true,"sessionId":"x"})")->session_id, std::nullopt);
  // The smallest 32-bit value is accepted, while 4294967296 in the table, which is 2 to the power
  // 32, is refused.
  EXPECT_EQ(AgentResponse::parse(R"({"ok":true,"pid":-2147483648})")->pid, -2147483648LL);
}

TEST(AgentRequest, LinesAndDecodeTable) {
  EXPECT_EQ((AgentRequest{"stop", std::nullopt}).encode_line(), "{\"cmd\":\"stop\"}\n");
  EXPECT_EQ((AgentRequest{"send", "hi \u4f60"}).encode_line(), "{\"cmd\":\"send\",\"text\":\"hi \u4f60\"}\n");

  Result<AgentRequest> status = AgentRequest::parse("{\"cmd\":\"status\",\"extra\":true}\n");
  ASSERT_TRUE(status.is_ok());
  EXPECT_EQ(*status, (AgentRequest{"status", std::nullopt}));
  // A null text reads the same as no text.
  Result<AgentRequest> nulled = AgentRequest::parse(R"({"cmd":"send","text":null})");
  ASSERT_TRUE(nulled.is_ok());
  EXPECT_EQ(nulled->text, std::nullopt);

  EXPECT_EQ(AgentRequest::parse(R"({"text":"x"})").error(), "key not found: cmd");
  EXPECT_EQ(AgentRequest::parse(R"({"cmd":1})").error(), "type mismatch: cmd");
  EXPECT_EQ(AgentRequest::parse(R"({"cmd":"send","text":["x"]})").error(), "type mismatch: text");
  EXPECT_EQ(AgentRequest::parse("not json").error(), "invalid JSON");
  // This is valid JSON but a bare string, so it gets a different error from text that does not
  // parse.
  EXPECT_EQ(AgentRequest::parse("\"status\"").error(), "expected an object");

  // The caller's deadline: a reading of the steady clock in milliseconds.
  const auto at = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  AgentRequest timed{"send", "x", AgentRequest::clock_reading(at)};
  const std::string line = timed.encode_line();
  EXPECT_EQ(line, "{\"cmd\":\"send\",\"text\":\"x\",\"deadline\":" + std::to_string(*timed.deadline) + "}\n");
  Result<AgentRequest> parsed = AgentRequest::parse(line);
  ASSERT_TRUE(parsed.is_ok()) << parsed.error();
  EXPECT_EQ(*parsed, timed);
  // Whole milliseconds are kept and the rest is cut off. A time of 5000.7 ms comes back as 5000,
  // so the deadline may be early by less than 1 ms but is never late.
  const auto back = AgentRequest::clock_time(*timed.deadline);
  EXPECT_LE(back, at);
  EXPECT_GT(back, at - std::chrono::milliseconds(1));
  EXPECT_EQ(AgentRequest::parse(R"({"cmd":"stop","deadline":"soon"})").error(), "type mismatch: deadline");
}

}  // namespace
}  // namespace quorvane
