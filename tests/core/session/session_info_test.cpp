/*
 * Checks the JSON form of a session record: the exact text written, what is read back, and what is
 * refused. One record makes the round trip through encode and parse; the other tests parse
 * handwritten text.
 */
#include "session/session_info.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane {
namespace {

TEST(SessionInfoTest, EncodesInDeclarationOrderAndLeavesOutAbsentFields) {
  SessionInfo info;
  info.id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  info.pid = 4242;
  info.agent_pid = 17;
  info.cwd = "/home/u/work";
  info.status = SessionStatus::running;
  // The half second is exact in binary, so the text and the round trip can be compared without a
  // tolerance.
  info.created_at = Date::from_reference(787000000.5);
  EXPECT_EQ(info.encode(),
            R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","pid":4242,"agentPID":17,"cwd":"/home/u/work",)"
            R"("status":"running","createdAt":787000000.5})");

  info.status = SessionStatus::exited;
  info.exit_code = -9;
  info.http_port = 8788;
  info.http_ip = "10.0.0.7";
  std::string text = info.encode();
  // The expected piece ends with the closing brace, so nothing may follow httpIP.
  EXPECT_NE(text.find(R"("status":"exited","createdAt":787000000.5,"exitCode":-9,"httpPort":8788,"httpIP":"10.0.0.7"})"),
            std::string::npos)
      << text;
  Result<SessionInfo> back = SessionInfo::parse(text);
  ASSERT_TRUE(back.is_ok()) << back.error();
  EXPECT_EQ(*back, info);
}

// An explicit null and a missing key (httpIP here) are both accepted for optional fields, and a
// lower-case id is read back in upper case.
TEST(SessionInfoTest, DecodesEveryStatusAndOptionalNulls) {
  for (const char* status : {"starting", "running", "exited", "failed"}) {
    std::string text = std::string(R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","pid":0,"agentPID":1,"cwd":"/",)") +
                       R"("status":")" + status + R"(","createdAt":0,"exitCode":null,"httpPort":null})";
    Result<SessionInfo> info = SessionInfo::parse(text);
    ASSERT_TRUE(info.is_ok()) << status << ": " << info.error();
    EXPECT_EQ(raw_value(info->status), status);
    EXPECT_EQ(info->id, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_FALSE(info->exit_code.has_value());
  }
}

TEST(SessionInfoTest, RejectsBrokenRecords) {
  // Completes a record after its pid, so rows using it are wrong only in id or pid.
  const std::string good_tail = R"(,"agentPID":1,"cwd":"/","status":"running","createdAt":1})";
  // The pid 4294967296 is 2^32: cut to 32 bits it would become 0, a pid accepted above, so it must
  // be refused.
  const std::vector<std::string> bad = {
      "not json",
      "[]",
      R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","pid":1,"agentPID":1,"cwd":"/","status":"paused","createdAt":1})",
      R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","pid":1,"agentPID":1,"cwd":"/","status":"running"})",
      R"({"id":"not-a-uuid","pid":1)" + good_tail,
      R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","pid":"1")" + good_tail,
      R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","pid":4294967296)" + good_tail,
      R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","pid":1,"agentPID":1,"cwd":"/","status":"running","createdAt":"2026-01-01T00:00:00Z"})",
  };
  for (const std::string& text : bad) EXPECT_FALSE(SessionInfo::parse(text).is_ok()) << text;
}

}  // namespace
}  // namespace quorvane
