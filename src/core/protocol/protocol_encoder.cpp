// JSON encoding of the companion-app protocol records: keys in declaration
// order, enumerations as raw values, absent optionals left out (the field
// tables are in protocol_fields.hpp).
#include "protocol/protocol_fields.hpp"

namespace quorvane::protocol {

OrderedJson encode(const Device& device) { return json::encode_record(device, fields::device()); }
OrderedJson encode(const Agent& agent) { return json::encode_record(agent, fields::agent()); }
OrderedJson encode(const Session& session, DateStrategy dates) {
  return json::encode_record(session, fields::session(dates));
}
OrderedJson encode(const Message& message, DateStrategy dates) {
  return json::encode_record(message, fields::message(dates));
}
OrderedJson encode(const Conversation& conversation, DateStrategy dates) {
  return json::encode_record(conversation, fields::conversation(dates));
}
OrderedJson encode(const EventPayload& payload) { return json::encode_record(payload, fields::event_payload()); }
OrderedJson encode(const Event& event, DateStrategy dates) { return json::encode_record(event, fields::event(dates)); }
OrderedJson encode(const Model& model) { return json::encode_record(model, fields::model()); }
OrderedJson encode(const Provider& provider) { return json::encode_record(provider, fields::provider()); }
OrderedJson encode(const AgentModel& model) { return json::encode_record(model, fields::agent_model()); }

}  // namespace quorvane::protocol
