// The byte-level parser of the screen renderer: decodes UTF-8 and runs the
// escape-sequence state machine (`VtState`), applying plain text and C0
// controls to the grid and handing finished control sequences to
// `csi_dispatch`. Strings (DCS, SOS, OSC, PM, APC) and two-character escapes
// are skipped. Its state is stored after every byte, but each `feed` is one
// self-contained chunk: what is unfinished at its end is dropped, and the
// next chunk starts in the ground state. Not thread-safe: owned by one renderer.
#pragma once

#include <cstdint>
#include <string_view>

#include "terminal/csi_dispatch.hpp"
#include "terminal/screen_grid.hpp"
#include "terminal/vt_state.hpp"

namespace quorvane {

class VtParser {
 public:
  /// `grid` must outlive the parser.
  explicit VtParser(ScreenGrid& grid) : grid_(grid) {}
  VtParser(const VtParser&) = delete;
  VtParser& operator=(const VtParser&) = delete;

  /// Applies one chunk of terminal output. Invalid UTF-8 becomes U+FFFD (one
  /// per maximal invalid subsequence); U+FFFD characters at the very end of
  /// the chunk, an incomplete character and an unfinished sequence are dropped.
  void feed(std::string_view bytes);

 private:
  void scalar(char32_t c);
  void step(char32_t c);

  VtState state_ground(char32_t c);
  VtState state_escape(char32_t c);
  VtState state_escape_intermediate(char32_t c);
  VtState state_csi_param(char32_t c);
  VtState state_csi_intermediate(char32_t c);
  VtState state_string(char32_t c);
  VtState state_string_escape(char32_t c);

  void action_csi_clear();
  void action_csi_param(char32_t c);
  void action_csi_end_piece();
  void action_csi_dispatch(char32_t final);

  ScreenGrid& grid_;
  VtState state_ = VtState::ground;

  // UTF-8 decoding: the scalar being assembled, how many continuation bytes
  // it still needs, and the range the next one must fall in.
  std::uint32_t utf8_value_ = 0;
  int utf8_needed_ = 0;
  unsigned char utf8_low_ = 0x80;
  unsigned char utf8_high_ = 0xBF;
  // Replacement characters not yet applied: held back until a later scalar
  // shows they do not end the chunk.
  std::uint32_t pending_replacements_ = 0;

  // The control sequence being collected.
  CsiSequence csi_;
  bool csi_seen_parameter_ = false;
  bool csi_piece_numeric_ = true;
  bool csi_piece_empty_ = true;
  std::uint32_t csi_piece_ = 0;
  int csi_pieces_ = 0;
  std::uint32_t csi_last_three_ = 0;  // the last three parameter characters, packed
};

}  // namespace quorvane
