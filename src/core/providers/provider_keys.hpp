// Rules for provider keys: the identifier under which a model provider is
// stored in an agent's own configuration (a Codex [model_providers.<key>]
// table, a member of OpenCode's "provider" object, a member of pi's
// "providers" object). Pure functions; callable from any thread.
//
// Texts are walked by user-perceived character (extended grapheme cluster);
// a character is ASCII when it is a single code point below 128. None of the
// functions trims its argument: stores trim an entry's key before testing it.
// The Codex, OpenCode and pi stores expose these rules under their own names.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace quorvane {

/// The providers built into Codex, in order: "openai", "ollama", "lmstudio".
inline constexpr std::array<std::string_view, 3> kReservedProviderIds = {"openai", "ollama", "lmstudio"};

/// True when `key` is non-empty, made only of a-z, 0-9 and "-", neither
/// begins nor ends with "-" and has no "--". No length limit.
bool is_valid_provider_key(std::string_view key);

/// A key derived from a display name: fully lower-cased, every ASCII letter
/// or digit kept, every run of other characters turned into one "-" (none
/// at either end); "provider" when nothing is left. Always valid by
/// `is_valid_provider_key`; may be a reserved id.
std::string slugify_provider_key(std::string_view display_name);

/// True when `key` equals one of `kReservedProviderIds` exactly (case-sensitive).
bool is_reserved_provider_key(std::string_view key);

}  // namespace quorvane
