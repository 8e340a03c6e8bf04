// The companion-app protocol's records of a model provider (`Provider`, an
// endpoint an agent tool talks to) and of one model it offers (`Model`).
// Plain values: build, copy and encode on any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace quorvane::protocol {

struct Model {
  std::string id;
  std::string name;
  std::string provider_id;
  bool available = false;
  bool is_active = false;

  bool operator==(const Model&) const = default;
};

struct Provider {
  std::string id;
  std::string name;
  std::optional<std::string> base_url;  ///< as the configuration file gives it, unparsed
  std::vector<Model> models;            ///< order matters for equality

  bool operator==(const Provider&) const = default;
};

/// Keys "id", "name", "providerId", "available", "isActive".
OrderedJson encode(const Model& model);
/// Keys "id", "name", ["baseURL"], "models" (an array, empty when empty).
OrderedJson encode(const Provider& provider);
/// Every key is required; booleans must be JSON booleans.
Result<Model> decode_model(const Json& json);
/// "baseURL" may be missing or null; one bad model fails the provider.
Result<Provider> decode_provider(const Json& json);

}  // namespace quorvane::protocol
