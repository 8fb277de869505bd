#include "engine-core/context/pairing_repair.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <variant>

#include "platform/log/log.hpp"

namespace tavik::engine::context_prune {

namespace {

constexpr std::string_view kTarget = "tavik_api::context_prune";

using IdSet = std::unordered_set<std::string_view>;

// Ids in first-seen order with set membership; views point into the conversation, so the
// caller copies them out before changing the blocks they point into.
struct OrderedIds {
  std::vector<std::string_view> order;
  IdSet set;
  void add(std::string_view id) {
    if (set.insert(id).second) order.push_back(id);
  }
  bool contains(std::string_view id) const { return set.contains(id); }
  bool empty() const { return order.empty(); }
};

bool has_tool_use(const api::ModelMessage& message) {
  if (message.role != api::ModelRole::Assistant) return false;
  for (const auto& b : message.content) {
    if (std::holds_alternative<api::block::ToolUse>(b)) return true;
  }
  return false;
}

const std::string* result_id(const api::ContentBlock& block) {
  const auto* r = std::get_if<api::block::ToolResult>(&block);
  return r ? &r->tool_use_id : nullptr;
}

// Removes the ToolResult blocks whose id is in `ids`; the others keep their order.
void remove_results(api::ModelMessage& message, const std::unordered_set<std::string>& ids) {
  std::erase_if(message.content, [&](const api::ContentBlock& b) {
    const std::string* id = result_id(b);
    return id && ids.contains(*id);
  });
}

// Up to this many pairs of ids, a message's calls and their answers are matched by comparing
// each with each.
constexpr std::size_t kPairedByScan = 256;

// Whether every id of `ids` is one of `among`.
bool each_in(const std::vector<std::string_view>& ids, const std::vector<std::string_view>& among) {
  return std::all_of(ids.begin(), ids.end(),
                     [&](std::string_view id) { return std::find(among.begin(), among.end(), id) != among.end(); });
}

api::ContentBlock placeholder(const api::block::ToolUse& use) {
  return api::block::ToolResult{use.id, missing_result_text(use.name), true};
}

}  // namespace

std::string missing_result_text(std::string_view tool_name) {
  if (tool_name.empty()) return "[Tool result missing \u2014 the tool call was interrupted]";
  std::string text = "[Tool result missing \u2014 the `";
  text += tool_name;
  text += "` call was interrupted]";
  return text;
}

PairingRepairReport ensure_tool_result_pairing(std::vector<api::ModelMessage>& messages) {
  PairingRepairReport report;

  // Pass 1: every id an assistant tool use carries, and how many assistant messages use tools
  // (the last of them is the tail; insertions below add only user messages, so counting finds
  // it again without tracking positions).
  // Views of the calls' ids: pass 2, the only one that reads them, changes user messages alone.
  IdSet known;
  known.reserve(messages.size());
  std::size_t tool_using = 0;
  for (const auto& m : messages) {
    if (!has_tool_use(m)) continue;
    ++tool_using;
    for (const auto& b : m.content) {
      if (const auto* u = std::get_if<api::block::ToolUse>(&b)) known.insert(u->id);
    }
  }

  // Pass 2: results that answer nothing anywhere.
  for (auto& m : messages) {
    if (m.role != api::ModelRole::User || m.content.empty()) continue;
    std::unordered_set<std::string> orphans;
    std::vector<std::string> order;
    for (const auto& b : m.content) {
      const std::string* id = result_id(b);
      if (id && !known.contains(*id) && orphans.insert(*id).second) order.push_back(*id);
    }
    if (orphans.empty()) continue;
    const std::string count = std::to_string(orphans.size());
    log::debug(kTarget,
               "ensure_tool_result_pairing: removing globally orphaned tool_results (no matching "
               "tool_use in any assistant message)",
               {{"orphaned_results", count}});
    for (auto& id : order) report.globally_orphaned.push_back(std::move(id));
    remove_results(m, orphans);
  }

  // Pass 3: each tool-using assistant message against the run of user messages after it.
  std::size_t seen_tool_using = 0;
  std::size_t p = 0;
  std::vector<std::string_view> call_ids;    // of the message at p
  std::vector<std::string_view> answer_ids;  // of the run after it
  while (p < messages.size()) {
    if (!has_tool_use(messages[p])) {
      ++p;
      continue;
    }
    ++seen_tool_using;
    const bool is_tail = seen_tool_using == tool_using;

    std::size_t run_end = p + 1;
    while (run_end < messages.size() && messages[run_end].role == api::ModelRole::User) ++run_end;

    // Almost every call is answered once and nothing else: seen without building a set.
    call_ids.clear();
    answer_ids.clear();
    for (const auto& b : messages[p].content) {
      if (const auto* u = std::get_if<api::block::ToolUse>(&b)) call_ids.push_back(u->id);
    }
    for (std::size_t r = p + 1; r < run_end; ++r) {
      for (const auto& b : messages[r].content) {
        if (const std::string* id = result_id(b)) answer_ids.emplace_back(*id);
      }
    }
    if (call_ids.size() * answer_ids.size() <= kPairedByScan && each_in(call_ids, answer_ids) &&
        each_in(answer_ids, call_ids)) {
      p = run_end;
      continue;
    }

    std::vector<const api::block::ToolUse*> uses;
    IdSet use_ids;
    for (const auto& b : messages[p].content) {
      if (const auto* u = std::get_if<api::block::ToolUse>(&b)) {
        uses.push_back(u);
        use_ids.insert(u->id);
      }
    }
    OrderedIds result_ids;
    for (std::size_t r = p + 1; r < run_end; ++r) {
      for (const auto& b : messages[r].content) {
        if (const std::string* id = result_id(b)) result_ids.add(*id);
      }
    }

    std::vector<const api::block::ToolUse*> missing;
    for (const auto* u : uses) {
      if (!result_ids.contains(u->id)) missing.push_back(u);
    }
    std::unordered_set<std::string> extra;
    std::vector<std::string> extra_order;
    for (std::string_view id : result_ids.order) {
      if (!use_ids.contains(id)) {
        extra.emplace(id);
        extra_order.emplace_back(id);
      }
    }

    if (missing.empty() && extra.empty()) {
      p = run_end;
      continue;
    }
    log::debug(
        kTarget, "ensure_tool_result_pairing: repairing tool_use/tool_result mismatch",
        {{"missing_results", std::to_string(missing.size())}, {"orphaned_results", std::to_string(extra.size())}});

    // Copies first: the placeholders are built from blocks of messages[p], which an insertion
    // below may move.
    std::vector<api::ContentBlock> placeholders;
    placeholders.reserve(missing.size());
    for (const auto* u : missing) {
      placeholders.push_back(placeholder(*u));
      report.synthesized.push_back({u->id, u->name});
      if (is_tail) report.synthesized_tail.push_back({u->id, u->name});
    }
    for (auto& id : extra_order) report.locally_orphaned.push_back(std::move(id));

    if (run_end > p + 1) {
      if (!extra.empty()) {
        for (std::size_t r = p + 1; r < run_end; ++r) remove_results(messages[r], extra);
      }
      auto& first = messages[p + 1].content;
      for (auto& b : placeholders) first.push_back(std::move(b));
      p = run_end;
    } else {
      messages.insert(messages.begin() + static_cast<std::ptrdiff_t>(p + 1),
                      api::ModelMessage{api::ModelRole::User, std::move(placeholders)});
      p += 2;
    }
  }

  if (!report.empty()) {
    const std::size_t mid = report.synthesized.size() - report.synthesized_tail.size();
    log::warn(kTarget, "ensure_tool_result_pairing: repaired tool_use/tool_result pairing",
              {{"synthesized", std::to_string(report.synthesized.size())},
               {"synthesized_tail", std::to_string(report.synthesized_tail.size())},
               {"mid_orphans", std::to_string(mid)},
               {"globally_orphaned", std::to_string(report.globally_orphaned.size())},
               {"locally_orphaned", std::to_string(report.locally_orphaned.size())}});
  }
  return report;
}

bool pairing_intact(const std::vector<api::ModelMessage>& messages) {
  IdSet known;
  for (const auto& m : messages) {
    if (!has_tool_use(m)) continue;
    for (const auto& b : m.content) {
      if (const auto* u = std::get_if<api::block::ToolUse>(&b)) known.insert(u->id);
    }
  }
  for (const auto& m : messages) {
    if (m.role != api::ModelRole::User) continue;
    for (const auto& b : m.content) {
      if (const std::string* id = result_id(b); id && !known.contains(*id)) return false;
    }
  }
  // Each tool-using assistant message must be answered, exactly, by the run of user messages
  // after it.
  IdSet uses;
  IdSet results;
  std::size_t p = 0;
  while (p < messages.size()) {
    if (!has_tool_use(messages[p])) {
      ++p;
      continue;
    }
    uses.clear();
    results.clear();
    for (const auto& b : messages[p].content) {
      if (const auto* u = std::get_if<api::block::ToolUse>(&b)) uses.insert(u->id);
    }
    std::size_t run_end = p + 1;
    for (; run_end < messages.size() && messages[run_end].role == api::ModelRole::User; ++run_end) {
      for (const auto& b : messages[run_end].content) {
        if (const std::string* id = result_id(b)) {
          if (!uses.contains(*id)) return false;
          results.insert(*id);
        }
      }
    }
    if (results.size() != uses.size()) return false;
    p = run_end;
  }
  return true;
}

}  // namespace tavik::engine::context_prune
