// The id forms of the stored command and conversation records. A record's id
// is also the stem of its file name, so an id read from a file or received
// from the LAN API or the desktop takes part in a path only once it has its
// store's form: no id can then name a file outside the store's folder.
// Plain functions; share freely.
#pragma once

#include <string_view>

namespace quorvane::record_ids {

/// A UUID in its canonical text form: 8-4-4-4-12 hexadecimal digits. Upper
/// case is what the stores write; lower case is accepted as well.
bool is_uuid_text(std::string_view text);
/// "cmd_" followed by a UUID.
bool is_command_id(std::string_view id);
/// "conv_" followed by a UUID.
bool is_conversation_id(std::string_view id);

}  // namespace quorvane::record_ids
