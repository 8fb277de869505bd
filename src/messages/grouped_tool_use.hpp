#pragma once
// A grouped tool use (several calls of one tool shown together): its title with the number of
// entries, then one row per entry with a status word.
#include <string>
#include <vector>

#include "messages/row_styles.hpp"
#include "term/text.hpp"

namespace tavik::messages::common {

struct GroupedToolUseEntry {
  std::string label;
  bool done = false;
  bool failed = false;
  bool running = false;
};

struct GroupedToolUseDisplay {
  std::string title;
  std::vector<GroupedToolUseEntry> entries;
};

// "Title (N)" in the accent, then "  label [word]" per entry. The word prefers "done" over
// "running" while only running colours the row, so a finished entry still marked running reads
// "done" in the warning colour.
std::vector<term::Line> task_status_label(const GroupedToolUseDisplay& group, const RowStyles& styles);

}  // namespace tavik::messages::common
