/*
 * Reads the tools an MCP server lists into descriptors, checks the input of a generic tool call,
 * and finds a listed tool by its model-facing name. Listings are read leniently: an element
 * without a string name is skipped, and other malformed members fall back to defaults. Call input
 * is read strictly, and the first problem found comes back as a message. No state is kept between
 * calls.
 */
#include "mcp/descriptors.hpp"

#include "permissions/mcp_names.hpp"
#include "platform/text/text.hpp"

namespace tavik::mcp {
namespace {

// A member of the wrong type counts as missing: the string "true" or the number 1 gives
// `fallback`.
bool bool_member(const json::Value& object, const char* key, bool fallback) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Runs of white space become one space; leading and trailing ones vanish.
std::string normalise_white_space(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto scalar = text::decode_at(text, i);
    if (text::is_white_space(scalar.scalar)) {
      // The space is only noted here and written before the next visible character, so trailing
      // white space is never written; while `out` is empty nothing is noted, which drops leading
      // white space. "  a \n b " gives "a b".
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.append(text.substr(i, scalar.length));
    }
    i += scalar.length;
  }
  return out;
}

}  // namespace

json::Value default_input_schema() {
  json::Value schema = json::Value::object();
  schema["additionalProperties"] = true;
  schema["properties"] = json::Value::object();
  schema["type"] = "object";
  return schema;
}

std::optional<McpToolDescriptor> read_tool_descriptor(const json::Value& element) {
  if (!element.is_object()) return std::nullopt;
  auto name = element.find("name");
  if (name == element.end() || !name->is_string()) return std::nullopt;
  McpToolDescriptor d;
  d.name = name->get<std::string>();
  if (auto desc = element.find("description"); desc != element.end() && desc->is_string()) {
    d.description = desc->get<std::string>();
  }
  if (auto schema = element.find("inputSchema"); schema != element.end() && schema->is_object()) {
    d.input_schema = *schema;
  } else {
    // A missing or non-object schema is replaced, so every descriptor built here carries a JSON
    // object as its schema.
    d.input_schema = default_input_schema();
  }
  if (auto annotations = element.find("annotations"); annotations != element.end() && annotations->is_object()) {
    d.read_only_hint = bool_member(*annotations, "readOnlyHint", false);
    d.destructive_hint = bool_member(*annotations, "destructiveHint", false);
    d.open_world_hint = bool_member(*annotations, "openWorldHint", false);
  }
  if (auto meta = element.find("_meta"); meta != element.end() && meta->is_object()) {
    if (auto hint = meta->find("riradidud/searchHint"); hint != meta->end() && hint->is_string()) {
      std::string normal = normalise_white_space(hint->get_ref<const std::string&>());
      // A blank hint leaves `search_hint` unset, just like a missing or non-string one.
      if (!normal.empty()) d.search_hint = std::move(normal);
    }
    d.always_load = bool_member(*meta, "riradidud/alwaysLoad", true);
  }
  return d;
}

// Keeps the order of the array and any duplicate names, which matters to find_dynamic_tool, where
// the first match wins.
std::vector<McpToolDescriptor> read_tool_descriptors(const json::Value& tools) {
  std::vector<McpToolDescriptor> out;
  if (!tools.is_array()) return out;
  for (const auto& element : tools) {
    if (auto d = read_tool_descriptor(element)) out.push_back(std::move(*d));
  }
  return out;
}

std::vector<McpToolDescriptor> read_tools_list_result(const json::Value& result) {
  if (!result.is_object()) return {};
  auto tools = result.find("tools");
  if (tools == result.end() || !tools->is_array()) return {};
  return read_tool_descriptors(*tools);
}

// The naming rule is the permission checks' too (a rule or a hook written under a tool's
// model-facing name must hold for it), so both take it from one place.
std::string sanitize_name_part(std::string_view text) { return permissions::mcp_names::name_part(text); }

std::string dynamic_tool_name(std::string_view server, std::string_view tool) {
  return permissions::mcp_names::server_tool_name(server, tool);
}

std::variant<McpToolInput, std::string> parse_mcp_tool_input(const json::Value& input) {
  if (!input.is_object()) return std::string("McpTool input must be a JSON object");
  McpToolInput out;
  auto server = input.find("server");
  if (server == input.end() || !server->is_string()) return std::string("`server` is required");
  out.server = std::string(text::trim(server->get_ref<const std::string&>()));
  // Tested after trimming, so a server of only spaces is refused too.
  if (out.server.empty()) return std::string("`server` must not be empty");
  auto name = input.find("name");
  if (name == input.end() || !name->is_string()) return std::string("`name` is required");
  out.name = std::string(text::trim(name->get_ref<const std::string&>()));
  if (out.name.empty()) return std::string("`name` must not be empty");
  if (auto arguments = input.find("arguments"); arguments != input.end()) {
    // An explicit null is refused; only a missing member leaves the default empty object.
    if (!arguments->is_object()) return std::string("`arguments` must be an object");
    out.arguments = *arguments;
  }
  return out;
}

// Names are rebuilt and compared because sanitising can't be undone: tools "a.b" and "a_b" of one
// server share a name, and the earlier is found. The result points into `tools`, so it must not
// outlive that vector or a change to it.
const McpServerTool* find_dynamic_tool(const std::vector<McpServerTool>& tools, const std::set<std::string>* allowed,
                                       std::string_view wanted) {
  for (const auto& pair : tools) {
    if (dynamic_tool_name(pair.server, pair.descriptor.name) != wanted) continue;
    // A null `allowed` means no filter, while an empty set lets nothing through.
    if (allowed && !allowed->contains(std::string(wanted))) continue;
    return &pair;
  }
  return nullptr;
}

}  // namespace tavik::mcp
