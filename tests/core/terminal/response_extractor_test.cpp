#include "terminal/response_extractor.hpp"

#include "base/utf8.hpp"
#include "terminal/pty_text.hpp"
#include "terminal/screen_renderer.hpp"
#include "support/test_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane {
namespace {

namespace rx = ResponseExtractor;

// A 40-line screen fixture under tests/fixtures/terminal/.
std::vector<std::string> load_screen(const std::string& name) {
  std::ifstream in(quorvane::test::fixtures_dir() + "/terminal/" + name);
  EXPECT_TRUE(in.good()) << name;
  std::vector<std::string> rows;
  std::string line;
  while (std::getline(in, line)) rows.push_back(line);
  EXPECT_EQ(rows.size(), 40u) << name;
  rows.resize(40);
  return rows;
}

std::string numbered_lines(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) {
    if (!out.empty()) out += "\n";
    out += (i < 10 ? "line 0" : "line ") + std::to_string(i);
  }
  return out;
}

const char* const kRecordedCwd = "/home/user/work/tools/my-app/code";
const char* const kProjectCwd = "/home/u/proj";

struct ExtractRow {
  const char* screen;
  std::string sent;
  std::optional<std::string> cwd;
  std::optional<std::string> text;  // nothing = no extraction
  bool complete;
};

TEST(ResponseExtractor, ExtractOnFixtureScreens) {
  const std::vector<ExtractRow> rows = {
      {"opencode-tui/none/screen_answer.txt", "hello pty alpha bravo", kRecordedCwd,
       "FAKE-ANSWER: bravo alpha pty hello", true},
      {"opencode-tui/ct/screen_answer.txt", "hello pty alpha bravo", std::nullopt,
       "FAKE-ANSWER: bravo alpha pty hello", true},
      {"opencode-tui/none/screen_pastes.txt", "second paste echo foxtrot", kRecordedCwd,
       "FAKE-ANSWER: foxtrot echo paste second", true},
      {"opencode-tui/none/screen_multiline.txt", "multi one\nmulti two\nmulti three", kRecordedCwd,
       "FAKE-ANSWER: three multi two multi one multi", true},
      {"opencode-tui/none/screen_start.txt", "hello pty alpha bravo", kRecordedCwd, std::nullopt, false},
      // Wrapped over three box rows; three blank rows become one empty line;
      // a space between wide characters and Latin text stays as it shows.
      {"screens/wrapped_message.txt",
       "please explain the difference between a process and a thread in simple words and give one example of "
       "each, keeping it short and friendly",
       kProjectCwd, "A process owns its memory.\nThreads share it.\n\n\xe4\xbd\xa0\xe5\xa5\xbd\xe4\xb8\x96\xe7\x95\x8c ok",
       true},
      // Coloured or re-spaced text matches the same rows.
      {"screens/wrapped_message.txt",
       "\x1b[1mplease explain the difference\x1b[0m between a process and a thread in simple words\n\tand give one "
       "example of each, keeping it short and friendly  ",
       kProjectCwd, "A process owns its memory.\nThreads share it.\n\n\xe4\xbd\xa0\xe5\xa5\xbd\xe4\xb8\x96\xe7\x95\x8c ok",
       true},
      {"screens/echo_twice.txt", "rename foo to bar", kProjectCwd,
       "You asked:\nrename foo to bar\nDone: 3 files changed.", true},
      {"screens/in_progress.txt", "fix the build", kProjectCwd,
       "Looking at the compiler output.\n/home/u/project notes are here\nThe linker flag was missing.", false},
      {"screens/in_progress.txt", "fix the build", std::nullopt,
       "Looking at the compiler output.\n/home/u/proj  main*\n/home/u/proj/src: 3 files\n/home/u/project notes are "
       "here\nThe linker flag was missing.",
       false},
      {"screens/new_box.txt", "list the files", kProjectCwd, "Here they are:", false},
      {"screens/no_input_area.txt", "count to three", std::nullopt, "one\ntwo\nthree", true},
      {"screens/fallback_block.txt", "old message", kProjectCwd, numbered_lines(1, 20), true},
      {"screens/fallback_block.txt", "new message", kProjectCwd, std::nullopt, false},
      {"screens/boxes_only.txt", "something boxed", kProjectCwd, std::nullopt, false},
      {"screens/root_folder.txt", "what is at the top of the tree", "/",
       "/ is the root of the file system.\nEverything hangs below it.", true},
      {"screens/root_folder.txt", "  \t\x01\r\n", "/", std::nullopt, false},
  };
  for (const ExtractRow& row : rows) {
    const std::vector<std::string> screen = load_screen(row.screen);
    std::optional<std::string_view> cwd;
    if (row.cwd) cwd = *row.cwd;
    const std::optional<rx::Extraction> got = rx::extract(screen, row.sent, cwd);
    ASSERT_EQ(got.has_value(), row.text.has_value()) << row.screen << " / " << row.sent;
    if (!got) continue;
    EXPECT_EQ(got->text, *row.text) << row.screen << " / " << row.sent;
    EXPECT_EQ(got->complete, row.complete) << row.screen << " / " << row.sent;
  }
  EXPECT_FALSE(rx::extract({}, "hello", std::nullopt).has_value());
}

TEST(ResponseExtractor, FooterRightUnderTheMessageGivesAnEmptyCompleteAnswer) {
  std::vector<std::string> screen(40);
  screen[0] = "  \xe2\x94\x83  ping";
  screen[2] = "     \xe2\x96\xa3  Build \xc2\xb7 m \xc2\xb7 0.1s";
  const std::optional<rx::Extraction> got = rx::extract(screen, "ping", std::nullopt);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->text, "");
  EXPECT_TRUE(got->complete);
}

// A command's duration is the footer under its own message: with earlier
// turns on the screen, the topmost footer is the oldest turn's. A footer
// that gives no time, or none yet, gives no duration, whatever the
// footers above or below it say.
TEST(ResponseExtractor, DurationIsTheFooterUnderTheSentMessage) {
  struct Row {
    const char* screen;
    std::string sent;
    std::optional<double> seconds;
  };
  const std::vector<Row> rows = {
      // The topmost footer says 2.1s.
      {"screens/several_turns.txt", "what time is it", 2.1},
      {"screens/several_turns.txt", "and what day", 4.9},
      {"screens/several_turns.txt", "count the files", 65.0},  // "1m 5s"
      {"screens/several_turns.txt", "now the folders", std::nullopt},  // still thinking: no footer yet
      {"screens/several_turns.txt", "not on the screen", std::nullopt},
      // Recorded: four turns; the later ones' footers are in milliseconds.
      {"opencode-tui/none/screen_multiline.txt", "hello pty alpha bravo", 1.8},
      {"opencode-tui/none/screen_multiline.txt", "pasted pty charlie delta", 0.178},
      {"opencode-tui/none/screen_multiline.txt", "second paste echo foxtrot", 0.198},
      {"opencode-tui/none/screen_multiline.txt", "multi one\nmulti two\nmulti three", 0.216},
      {"opencode-tui/ct/screen_multiline.txt", "multi one\nmulti two\nmulti three", 0.230},
      {"opencode-tui/none/screen_answer.txt", "hello pty alpha bravo", 1.8},
      {"opencode-tui/ct/screen_answer.txt", "hello pty alpha bravo", 2.4},
      {"opencode-tui/none/screen_start.txt", "hello pty alpha bravo", std::nullopt},
      {"screens/wrapped_message.txt",
       "please explain the difference between a process and a thread in simple words and give one example of "
       "each, keeping it short and friendly",
       12.5},
      {"screens/echo_twice.txt", "rename foo to bar", 0.75},
      {"screens/root_folder.txt", "what is at the top of the tree", 3.0},
      // Its own footer says "1m 5s" (65 s; the "65s" one under it is not read).
      {"screens/no_input_area.txt", "count to three", 65.0},
      {"screens/in_progress.txt", "fix the build", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.screen) + " / " + row.sent);
    const std::vector<std::string> screen = load_screen(row.screen);
    const std::optional<rx::Extraction> got = rx::extract(screen, row.sent, std::nullopt);
    EXPECT_EQ(got ? got->duration : std::nullopt, row.seconds);
  }
}

TEST(ResponseExtractor, DurationFieldTable) {
  struct Row {
    std::string footer;
    std::optional<double> seconds;
  };
  const std::string dot = "\xc2\xb7";
  const std::vector<Row> rows = {
      {"\xe2\x96\xa3  Build " + dot + " m " + dot + " 2.0s", 2.0},
      {"\xe2\x96\xa0 x " + dot + " +4s", 4.0},
      {"\xe2\x96\xb6 x " + dot + " 184ms", 0.184},
      {"\xe2\x97\x86 x " + dot + " s", std::nullopt},
      {"\xe2\x97\x86 x " + dot + " 3.5s " + dot, 3.5},  // empty last piece dropped
      {"\xe2\x97\x86 x " + dot + " 3.5s " + dot + " ", 3.5},
      {"\xe2\x97\x86 x " + dot + " 3.5s " + dot + "  " + dot + "x", std::nullopt},
      {"\xe2\x97\x86 x " + dot + " infs", std::nullopt},
      {"\xe2\x97\x86 x " + dot + " 1e999s", std::nullopt},
      {"\xe2\x97\x86 x 3s", std::nullopt},                  // no separator
      {"\xe2\x97\x87 x " + dot + " 3s", std::nullopt},      // not a footer glyph
      {"x \xe2\x97\x86 x " + dot + " 3s", std::nullopt},    // glyph not first
  };
  for (const Row& row : rows) {
    std::vector<std::string> screen(40);
    screen[3] = "  \xe2\x94\x83  ping";
    screen[5] = "   " + row.footer;
    const std::optional<rx::Extraction> got = rx::extract(screen, "ping", std::nullopt);
    ASSERT_TRUE(got.has_value()) << row.footer;
    EXPECT_EQ(got->duration, row.seconds) << row.footer;
  }
}

// Every form in which OpenCode writes a turn's time in its footer, read
// as seconds: milliseconds under a second, tenths of seconds under a
// minute, then minutes and seconds, hours and minutes, days and hours. Any
// other text gives no duration.
TEST(ResponseExtractor, DurationInEveryFormOpenCodeWrites) {
  struct Row {
    std::string time;
    std::optional<double> seconds;
  };
  const std::vector<Row> rows = {
      {"535ms", 0.535},
      {"1ms", 0.001},
      {"999ms", 0.999},
      {"1.0s", 1.0},
      {"2.3s", 2.3},
      {"59.9s", 59.9},
      {"60.0s", 60.0},  // 59 999 ms rounded to tenths
      {"1m 0s", 60.0},
      {"1m 5s", 65.0},
      {"59m 59s", 3599.0},
      {"1h 0m", 3600.0},
      {"2h 15m", 8100.0},
      {"23h 59m", 86340.0},
      {"1d 0h", 86400.0},
      {"3d 23h", 342000.0},
      // Not a time OpenCode writes.
      {"ms", std::nullopt},
      {"5m", std::nullopt},
      {"5h", std::nullopt},
      {"1m5s", std::nullopt},
      {"1m  5s", std::nullopt},
      {"1m 5", std::nullopt},
      {"1m 60s", std::nullopt},
      {"1h 60m", std::nullopt},
      {"1d 24h", std::nullopt},
      {"5s 1m", std::nullopt},
      {"1h 5s", std::nullopt},
      {"1.5m 5s", std::nullopt},
      {"-1m 5s", std::nullopt},
      {"1m 5s 2ms", std::nullopt},
      {"5.3.1s", std::nullopt},
      {"abcms", std::nullopt},
      {"535 ms", std::nullopt},
      {"535mss", std::nullopt},
      {"interrupted", std::nullopt},
  };
  const std::string dot = "\xc2\xb7";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.time);
    std::vector<std::string> screen(40);
    screen[3] = "  \xe2\x94\x83  ping";
    screen[5] = "     \xe2\x96\xa3  Build " + dot + " fake-model " + dot + " " + row.time;
    const std::optional<rx::Extraction> got = rx::extract(screen, "ping", std::nullopt);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->duration.has_value(), row.seconds.has_value());
    if (row.seconds) {
      EXPECT_DOUBLE_EQ(*got->duration, *row.seconds);
    }
  }
}

TEST(ResponseExtractor, FallbackOnFixtureScreens) {
  struct Row {
    const char* screen;
    std::optional<std::string> cwd;
    std::optional<std::string> text;
  };
  const std::vector<Row> rows = {
      {"screens/fallback_block.txt", kProjectCwd, numbered_lines(7, 20)},  // 14 lines at most
      {"screens/new_box.txt", kProjectCwd, "more text after the box"},
      {"screens/boxes_only.txt", kProjectCwd, std::nullopt},
      {"screens/wrapped_message.txt", kProjectCwd,
       "A process owns its memory.\nThreads share it.\n\n\n\n\xe4\xbd\xa0\xe5\xa5\xbd\xe4\xb8\x96\xe7\x95\x8c ok"},
      // Blank rows count towards the limit but never end the block.
      {"screens/no_input_area.txt", std::nullopt, "three" + std::string(31, '\n') + "last row text"},
      {"opencode-tui/none/screen_answer.txt", kRecordedCwd, "FAKE-ANSWER: bravo alpha pty hello"},
  };
  for (const Row& row : rows) {
    std::optional<std::string_view> cwd;
    if (row.cwd) cwd = *row.cwd;
    EXPECT_EQ(rx::fallback_raw(load_screen(row.screen), cwd), row.text) << row.screen;
  }
  EXPECT_EQ(rx::fallback_raw({}, std::nullopt), std::nullopt);
}

TEST(ResponseExtractor, FallbackRemovesControlCharacters) {
  std::vector<std::string> screen(40);
  screen[10] = "  a\x01" "b\x7f" "c\xef\xbf\xbd" "d";
  screen[39] = "ctrl+p";
  EXPECT_EQ(rx::fallback_raw(screen, std::nullopt), "abcd");
}

TEST(ResponseExtractor, BoxBorderCountsOnlyInTheFirstSixCharacters) {
  // A border further right does not make a box row; a combining mark keeps
  // the border within the first six characters.
  std::vector<std::string> screen(40);
  screen[0] = "  \xe2\x94\x83  hi there";
  screen[2] = "      \xe2\x94\x83 x";                     // column 6: not a box row -> content
  screen[3] = "e\xcc\x81" "e\xcc\x81" "e\xcc\x81" "e\xcc\x81" "e\xcc\x81\xe2\x94\x83 boxed";  // 5 characters, then the border
  const std::optional<rx::Extraction> got = rx::extract(screen, "hi there", std::nullopt);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->text, "\xe2\x94\x83 x");
  EXPECT_FALSE(got->complete);
}

// Rows are compared in the same normalized form as the sent text.
TEST(ResponseExtractor, RowProbeEqualsNormalizedText) {
  std::vector<std::string> rows;
  for (const char* name : {"opencode-tui/none/screen_start.txt", "opencode-tui/none/screen_multiline.txt",
                           "opencode-tui/ct/screen_answer.txt", "screens/wrapped_message.txt", "screens/in_progress.txt"}) {
    for (const std::string& r : load_screen(name)) rows.push_back(r);
  }
  rows.push_back("a\tb\x0b" "c\x0c" "d\r\ne\xc2\x85" "f\xc2\xa0g\xe1\x9a\x80h\xe2\x80\x80i\xe2\x80\x8aj\xe2\x80\x8bk");
  rows.push_back("\xe2\x80\xa8l\xe2\x80\xa9m\xe2\x80\xafn\xe2\x81\x9fo\xe3\x80\x80p\x7fq\xe2\x86\x90r\xe2\xa3\xbfs\xe2\xac\x80t\xef\xbf\xbd");
  rows.push_back("bad \xff\xfe bytes \xe4\xbd");
  rows.push_back("  \xe2\x94\x83  \x1b[31mred\x1b[0m \x1b]0;t\x07x \x1b" "7y");
  for (const std::string& row : rows) {
    EXPECT_EQ(rx::normalized_row_for_testing(row), PTYText::normalized(row)) << row;
  }
}

// Bytes that draw `text` as the whole of `row` (0-based) the way OpenCode
// draws a changed row: narrow characters in runs, each wide character
// placed at its own position and its right half never written, and spaces
// up to the last column.
std::string drawn_like_opencode(int row, const std::string& text) {
  const auto place = [row](int c) { return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(c + 1) + "H"; };
  int col = 0;
  std::string out = place(col);
  bool placed = true;
  for (char32_t c : utf8::to_u32(text)) {
    const bool wide = ScreenRenderer::is_wide(c);
    if (wide || !placed) out += place(col);
    utf8::append(out, c);
    col += wide ? 2 : 1;
    placed = !wide;
  }
  if (!placed) out += place(col);
  out += std::string(static_cast<std::size_t>(std::max(0, 120 - col)), ' ');
  return out;
}

// OpenCode repaints only the cells that change and never writes a wide
// character's right half: an answer drawn where earlier text stood (an
// earlier answer, a footer's "Build ·") reads exactly as it shows, and a
// space between wide characters, Latin words or digits is kept as typed.
TEST(ResponseExtractor, WideAnswersDrawnOverEarlierTextReadAsShown) {
  const std::string dot = "\xc2\xb7";
  struct Row {
    const char* name;
    std::vector<std::string> answer;  // one screen row each
  } rows[] = {
      {"one row with a space", {"你好 世界"}},
      {"Chinese around a Latin word", {"混合mixed文本"}},
      {"a digit between", {"第3行"}},
      {"a few rows of Chinese",
       {"唫丗僱偨伥 勪啝凣個，这是一个很长的回答，用来检查每一行都被完整地记录下来。",
        "第二行：终端的每个格子都只显示它应该显示的字符，没有多余的字母。",
        "第三行 with Latin words 和数字 42，以及句号。"}},
      {"Korean", {"안녕하세요 세계, 이것은 한국어 답변입니다.", "두 번째 줄: 123 숫자와 English 단어."}},
      {"full-width punctuation and wide emoji", {"（括号）「引号」😀 ok"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScreenRenderer screen;
    // An earlier frame: rows of Latin text and footers where the answer goes.
    std::string earlier = "\x1b[?1049h";
    for (int r = 4; r < 30; ++r) {
      std::string filler;
      while (filler.size() < 140) filler += r % 3 == 0 ? "  \xe2\x96\xa3  Build " + dot + " fake-model " + dot + " 9.9s" : "ABCDEFGHIJ";
      filler = utf8::from_u32(utf8::to_u32(filler).substr(0, 120));
      earlier += "\x1b[" + std::to_string(r + 1) + ";1H" + filler;
    }
    earlier += "\x1b[35;1H  \xe2\x94\x83\x1b[36;1H  \xe2\x94\x83  Build " + dot + " fake-model\x1b[37;1H  \xe2\x95\xb9" +
               "\xe2\x96\x80\xe2\x96\x80\xe2\x96\x80\x1b[38;1H   ctrl+p commands";
    screen.feed(earlier);
    // This turn: the message's box, the answer, a blank row, the footer;
    // rows below it blank.
    std::string frame = drawn_like_opencode(0, "  \xe2\x94\x83") + drawn_like_opencode(1, "  \xe2\x94\x83  tell me") +
                        drawn_like_opencode(2, "  \xe2\x94\x83") + drawn_like_opencode(3, "");
    int r = 4;
    for (const std::string& line : row.answer) frame += drawn_like_opencode(r++, "     " + line);
    frame += drawn_like_opencode(r++, "");
    frame += drawn_like_opencode(r++, "     \xe2\x96\xa3  Build " + dot + " fake-model " + dot + " 3.4s");
    while (r < 30) frame += drawn_like_opencode(r++, "");
    screen.feed(frame);

    std::string wanted;
    for (const std::string& line : row.answer) wanted += (wanted.empty() ? "" : "\n") + line;
    const std::vector<std::string> lines = screen.lines();
    for (std::size_t i = 0; i < row.answer.size(); ++i) EXPECT_EQ(lines[4 + i], "     " + row.answer[i]);
    const std::optional<rx::Extraction> got = rx::extract(lines, "tell me", std::nullopt);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->text, wanted);
    EXPECT_TRUE(got->complete);
    EXPECT_EQ(got->duration, 3.4);
    // Read upwards from the input area, the fallback holds the same rows.
    EXPECT_EQ(rx::fallback_raw(lines, std::nullopt), wanted);
  }
}

// Whether `recorded` reads as the start of `given` (all of it when `whole`)
// with line breaks of its own: where a row was wrapped, inside a word or at
// a space (which the row break takes), and blank rows between paragraphs.
// Every other character, spaces included, must be the same.
bool reads_as(const std::string& recorded, const std::string& given, bool whole) {
  std::size_t i = 0, j = 0;
  while (i < recorded.size() && j < given.size()) {
    if (recorded[i] == '\n') {
      while (i < recorded.size() && recorded[i] == '\n') ++i;
      while (j < given.size() && given[j] == '\n') ++j;
      if (j < given.size() && given[j] == ' ') ++j;
      continue;
    }
    if (recorded[i] != given[j]) return false;
    ++i;
    ++j;
  }
  return i == recorded.size() && (!whole || j == given.size());
}

// The real program in one conversation of six turns, answers in Chinese,
/// Replays a recorded conversation with the real program (a fixture folder
/// of `raw_out.bin` and `turns.txt`) frame by frame: every answer is at each
/// moment the start of what the model wrote, without a character or a space
/// it does not hold, and at last all of it; one that fits a row (`one_row`)
/// exactly.
void replay_recorded_answers(const std::string& folder, std::size_t turn_count,
                             const std::function<bool(const std::string& answer)>& one_row) {
  const std::string dir = quorvane::test::fixtures_dir() + "/terminal/" + folder + "/";
  std::ifstream in(dir + "raw_out.bin", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string raw = bytes.str();
  ASSERT_FALSE(raw.empty());
  std::vector<std::pair<std::string, std::string>> turns;
  std::ifstream list(dir + "turns.txt");
  for (std::string line; std::getline(list, line);) {
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) turns.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  ASSERT_EQ(turns.size(), turn_count);

  const std::string end_of_frame = "\x1b[?2026l";
  std::map<std::string, std::string> last;
  std::set<std::string> taken;
  ScreenRenderer screen;
  for (std::size_t at = 0; at < raw.size();) {
    std::size_t end = raw.find(end_of_frame, at);
    end = end == std::string::npos ? raw.size() : end + end_of_frame.size();
    screen.feed(std::string_view(raw).substr(at, end - at));
    at = end;
    const std::vector<std::string> lines = screen.lines();
    for (const auto& [message, answer] : turns) {
      // Read once the message is taken as a prompt, as the runner does.
      if (!taken.count(message)) {
        if (!rx::find_prompt(lines, message).above_input) continue;
        taken.insert(message);
      }
      const std::optional<rx::Extraction> got = rx::extract(lines, message, std::nullopt);
      if (!got || got->text.empty()) continue;
      if (!reads_as(got->text, answer, false)) {
        ADD_FAILURE() << message << " reads:\n" << got->text;
        return;
      }
      last[message] = got->text;
    }
  }
  for (const auto& [message, answer] : turns) {
    SCOPED_TRACE(message);
    ASSERT_TRUE(last.count(message));
    EXPECT_TRUE(reads_as(last[message], answer, true)) << last[message];
    if (one_row(answer)) {
      EXPECT_EQ(last[message], answer);  // a one-row answer: exactly
    }
  }
}

// Korean and Chinese mixed with Latin words and digits, some drawn over the
// footer that stood under them (see the fixture's README).
TEST(ResponseExtractor, RecordedWideAnswersReadAsShown) {
  replay_recorded_answers("opencode-tui-wide", 6, [](const std::string& answer) { return answer.size() < 100; });
}

// Combining marks, a zero-width space, Thai, Devanagari conjuncts, emoji
// sequences (families, keycaps, flags, skin tones, text and emoji styles),
// Korean written as jamo and halfwidth kana with voiced marks, in messages
// and answers, several rows long too, then plain answers after them (see the
// fixture's README): each reads as OpenCode showed it, with nothing left
// over from an earlier answer.
TEST(ResponseExtractor, RecordedAnswersInManyScriptsReadAsShown) {
  replay_recorded_answers("opencode-tui-scripts", 11, [](const std::string& answer) {
    return answer.find("over several rows") == std::string::npos && answer.size() < 300;
  });
}

// A line in each of Bengali (fifty conjuncts in a row), Malayalam, Telugu,
// Gujarati, Myanmar, Tamil, Kannada, Oriya, Gurmukhi, Sinhala and Khmer,
// hearts bare and in text and emoji style, the scripts of the earlier
// recording again, and a line of one character of each kind between bars,
// each answer followed by a plain one (see the fixture's README): every
// answer reads exactly as OpenCode showed it, and nothing of it stays into
// a later one.
TEST(ResponseExtractor, RecordedIndicAnswersReadAsShown) {
  replay_recorded_answers("opencode-tui-indic", 36, [](const std::string&) { return true; });
}

// On the recorded runs of the real program, frame by frame: a typed or
// pasted message first sits in the input box (a multi-line paste shows
// there only as a note of its lines), and is taken as a prompt when it has
// left the box and shows above it. It is never in both places.
TEST(ResponseExtractor, PromptPlacesOnRecordedRuns) {
  const std::string end_of_frame = "\x1b[?2026l";
  const std::vector<std::string> messages = {"hello pty alpha bravo", "pasted pty charlie delta",
                                             "second paste echo foxtrot", "multi one\nmulti two\nmulti three"};
  for (const char* variant : {"none", "ct"}) {
    SCOPED_TRACE(variant);
    std::ifstream in(quorvane::test::fixtures_dir() + "/terminal/opencode-tui/" + variant + "/raw_out.bin",
                     std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string raw = bytes.str();
    ASSERT_FALSE(raw.empty());
    std::map<std::string, int> typed_at, taken_at;
    ScreenRenderer screen;
    int frame = 0;
    for (std::size_t at = 0; at < raw.size(); ++frame) {
      std::size_t end = raw.find(end_of_frame, at);
      end = end == std::string::npos ? raw.size() : end + end_of_frame.size();
      screen.feed(std::string_view(raw).substr(at, end - at));
      at = end;
      for (const std::string& message : messages) {
        const rx::PromptPlaces places = rx::find_prompt(screen.lines(), message);
        EXPECT_FALSE(places.in_input && places.above_input) << message << " in frame " << frame;
        if (places.in_input && !typed_at.count(message)) typed_at[message] = frame;
        if (places.above_input && !taken_at.count(message)) taken_at[message] = frame;
      }
    }
    for (const std::string& message : messages) {
      SCOPED_TRACE(message);
      ASSERT_TRUE(taken_at.count(message));
      const bool multi_line = message.find('\n') != std::string::npos;
      EXPECT_EQ(typed_at.count(message), multi_line ? 0u : 1u);
      if (!multi_line) {
        EXPECT_LT(typed_at[message], taken_at[message]);
      }
    }
  }
}

// The input box holds only what is typed: not the row under it that names
// the agent and model, nor a box above it; with no input area there is no box.
TEST(ResponseExtractor, PromptPlacesTable) {
  const std::string edge = "  \u2579\u2580\u2580\u2580\u2580";
  struct Row {
    std::string name;
    std::vector<std::string> rows;
    std::string text;
    bool in_input;
    bool above_input;
  } rows[] = {
      {"typed", {"", "  ┃", "  ┃  kilo lima", "  ┃", "  ┃  Build · fake-model Fake", edge}, "kilo lima", true, false},
      {"the agent and model row", {"", "  ┃", "  ┃", "  ┃", "  ┃  Build · fake-model Fake", edge}, "Build", false, false},
      {"taken",
       {"  ┃", "  ┃  kilo", "  ┃  lima", "  ┃", "", "     ▣  Build · fake-model", "", "  ┃", "  ┃", "  ┃",
        "  ┃  Build · fake-model Fake", edge},
       "kilo lima", false, true},
      {"no input area", {"kilo lima"}, "kilo lima", false, true},
      {"nothing visible", {"  ┃", edge}, " \t", false, false},
  };
  for (const Row& row : rows) {
    const rx::PromptPlaces places = rx::find_prompt(row.rows, row.text);
    EXPECT_EQ(places.in_input, row.in_input) << row.name;
    EXPECT_EQ(places.above_input, row.above_input) << row.name;
  }
}

// OpenCode took each of these messages and answered, and drew each in a way
// that does not show it whole (screens recorded from OpenCode 1.19.5): a
// message of 4,289 characters shows only its end, its box going on above the
// top row; a long row of Chinese wraps with one character blanked and the one
// before it drawn twice; a zero-width space, a word joiner or C1 controls
// push the last letters of the row out of sight. The message is found there,
// and the answer under it is read whole, with its duration.
TEST(ResponseExtractor, FindsAMessageOpenCodeDrawsInPart) {
  std::string long_message;
  for (int i = 0; i < 110; ++i) {
    if (i > 0) long_message += " ";
    long_message += "line" + std::to_string(i) + " of a pasted log with some words";
  }
  std::string cjk = "k33 x";
  for (int i = 0; i < 45; ++i) cjk += "汉字测试";
  // A row of Chinese filled to its end: its last character is drawn once
  // more on the next row.
  std::string full_row = "m07 x";
  for (int i = 0; i < 57; ++i) full_row += i % 4 == 0 ? "汉" : i % 4 == 1 ? "字" : i % 4 == 2 ? "测" : "试";
  const struct Row {
    const char* screen;
    std::string sent;
    double seconds;
    std::string answer = "The answer is here.";
  } rows[] = {
      {"screens/taken_long_message.txt", long_message, 7.7},
      {"screens/taken_cjk_full_row.txt", full_row, 0.982, "Answer to m07 is here."},
      {"screens/taken_cjk_wrap.txt", cjk, 3.2},
      {"screens/taken_zero_width_space.txt", "zero\u200bwidth from phone", 3.2},
      {"screens/taken_c1_controls.txt", "c1 \u0080x\u008b from phone", 3.3},
      {"screens/taken_word_joiner.txt", "wj\u2060joined text", 3.3},
  };
  for (const Row& row : rows) {
    const std::vector<std::string> screen = load_screen(row.screen);
    const std::optional<rx::Extraction> got = rx::extract(screen, row.sent, "/home/u/proj");
    ASSERT_TRUE(got.has_value()) << row.screen;
    EXPECT_EQ(got->text, row.answer) << row.screen;
    EXPECT_TRUE(got->complete) << row.screen;
    ASSERT_TRUE(got->duration.has_value()) << row.screen;
    EXPECT_DOUBLE_EQ(*got->duration, row.seconds) << row.screen;
    const rx::PromptPlaces places = rx::find_prompt(screen, row.sent);
    EXPECT_TRUE(places.above_input) << row.screen;
    EXPECT_EQ(places.above_count, 1) << row.screen;
    EXPECT_TRUE(places.input_box) << row.screen;
    EXPECT_FALSE(places.in_input) << row.screen;
    EXPECT_EQ(places.typed, "") << row.screen;
  }
}

// What OpenCode's drawing may lose is all that may differ: a box that shows
// another message, close to the one sought, is not taken for it.
TEST(ResponseExtractor, AMessageDrawnInPartIsNotTakenForAnother) {
  const std::string edge = "  \u2579\u2580\u2580\u2580\u2580";
  const auto screen = [&](std::vector<std::string> box, bool at_top) {
    std::vector<std::string> rows;
    if (!at_top) rows.emplace_back("");
    rows.emplace_back("  ┃");
    for (std::string& r : box) rows.push_back("  ┃  " + r);
    rows.emplace_back("  ┃");
    rows.emplace_back("");
    rows.emplace_back("     An answer.");
    rows.emplace_back("");
    rows.emplace_back("     ▣  Build · M1 · 1.5s");
    rows.emplace_back("");
    for (const char* r : {"  ┃", "  ┃", "  ┃", "  ┃  Build · M1 Loop"}) rows.emplace_back(r);
    rows.push_back(edge);
    rows.emplace_back("   /home/u/proj          ctrl+p commands");
    return rows;
  };
  const struct Row {
    const char* name;
    std::vector<std::string> box;
    bool at_top;
    std::string sent;
    bool found;
  } rows[] = {
      {"exact", {"fix the build"}, false, "fix the build", true},
      {"one letter more sought", {"fix the build"}, false, "fix the build!", false},
      {"another last letter", {"fix the build now"}, false, "fix the build nov", false},
      {"a letter missing inside", {"fix th build"}, false, "fix the build", false},
      {"the end of a longer message, box whole", {"the build"}, false, "fix the build", false},
      {"the end of a longer message, box cut at the top", {"of the build and the tests"}, true,
       "please take a look at all of the build and the tests", true},
      {"a letter after a zero-width space", {"a\u200bbcd"}, false, "a\u200bbcde", true},
      {"two letters after one zero-width space", {"a\u200bbc"}, false, "a\u200bbcde", false},
      {"a wide character left out at a wrap", {"汉字测试汉字", "试汉字"}, false, "汉字测试汉字测试汉字", false},
      {"a Latin letter left out at a wrap", {"abcdef", "hij"}, false, "abcdefghij", false},
      {"a wide character drawn twice at a wrap", {"汉字测试汉字", "字 试汉字"}, false, "汉字测试汉字测试汉字", true},
      {"other wide characters", {"汉字测试汉字", "汉字汉字"}, false, "汉字测试汉字测试汉字", false},
  };
  for (const Row& row : rows) {
    const std::vector<std::string> lines = screen(row.box, row.at_top);
    EXPECT_EQ(rx::find_prompt(lines, row.sent).above_input, row.found) << row.name;
    const std::optional<rx::Extraction> got = rx::extract(lines, row.sent, "/home/u/proj");
    EXPECT_EQ(got.has_value(), row.found) << row.name;
    if (got) {
      EXPECT_EQ(got->text, "An answer.") << row.name;
    }
  }
}

}  // namespace
}  // namespace quorvane
