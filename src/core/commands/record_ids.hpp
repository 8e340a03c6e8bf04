// The id forms of the stored command and conversation records. A record's id
// is also the stem of its file name, so an id takes part in a path only once
// it is a safe file name: no id can then name a file outside the store's
// folder. The stores make every new id in the UUID form below; a record read
// from a file keeps whatever safe id its file is named after.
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
/// Whether `id` can be the stem of a record's file in its store's folder:
/// valid UTF-8 of 1 to 200 bytes, not beginning with a dot (the folder's
/// temporary and hidden files do), without a path separator or a control
/// character. Every id of the two forms above qualifies.
bool is_file_stem(std::string_view id);

}  // namespace quorvane::record_ids
