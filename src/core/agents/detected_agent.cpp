/*
 * Converts a `DetectedAgent` to and from JSON; both directions use one field table, so a member
 * listed there is written and read under the same key.
 */
#include "agents/detected_agent.hpp"

#include <tuple>

#include "base/json_record.hpp"

namespace quorvane {

namespace {

using json::field;

// Changing a key here changes the output and what decoding looks for together.
const auto kFields = std::make_tuple(field("id", &DetectedAgent::id), field("name", &DetectedAgent::name),
                                     field("command", &DetectedAgent::command),
                                     field("installed", &DetectedAgent::installed),
                                     field("version", &DetectedAgent::version), field("path", &DetectedAgent::path));

}  // namespace

OrderedJson encode(const DetectedAgent& agent) { return json::encode_record(agent, kFields); }

Result<DetectedAgent> decode_detected_agent(const Json& json) { return json::decode_record<DetectedAgent>(json, kFields); }

}  // namespace quorvane
