// Reads OpenCode's answer off its rendered screen (the 40 rows of a
// `ScreenRenderer`): finds the box that shows the sent message, collects the
// text below it up to the completion footer, the input area or the next box,
// reads the turn's duration from the footer, and offers the lowest readable
// block of the screen as a fallback. Knows the screen only through a few
// fixed marks (box border, input-area edge, key hint, footer and spinner
// glyphs). Pure functions of their arguments; callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::ResponseExtractor {

struct Extraction {
  /// The answer: its lines trimmed, joined with line feeds; runs of blank rows
  /// inside it become one empty line. May be empty when the footer follows
  /// the message directly.
  std::string text;
  /// True when the completion footer was found below the answer.
  bool complete = false;
  /// The turn's seconds from that footer (its last field, the turn's time
  /// as OpenCode writes it: "535ms", "2.3s", "1m 5s", "2h 15m", "1d 3h");
  /// nothing without the footer or when its last field is not such a time.
  /// This is the sent message's own duration:
  /// footers higher up on the screen belong to earlier turns.
  std::optional<double> duration;
};

/// The answer below the sent message, or nothing when `sent_text` has no
/// visible characters, `rows` is empty, the message is not on screen, or no
/// text follows it. The message is found in a box also as OpenCode draws
/// what it cannot show whole: only its end when its box starts above the top
/// row, a wide character blanked where a row wraps, and format and control
/// characters drawn as nothing or as a cell that pushes the row's last
/// letters out of sight (one letter for each such character). `cwd` is the session's working folder: rows that are the
/// folder, or begin with it followed by "/" or a space, are interface chrome
/// (never for the folder "/").
std::optional<Extraction> extract(const std::vector<std::string>& rows, std::string_view sent_text,
                                  std::optional<std::string_view> cwd);

/// The lowest block of readable text above the input area and below the
/// nearest box, read upwards (at most 14 non-empty lines without blank
/// lines between them), control characters removed; nothing when there is none.
std::optional<std::string> fallback_raw(const std::vector<std::string>& rows, std::optional<std::string_view> cwd);

/// Where a message typed into OpenCode shows on its screen.
struct PromptPlaces {
  /// In the input box (the block of box rows right above the input area's
  /// bottom edge, without its last rows from its lowest empty row down, which
  /// name the agent and model): typed, not yet taken as a prompt.
  bool in_input = false;
  /// Above the input box: within one block of box rows (its rows read as
  /// one), or on one row.
  bool above_input = false;
  /// What the input box holds, in comparison form (empty without one). A box
  /// that shows what it showed before the text was typed (a placeholder,
  /// say) does not hold the text, whatever `in_input` says.
  std::string typed;
  /// Whether the screen shows the input area's bottom edge.
  bool input_area = false;
  /// Whether the screen shows a whole input box: its bottom edge with box
  /// rows above it down to the row naming the agent. A screen caught halfway
  /// through a repaint may show the edge alone.
  bool input_box = false;
  /// How many blocks above the input box show the text (as `above_input`
  /// finds it): a message sent again shows in one more block.
  int above_count = 0;
  /// Whether the key hint under the input box says OpenCode is busy with a
  /// turn.
  bool busy = false;
};

/// The places of `sent_text` on the screen `rows`; neither for a text
/// without visible characters. A screen without an input area has no input
/// box: everything on it is above. Above the input box, a block of box rows
/// shows the text also when it is drawn as OpenCode draws a message it has
/// taken (see `extract`).
PromptPlaces find_prompt(const std::vector<std::string>& rows, std::string_view sent_text);

/// For tests only: the comparison form of one row (box borders removed, then
/// normalized as `PTYText::normalized` does).
std::string normalized_row_for_testing(std::string_view row);

}  // namespace quorvane::ResponseExtractor
