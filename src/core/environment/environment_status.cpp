#include "environment/environment_status.hpp"

#include <limits>

namespace quorvane::EnvironmentSetup {

namespace {

template <typename T>
void put_optional(OrderedJson& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}

std::optional<int> optional_int(json::ObjectReader& r, const char* key) {
  auto v = r.optional_integer(key);
  if (!v) return std::nullopt;
  if (*v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) {
    r.fail(std::string("type mismatch: ") + key);
    return std::nullopt;
  }
  return static_cast<int>(*v);
}

int required_int(json::ObjectReader& r, const char* key) {
  auto v = r.integer(key);
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
    r.fail(std::string("type mismatch: ") + key);
    return 0;
  }
  return static_cast<int>(v);
}

template <typename T>
Result<T> finish(const json::ObjectReader& r, T value) {
  if (!r.ok()) return Result<T>::error(r.error());
  return value;
}

template <typename T>
Result<std::vector<T>> decode_list(const Json* array) {
  std::vector<T> out;
  if (array == nullptr) return out;
  for (const Json& element : *array) {
    auto item = T::decode(element);
    if (!item) return Result<std::vector<T>>::error(item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

}  // namespace

OrderedJson ToolStatus::encode() const {
  OrderedJson j = OrderedJson::object();
  j["installed"] = installed;
  put_optional(j, "version", version);
  put_optional(j, "path", path);
  return j;
}

Result<ToolStatus> ToolStatus::decode(const Json& j) {
  json::ObjectReader r(j);
  ToolStatus s;
  s.installed = r.boolean("installed");
  s.version = r.optional_string("version");
  s.path = r.optional_string("path");
  return finish(r, std::move(s));
}

OrderedJson NodeStatus::encode() const {
  OrderedJson j = OrderedJson::object();
  j["installed"] = installed;
  put_optional(j, "version", version);
  put_optional(j, "path", path);
  put_optional(j, "major", major);
  j["compatible"] = compatible;
  put_optional(j, "source", source);
  return j;
}

Result<NodeStatus> NodeStatus::decode(const Json& j) {
  json::ObjectReader r(j);
  NodeStatus s;
  s.installed = r.boolean("installed");
  s.version = r.optional_string("version");
  s.path = r.optional_string("path");
  s.major = optional_int(r, "major");
  s.compatible = r.boolean("compatible");
  s.source = r.optional_string("source");
  return finish(r, std::move(s));
}

OrderedJson NvmStatus::encode() const {
  OrderedJson j = OrderedJson::object();
  j["installed"] = installed;
  put_optional(j, "version", version);
  put_optional(j, "path", path);
  put_optional(j, "root", root);
  return j;
}

Result<NvmStatus> NvmStatus::decode(const Json& j) {
  json::ObjectReader r(j);
  NvmStatus s;
  s.installed = r.boolean("installed");
  s.version = r.optional_string("version");
  s.path = r.optional_string("path");
  s.root = r.optional_string("root");
  return finish(r, std::move(s));
}

OrderedJson InstallMethod::encode() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["needsNode"] = needsNode;
  j["minNodeMajor"] = minNodeMajor;
  j["needsPython"] = needsPython;
  put_optional(j, "blocked", blocked);
  j["display"] = display;
  j["recommended"] = recommended;
  return j;
}

Result<InstallMethod> InstallMethod::decode(const Json& j) {
  json::ObjectReader r(j);
  InstallMethod m;
  m.id = r.string("id");
  m.needsNode = r.boolean("needsNode");
  m.minNodeMajor = required_int(r, "minNodeMajor");
  m.needsPython = r.boolean("needsPython");
  m.blocked = r.optional_string("blocked");
  m.display = r.string("display");
  m.recommended = r.boolean("recommended");
  return finish(r, std::move(m));
}

OrderedJson AgentCliStatus::encode() const {
  OrderedJson j = OrderedJson::object();
  j["id"] = id;
  j["name"] = name;
  j["installed"] = installed;
  put_optional(j, "version", version);
  put_optional(j, "path", path);
  OrderedJson list = OrderedJson::array();
  for (const auto& m : methods) list.push_back(m.encode());
  j["methods"] = std::move(list);
  return j;
}

Result<AgentCliStatus> AgentCliStatus::decode(const Json& j) {
  json::ObjectReader r(j);
  AgentCliStatus a;
  a.id = r.string("id");
  a.name = r.string("name");
  a.installed = r.boolean("installed");
  a.version = r.optional_string("version");
  a.path = r.optional_string("path");
  const Json* methods = r.array("methods");
  if (!r.ok()) return Result<AgentCliStatus>::error(r.error());
  auto list = decode_list<InstallMethod>(methods);
  if (!list) return Result<AgentCliStatus>::error(list.error());
  a.methods = std::move(*list);
  return a;
}

OrderedJson EnvironmentStatus::encode() const {
  OrderedJson j = OrderedJson::object();
  j["node"] = node.encode();
  j["npm"] = npm.encode();
  j["nvm"] = nvm.encode();
  j["python"] = python.encode();
  OrderedJson list = OrderedJson::array();
  for (const auto& a : agents) list.push_back(a.encode());
  j["agents"] = std::move(list);
  return j;
}

Result<EnvironmentStatus> EnvironmentStatus::decode(const Json& j) {
  json::ObjectReader r(j);
  const Json* node = r.object("node");
  const Json* npm = r.object("npm");
  const Json* nvm = r.object("nvm");
  const Json* python = r.object("python");
  const Json* agents = r.array("agents");
  if (!r.ok()) return Result<EnvironmentStatus>::error(r.error());
  EnvironmentStatus s;
  auto n = NodeStatus::decode(*node);
  if (!n) return Result<EnvironmentStatus>::error(n.error());
  s.node = std::move(*n);
  auto p = ToolStatus::decode(*npm);
  if (!p) return Result<EnvironmentStatus>::error(p.error());
  s.npm = std::move(*p);
  auto v = NvmStatus::decode(*nvm);
  if (!v) return Result<EnvironmentStatus>::error(v.error());
  s.nvm = std::move(*v);
  auto y = ToolStatus::decode(*python);
  if (!y) return Result<EnvironmentStatus>::error(y.error());
  s.python = std::move(*y);
  auto list = decode_list<AgentCliStatus>(agents);
  if (!list) return Result<EnvironmentStatus>::error(list.error());
  s.agents = std::move(*list);
  return s;
}

}  // namespace quorvane::EnvironmentSetup
