/*
 * Maps the environment report to and from JSON with one field table per record type. Each type's
 * encode and decode use the same table, so the two directions cannot drift apart in their keys.
 * The agent table refers to the install methods, and the report table to the tool records and the
 * agents, which mirrors how the structs nest.
 */
#include "environment/environment_status.hpp"

#include <tuple>

#include "base/json_record.hpp"

namespace quorvane::EnvironmentSetup {

namespace {

using json::field;
using json::NestedError;

// Serves npm and Python alike. A member added to the struct needs an entry here too, or it would
// count in comparisons yet be missing from the JSON.
const auto kToolFields = std::make_tuple(field("installed", &ToolStatus::installed),
                                         field("version", &ToolStatus::version), field("path", &ToolStatus::path));

// The major, compatible and source values are listed beside the version they accompany, so a
// decoded report carries them as written and does not work them out again.
const auto kNodeFields = std::make_tuple(
    field("installed", &NodeStatus::installed), field("version", &NodeStatus::version),
    field("path", &NodeStatus::path), field("major", &NodeStatus::major),
    field("compatible", &NodeStatus::compatible), field("source", &NodeStatus::source));

// NVM has its own table because of "root", which the common tool record lacks.
const auto kNvmFields = std::make_tuple(field("installed", &NvmStatus::installed), field("version", &NvmStatus::version),
                                        field("path", &NvmStatus::path), field("root", &NvmStatus::root));

// The text is the JSON key and the member pointer is the storage. Renaming the C++ member leaves
// the JSON alone, while changing the text breaks reports already written.
const auto kMethodFields = std::make_tuple(
    field("id", &InstallMethod::id), field("needsNode", &InstallMethod::needsNode),
    field("minNodeMajor", &InstallMethod::minNodeMajor), field("needsPython", &InstallMethod::needsPython),
    field("blocked", &InstallMethod::blocked), field("display", &InstallMethod::display),
    field("recommended", &InstallMethod::recommended));

const auto kAgentFields = std::make_tuple(
    field("id", &AgentCliStatus::id), field("name", &AgentCliStatus::name),
    field("installed", &AgentCliStatus::installed), field("version", &AgentCliStatus::version),
    field("path", &AgentCliStatus::path), json::records("methods", &AgentCliStatus::methods, NestedError::plain));

// npm and python have the same type, so only the key and member pointer on each line tell them
// apart.
const auto kReportFields = std::make_tuple(
    json::nested("node", &EnvironmentStatus::node, NestedError::plain),
    json::nested("npm", &EnvironmentStatus::npm, NestedError::plain),
    json::nested("nvm", &EnvironmentStatus::nvm, NestedError::plain),
    json::nested("python", &EnvironmentStatus::python, NestedError::plain),
    json::records("agents", &EnvironmentStatus::agents, NestedError::plain));

}  // namespace

// Each pair below must name the same table in both directions. Decoding spells out the record type
// because there is no object yet to take it from.
OrderedJson ToolStatus::encode() const { return json::encode_record(*this, kToolFields); }
Result<ToolStatus> ToolStatus::decode(const Json& j) { return json::decode_record<ToolStatus>(j, kToolFields); }

OrderedJson NodeStatus::encode() const { return json::encode_record(*this, kNodeFields); }
Result<NodeStatus> NodeStatus::decode(const Json& j) { return json::decode_record<NodeStatus>(j, kNodeFields); }

OrderedJson NvmStatus::encode() const { return json::encode_record(*this, kNvmFields); }
Result<NvmStatus> NvmStatus::decode(const Json& j) { return json::decode_record<NvmStatus>(j, kNvmFields); }

OrderedJson InstallMethod::encode() const { return json::encode_record(*this, kMethodFields); }
Result<InstallMethod> InstallMethod::decode(const Json& j) { return json::decode_record<InstallMethod>(j, kMethodFields); }

OrderedJson AgentCliStatus::encode() const { return json::encode_record(*this, kAgentFields); }
Result<AgentCliStatus> AgentCliStatus::decode(const Json& j) { return json::decode_record<AgentCliStatus>(j, kAgentFields); }

OrderedJson EnvironmentStatus::encode() const { return json::encode_record(*this, kReportFields); }
// An empty agent list is a valid report, but a missing "agents" key is an error, since only
// optional fields may be absent.
Result<EnvironmentStatus> EnvironmentStatus::decode(const Json& j) {
  return json::decode_record<EnvironmentStatus>(j, kReportFields);
}

}  // namespace quorvane::EnvironmentSetup
