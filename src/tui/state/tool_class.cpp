/*
 * Tells workflow calls apart by tool name, looking through a deferred call to the name in its
 * input, and reduces the shared classifier's verdict on a call to its one-byte tag.
 */
#include "tui/state/tool_class.hpp"


namespace tavik::tui {

namespace {

bool is_workflow_name(std::string_view name) { return name == "Workflow" || name == "RunWorkflow"; }

}  // namespace

bool is_workflow_tool(std::string_view name, const std::optional<json::Value>& raw_input) {
  if (is_workflow_name(name)) return true;
  // A missing or non-object input gives false here, so the lookup below runs on an object only.
  if (name != "InvokeDeferredTool" || !raw_input || !raw_input->is_object()) return false;
  auto it = raw_input->find("tool_name");
  return it != raw_input->end() && it->is_string() && is_workflow_name(it->get_ref<const std::string&>());
}

std::uint8_t collapse_class(std::string_view name, const json::Value& input) {
  return static_cast<std::uint8_t>(messages::collapse_grouping::classify_tool_use(name, input, {}, false).tag);
}

namespace state {

std::uint8_t tool_collapse_class(const ToolSegment& tool) {
  // Stands in for an absent input; as a static it can be passed by reference like a real one.
  static const json::Value kNull;
  return collapse_class(tool.name, tool.raw_input ? *tool.raw_input : kNull);
}

}  // namespace state

}  // namespace tavik::tui
