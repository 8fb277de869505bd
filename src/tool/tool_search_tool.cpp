/*
 * Answers a ToolSearch call from the turn's catalogue of deferred tools. The query's prefix picks
 * one of two paths, exact names after "select:" or a keyword search; both record each hit on the
 * context and then render the answer the same way. Arguments are read leniently: a missing or
 * mistyped field becomes an empty query or the default limit, not an error. Only a context without
 * a usable catalogue makes the call itself fail.
 */
#include "tool/tool_search_tool.hpp"

#include "platform/text/text.hpp"
#include "tool/missing_service.hpp"
#include "tool/tool_context.hpp"
#include "tool/tool_search.hpp"

namespace tavik::tool {

namespace {

// The input schema states this 5 to the model twice, as the default and in the description text,
// so the three change together.
constexpr std::size_t kDefaultMaxResults = 5;

// The view points into the string held by `input`, which must stay alive and unchanged while the
// result is used.
std::string_view query_of(const json::Value& input) {
  if (!input.is_object()) return {};
  auto it = input.find("query");
  if (it == input.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

// Only a number written as a non-negative integer counts; anything else means the default.
std::size_t max_results_of(const json::Value& input) {
  if (!input.is_object()) return kDefaultMaxResults;
  auto it = input.find("max_results");
  if (it == input.end()) return kDefaultMaxResults;
  // Zero is taken as given: it asks for no results, not for the default.
  if (it->is_number_unsigned()) return static_cast<std::size_t>(it->get<std::uint64_t>());
  // The sign is checked before the cast, since -1 would otherwise become a huge limit. So -1, 2.5
  // and "3" all end at the default.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::size_t>(it->get<std::int64_t>());
  return kDefaultMaxResults;
}

// Order and duplicates are kept, empty pieces dropped: "Read, ,Edit," gives Read and Edit.
std::vector<std::string> selected_names(std::string_view list) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    const std::string_view piece =
        text::trim(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) names.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    // After a trailing comma `start` equals the list's length, which substr still accepts; the
    // last piece is then empty and the loop ends.
    start = comma + 1;
  }
  return names;
}

}  // namespace

std::string_view ToolSearchTool::description() const {
  return "Fetches full schema definitions for deferred tools so they can be called.\n"
         "\n"
         "Deferred tools appear by name in <system-reminder> messages. Until fetched, only the name is known "
         "\xE2\x80\x94 "
         "there is no parameter schema, so the tool cannot be invoked safely. This tool takes a query, matches it "
         "against the deferred tool list, and returns the matched tools' complete JSONSchema definitions plus "
         "instructions for invoking them through the stable native gateway `InvokeDeferredTool`.\n"
         "\n"
         "Result format: each matched tool appears as one <function>{\"description\": \"...\", \"name\": \"...\", "
         "\"parameters\": {...}}</function> line inside the <functions> block for reference only. Do not call the "
         "discovered tool name directly; call `InvokeDeferredTool` with {\"tool_name\": \"Name\", \"arguments\": "
         "{...}}.\n"
         "\n"
         "Query forms:\n"
         "- \"select:Read,Edit,Grep\" \xE2\x80\x94 fetch these exact tools by name\n"
         "- \"notebook jupyter\" \xE2\x80\x94 keyword search, up to max_results best matches\n"
         "- \"+slack send\" \xE2\x80\x94 require \"slack\" in the name, rank by remaining terms";
}

json::Value ToolSearchTool::input_schema() const {
  return {
      {"type", "object"},
      {"properties",
       {{"query",
         {{"type", "string"},
          {"description",
           "Query to find deferred tools. Use \"select:<tool_name>\" for direct selection, or keywords to "
           "search."}}},
        {"max_results",
         {{"type", "number"}, {"default", 5}, {"description", "Maximum number of results to return (default: 5)"}}}}},
      {"required", {"query"}}};
}

json::Value run_tool_search(const std::vector<DeferredToolEntry>& entries, const json::Value& input,
                            const ToolContext& context) {
  const std::string_view query = query_of(input);
  // The match is exact and at the very start: "Select:Read" is searched as keywords.
  if (query.starts_with("select:")) {
    // 7 is the length of "select:". This path never reads max_results, so the limit does not
    // shorten a list of names.
    auto resolution = tool_search::resolve_tool_names(entries, selected_names(query.substr(7)));
    for (const auto* entry : resolution.found) context.context_add_name(entry->name);
    return tool_search::render_search_result(resolution.found, resolution.missing, entries.size());
  }
  auto matched = tool_search::search(entries, query, max_results_of(input));
  for (const auto* entry : matched) context.context_add_name(entry->name);
  return tool_search::render_search_result(matched, {}, entries.size());
}

async::Task<ToolCallOutcome> ToolSearchTool::call(json::Value input, const ToolContext& context) const {
  const auto* entries = catalogue_entries(context.tool_search_index.get());
  if (!entries) co_return ToolError::execution_failed(name(), std::string(missing_service::kToolSearch));
  co_return run_tool_search(*entries, input, context);
}

}  // namespace tavik::tool
