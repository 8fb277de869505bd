#pragma once
// How the `/context` report picks and shapes its rows: which usage categories get an ordinary
// row, the rows of the autocompact buffer and of the free space with their share of the window,
// and the skills grouped by where they come from, in a fixed order of sources.
//
//   context_free_space_row({{"Free space", "gray", 25000, false}}, 200000) -> row at 12.5 percent
//   source_label({{"a", 10, 1}, {"b", 20, 0}}) -> [Project: b] [User: a]
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavik::messages {

struct ContextCategory {
  std::string name;
  std::string color;
  std::uint64_t tokens = 0;
  bool excluded = false;  // kept out of the ordinary rows
};

enum class ContextRowKind : std::uint8_t { FreeSpace, AutocompactBuffer, Category };

struct ContextUsageRow {
  std::string name;
  std::string color;
  std::uint64_t tokens = 0;
  double percent = 0;  // of the context window
  ContextRowKind kind = ContextRowKind::Category;
};

// The categories with tokens that are neither the autocompact buffer nor the free space and are
// not excluded, in their order.
std::vector<ContextCategory> context_usage_rows(const std::vector<ContextCategory>& categories);
// The first "Free space" category with tokens (excluded or not), as a row; none without one.
std::optional<ContextUsageRow> context_free_space_row(const std::vector<ContextCategory>& categories,
                                                      std::uint64_t window);
// The same for "Autocompact buffer".
std::optional<ContextUsageRow> autocompact_buffer_label(const std::vector<ContextCategory>& categories,
                                                        std::uint64_t window);

// One skill of the report; `source`: 0 project, 1 user, 2 managed, 3 local, 4 flag, 5 plugin,
// anything above built in.
struct SourcedTokenCount {
  std::string name;
  std::uint64_t tokens = 0;
  std::uint8_t source = 0;
  friend bool operator==(const SourcedTokenCount&, const SourcedTokenCount&) = default;
};

struct SourceGroup {
  std::string label;
  std::vector<SourcedTokenCount> entries;  // most tokens first; equal ones in their input order
  friend bool operator==(const SourceGroup&, const SourceGroup&) = default;
};

// The skills grouped as "Project", "User", "Managed", "Plugin" and "Built-in", in that order,
// groups without skills left out; local and flag skills are in no group.
std::vector<SourceGroup> source_label(const std::vector<SourcedTokenCount>& items);

}  // namespace tavik::messages
