/*
 * Picks and shapes the rows of a context usage report from token counts. Ordinary categories pass
 * through a filter, while the free space and the autocompact buffer are looked up by their exact
 * names in named_row, which also works out their share of the window. Grouping by source is
 * separate: label_of turns the source code into a label, and source_label gathers, orders and
 * sorts by it.
 */
#include "messages/context_usage.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace tavik::messages {
namespace {

constexpr std::string_view kFreeSpace = "Free space";
constexpr std::string_view kAutocompactBuffer = "Autocompact buffer";

std::optional<ContextUsageRow> named_row(const std::vector<ContextCategory>& categories, std::string_view name,
                                         std::uint64_t window, ContextRowKind kind) {
  for (const ContextCategory& c : categories) {
    // An entry with zero tokens is passed over rather than ending the search, so a later one of
    // the same name can still give the row.
    if (c.name != name || c.tokens == 0) continue;
    // 50000 tokens in a window of 200000 give 25. A window of 0 gives 0 instead of a division by
    // zero.
    const double percent = window == 0 ? 0.0 : double(c.tokens) / double(window) * 100.0;
    return ContextUsageRow{c.name, c.color, c.tokens, percent, kind};
  }
  return std::nullopt;
}

std::string_view label_of(std::uint8_t source) {
  // The source code is the index into this array, so the order of the labels must follow the
  // codes: 3 is "Local", and 6 or more is "Built-in".
  static constexpr std::string_view kLabels[] = {"Project", "User", "Managed", "Local", "Flag", "Plugin"};
  return source < std::size(kLabels) ? kLabels[source] : "Built-in";
}

}  // namespace

std::vector<ContextCategory> context_usage_rows(const std::vector<ContextCategory>& categories) {
  std::vector<ContextCategory> kept;
  for (const ContextCategory& c : categories)
    if (c.tokens != 0 && c.name != kAutocompactBuffer && c.name != kFreeSpace && !c.excluded) kept.push_back(c);
  return kept;
}

std::optional<ContextUsageRow> context_free_space_row(const std::vector<ContextCategory>& categories,
                                                      std::uint64_t window) {
  return named_row(categories, kFreeSpace, window, ContextRowKind::FreeSpace);
}

std::optional<ContextUsageRow> autocompact_buffer_label(const std::vector<ContextCategory>& categories,
                                                        std::uint64_t window) {
  return named_row(categories, kAutocompactBuffer, window, ContextRowKind::AutocompactBuffer);
}

std::vector<SourceGroup> source_label(const std::vector<SourcedTokenCount>& items) {
  // The keys are views of string literals, so they outlive the map.
  std::unordered_map<std::string_view, std::vector<SourcedTokenCount>> by_label;
  for (const SourcedTokenCount& item : items) by_label[label_of(item.source)].push_back(item);
  std::vector<SourceGroup> groups;
  // This list sets the order of the groups. "Local" and "Flag" are gathered above but not named
  // here, which is what leaves them out.
  for (std::string_view label : {"Project", "User", "Managed", "Plugin", "Built-in"}) {
    auto it = by_label.find(label);
    if (it == by_label.end()) continue;
    std::stable_sort(it->second.begin(), it->second.end(),
                     [](const SourcedTokenCount& a, const SourcedTokenCount& b) { return a.tokens > b.tokens; });
    groups.push_back(SourceGroup{std::string(label), std::move(it->second)});
  }
  return groups;
}

}  // namespace tavik::messages
