// The parser follows the shape of the DEC ANSI parser state machine
// (https://vt100.net/emu/dec_ansi_parser) with the renderer's own rules: a
// control sequence ends at the first character that is neither a parameter
// nor an intermediate (whatever it is), strings end only at BEL or ESC "\",
// and there are no transitions from anywhere: an ESC means something else in
// each state (a new sequence in ground, the end of a two-character escape in
// `escape`, a final character in a control sequence, a possible terminator in
// a string).
#include "terminal/vt_parser.hpp"

#include <array>

#include "terminal/escape_bytes.hpp"

namespace quorvane {
namespace {

using escape::is_intermediate;
using escape::is_parameter;
using escape::kBel;
using escape::kDel;
using escape::kEsc;
using escape::opens_string;
constexpr char32_t kReplacement = 0xFFFD;

enum class ByteClass : std::uint8_t {
  printable,  // 0x20–0x7E: one column, no decoding needed
  control,    // 0x00–0x1F and 0x7F
  lead2,      // 0xC2–0xDF
  lead3,      // 0xE0–0xEF
  lead4,      // 0xF0–0xF4
  invalid,    // continuation bytes without a lead, 0xC0, 0xC1, 0xF5–0xFF
};

constexpr std::array<ByteClass, 256> make_byte_classes() {
  std::array<ByteClass, 256> t{};
  for (int b = 0; b < 256; ++b) {
    ByteClass c = ByteClass::invalid;
    if (b < 0x20 || b == 0x7F) c = ByteClass::control;
    else if (b < 0x7F) c = ByteClass::printable;
    else if (b >= 0xC2 && b <= 0xDF) c = ByteClass::lead2;
    else if (b >= 0xE0 && b <= 0xEF) c = ByteClass::lead3;
    else if (b >= 0xF0 && b <= 0xF4) c = ByteClass::lead4;
    t[static_cast<std::size_t>(b)] = c;
  }
  return t;
}
constexpr std::array<ByteClass, 256> kByteClass = make_byte_classes();

constexpr std::uint32_t pack3(char a, char b, char c) {
  return (static_cast<std::uint32_t>(a) << 16) | (static_cast<std::uint32_t>(b) << 8) | static_cast<std::uint32_t>(c);
}

}  // namespace

void VtParser::feed(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    if (utf8_needed_ == 0 && pending_replacements_ == 0) {
      // Fast paths for the two runs that dominate a full-screen interface's
      // output: text in the ground state and the parameters of a control
      // sequence. They take the same transitions as the general path below.
      if (state_ == VtState::ground) {
        while (i < size) {
          const unsigned char b = p[i];
          if (kByteClass[b] == ByteClass::printable) {
            grid_.put_narrow(b);
            ++i;
          } else if (kByteClass[b] == ByteClass::lead3 && i + 2 < size && p[i + 1] >= (b == 0xE0 ? 0xA0 : 0x80) &&
                     p[i + 1] <= (b == 0xED ? 0x9F : 0xBF) && p[i + 2] >= 0x80 && p[i + 2] <= 0xBF) {
            const char32_t c = ((b & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
            if (c == kReplacement) break;  // may end the chunk: the general path holds it back
            grid_.put(c);
            i += 3;
          } else {
            break;
          }
        }
      } else if (state_ == VtState::csiParam) {
        while (i < size && is_parameter(p[i])) action_csi_param(p[i++]);
      }
      if (i == size) break;
    }
    const unsigned char b = p[i++];
    if (utf8_needed_ != 0) {
      if (b >= utf8_low_ && b <= utf8_high_) {
        utf8_value_ = (utf8_value_ << 6) | (b & 0x3Fu);
        utf8_low_ = 0x80;
        utf8_high_ = 0xBF;
        if (--utf8_needed_ == 0) scalar(utf8_value_);
        continue;
      }
      // The unfinished character is one replacement; `b` starts afresh.
      utf8_needed_ = 0;
      utf8_low_ = 0x80;
      utf8_high_ = 0xBF;
      ++pending_replacements_;
    }
    switch (kByteClass[b]) {
      case ByteClass::printable:
      case ByteClass::control: scalar(b); break;
      case ByteClass::lead2:
        utf8_needed_ = 1;
        utf8_value_ = b & 0x1Fu;
        break;
      case ByteClass::lead3:
        utf8_needed_ = 2;
        utf8_value_ = b & 0x0Fu;
        utf8_low_ = b == 0xE0 ? 0xA0 : 0x80;   // no overlongs
        utf8_high_ = b == 0xED ? 0x9F : 0xBF;  // no surrogates
        break;
      case ByteClass::lead4:
        utf8_needed_ = 3;
        utf8_value_ = b & 0x07u;
        utf8_low_ = b == 0xF0 ? 0x90 : 0x80;   // no overlongs
        utf8_high_ = b == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
        break;
      case ByteClass::invalid: ++pending_replacements_; break;
    }
  }
  // End of chunk: trailing replacements, an incomplete character and an
  // unfinished sequence are dropped; the next chunk starts as plain text.
  utf8_needed_ = 0;
  utf8_low_ = 0x80;
  utf8_high_ = 0xBF;
  pending_replacements_ = 0;
  state_ = VtState::ground;
}

void VtParser::scalar(char32_t c) {
  if (c == kReplacement) {
    ++pending_replacements_;
    return;
  }
  for (; pending_replacements_ > 0; --pending_replacements_) step(kReplacement);
  step(c);
}

void VtParser::step(char32_t c) {
  switch (state_) {
    case VtState::ground: state_ = state_ground(c); break;
    case VtState::escape: state_ = state_escape(c); break;
    case VtState::escapeIntermediate: state_ = state_escape_intermediate(c); break;
    case VtState::csiParam: state_ = state_csi_param(c); break;
    case VtState::csiIntermediate: state_ = state_csi_intermediate(c); break;
    case VtState::string: state_ = state_string(c); break;
    case VtState::stringEscape: state_ = state_string_escape(c); break;
  }
}

// Each state takes one scalar and returns the next state. Columns: the input,
// the action, the next state.

VtState VtParser::state_ground(char32_t c) {
  if (c == kEsc)               {                              return VtState::escape; }
  if (c == U'\t')              { grid_.tab();                 return VtState::ground; }
  if (c == U'\n')              { grid_.line_feed();           return VtState::ground; }
  if (c == U'\r')              { grid_.carriage_return();     return VtState::ground; }
  if (c < 0x20 || c == kDel)   { /* ignored */                return VtState::ground; }
                                 grid_.put(c);                return VtState::ground;
}

VtState VtParser::state_escape(char32_t c) {
  if (opens_string(c))         {                              return VtState::string; }
  if (c == U'[')               { action_csi_clear();          return VtState::csiParam; }
  if (is_intermediate(c))      {                              return VtState::escapeIntermediate; }
                                 /* two-character escape */   return VtState::ground;
}

VtState VtParser::state_escape_intermediate(char32_t /*c*/) {
                                 /* designation, ignored */   return VtState::ground;
}

VtState VtParser::state_csi_param(char32_t c) {
  if (is_parameter(c))         { action_csi_param(c);         return VtState::csiParam; }
  if (is_intermediate(c))      {                              return VtState::csiIntermediate; }
                                 action_csi_dispatch(c);      return VtState::ground;
}

VtState VtParser::state_csi_intermediate(char32_t c) {
  if (is_intermediate(c))      {                              return VtState::csiIntermediate; }
                                 action_csi_dispatch(c);      return VtState::ground;
}

VtState VtParser::state_string(char32_t c) {
  if (c == kBel)               {                              return VtState::ground; }
  if (c == kEsc)               {                              return VtState::stringEscape; }
                                 /* string content */         return VtState::string;
}

VtState VtParser::state_string_escape(char32_t c) {
  if (c == U'\\')              {                              return VtState::ground; }
                                 /* ESC was content */        return state_string(c);
}

void VtParser::action_csi_clear() {
  csi_ = CsiSequence{};
  csi_seen_parameter_ = false;
  csi_piece_numeric_ = true;
  csi_piece_empty_ = true;
  csi_piece_ = 0;
  csi_pieces_ = 0;
  csi_last_three_ = 0;
}

void VtParser::action_csi_param(char32_t c) {
  if (!csi_seen_parameter_) {
    csi_seen_parameter_ = true;
    csi_.private_marker = c == U'?' || c == U'>' || c == U'<' || c == U'=';
  }
  if (csi_.private_marker) {
    if ((c == U'7' || c == U'8' || c == U'9') && csi_last_three_ == pack3('1', '0', '4')) {
      csi_.names_alternate_screen = true;
    }
    csi_last_three_ = ((csi_last_three_ << 8) | static_cast<std::uint32_t>(c)) & 0xFFFFFFu;
  }

  if (c == U';') {
    action_csi_end_piece();
  } else if (c >= U'0' && c <= U'9') {
    csi_piece_empty_ = false;
    std::uint32_t next = csi_piece_ * 10 + static_cast<std::uint32_t>(c - U'0');
    csi_piece_ = next > CsiSequence::kMaxParameter ? CsiSequence::kMaxParameter : next;
  } else {
    csi_piece_numeric_ = false;  // ":", "<", "=", ">", "?" make the piece read 0
  }
}

void VtParser::action_csi_end_piece() {
  const std::uint32_t value = (csi_piece_numeric_ && !csi_piece_empty_) ? csi_piece_ : 0;
  if (csi_pieces_ == 0) csi_.first = value;
  if (csi_pieces_ == 1) csi_.second = value;
  if (csi_pieces_ < 2) ++csi_pieces_;
  else csi_pieces_ = 2;
  csi_piece_numeric_ = true;
  csi_piece_empty_ = true;
  csi_piece_ = 0;
}

void VtParser::action_csi_dispatch(char32_t final) {
  action_csi_end_piece();
  csi_.count = csi_pieces_;
  csi_.final = final;
  csi_dispatch(grid_, csi_);
}

}  // namespace quorvane
