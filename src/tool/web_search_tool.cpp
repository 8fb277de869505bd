/*
 * Offers the model a web search that the provider carries out. Validation turns away a call
 * without a usable query, and the call itself passes the whole input on to the runner found in the
 * context, whose outcome comes back unchanged. The tool object holds no state of its own between
 * the two steps.
 */
#include "tool/web_search_tool.hpp"

#include "platform/text/text.hpp"
#include "tool/tool_context.hpp"

namespace tavik::tool {

std::string_view WebSearchTool::description() const {
  return "Search the web using the provider's native server-side web_search capability. This tool is available only "
         "when the active provider route is ChatGPT Codex OAuth; API-key and non-Codex providers do not support it. "
         "Use it for recent, time-sensitive, or web-only information.";
}

json::Value WebSearchTool::input_schema() const {
  // One schema fragment serves both the domain list's items and the four location fields, so a
  // change here reaches all five.
  const json::Value text = {{"type", "string"}};
  return {{"type", "object"},
          {"properties",
           {{"query", {{"type", "string"}, {"description", "The web search query to run."}}},
            {"allowed_domains",
             {{"type", "array"},
              {"items", text},
              {"description",
               "Optional domain allowlist for the provider-native search tool, e.g. [\"example.com\", "
               "\"docs.example.org\"]."}}},
            {"search_context_size",
             {{"type", "string"},
              {"enum", {"low", "medium", "high"}},
              {"description", "Optional amount of search context to retrieve. Defaults to the provider setting."}}},
            {"user_location",
             {{"type", "object"},
              {"properties", {{"country", text}, {"region", text}, {"city", text}, {"timezone", text}}},
              {"additionalProperties", false},
              {"description", "Optional approximate location for localized results."}}}}},
          {"required", {"query"}},
          {"additionalProperties", false}};
}

async::Task<ToolResult<ValidationResult>> WebSearchTool::validate_input(const json::Value& input) const {
  std::string_view query;
  if (input.is_object()) {
    if (auto it = input.find("query"); it != input.end() && it->is_string()) query = it->get_ref<const std::string&>();
  }
  // A non-object input, a missing query and a query that is not a string all leave the view empty,
  // so they get the same 400 answer as a blank one.
  if (text::is_blank(query)) co_return ValidationResult::invalid(400, "query must not be empty");
  co_return ValidationResult::valid();
}

async::Task<ToolCallOutcome> WebSearchTool::call(json::Value input, const ToolContext& context) const {
  // Held for the whole call: the context may be dropped while the search runs.
  std::shared_ptr<WebSearchService> service = context.web_search_service;
  // A dynamic_cast of a null pointer gives null, so a context with no service and one whose
  // service is of another kind both take the error branch below.
  const auto* runner = dynamic_cast<const WebSearchRunner*>(service.get());
  if (!runner) co_return ToolError::execution_failed(name(), std::string(kWebSearchUnavailable));
  // `runner` is a plain pointer into `service`, so that local has to outlive this await.
  co_return co_await runner->search(std::move(input));
}

}  // namespace tavik::tool
