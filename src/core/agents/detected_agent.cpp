#include "agents/detected_agent.hpp"

namespace quorvane {

OrderedJson encode(const DetectedAgent& agent) {
  OrderedJson j = OrderedJson::object();
  j["id"] = agent.id;
  j["name"] = agent.name;
  j["command"] = agent.command;
  j["installed"] = agent.installed;
  if (agent.version) j["version"] = *agent.version;
  if (agent.path) j["path"] = *agent.path;
  return j;
}

Result<DetectedAgent> decode_detected_agent(const Json& json) {
  json::ObjectReader r(json);
  DetectedAgent a;
  a.id = r.string("id");
  a.name = r.string("name");
  a.command = r.string("command");
  a.installed = r.boolean("installed");
  a.version = r.optional_string("version");
  a.path = r.optional_string("path");
  if (!r.ok()) return Result<DetectedAgent>::error(r.error());
  return a;
}

}  // namespace quorvane
