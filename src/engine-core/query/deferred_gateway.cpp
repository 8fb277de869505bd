#include "engine-core/query/deferred_gateway.hpp"

#include "engine-core/query/content_helpers.hpp"
#include "engine-core/prompt/tool_projection.hpp"
#include "platform/json/reader.hpp"
#include "tool/filter_rules.hpp"
#include "tool/web_search_tool.hpp"
#include "tool/invoke_deferred_tool.hpp"
#include "tool/tool_search.hpp"
#include "platform/text/join.hpp"

namespace tavik::engine::deferred_gateway {

namespace {

const std::string kGateway(tool::InvokeDeferredTool::kName);
constexpr std::string_view kStructuredOutput = "StructuredOutput";

tool::ToolError refuse(std::string message) {
  return tool::ToolError::invalid_input(kGateway, std::move(message), 400);
}

std::vector<std::string> required_fields(const json::Value& schema) {
  if (!schema.is_object()) return {};
  auto required = schema.find("required");
  return content::strings_of_array(required == schema.end() ? nullptr : &*required)
      .value_or(std::vector<std::string>{});
}

}  // namespace

tool::ToolResult<DeferredCall> unwrap(const tool::ToolRegistry& registry, const tool::ToolContext& context,
                                      const json::Value& input) {
  DeferredCall call;
  // A name that is not a text is told against the whole input's form, as the model wrote it.
  if (input.is_object()) {
    if (const auto name = input.find("tool_name"); name != input.end() && !name->is_string()) {
      return refuse("invalid InvokeDeferredTool input: " +
                    json::invalid_type(json::Node(*name), "struct InvokeDeferredToolInput").message());
    }
  }
  json::ReadStatus status = json::Record(json::Node(input), "struct InvokeDeferredToolInput")
                                .required("tool_name", call.tool_name)
                                .required("arguments", call.arguments)
                                .finish();
  if (!status) return refuse("invalid InvokeDeferredTool input: " + status.message());

  tool::SharedTool target = registry.find_tool_by_name(call.tool_name);
  if (!target && context.dynamic_tools) target = context.dynamic_tools(context, call.tool_name);
  if (!target) return tool::ToolError::not_registered(call.tool_name);
  if (tool::answers_without_runner(target->name(), context)) return call;

  const bool deferred = tool_projection::tool_load_class(*target) == tool_projection::ToolLoadClass::Deferred ||
                        (target->name() == call.tool_name && target->is_deferred());
  if (!deferred) {
    return refuse("tool `" + call.tool_name +
                  "` is not a deferred tool and cannot be invoked through InvokeDeferredTool");
  }

  if (const auto* entries = tool::catalogue_entries(context.tool_search_index.get())) {
    auto resolution = tool::tool_search::resolve_tool_names(*entries, {call.tool_name});
    if (resolution.found.empty()) return tool::ToolError::not_registered(call.tool_name);
    if (!context.context_has_name(call.tool_name)) {
      return refuse("Deferred tool `" + call.tool_name +
                    "` has not been discovered through ToolSearch; call ToolSearch first.");
    }
  }

  // The catalogue only holds what the context's filter lets through, but a context without one
  // (a worker's, or any turn with deferral switched off) has nothing above to stop a tool that
  // filter denies: the model would reach through the gateway what it is not offered, a denied tool
  // would run, and one that cannot run there (Workflow in an agent) would fail in its stead. Such a
  // target is as absent as one the catalogue lacks. StructuredOutput stays callable whatever the
  // filter, as it is when called by name: a worker held to a result schema delivers through it.
  if (context.tool_filter && target->name() != kStructuredOutput &&
      !tool::filter::allows_tool(*context.tool_filter, target->name(), target->aliases())) {
    return tool::ToolError::not_registered(call.tool_name);
  }

  if (call.arguments.is_object() && call.arguments.empty()) {
    auto required = required_fields(target->input_schema());
    if (!required.empty()) {
      return refuse("Empty arguments for `" + call.tool_name +
                    "`. Target tool requires: " + text::join(required, ", ") + ".");
    }
  }
  return call;
}

}  // namespace tavik::engine::deferred_gateway
