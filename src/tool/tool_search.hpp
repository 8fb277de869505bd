#pragma once
// The per-turn catalogue of deferred tools: tools left out of the request's tool list, named to
// the model, fetched with ToolSearch and called through InvokeDeferredTool. The tool projection
// builds one index per turn (built-in deferred tools in registry order, then the deferred MCP
// server tools in the MCP client's order) and attaches it to the ToolContext; it never changes
// afterwards and is read without locks.
//
//   auto index = std::make_shared<DeferredToolIndex>(std::vector<DeferredToolEntry>{
//       {"Sleep", "Wait for a duration.", schema, "wait pause delay"},
//       {"mcp__github__create_issue", "Open an issue.", schema, std::nullopt}});
//   auto hits = tool_search::search(index->entries(), "+cron list", 5);
//   json::Value answer = tool_search::render_search_result(hits, {}, index->entries().size());
//
// Any source of deferred tools (an MCP client included) adds entries by constructing them with
// the four values above; the derived search terms are computed once, here.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"
#include "platform/json/shared_value.hpp"
#include "tool/services.hpp"

namespace tavik::tool {

struct DeferredToolEntry {
  // `name`: the name the model uses (a built-in tool's name, or mcp__<server>__<tool>);
  // `description`: the tool's catalogue text (not its prompt).
  DeferredToolEntry(std::string name, std::string description, json::SharedValue input_schema,
                    std::optional<std::string> search_hint);

  std::string name;
  std::string description;
  std::vector<std::string> name_terms;  // lower-case words of the name; never an empty one
  std::string name_lower;
  std::optional<std::string> search_hint;
  json::SharedValue input_schema;  // shared with the turn's definitions and requests
};

// The catalogue as the ToolContext carries it (its `tool_search_index` service).
class DeferredToolIndex final : public ToolSearchIndex {
 public:
  DeferredToolIndex() = default;
  explicit DeferredToolIndex(std::vector<DeferredToolEntry> entries)
      : entries_(std::make_shared<const std::vector<DeferredToolEntry>>(std::move(entries))) {}
  explicit DeferredToolIndex(std::shared_ptr<const std::vector<DeferredToolEntry>> entries)
      : entries_(std::move(entries)) {}

  // Catalogue order: the tie-break order of the search.
  const std::vector<DeferredToolEntry>& entries() const;

 private:
  std::shared_ptr<const std::vector<DeferredToolEntry>> entries_;
};

// The entries of a context's index; null when the context has none (or one of another kind).
const std::vector<DeferredToolEntry>* catalogue_entries(const ToolSearchIndex* index);

namespace tool_search {

using EntryRefs = std::vector<const DeferredToolEntry*>;

// The name split at "__", then at "_", then before every upper-case letter; lower-cased, empty
// words dropped: "parseXMLFile" -> parse, x, m, l, file.
std::vector<std::string> name_terms(std::string_view name);

// Keyword search: "+term" is required (somewhere in the name, description or hint), other words
// rank. Scores per term: equal to a name word 10 (12 for mcp__ tools), else contained in one 5
// (6), contained in the whole name 3, in the hint 4, in the description 2. Highest first, ties in
// catalogue order; at most `max_results`.
EntryRefs search(const std::vector<DeferredToolEntry>& entries, std::string_view query, std::size_t max_results);

struct Resolution {
  EntryRefs found;
  std::vector<std::string> missing;
};

// Each requested name in order: the first entry whose lower-cased name equals it lower-cased, or
// whose name equals it exactly; unknown names go to `missing` unchanged. Duplicates stay.
Resolution resolve_tool_names(const std::vector<DeferredToolEntry>& entries, const std::vector<std::string>& names);

// The answer ToolSearch gives the model.
json::Value render_search_result(const EntryRefs& matched, const std::vector<std::string>& missing, std::size_t total);

}  // namespace tool_search
}  // namespace tavik::tool
