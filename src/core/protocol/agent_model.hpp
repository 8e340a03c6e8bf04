// The companion-app protocol's model tagged with its vendor family
// (`AgentModel`, `ModelProvider`). Defined for the protocol; nothing in the
// system builds or reads one yet. Plain values: share freely.
#pragma once

#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "protocol/raw_enum.hpp"

namespace quorvane::protocol {

enum class ModelProvider { anthropic, openai, google, mistral, deepseek, custom, unknown };

struct AgentModel {
  std::string id;
  std::string name;
  ModelProvider provider = ModelProvider::unknown;
  bool available = false;
  bool is_default = false;

  bool operator==(const AgentModel&) const = default;
};

/// Keys "id", "name", "provider", "available", "isDefault".
OrderedJson encode(const AgentModel& model);
/// Every key is required; "provider" must be one of the seven raw values.
Result<AgentModel> decode_agent_model(const Json& json);

}  // namespace quorvane::protocol

namespace quorvane {
template <>
struct RawEnum<protocol::ModelProvider> {
  using E = protocol::ModelProvider;
  static constexpr std::array<std::pair<E, std::string_view>, 7> entries{{
      {E::anthropic, "anthropic"},
      {E::openai, "openai"},
      {E::google, "google"},
      {E::mistral, "mistral"},
      {E::deepseek, "deepseek"},
      {E::custom, "custom"},
      {E::unknown, "unknown"},
  }};
};
}  // namespace quorvane
