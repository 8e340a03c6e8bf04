#include "terminal/screen_renderer.hpp"

#include "terminal/screen_grid.hpp"
#include "terminal/vt_parser.hpp"

#include "base/utf8.hpp"
#include "support/test_paths.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace quorvane {
namespace {

using Rows = std::map<int, std::string>;  // rows not listed are blank

std::vector<std::string> screen(const Rows& rows) {
  std::vector<std::string> out(ScreenRenderer::rowCount);
  for (const auto& [i, text] : rows) out[static_cast<std::size_t>(i)] = text;
  return out;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct Row {
  const char* name;
  std::vector<std::string> chunks;  // one `feed` call each
  Rows expected;
  int cursor_row;
  int cursor_col;
};

const std::string kFull = repeat("abcdefghij", 12);  // 120 characters

TEST(ScreenRenderer, BytesToScreen) {
  const std::vector<Row> rows = {
      {"plain text and cursor position", {"ab\x1b[2;5Hc"}, {{0, "ab"}, {1, "    c"}}, 1, 5},
      {"f is cursor position too", {"\x1b[3;2fx"}, {{2, " x"}}, 2, 2},
      {"cursor position clamps", {"\x1b[99;999Hx\x1b[0;0Hy"}, {{0, "y"}, {39, std::string(119, ' ') + "x"}}, 0, 1},
      {"huge parameters clamp instead of overflowing",
       {"\x1b[99999999999999999999999999;18446744073709551617Hz\x1b[99999999999999999999999A\x1b[4294967297Dq"},
       {{0, "q"}, {39, std::string(119, ' ') + "z"}}, 0, 1},
      {"non-numeric pieces read 0", {"\x1b[1:2;3Hx"}, {{0, "  x"}}, 0, 3},
      {"erase line to end", {kFull + "\x1b[1;4H\x1b[K"}, {{0, "abc"}}, 0, 3},
      {"erase line to start", {kFull + "\x1b[1;4H\x1b[1K"}, {{0, "    " + kFull.substr(4)}}, 0, 3},
      {"erase whole line", {kFull + "\x1b[1;4H\x1b[2K"}, {}, 0, 3},
      {"erase display below", {"top\r\nmid\r\nlow\x1b[2;2H\x1b[J"}, {{0, "top"}, {1, "m"}}, 1, 1},
      {"erase display 2 keeps the cursor", {"top\r\nmid\x1b[2J"}, {}, 1, 3},
      {"erase display 3", {"top\x1b[3J"}, {}, 0, 3},
      {"erase display 1 does nothing", {"top\x1b[1J"}, {{0, "top"}}, 0, 3},
      {"alternate screen clears and homes", {"top\r\nmid\x1b[?1049h"}, {}, 0, 0},
      {"1047 and 1048 too", {"ab\x1b[?1047hc\x1b[?25;1048hd"}, {{0, "d"}}, 0, 1},
      {"leaving the alternate screen changes nothing", {"top\x1b[?1049l"}, {{0, "top"}}, 0, 3},
      {"other private modes are ignored", {"top\x1b[?25l\x1b[?2026h\x1b[>4;1m\x1b[?2004h\x1b[=5h"}, {{0, "top"}}, 0, 3},
      {"relative moves", {"\x1b[5B\x1b[10C\x1b[2Ax\x1b[3Dy"}, {{3, "        y x"}}, 3, 9},
      {"relative moves clamp", {"\x1b[100A\x1b[100Dx\x1b[100B\x1b[200Cy"}, {{0, "x"}, {39, std::string(119, ' ') + "y"}}, 39, 0},
      {"zero means one", {"\x1b[3B\x1b[0Ax\x1b[0Gy\x1b[0dz"}, {{0, " z"}, {2, "y"}}, 0, 2},
      {"column and row absolute", {"\x1b[7Gx\x1b[4dy"}, {{0, "      x"}, {3, "       y"}}, 3, 8},
      {"colours and unknown finals are skipped", {"\x1b[1;38;5;238ma\x1b[0m\x1b[2Sb\x1b[5@c\x1b[6n"}, {{0, "abc"}}, 0, 3},
      {"intermediates are collected but unused", {"\x1b[2 qa\x1b[!pb"}, {{0, "ab"}}, 0, 2},
      {"a parameter after an intermediate is the final", {"\x1b[ 5x"}, {{0, "x"}}, 0, 1},
      {"a control character ends a sequence as its final", {"\x1b[12\nx"}, {{0, "x"}}, 0, 1},
      {"OSC ends at BEL", {"a\x1b]0;title\x07" "b"}, {{0, "ab"}}, 0, 2},
      {"OSC ends at ST", {"a\x1b]8;;http://x\x1b\\b"}, {{0, "ab"}}, 0, 2},
      {"DCS, SOS, PM, APC are skipped", {"a\x1bPq#0\x1b\\b\x1bXs\x07" "c\x1b^p\x1b\\d\x1b_g\x1b\\e"}, {{0, "abcde"}}, 0, 5},
      {"ESC inside a string is content", {"a\x1b]x\x1b" "y\x1b\x07" "b"}, {{0, "ab"}}, 0, 2},
      {"an unterminated string eats the chunk", {"a\x1b]0;title", "b"}, {{0, "ab"}}, 0, 2},
      {"two-character escapes are skipped", {"a\x1b" "7b\x1b" "8c\x1bMd\x1b" "ce\x1b=f"}, {{0, "abcdef"}}, 0, 6},
      {"character-set designation skips three", {"a\x1b(Bb\x1b)0c"}, {{0, "abc"}}, 0, 3},
      {"ESC ESC skips the second ESC", {"\x1b\x1b[31mx"}, {{0, "[31mx"}}, 0, 5},
      {"tab stops", {"ab\tc\t\td"}, {{0, "ab      c               d"}}, 0, 25},
      {"tab at column 117 goes to 119", {"\x1b[1;118H\tx"}, {{0, std::string(119, ' ') + "x"}}, 1, 0},
      {"backspace, bell, form feed and DEL are ignored", {"ab\bc\a\fd\x7f" "e"}, {{0, "abcde"}}, 0, 5},
      {"line feed keeps the column", {"ab\ncd"}, {{0, "ab"}, {1, "  cd"}}, 1, 4},
      {"line feed on the last row does not scroll", {"\x1b[40;1Hlast\nx"}, {{39, "lastx"}}, 39, 5},
      {"121 characters wrap to the next row", {kFull + "X"}, {{0, kFull}, {1, "X"}}, 1, 1},
      {"wrap on the last row overwrites its start", {"\x1b[40;1H" + kFull + "X"}, {{39, "X" + kFull.substr(1)}}, 39, 1},
      {"wide characters take two columns", {"\xe4\xbd\xa0\xe5\xa5\xbd!"}, {{0, "\xe4\xbd\xa0\xe5\xa5\xbd!"}}, 0, 5},
      {"a wide character does not fit in the last column", {"\x1b[1;120H\xe4\xbd\xa0x"}, {{1, "\xe4\xbd\xa0x"}}, 1, 3},
      {"a combining mark joins its character", {"e\xcc\x81x"}, {{0, "e\xcc\x81x"}}, 0, 2},
      {"emoji block is wide", {"\xf0\x9f\x98\x80x"}, {{0, "\xf0\x9f\x98\x80x"}}, 0, 3},
      {"invalid bytes become one replacement each", {"a\xff\xc0\x80z"}, {{0, "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz"}}, 0, 5},
      {"a truncated sequence is one replacement", {"a\xe4\xbdz"}, {{0, "a\xef\xbf\xbdz"}}, 0, 3},
      {"surrogates and overlongs are invalid", {"\xed\xa0\x80|\xe0\x80\xaf|"}, {{0, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd|\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd|"}}, 0, 8},
      {"a broken sequence does not disturb the next one", {"\xe0\x41\xc3\x85\xe0\xa0\xc3\x85"}, {{0, "\xef\xbf\xbd" "A\xc3\x85\xef\xbf\xbd\xc3\x85"}}, 0, 5},
      {"a literal replacement character mid-chunk is drawn", {"a\xef\xbf\xbd" "b"}, {{0, "a\xef\xbf\xbd" "b"}}, 0, 3},
      {"trailing replacements are dropped", {"ab\xff\xef\xbf\xbd"}, {{0, "ab"}}, 0, 2},
      {"a character split between chunks", {"a\xe4\xbd", "\xa0z"}, {{0, "a\xef\xbf\xbdz"}}, 0, 3},
      {"a lone ESC at the end is dropped", {"a\x1b", "[31mb"}, {{0, "a[31mb"}}, 0, 6},
      {"a colour split after its first digit", {"a\x1b[3", "8;5;238mb"}, {{0, "a8;5;238mb"}}, 0, 10},
      {"a replacement can be a final", {"\x1b[3\xff" "A"}, {{0, "A"}}, 0, 1},
  };
  for (const Row& row : rows) {
    ScreenRenderer r;
    for (const std::string& chunk : row.chunks) r.feed(chunk);
    EXPECT_EQ(r.lines(), screen(row.expected)) << row.name;
    EXPECT_EQ(r.cursor_row(), row.cursor_row) << row.name;
    EXPECT_EQ(r.cursor_col(), row.cursor_col) << row.name;
  }
}

// A wide character fills its cell and the one to its right, as on a
// terminal; a write or an erasure that touches either half blanks the
// other, and a row reads as it shows: nothing for a right half.
TEST(ScreenRenderer, WideCharacterCells) {
  const std::string ni = "\xe4\xbd\xa0", hao = "\xe5\xa5\xbd", shi = "\xe4\xb8\x96";  // 你 好 世
  const std::string hai = "\xe4\xba\xa5", ju = "\xe4\xbf\xa5";                        // 亥 俥
  const std::vector<Row> rows = {
      // OpenCode places each wide character at its own position and never
      // writes its right half: what stood there before goes.
      {"placed over stale text", {"\x1b[34;1Habcdefghij", "\x1b[34;6H" + hai + "\x1b[34;8H" + ju},
       {{33, "abcde" + hai + ju + "j"}}, 33, 9},
      {"placed over a footer", {"\x1b[2;1H   Build \xc2\xb7 m", "\x1b[2;4H" + ni + "\x1b[2;6H" + hao + "\x1b[2;8H" + shi},
       {{1, "   " + ni + hao + shi + "\xc2\xb7 m"}}, 1, 9},
      {"the left half overwritten", {ni + hao + "\x1b[1;1Hx"}, {{0, "x " + hao}}, 0, 1},
      {"the right half overwritten", {ni + hao + "\x1b[1;2Hx"}, {{0, " x" + hao}}, 0, 2},
      {"a wide character over two halves", {ni + hao + "\x1b[1;2H" + shi}, {{0, " " + shi}}, 0, 3},
      {"a wide character over its own kind", {ni + hao + "\x1b[1;1H" + shi}, {{0, shi + hao}}, 0, 2},
      {"Latin, then wide, then Latin", {"ab" + ni + "c d" + hao + "3"}, {{0, "ab" + ni + "c d" + hao + "3"}}, 0, 10},
      {"typed spaces stay", {ni + hao + " " + shi + "  x"}, {{0, ni + hao + " " + shi + "  x"}}, 0, 10},
      {"a wide character ending at the last column", {"\x1b[1;119H" + ni + "x"},
       {{0, std::string(118, ' ') + ni}, {1, "x"}}, 1, 1},
      {"the last column keeps what it held", {kFull + "\x1b[1;120H" + ni}, {{0, kFull}, {1, ni}}, 1, 2},
      {"the last column of the last row", {"\x1b[40;1Hxyz\x1b[40;120H" + ni}, {{39, ni + "z"}}, 39, 2},
      {"the right half at the last column overwritten", {"\x1b[1;119H" + ni + "\x1b[1;120Hx"},
       {{0, std::string(119, ' ') + "x"}}, 1, 0},
      {"sixty wide characters fill a row", {"\x1b[3;1H" + repeat(hao, 60)}, {{2, repeat(hao, 60)}}, 3, 0},
      {"erase to the end from a right half", {"ab" + ni + hao + "\x1b[1;4H\x1b[K"}, {{0, "ab"}}, 0, 3},
      {"erase to the end from a left half", {"ab" + ni + hao + "\x1b[1;3H\x1b[K"}, {{0, "ab"}}, 0, 2},
      {"erase to the start through a left half", {ni + hao + "c\x1b[1;3H\x1b[1K"}, {{0, "    c"}}, 0, 2},
      {"erase to the start through a right half", {ni + hao + "c\x1b[1;2H\x1b[1K"}, {{0, "  " + hao + "c"}}, 0, 1},
      {"erase below from a right half", {ni + hao + "\r\nx\x1b[1;4H\x1b[J"}, {{0, ni}}, 0, 3},
  };
  for (const Row& row : rows) {
    ScreenRenderer r;
    for (const std::string& chunk : row.chunks) r.feed(chunk);
    EXPECT_EQ(r.lines(), screen(row.expected)) << row.name;
    EXPECT_EQ(r.cursor_row(), row.cursor_row) << row.name;
    EXPECT_EQ(r.cursor_col(), row.cursor_col) << row.name;
  }
}

// Whatever arrives, every wide character has its right half beside it and
// every right half its wide character: no half character is ever left.
TEST(ScreenRenderer, ArbitraryBytesNeverLeaveHalfACharacter) {
  std::mt19937 rng(20261215);
  const std::vector<std::string> pieces = {
      "\xe4\xbd\xa0", "\xea\xb0\x80", "\xf0\x9f\x98\x80", "a", " ", "\r", "\n", "\t", "\x1b[K", "\x1b[1K", "\x1b[2K",
      "\x1b[J", "\x1b[2J", "\x1b[C", "\x1b[D", "\x1b[3D", "\x1b[A", "\x1b[B", "\x1b[118G", "\x1b[119G", "\x1b[120G",
      "\x1b[40;119H", "\x1b[1;1H",
      // Scalars that join the character before them, some making it wide.
      "\xcc\x81", "\xef\xb8\x8f", "\xef\xb8\x8e", "\xe2\x80\x8d", "\xe2\x83\xa3", "\xf0\x9f\x8f\xbd", "\xf0\x9f\x87\xaf",
      "\xe1\x84\x92", "\xe1\x85\xa1", "\xe1\x86\xab", "\xef\xbe\x9e", "\xe0\xb8\xb3", "\xe2\x80\x8b", "\xd8\x80",
      // Devanagari conjuncts of two to four columns, a Bengali one of one,
      // and a mark that counts no columns on its own.
      "\xe0\xa4\x95", "\xe0\xa5\x8d", "\xe0\xa4\xb7", "\xe0\xa6\x95", "\xe0\xa7\x8d", "\xe0\xa6\xb7",
      "\xe2\x9d\xa4"};
  ScreenGrid grid;
  VtParser parser(grid);
  for (int chunk = 0; chunk < 3000; ++chunk) {
    std::string bytes;
    const int size = static_cast<int>(rng() % 24);
    for (int i = 0; i < size; ++i) bytes += pieces[rng() % pieces.size()];
    parser.feed(bytes);
    for (int row = 0; row < ScreenGrid::kRows; ++row) {
      for (int col = 0; col < ScreenGrid::kColumns;) {
        // A character and the continuation cells its columns take; none
        // stands without its character. A character made wider by a scalar
        // that joined it too near the end of the row has no room for its
        // right part: it stays as it was there.
        ASSERT_NE(grid.cell(row, col), ScreenGrid::kContinuation) << row << "," << col;
        const std::u32string character = grid.character(row, col);
        int cells = 1;
        while (col + cells < ScreenGrid::kColumns && grid.cell(row, col + cells) == ScreenGrid::kContinuation) ++cells;
        const int width = ScreenGrid::character_width(character);
        ASSERT_TRUE(cells == width || (cells < width && col + width > ScreenGrid::kColumns))
            << row << "," << col << " " << utf8::from_u32(character) << " takes " << cells << " of " << width;
        col += cells;
      }
    }
    ASSERT_LE(grid.cluster_table_size_for_testing(), 2u * ScreenGrid::kRows * ScreenGrid::kColumns);
  }
}

// OpenCode writes each character whole (a base with everything that joins
// it) and moves the cursor past it by that character's width. Each text is
// written over a row of earlier text, then a bar: right after the text, after
// a cursor move past its columns, and one scalar per chunk. The row reads as
// the text, the bar, and what was there before from the column after the bar.
TEST(ScreenRenderer, CharactersWrittenAsOpenCodeWritesThem) {
  struct Case {
    const char* name;
    std::string text;
    int columns;
  };
  const std::vector<Case> cases = {
      {"a decomposed accent", "Cafe\xcc\x81", 4},
      {"two marks on one letter", "da\xcc\x82\xcc\x81u", 3},
      {"a zero-width space in a cell of its own", "zero\xe2\x80\x8bwidth", 10},
      {"a family joined with ZWJ", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", 2},
      {"a keycap", "1\xef\xb8\x8f\xe2\x83\xa3", 2},
      {"a keycap without emoji style", "1\xe2\x83\xa3", 1},
      {"a smiley in text style", "\xe2\x98\xba\xef\xb8\x8e", 1},
      {"a heart in emoji style", "\xe2\x9d\xa4\xef\xb8\x8f", 2},
      {"an emoji stays wide in text style", "\xf0\x9f\x9a\x80\xef\xb8\x8e", 2},
      {"Korean written as jamo", "\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab\xe1\x84\x80\xe1\x85\xb3\xe1\x86\xaf", 4},
      {"a jamo vowel on its own", "\xe1\x85\xa1", 1},
      {"halfwidth kana with voiced marks", "\xef\xbd\xb6\xef\xbe\x9e\xef\xbd\xb7\xef\xbe\x9e\xef\xbd\xb8\xef\xbe\x9e", 3},
      {"kana with a combining voiced mark", "\xe3\x81\x8b\xe3\x82\x99", 2},
      {"Thai vowel and tone marks", "\xe0\xb8\xaa\xe0\xb8\xa7\xe0\xb8\xb1\xe0\xb8\xaa\xe0\xb8\x94\xe0\xb8\xb5", 4},
      {"Thai sara am", "\xe0\xb8\x99\xe0\xb9\x89\xe0\xb8\xb3", 1},
      {"Devanagari conjunct", "\xe0\xa4\xa8\xe0\xa4\xae\xe0\xa4\xb8\xe0\xa5\x8d\xe0\xa4\xa4\xe0\xa5\x87", 4},
      {"a conjunct of three consonants",
       "\xe0\xa4\xb8\xe0\xa5\x8d\xe0\xa4\x95\xe0\xa5\x8d\xe0\xa4\xb0\xe0\xa5\x80\xe0\xa4\xa8", 3},
      {"a RA below the consonant before it", "\xe0\xa4\x95\xe0\xa5\x8d\xe0\xa4\xb0|\xe0\xa4\x95\xe0\xa5\x8d\xe0\xa4\xaf|\xe0\xa4\xb0\xe0\xa5\x8d\xe0\xa4\x95", 7},
      {"a doubled consonant", "\xe0\xa4\x89\xe0\xa4\xa4\xe0\xa5\x8d\xe0\xa4\xa4\xe0\xa4\xb0", 4},
      {"Devanagari vowel signs", "\xe0\xa4\xa6\xe0\xa5\x81\xe0\xa4\xa8\xe0\xa4\xbf\xe0\xa4\xaf\xe0\xa4\xbe", 3},
      {"an emoji past the old block", "rocket \xf0\x9f\x9a\x80 end", 13},
      {"a test tube", "\xf0\x9f\xa7\xaa", 2},
      {"a tool in emoji style", "\xf0\x9f\x9b\xa0\xef\xb8\x8f", 2},
      {"a tool as text", "\xf0\x9f\x9b\xa0", 1},
      {"two flags", "\xf0\x9f\x87\xaf\xf0\x9f\x87\xb5\xf0\x9f\x87\xab\xf0\x9f\x87\xb7", 4},
      {"a lone regional indicator", "\xf0\x9f\x87\xaf", 1},
      {"a skin tone", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 2},
      {"a skin tone after a space", " \xf0\x9f\x8f\xbd", 3},
      {"CJK punctuation", "\xe3\x80\x81\xe3\x80\x82\xe3\x80\x8c\xe3\x80\x8d", 8},
      {"a prepended mark", "\xd8\x80\xd9\xa1", 1},
      {"ASCII digits after a number sign", "\xd8\x80" "12", 2},
      // A character of no columns takes a cell a scalar, until a scalar
      // that counts a column joins it: then it is whole in its first cell.
      {"marks that follow no character", "\xcc\x81\xcc\x81", 2},
      {"marks, then a spacing mark that counts a column", "\xcc\x81\xcc\x81\xe0\xb8\xb3", 1},
      {"a jamo initial before a syllable", "\xe1\x84\x80\xea\xb0\x80", 2},
      {"a jamo initial before a syllable with a final", "\xe1\x84\x80\xea\xb0\x81", 2},
  };
  const std::string stale = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (const Case& c : cases) {
    const std::string wanted = c.text + "|" + stale.substr(static_cast<std::size_t>(c.columns) + 1);
    std::vector<std::string> per_scalar;
    for (char32_t s : utf8::to_u32(c.text)) {
      per_scalar.emplace_back();
      utf8::append(per_scalar.back(), s);
    }
    per_scalar.emplace_back("|");
    const std::vector<std::pair<const char*, std::vector<std::string>>> ways = {
        {"then the bar", {c.text + "|"}},
        {"then a cursor move", {c.text + "\x1b[1;" + std::to_string(c.columns + 1) + "H|"}},
        {"a scalar per chunk", per_scalar},
    };
    for (const auto& [way, chunks] : ways) {
      SCOPED_TRACE(std::string(c.name) + ", " + way);
      ScreenRenderer r;
      r.feed(stale + "\x1b[1;1H");
      for (const std::string& chunk : chunks) r.feed(chunk);
      EXPECT_EQ(r.lines(), screen({{0, wanted}}));
      EXPECT_EQ(r.cursor_col(), c.columns + 1);
    }
  }
}

// A narrow character written over either half of a wide one blanks the other
// half: kana, CJK punctuation and Hangul jamo (from U+1100, the first wide
// scalar) as much as ideographs and characters of several scalars. Each is
// written at column 0, an ideograph after it, then a letter.
TEST(ScreenRenderer, NarrowWritesOverWideCharacters) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"hiragana", "\xe3\x81\x82"},
      {"katakana", "\xe3\x82\xab"},
      {"ideographic comma", "\xe3\x80\x81"},
      {"ideographic full stop", "\xe3\x80\x82"},
      {"corner brackets", "\xe3\x80\x8c"},
      {"the first jamo", "\xe1\x84\x80"},
      {"jamo syllable", "\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab"},
      {"ideograph", "\xe4\xbd\xa0"},
      {"flag", "\xf0\x9f\x87\xaf\xf0\x9f\x87\xb5"},
      {"keycap", "1\xef\xb8\x8f\xe2\x83\xa3"},
  };
  const std::string ni = "\xe4\xbd\xa0";
  for (const auto& [name, wide] : cases) {
    SCOPED_TRACE(name);
    const std::vector<std::tuple<const char*, std::string, std::string>> writes = {
        {"over the left half", "\x1b[1;1Hx", "x " + ni + "y"},
        {"over the right half", "\x1b[1;2Hx", " x" + ni + "y"},
        {"over the next left half", "\x1b[1;3Hx", wide + "x y"},
        {"erased from the left half", "\x1b[1;3H\x1b[K", wide},
        {"erased through the right half", "\x1b[1;4H\x1b[1K", "    y"},
    };
    for (const auto& [how, bytes, wanted] : writes) {
      ScreenRenderer r;
      r.feed(wide + ni + "y" + bytes);
      EXPECT_EQ(r.lines(), screen({{0, wanted}})) << how;
    }
  }
}

// The width of a character that starts with a scalar, as OpenCode counts
// it: East Asian wide and full-width, and the emoji of its list (which runs
// on over the ornamental dingbats to U+1F6C5), take two columns; text
// symbols, halfwidth forms, jamo vowels and lone regional indicators one.
TEST(ScreenRenderer, IsWideRanges) {
  const std::vector<std::pair<char32_t, bool>> rows = {
      {U'a', false},      {0x10FF, false},   {0x1100, true},    {0x115F, true},   {0x1160, false},
      {0x11AB, false},    {0x2E80, true},    {0x303E, true},    {0x303F, false},  {0x3001, true},
      {0x3041, true},     {0x30AB, true},    {0x3131, true},    {0x4E00, true},   {0xA4C6, true},
      {0xA4D0, false},    {0xAC00, true},    {0xD7A3, true},    {0xD7A4, false},  {0xF900, true},
      {0xFE10, true},     {0xFE19, true},    {0xFE1A, false},   {0xFE30, true},   {0xFF01, true},
      {0xFF60, true},     {0xFF61, false},   {0xFF76, false},   {0xFF9E, false},  {0xFFE0, true},
      {0xFFE6, true},     {0x1F300, true},   {0x1F64F, true},   {0x1F650, true},  {0x1F680, true},
      {0x1F6E0, false},   {0x1F9EA, true},   {0x1F90C, true},   {0x1F3FD, true},  {0x1F1EF, false},
      {0x231A, true},     {0x26A1, true},    {0x263A, false},   {0x2600, false},  {0x20000, true},
      {0x2FFFD, true},    {0x2FFFE, false},  {0x30000, true},   {0x3FFFD, true},  {0x2503, false},
      {0x0301, false},    {0x0E33, false},   {0x200B, false},   {0x1F6C5, true},  {0x1F6C6, false},
      {0x2764, true},
  };
  for (const auto& [c, wide] : rows) EXPECT_EQ(ScreenRenderer::is_wide(c), wide) << std::hex << static_cast<unsigned>(c);
}

// Arbitrary bytes, in arbitrary chunks, never move the cursor off the grid
// and always give 40 rows of at most 120 characters.
TEST(ScreenRenderer, ArbitraryBytesKeepTheGridIntact) {
  std::mt19937 rng(20261214);
  const std::string alphabet = std::string("\x1b\x1b\x1b[[[]P^_X;;?0123456789HfJKABCDGdhlm\x07\\\r\n\t\b ") +
                               "\xe4\xbd\xa0\xf0\x9f\x98\x80\xff\xc3\x80\xe2\x94\x83";
  ScreenRenderer r;
  for (int chunk = 0; chunk < 2000; ++chunk) {
    std::string bytes;
    const int size = static_cast<int>(rng() % 64);
    for (int i = 0; i < size; ++i) bytes.push_back(alphabet[rng() % alphabet.size()]);
    r.feed(bytes);
    ASSERT_GE(r.cursor_row(), 0);
    ASSERT_LT(r.cursor_row(), ScreenRenderer::rowCount);
    ASSERT_GE(r.cursor_col(), 0);
    ASSERT_LT(r.cursor_col(), ScreenRenderer::columnCount);
  }
  const std::vector<std::string> lines = r.lines();
  ASSERT_EQ(lines.size(), 40u);
  for (const std::string& line : lines) EXPECT_LE(utf8::to_u32(line).size(), 120u);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> read_screen(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(read_file(path));
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  out.resize(ScreenRenderer::rowCount);
  return out;
}

// The recorded OpenCode runs, fed one synchronized frame at a time, pass
// through every screen a real terminal showed during the run.
TEST(ScreenRenderer, RecordedRunsShowTheRecordedScreens) {
  const std::string end_of_frame = "\x1b[?2026l";
  for (const char* variant : {"none", "ct"}) {
    const std::string dir = quorvane::test::fixtures_dir() + "/terminal/opencode-tui/" + variant + "/";
    const std::string raw = read_file(dir + "raw_out.bin");
    ASSERT_FALSE(raw.empty()) << dir;
    std::map<std::string, std::vector<std::string>> wanted;
    for (const char* name : {"screen_start", "screen_answer", "screen_pastes", "screen_multiline"}) {
      wanted[name] = read_screen(dir + name + ".txt");
    }
    std::map<std::string, bool> seen;
    ScreenRenderer r;
    std::size_t at = 0;
    while (at < raw.size()) {
      std::size_t end = raw.find(end_of_frame, at);
      end = end == std::string::npos ? raw.size() : end + end_of_frame.size();
      r.feed(std::string_view(raw).substr(at, end - at));
      at = end;
      std::vector<std::string> lines = r.lines();
      for (const auto& [name, screen_lines] : wanted) {
        if (lines == screen_lines) seen[name] = true;
      }
    }
    for (const auto& [name, unused] : wanted) EXPECT_TRUE(seen[name]) << variant << " " << name;
  }
}

// Anything but a write ends the character written last: a mark written
// after it stands on its own where the cursor is, as OpenCode draws a mark
// that follows no character (in a cell of its own), however the cursor got
// there.
TEST(ScreenRenderer, AnythingButAWriteEndsTheCharacter) {
  const std::string mark = "\xcc\x81";  // U+0301
  const std::vector<Row> rows = {
      {"a tab", {"ab\t" + mark}, {{0, "ab      " + mark}}, 0, 9},
      {"a carriage return", {"ab\r" + mark}, {{0, mark + "b"}}, 0, 1},
      {"a line feed", {"ab\n" + mark}, {{0, "ab"}, {1, "  " + mark}}, 1, 3},
      {"a cursor position", {"ab\x1b[1;5H" + mark}, {{0, "ab  " + mark}}, 0, 5},
      {"a cursor position to where it is", {"ab\x1b[1;3H" + mark}, {{0, "ab" + mark}}, 0, 3},
      {"a column move", {"ab\x1b[3G" + mark}, {{0, "ab" + mark}}, 0, 3},
      {"erase to the end of the row", {"ab\x1b[K" + mark}, {{0, "ab" + mark}}, 0, 3},
      {"erase to the start of the row", {"ab\x1b[1K" + mark}, {{0, "  " + mark}}, 0, 3},
      {"erase the row", {"ab\x1b[2K" + mark}, {{0, "  " + mark}}, 0, 3},
      {"erase below", {"ab\x1b[J" + mark}, {{0, "ab" + mark}}, 0, 3},
      {"erase the screen", {"ab\x1b[2J" + mark}, {{0, "  " + mark}}, 0, 3},
  };
  for (const Row& row : rows) {
    ScreenRenderer r;
    for (const std::string& chunk : row.chunks) r.feed(chunk);
    EXPECT_EQ(r.lines(), screen(row.expected)) << row.name;
    EXPECT_EQ(r.cursor_row(), row.cursor_row) << row.name;
    EXPECT_EQ(r.cursor_col(), row.cursor_col) << row.name;
  }
}

// Characters of several scalars live in a table the grid empties of what no
// cell holds any more when it grows large. Long answers of many different
// such characters, written over each other and again later, still read as
// written: 12000 different ideographs with an accent, 30000 writes over the
// whole screen in an order that comes back to each of them now and then.
TEST(ScreenRenderer, ManyDifferentCharactersOfSeveralScalarsStayWhatWasWritten) {
  constexpr int kDifferent = 12000;
  constexpr int kWrites = 30000;
  constexpr int kPerRow = ScreenRenderer::columnCount / 2;
  auto character = [](int k) {
    std::string s;
    utf8::append(s, static_cast<char32_t>(0x4E00 + k));
    return s + "\xcc\x81";  // U+0301
  };
  std::vector<std::vector<int>> shown(ScreenRenderer::rowCount, std::vector<int>(kPerRow, -1));
  ScreenRenderer r;
  for (int i = 0; i < kWrites; ++i) {
    const int place = i % (ScreenRenderer::rowCount * kPerRow);
    const int row = place / kPerRow;
    const int col = place % kPerRow * 2;
    const int k = static_cast<int>((static_cast<long long>(i) * 7919) % kDifferent);
    r.feed("\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H" + character(k));
    shown[static_cast<std::size_t>(row)][static_cast<std::size_t>(col / 2)] = k;
    if (i % 2400 != 2399 && i != kWrites - 1) continue;
    std::vector<std::string> expected;
    for (const std::vector<int>& cells : shown) {
      std::string line;
      for (int c : cells) line += c < 0 ? "  " : character(c);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      expected.push_back(line);
    }
    ASSERT_EQ(r.lines(), expected) << "after " << i + 1 << " writes";
  }
}

// OpenCode's own widths, as its recorded bytes show them. In a recorded
// answer of one character of each kind between bars, OpenCode writes a
// character it counts one column wide and the bar after it in one run, and
// moves the cursor past one it counts wider (CSI row;col H) before the bar.
// Each character here takes, on OpenCode's screen and on ours, the columns
// of the table; those written as two characters are two narrow ones.
TEST(ScreenRenderer, WidthsAsOpenCodeDrawsThem) {
  struct Case {
    const char* name;
    std::string text;
    int characters;
    int columns;
  };
  const std::vector<Case> cases = {
      {"a Bengali conjunct", "\u0995\u09cd\u09b7", 1, 1},
      {"a Malayalam conjunct", "\u0d38\u0d4d\u0d35", 1, 1},
      {"a Telugu conjunct", "\u0c38\u0c4d\u0c35", 1, 1},
      {"a Gujarati conjunct", "\u0ab8\u0acd\u0ab5", 1, 1},
      {"an Oriya conjunct", "\u0b15\u0b4d\u0b37", 1, 1},
      {"a Devanagari conjunct", "\u0915\u094d\u0937", 1, 2},
      {"a Devanagari RA below", "\u0915\u094d\u0930", 1, 1},
      {"a Devanagari conjunct of three", "\u0915\u094d\u0915\u094d\u0915", 1, 3},
      {"a heart", "\u2764", 1, 2},
      {"a heart in text style", "\u2764\ufe0e", 1, 2},
      {"a heart in emoji style", "\u2764\ufe0f", 1, 2},
      {"a Myanmar stacked consonant", "\u1019\u1039\u1019", 2, 2},
      {"a Tamil conjunct", "\u0b95\u0bcd\u0bb7", 2, 2},
      {"a Kannada conjunct", "\u0c95\u0ccd\u0cb7", 2, 2},
      {"a Gurmukhi conjunct", "\u0a15\u0a4d\u0a38", 2, 2},
      {"a Sinhala conjunct", "\u0d9a\u0dca\u200d\u0dc2", 2, 2},
      {"a Khmer subscript consonant", "\u1780\u17d2\u179f", 2, 2},
      {"Thai with a tone mark and sara am", "\u0e19\u0e49\u0e33", 1, 1},
      {"a family joined with ZWJ", "\U0001F468\u200d\U0001F469\u200d\U0001F467", 1, 2},
      {"a flag", "\U0001F1EF\U0001F1F5", 1, 2},
      {"Korean written as jamo", "\u1112\u1161\u11ab", 1, 2},
      {"an ideograph", "\u4f60", 1, 2},
      {"halfwidth kana with a voiced mark", "\uff76\uff9e", 1, 1},
      {"a decomposed accent", "e\u0301", 1, 1},
  };
  const std::string raw = read_file(quorvane::test::fixtures_dir() + "/terminal/opencode-tui-indic/raw_out.bin");
  ASSERT_FALSE(raw.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The character between its bars, as the answer of widths writes it.
    std::size_t at = 0;
    for (;;) {
      at = raw.find("|" + c.text, at);
      ASSERT_NE(at, std::string::npos);
      const char next = at + 1 + c.text.size() < raw.size() ? raw[at + 1 + c.text.size()] : '\0';
      if (next == '|' || next == '\x1b') break;
      ++at;
    }
    ScreenRenderer r;
    r.feed(std::string_view(raw).substr(0, at + 1));
    const int start = r.cursor_col();
    r.feed(c.text);
    EXPECT_EQ(r.cursor_col() - start, c.columns) << "on our screen";
    // What OpenCode wrote after it, up to the closing bar.
    std::size_t after = at + 1 + c.text.size();
    const std::size_t bar = raw.find('|', after);
    ASSERT_NE(bar, std::string::npos);
    const std::string between = raw.substr(after, bar - after);
    const std::size_t move = between.rfind('H');
    if (move == std::string::npos) {
      EXPECT_EQ(between, "") << "OpenCode wrote the bar in the same run";
      EXPECT_EQ(c.columns, c.characters) << "OpenCode counted one column a character";
    } else {
      const std::size_t semicolon = between.rfind(';', move);
      ASSERT_NE(semicolon, std::string::npos) << between;
      const int opencode_col = std::stoi(between.substr(semicolon + 1, move - semicolon - 1)) - 1;
      EXPECT_EQ(opencode_col - start, c.columns) << "OpenCode moved past it to column " << opencode_col;
    }
    if (c.characters == 1) {
      EXPECT_EQ(ScreenGrid::character_width(utf8::to_u32(c.text)), c.columns);
    }
  }
}

}  // namespace
}  // namespace quorvane
