/*
 * Checks the line buffer and status of one agent's terminal, together with the change notices that
 * its subscribers receive. Counting the notices shows how many each operation sends, which matters
 * to listeners that redraw on them. The last test covers the text and JSON forms of the types
 * involved.
 */
#include "agents/agent_terminal_state.hpp"

#include <gtest/gtest.h>

#include <set>

namespace quorvane {
namespace {

TEST(AgentTerminalState, StartsEmptyAndIdle) {
  AgentTerminalState state("codex");
  EXPECT_EQ(state.agent_id(), "codex");
  EXPECT_TRUE(state.output_lines().empty());
  EXPECT_EQ(state.status(), AgentStatus::idle);
}

TEST(AgentTerminalState, KeepsTheNewest5000Lines) {
  AgentTerminalState state("pi");
  int changes = 0;
  state.subscribe([&] { ++changes; });
  for (int i = 1; i <= 5001; ++i) state.append_line("line " + std::to_string(i), OutputType::normal);
  auto lines = state.output_lines();
  ASSERT_EQ(lines.size(), 5000u);
  EXPECT_EQ(lines.front().text, "line 2");
  EXPECT_EQ(lines.back().text, "line 5001");
  EXPECT_EQ(changes, 5000 + 2) << "the append beyond the limit announces two changes";
}

// One append makes one entry even when its text contains a newline. Equal texts still get
// different ids, so a line can be told apart from its twin.
TEST(AgentTerminalState, LinesAreStoredWholeWithOwnIds) {
  AgentTerminalState state("pi");
  state.append_line("same\nwith newline", OutputType::system);
  state.append_line("same\nwith newline", OutputType::error);
  auto lines = state.output_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "same\nwith newline");
  EXPECT_EQ(lines[0].type, OutputType::system);
  EXPECT_EQ(lines[1].type, OutputType::error);
  EXPECT_NE(lines[0].id, lines[1].id);
  // 36 characters is the length of a UUID in its usual text form.
  EXPECT_EQ(lines[0].id.size(), 36u);
}

TEST(AgentTerminalState, ClearAndStatusAnnounce) {
  AgentTerminalState state("claude-code");
  int changes = 0;
  auto token = state.subscribe([&] { ++changes; });
  state.clear_output();
  EXPECT_EQ(changes, 1) << "clearing an empty list still announces";
  state.set_status(AgentStatus::running);
  EXPECT_EQ(state.status(), AgentStatus::running);
  EXPECT_EQ(changes, 2);
  // After this the counter must stay at 2, although the append below is a change.
  state.unsubscribe(token);
  state.append_line("x", OutputType::normal);
  EXPECT_EQ(changes, 2);
}

TEST(AgentTerminalState, RawValues) {
  EXPECT_EQ(from_raw<OutputType>("error"), OutputType::error);
  // Matching is exact: other letter case, an unknown word and empty text are all refused.
  for (const char* bad : {"Error", "warning", ""}) EXPECT_FALSE(from_raw<OutputType>(bad)) << bad;
  auto info = decode_agent_info(Json::parse(R"({"id":"pi","name":"pi","status":"stopped"})"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->status, AgentStatus::stopped);
  // An unknown status rejects the whole object; no fallback status is put in.
  EXPECT_FALSE(decode_agent_info(Json::parse(R"({"id":"pi","name":"pi","status":"busy"})")));
  EXPECT_EQ(json::dump(encode(AgentInfo{"codex", "Codex CLI", AgentStatus::idle})),
            R"({"id":"codex","name":"Codex CLI","status":"idle"})");
}

}  // namespace
}  // namespace quorvane
