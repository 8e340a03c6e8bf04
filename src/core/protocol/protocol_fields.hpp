// The field tables of the companion-app protocol records, shared by the
// encoder (protocol_encoder.cpp) and the decoder (protocol_decoder.cpp): each
// record's keys, in writing order, with their members. Enumerations travel as
// raw values; dates in the caller's `DateStrategy`; a nested record's error
// reads "<key>: <error>", a list element's "<key>[<index>]: <error>".
// Internal to those two files. Pure functions; share freely.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "base/json_record.hpp"
#include "protocol/agent.hpp"
#include "protocol/agent_model.hpp"
#include "protocol/conversation.hpp"
#include "protocol/date_strategy.hpp"
#include "protocol/device.hpp"
#include "protocol/event.hpp"
#include "protocol/provider.hpp"
#include "protocol/raw_enum.hpp"
#include "protocol/session.hpp"

namespace quorvane::protocol::fields {

using json::field;
using json::NestedError;

/// An enumeration member (`E` or `std::optional<E>`) as its raw value.
template <typename R, typename M>
constexpr auto raw(const char* key, M R::*member) {
  // `from_raw` and `raw_value` need the bare enumeration, so an optional member is unwrapped to
  // `Inner` first. `Session::failure_reason` takes this branch, `Session::status` the other.
  if constexpr (json::kIsOptional<M>) {
    using Inner = typename M::value_type;
    return json::enumeration(key, member, [](Inner e) { return raw_value(e); },
                             [](std::string_view text) { return from_raw<Inner>(text); });
  } else {
    // `from_raw` gives no value for unknown text, which is how a bad raw value is noticed.
    // Matching is exact: for "platform", "Windows" is accepted and "windows" is not.
    return json::enumeration(key, member, [](M e) { return raw_value(e); },
                             [](std::string_view text) { return from_raw<M>(text); });
  }
}

/// A required date member in `dates`' form.
template <typename R>
auto date(const char* key, Date R::*member, DateStrategy dates) {
  // Both lambdas capture `dates` by value, so the table stays usable after this function returns,
  // and writing and reading cannot use different date forms.
  return json::custom(
      key, member, [dates](OrderedJson& j, const char* k, Date d) { j[k] = encode_date(d, dates); },
      [dates](json::ObjectReader& r, const char* k) { return read_date(r, k, dates); });
}

// The order of the tuple is the order of the keys in the JSON. Adding a member to the record
// without adding it here would drop it from both directions.
inline auto device() {
  return std::make_tuple(field("id", &Device::id), field("name", &Device::name), raw("platform", &Device::platform),
                         raw("status", &Device::status), field("metadata", &Device::metadata));
}

inline auto agent() {
  return std::make_tuple(field("id", &Agent::id), field("name", &Agent::name), field("type", &Agent::type),
                         raw("executionMode", &Agent::execution_mode), raw("status", &Agent::status),
                         field("version", &Agent::version), field("metadata", &Agent::metadata));
}

// "modelId", "project" and "failureReason" belong to optional members, so they may be missing.
// Both dates share one strategy.
inline auto session(DateStrategy dates) {
  return std::make_tuple(field("id", &Session::id), field("deviceId", &Session::device_id),
                         field("agentId", &Session::agent_id), field("modelId", &Session::model_id),
                         field("project", &Session::project), raw("status", &Session::status),
                         raw("mode", &Session::mode), raw("failureReason", &Session::failure_reason),
                         date("createdAt", &Session::created_at, dates), date("updatedAt", &Session::updated_at, dates));
}

inline auto message(DateStrategy dates) {
  return std::make_tuple(field("id", &Message::id), raw("role", &Message::role), field("content", &Message::content),
                         date("createdAt", &Message::created_at, dates));
}

inline auto conversation(DateStrategy dates) {
  // Each message goes through the public `encode` and `decode_message` with the same `dates`, so
  // its "createdAt" has the same form as the conversation's own dates. One bad message fails the
  // whole conversation.
  return std::make_tuple(
      field("id", &Conversation::id), field("sessionId", &Conversation::session_id),
      field("title", &Conversation::title),
      json::list(
          "messages", &Conversation::messages, [dates](const Message& m) { return encode(m, dates); },
          [dates](const Json& j) { return decode_message(j, dates); }, NestedError::indexed),
      date("createdAt", &Conversation::created_at, dates), date("updatedAt", &Conversation::updated_at, dates));
}

// "status" is a plain field rather than `raw`, because the event factories store raw values of
// different enumerations in it (device, agent and session states). Decoding therefore cannot check
// the text against one table. "extra" is the only required key, since its member is not optional.
inline auto event_payload() {
  return std::make_tuple(field("deviceId", &EventPayload::device_id), field("agentId", &EventPayload::agent_id),
                         field("sessionId", &EventPayload::session_id),
                         field("conversationId", &EventPayload::conversation_id),
                         field("messageId", &EventPayload::message_id), field("status", &EventPayload::status),
                         field("content", &EventPayload::content), field("extra", &EventPayload::extra));
}

inline auto event(DateStrategy dates) {
  // `keyed` puts the key before a nested error: a payload without "extra" reads "payload: key not
  // found: extra". The type is a plain field, so names outside `EventType` pass.
  return std::make_tuple(
      field("type", &Event::type), date("timestamp", &Event::timestamp, dates),
      json::record(
          "payload", &Event::payload, [](const EventPayload& p) { return encode(p); },
          [](const Json& j) { return decode_event_payload(j); }, NestedError::keyed));
}

inline auto model() {
  return std::make_tuple(field("id", &Model::id), field("name", &Model::name), field("providerId", &Model::provider_id),
                         field("available", &Model::available), field("isActive", &Model::is_active));
}

inline auto provider() {
  // "baseURL" is the one optional key. `encode` is overloaded, so a lambda names the `Model`
  // version; the bare function name would be ambiguous here.
  return std::make_tuple(
      field("id", &Provider::id), field("name", &Provider::name), field("baseURL", &Provider::base_url),
      json::list(
          "models", &Provider::models, [](const Model& m) { return encode(m); },
          [](const Json& j) { return decode_model(j); }, NestedError::indexed));
}

inline auto agent_model() {
  // "provider" is an enumeration here and must match its table, unlike the free text "providerId"
  // of `Model`.
  return std::make_tuple(field("id", &AgentModel::id), field("name", &AgentModel::name),
                         raw("provider", &AgentModel::provider), field("available", &AgentModel::available),
                         field("isDefault", &AgentModel::is_default));
}

}  // namespace quorvane::protocol::fields
