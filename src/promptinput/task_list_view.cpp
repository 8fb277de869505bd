#include "promptinput/task_list_view.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "tasks/task_store.hpp"

namespace tavik::promptinput {

namespace {

std::size_t row_budget(std::uint16_t height) {
  if (height <= 10) return 0;
  const std::size_t rows = height < 14 ? 0 : static_cast<std::size_t>(height - 14);
  return std::clamp<std::size_t>(rows, 3, 10);
}

}  // namespace

TaskListView task_list_view(const TaskListInput& in) {
  TaskListView view;
  view.max_rows = row_budget(in.height);
  view.total = in.entries.size();
  std::unordered_set<std::string> active;
  for (const auto& e : in.entries) {
    if (e.status == 2) {
      ++view.completed;
    } else {
      active.insert(e.label);
      if (e.status == 0) ++view.pending;
    }
  }
  view.in_progress = view.total - view.completed - view.pending;
  const auto blockers_of = [&](const TaskListEntry& e) {
    std::vector<std::string> out;
    for (const auto& b : e.blocked_by) {
      if (active.contains(b)) out.push_back(b);
    }
    return out;
  };
  const auto by_label = [](const TaskListEntry* a, const TaskListEntry* b) {
    return tasks::task_id_less(a->label, b->label);
  };

  std::vector<const TaskListEntry*> order;
  for (const auto& e : in.entries) order.push_back(&e);
  std::size_t visible = order.size();
  if (order.size() < 2 || order.size() <= view.max_rows) {
    std::stable_sort(order.begin(), order.end(), by_label);
  } else {
    view.overflowed = true;
    std::unordered_map<std::string, std::uint64_t> stamps;
    for (const auto& [label, at] : in.completion_stamps) stamps[label] = at;
    const auto recent = [&](const TaskListEntry* e) {
      auto it = stamps.find(e->label);
      if (it == stamps.end()) return false;
      const std::uint64_t age = in.now > it->second ? in.now - it->second : 0;
      return age < 30000;
    };
    std::vector<const TaskListEntry*> groups[4];
    for (const auto* e : order) {
      if (e->status == 2) {
        groups[recent(e) ? 0 : 3].push_back(e);
      } else {
        groups[e->status == 1 ? 1 : 2].push_back(e);
      }
    }
    for (auto& g : groups) std::stable_sort(g.begin(), g.end(), by_label);
    std::stable_partition(groups[2].begin(), groups[2].end(),
                          [&](const TaskListEntry* e) { return blockers_of(*e).empty(); });
    order.clear();
    for (auto& g : groups) order.insert(order.end(), g.begin(), g.end());
    visible = std::min(view.max_rows, order.size());
    for (std::size_t i = visible; i < order.size(); ++i) {
      switch (order[i]->status) {
        case 2:
          ++view.hidden_completed;
          break;
        case 1:
          ++view.hidden_in_progress;
          break;
        default:
          ++view.hidden_pending;
          break;
      }
    }
    std::vector<std::string> parts;
    if (view.hidden_in_progress) parts.push_back(std::to_string(view.hidden_in_progress) + " in progress");
    if (view.hidden_pending) parts.push_back(std::to_string(view.hidden_pending) + " pending");
    if (view.hidden_completed) parts.push_back(std::to_string(view.hidden_completed) + " completed");
    if (!parts.empty()) {
      view.overflow_line = " \xE2\x80\xA6 +";
      for (std::size_t i = 0; i < parts.size(); ++i) view.overflow_line += (i ? ", " : "") + parts[i];
    }
  }
  const std::uint16_t text_width = static_cast<std::uint16_t>(std::max<int>(static_cast<int>(in.width) - 15, 15));
  for (std::size_t i = 0; i < visible; ++i) {
    const TaskListEntry& e = *order[i];
    TaskListRow row;
    row.label = e.label;
    row.active_blockers = blockers_of(e);
    row.completed = e.status == 2;
    row.in_progress = e.status == 1;
    row.blocked = !row.active_blockers.empty();
    row.glyph = row.completed ? "\xE2\x9C\x94" : row.in_progress ? "\xE2\x96\xA0" : "\xE2\x96\xA1";
    row.colour_key = row.completed ? "success" : row.in_progress ? "verado" : "";
    row.text_width = text_width;
    view.rows.push_back(std::move(row));
  }
  return view;
}

}  // namespace tavik::promptinput
