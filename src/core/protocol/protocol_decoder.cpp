// JSON decoding of the companion-app protocol records: unknown keys ignored,
// required keys and JSON types checked, enumerations matched exactly. A
// failure yields the reader's first error and no partial record (the field
// tables are in protocol_fields.hpp).
#include "protocol/protocol_fields.hpp"

namespace quorvane::protocol {

Result<Device> decode_device(const Json& json) { return json::decode_record<Device>(json, fields::device()); }
Result<Agent> decode_agent(const Json& json) { return json::decode_record<Agent>(json, fields::agent()); }
Result<Session> decode_session(const Json& json, DateStrategy dates) {
  return json::decode_record<Session>(json, fields::session(dates));
}
Result<Message> decode_message(const Json& json, DateStrategy dates) {
  return json::decode_record<Message>(json, fields::message(dates));
}
Result<Conversation> decode_conversation(const Json& json, DateStrategy dates) {
  return json::decode_record<Conversation>(json, fields::conversation(dates));
}
Result<EventPayload> decode_event_payload(const Json& json) {
  return json::decode_record<EventPayload>(json, fields::event_payload());
}
Result<Event> decode_event(const Json& json, DateStrategy dates) {
  return json::decode_record<Event>(json, fields::event(dates));
}
Result<Model> decode_model(const Json& json) { return json::decode_record<Model>(json, fields::model()); }
Result<Provider> decode_provider(const Json& json) { return json::decode_record<Provider>(json, fields::provider()); }
Result<AgentModel> decode_agent_model(const Json& json) {
  return json::decode_record<AgentModel>(json, fields::agent_model());
}

}  // namespace quorvane::protocol
