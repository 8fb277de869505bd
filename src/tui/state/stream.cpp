/*
 * Folds the events of a running assistant turn into a list of live segments and turns those
 * segments into transcript entries. apply_stream_event is the entry point: deltas and tool updates
 * edit st.segments, mostly at its back, while flush_sealed_prefix moves a settled front part out
 * during the turn and commit_segments converts whatever is left. Both go through group_segments
 * and push_groups, so partial and final entries are shaped alike. A tool call that has been
 * flushed is no longer in the list, and later updates for its id find nothing to change.
 */
#include "tui/state/stream.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <unordered_set>
#include <utility>

#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "tui/state/tool_class.hpp"

namespace tavik::tui {

namespace {

using protocol::AssistantContentBlock;

bool visible(std::string_view s) { return !text::is_blank(s); }

const TextSegment* as_text(const StreamSegment& s) { return std::get_if<TextSegment>(&s); }
const ToolSegment* as_tool(const StreamSegment& s) { return std::get_if<ToolSegment>(&s); }
const ThinkSegment* as_think(const StreamSegment& s) { return std::get_if<ThinkSegment>(&s); }

bool is_visible_text(const StreamSegment& s) {
  const TextSegment* t = as_text(s);
  return t && visible(t->text);
}
bool is_collapsible(const StreamSegment& s) {
  const ToolSegment* t = as_tool(s);
  return t && state::tool_collapse_class(*t) != 0;
}

// A system clock set before 1970 gives 0 rather than a wrapped unsigned value.
std::uint64_t now_unix_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : std::uint64_t(ms);
}

std::string segment_label(const StreamSegment& s) {
  return std::visit(
      protocol::Overloaded{
          [](const TextSegment& t) -> std::string { return visible(t.text) ? "Text" : "Text(empty)"; },
          [](const ToolSegment& t) -> std::string {
            return "Tool(" + std::string(protocol::enum_table(t.status).declared_name(t.status)) + ")";
          },
          [](const ThinkSegment& t) -> std::string { return t.streaming ? "Think(streaming)" : "Think(closed)"; }},
      s);
}

// The end of the sealed prefix before any hold-back (0 = nothing sealed).
std::size_t scan_sealed(const std::vector<StreamSegment>& segs, FlushPolicy policy) {
  // Positions here are counts: v is the number of leading segments that may leave the list. The
  // scan stops at the first running tool or streaming thinking, so nothing behind such a segment
  // is sealed before it.
  std::size_t v = 0;
  const std::size_t n = segs.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t pos = i + 1;
    const StreamSegment& s = segs[i];
    if (as_text(s)) {
      // Text deltas only extend the last segment, so text with anything after it is final.
      if (pos < n) {
        v = pos;
        continue;
      }
      // Trailing text may still grow, and only DrainClosedStable releases it, provided thinking
      // stands directly before it or a tool anywhere before it. A finished tool followed by text
      // gives 2; text alone gives 0.
      if (policy != FlushPolicy::DrainClosedStable) break;
      bool think_before = i > 0 && as_think(segs[i - 1]);
      bool tool_before = false;
      for (std::size_t k = 0; k < i; ++k) tool_before = tool_before || as_tool(segs[k]);
      if (think_before || tool_before) v = n;
      break;
    }
    if (const ToolSegment* t = as_tool(s)) {
      if (is_running(t->status)) break;
      v = pos;
      continue;
    }
    const ThinkSegment* th = as_think(s);
    if (th->streaming) break;
    // Under the excluded policy closed thinking does not advance the prefix itself, but a later
    // sealed segment takes it along. A finished tool and closed thinking give 1; with another
    // finished tool behind them they give 3.
    if (policy != FlushPolicy::HoldBackTrailingToolCluster) v = pos;
  }
  return v;
}

// Shortens the sealed prefix so that a run of collapsible tools which may still gain members stays
// live. v must be at least 1, because segs[v - 1] is read.
std::size_t hold_back(const std::vector<StreamSegment>& segs, std::size_t v, FlushPolicy policy) {
  const std::size_t n = segs.size();
  // Thinking and blank text neither end a tool cluster nor count as part of it.
  auto passable = [&](const StreamSegment& s) { return as_think(s) || (as_text(s) && !is_visible_text(s)); };
  switch (policy) {
    case FlushPolicy::DrainClosedStable:
      return v;
    case FlushPolicy::HoldBackTrailingToolCluster: {
      if (as_text(segs[v - 1])) return v;
      std::size_t lowest = 0;
      // Walks back from the end of the prefix, leaving in lowest the 1-based position of the
      // cluster's first collapsible tool. For visible text, two finished collapsible tools and a
      // running tool, v is 3 and lowest ends at 2, so 1 is returned: the text goes out and both
      // tools wait.
      for (std::size_t pos = v; pos >= 1; --pos) {
        const StreamSegment& s = segs[pos - 1];
        if (passable(s)) continue;
        if (is_collapsible(s)) {
          lowest = pos;
          continue;
        }
        break;  // a tool that is not collapsible, or visible text
      }
      if (lowest == 0) return v;
      bool any_think = false;
      for (const StreamSegment& s : segs) any_think = any_think || as_think(s);
      // A single collapsible tool directly after visible text is let go when the whole list is
      // sealed and holds no thinking. Visible text plus one such finished tool therefore returns
      // 2, not 1.
      if (v == n && v >= 2 && is_visible_text(segs[v - 2]) && !any_think) return v;
      return lowest - 1;
    }
    case FlushPolicy::DrainClosedStableHoldTrailingToolClusterUntilAssistantBoundary: {
      std::size_t lowest = 0;
      bool met_tool = false;
      for (std::size_t pos = v; pos >= 1; --pos) {
        const StreamSegment& s = segs[pos - 1];
        if (passable(s)) continue;
        if (is_visible_text(s)) break;
        // A tool.
        if (!met_tool) {
          met_tool = true;
          if (!is_collapsible(s)) return v;
        }
        // Unlike the policy above, an earlier tool that is not collapsible does not end the walk.
        // For collapsible, not collapsible, collapsible, all finished, this policy returns 0 and
        // HoldBackTrailingToolCluster returns 2.
        if (is_collapsible(s)) lowest = pos;
      }
      if (!met_tool || lowest == 0) return v;
      if (v == n) return lowest - 1;
      // The segments behind the prefix show whether the cluster is over: visible text or a tool
      // that is not collapsible closes it, and the full prefix may go. A finished collapsible tool
      // followed by trailing text "hi" has v = 1 and is released, while the text stays live.
      for (std::size_t k = v; k < n; ++k) {
        if (is_visible_text(segs[k])) return v;
        if (as_tool(segs[k]) && !is_collapsible(segs[k])) return v;
      }
      return lowest - 1;
    }
  }
  return v;
}

AssistantContentBlock tool_block(const ToolSegment& t) {
  protocol::AssistantToolUseBlock b;
  b.id = t.id;
  b.name = t.name;
  // The block's input has to be an object, so a missing or differently typed one becomes {}. Raw
  // output of another type is left out instead.
  b.input = t.raw_input && t.raw_input->is_object() ? *t.raw_input : json::Value::object();
  if (t.raw_output && t.raw_output->is_object()) b.raw_output = *t.raw_output;
  b.tool_call_content = t.content;
  b.title = t.title;
  b.locations = t.locations;
  b.status = t.status;
  return b;
}

void push_groups(TranscriptState& st, std::vector<std::vector<AssistantContentBlock>> groups,
                 const std::string& timestamp, const auto& id_of) {
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (groups[i].empty()) continue;
    protocol::AssistantMessage m;
    m.uuid = id_of(i);
    m.timestamp = timestamp;
    m.message.content = std::move(groups[i]);
    state::push_entry(st, Message(std::move(m)));
  }
}

const char* kSubAgentKeys[] = {"subAgentToolCalls", "sub_agent_tool_calls"};

// Writes out only when it returns true. A negative, fractional or non-numeric "sequence" counts as
// having none.
bool seq_of(const json::Value& v, std::uint64_t& out) {
  if (!v.is_object()) return false;
  auto it = v.find("sequence");
  if (it == v.end()) return false;
  if (it->is_number_unsigned()) {
    out = it->get<std::uint64_t>();
    return true;
  }
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    out = std::uint64_t(it->get<std::int64_t>());
    return true;
  }
  return false;
}

// Events of parallel agents can arrive out of sequence order, so every entry is looked at; the
// newest come first because a repeat is most often of a recent event.
bool has_sequence(const json::Value& entries, std::uint64_t s) {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    std::uint64_t o;
    if (seq_of(*it, o) && o == s) return true;
  }
  return false;
}

void copy_progress_keys(const json::Value& from, json::Value& record) {
  for (const char* k : {"runId", "workflowName", "summary"}) {
    auto it = from.find(k);
    if (it != from.end()) record[k] = *it;
  }
}

// Moves the member out and erases it, so the caller can rebuild it and put it back without
// copying. An absent key gives null, which callers catch with their type checks.
json::Value take(json::Value& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return json::Value();
  json::Value out = std::move(*it);
  obj.erase(it);
  return out;
}

void apply_progress_event(ToolSegment& t, json::Value event) {
  // Taken, not copied: the record grows with every event.
  json::Value work = t.raw_output && t.raw_output->is_object() ? std::move(*t.raw_output) : json::Value::object();
  json::Value record = take(work, "workflowProgress");
  if (!record.is_object()) record = json::Value::object();
  // Has to run before event is moved into entries below. It also runs for a repeated event, so the
  // latest runId, workflowName and summary win either way.
  copy_progress_keys(event, record);
  json::Value entries = take(record, "entries");
  if (!entries.is_array()) entries = json::Value::array();
  std::uint64_t s;
  // An event whose sequence is already stored is dropped, while one without a sequence is appended
  // each time. The && also keeps s from being read when seq_of has not set it.
  if (!(seq_of(event, s) && has_sequence(entries, s))) entries.push_back(std::move(event));
  record["entries"] = std::move(entries);
  work["workflowProgress"] = std::move(record);
  t.raw_output = std::move(work);
}

// Installs out as the tool's raw output but carries the collected workflowProgress over into it.
// Other members of the old output are not kept.
void merge_final_output(ToolSegment& t, json::Value out) {
  json::Value old_progress;
  bool has_old = false;
  if (t.raw_output && t.raw_output->is_object() && !t.raw_output->empty()) {
    auto it = t.raw_output->find("workflowProgress");
    if (it != t.raw_output->end()) {
      old_progress = *it;
      has_old = true;
    }
  }
  // Asked before take, which erases the key.
  bool has_new = out.contains("workflowProgress");
  json::Value new_progress = take(out, "workflowProgress");
  if (!has_old && !has_new) {
    t.raw_output = std::move(out);
    return;
  }
  // The old record is the base, and progress keys present in the new one overwrite it. If neither
  // record is an object, the result still gets an empty entries array.
  json::Value record = old_progress.is_object() ? old_progress : json::Value::object();
  json::Value entries = take(record, "entries");
  if (!entries.is_array()) entries = json::Value::array();
  if (new_progress.is_object()) {
    copy_progress_keys(new_progress, record);
    auto ne = new_progress.find("entries");
    if (ne != new_progress.end() && ne->is_array()) {
      // Every sequence already held, whatever its place: the final record may hold events the
      // live stream missed, which then land after later ones.
      std::unordered_set<std::uint64_t> held;
      std::uint64_t s;
      for (const json::Value& e : entries)
        if (seq_of(e, s)) held.insert(s);
      for (const json::Value& e : *ne) {
        // insert reports false for a sequence already held, which also removes repeats within the
        // new list. With 1 and 3 held, incoming 1, 2, 3 adds only 2 and the order becomes 1, 3, 2.
        // Entries without a sequence are appended unconditionally.
        if (e.is_object() && seq_of(e, s) && !held.insert(s).second) continue;
        entries.push_back(e);
      }
    }
  }
  record["entries"] = std::move(entries);
  out["workflowProgress"] = std::move(record);
  t.raw_output = std::move(out);
}

}  // namespace

std::string_view flush_policy_name(FlushPolicy p) {
  switch (p) {
    case FlushPolicy::HoldBackTrailingToolCluster:
      return "HoldBackTrailingToolCluster";
    case FlushPolicy::DrainClosedStable:
      return "DrainClosedStable";
    case FlushPolicy::DrainClosedStableHoldTrailingToolClusterUntilAssistantBoundary:
      return "DrainClosedStableHoldTrailingToolClusterUntilAssistantBoundary";
  }
  return "";
}

namespace state {

// A closed text segment is left alone and a new one begins: delta "a", CloseText, delta "b" makes
// two segments, whereas without the CloseText there is one holding "ab".
void append_text_delta(std::vector<StreamSegment>& segments, std::string_view text) {
  if (!segments.empty())
    if (auto* t = std::get_if<TextSegment>(&segments.back()); t && !t->closed) {
      t->text.append(text);
      return;
    }
  segments.emplace_back(TextSegment{std::string(text)});
}

void append_thinking_delta(std::vector<StreamSegment>& segments, std::string_view text) {
  // Thinking that has ended is not reopened; a later delta starts a segment of its own.
  if (!segments.empty())
    if (auto* t = std::get_if<ThinkSegment>(&segments.back()); t && t->streaming) {
      t->text.append(text);
      return;
    }
  segments.emplace_back(ThinkSegment{std::nullopt, std::string(text), true});
}

// A known id is replaced in place, so a repeated announcement keeps the call's position in the
// list.
void upsert_tool_segment(std::vector<StreamSegment>& segments, ToolSegment tool) {
  for (StreamSegment& s : segments)
    if (auto* t = std::get_if<ToolSegment>(&s); t && t->id == tool.id) {
      // The call started when it was first seen, and what it printed stays counted.
      if (t->started_at_ms) tool.started_at_ms = t->started_at_ms;
      // A repeated call usually arrives with a fresh count, so the larger one is kept: 40 lines
      // counted and 0 incoming stays 40.
      tool.streamed_lines = std::max(tool.streamed_lines, t->streamed_lines);
      *t = std::move(tool);
      return;
    }
  segments.emplace_back(std::move(tool));
}

namespace {

// A running call's live output arrives batch after batch and is appended; only the newest part is
// worth keeping for the screen (the update that finishes the call replaces it all). Without a
// bound, a command printing gigabytes grew the interface by as much.
constexpr std::size_t kLiveContentKeep = 256u << 10;

// Content other than plain text counts as 0 bytes and so cannot exceed the bound by itself.
std::size_t text_bytes(const protocol::ToolCallContent& item) {
  const auto* regular = item.get_if<protocol::RegularContent>();
  if (regular == nullptr) return 0;
  const auto* text = regular->content.get_if<protocol::acp::TextContent>();
  return text == nullptr ? 0 : text->text.size();
}

void keep_newest_live_content(std::vector<protocol::ToolCallContent>& content) {
  std::size_t total = 0;
  std::size_t first_kept = content.size();
  // Goes from the newest item backwards and stops before the one that would pass the bound; items
  // are dropped whole, not cut. With texts of 100, 200 and 50 KiB, the last two make 250 KiB and
  // the first is erased.
  while (first_kept > 0 && total + text_bytes(content[first_kept - 1]) <= kLiveContentKeep) {
    total += text_bytes(content[--first_kept]);
  }
  if (first_kept == content.size() && first_kept > 0) --first_kept;  // the newest item stays, whatever its size
  content.erase(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(first_kept));
}

}  // namespace

std::uint64_t streamed_output_lines(std::string_view tool_name, const std::vector<protocol::ToolCallContent>& content) {
  if (tool_name != "Bash" && tool_name != "PowerShell") return 0;
  static constexpr std::string_view kSkippedHead = "\u2026 +";
  static constexpr std::string_view kSkippedTail = " lines skipped";
  std::uint64_t lines = 0;
  for (const protocol::ToolCallContent& item : content) {
    const auto* regular = item.get_if<protocol::RegularContent>();
    const auto* text_block = regular ? regular->content.get_if<protocol::acp::TextContent>() : nullptr;
    if (!text_block) continue;
    std::string_view text = text_block->text;
    // The engine's own notes while it gets the call going are not the command's output.
    if (text == "Executing tool" || (text.starts_with("Loading ") && text.substr(8) == tool_name)) continue;
    // A burst too large to send whole comes headed by how many of its lines were left out.
    if (text.starts_with(kSkippedHead)) {
      // Without a line feed end is npos, and head is the whole text.
      const std::size_t end = text.find('\n');
      const std::string_view head = text.substr(0, end);
      const std::string_view number = head.substr(kSkippedHead.size(), head.size() - kSkippedHead.size());
      if (head.ends_with(kSkippedTail) && number.size() > kSkippedTail.size()) {
        // "… +12 lines skipped" followed by the lines "foo" and "bar" leaves the digits "12". That
        // adds 12, then the remaining two lines are counted below, 14 in all.
        const std::string_view digits = number.substr(0, number.size() - kSkippedTail.size());
        std::uint64_t skipped = 0;
        // Eighteen digits always fit in 64 bits. For longer or non-numeric input the unsigned sum
        // may wrap, but it is then discarded and the heading is counted as an ordinary line.
        bool all_digits = !digits.empty() && digits.size() <= 18;
        for (char c : digits) {
          all_digits = all_digits && c >= '0' && c <= '9';
          skipped = skipped * 10 + std::uint64_t(c - '0');
        }
        if (all_digits) {
          lines += skipped;
          // A heading on its own has no lines after it; falling through would count the heading
          // itself as one more.
          if (end == std::string_view::npos) continue;
          text.remove_prefix(end + 1);
        }
      }
    }
    // Each batch is whole lines joined by line feeds, without the last one's.
    lines += 1 + std::uint64_t(std::count(text.begin(), text.end(), '\n'));
  }
  return lines;
}

// Applies a partial update: an absent field leaves the segment's value as it is. An update for an
// id not in the list is dropped.
void update_tool_segment(std::vector<StreamSegment>& segments, ToolCallUpdate u) {
  ToolSegment* t = nullptr;
  for (StreamSegment& s : segments)
    if (auto* c = std::get_if<ToolSegment>(&s); c && c->id == u.id) {
      t = c;
      break;
    }
  if (!t) return;
  // The engine reports progress while a call runs ("Loading Read", "Executing tool", partial
  // output); those only stand in for the result, so the content of the update that finishes the
  // call replaces them instead of leaving them above the result for good. The finishing update
  // carries the whole result, a command's output included: appended, every line a command printed
  // while it ran would show twice.
  const bool finishing =
      u.status && (*u.status == ToolSegmentStatus::Completed || *u.status == ToolSegmentStatus::Failed);
  if (u.status) t->status = *u.status;
  if (u.title) t->title = std::move(u.title);
  if (u.content) {
    // Counted before the items are moved out of u.content below. The total keeps growing even when
    // older content is trimmed, so it can exceed the lines still held.
    if (!finishing) t->streamed_lines += streamed_output_lines(t->name, *u.content);
    if (t->content && !finishing) {
      t->content->insert(t->content->end(), std::make_move_iterator(u.content->begin()),
                         std::make_move_iterator(u.content->end()));
      keep_newest_live_content(*t->content);
    } else
      t->content = std::move(u.content);
  }
  if (u.locations) t->locations = std::move(u.locations);
  if (!u.raw_output) return;
  json::Value out = std::move(*u.raw_output);
  // From here on the output is an object, which the workflow helpers rely on when they look up
  // keys. Any other type is replaced by {}.
  if (!out.is_object()) out = json::Value::object();
  if (is_workflow_tool(t->name, t->raw_input)) {
    auto type = out.find("type");
    if (type != out.end() && type->is_string() && type->get_ref<const std::string&>() == "workflow_progress")
      apply_progress_event(*t, std::move(out));
    else
      merge_final_output(*t, std::move(out));
    return;
  }
  if (t->name == "Agent" && t->raw_output && t->raw_output->is_object()) {
    // A newer Agent output that lacks the sub-agent calls, under either spelling, inherits them
    // from the previous one; if it has the key, its own value stands.
    for (const char* k : kSubAgentKeys) {
      auto it = t->raw_output->find(k);
      if (it != t->raw_output->end() && !out.contains(k)) out[k] = *it;
    }
  }
  t->raw_output = std::move(out);
}

void clear_segments(std::vector<StreamSegment>& segments) { segments.clear(); }

// Ends only the most recent thinking still streaming, and does nothing when there is none.
void close_thinking(std::vector<StreamSegment>& segments, std::uint64_t now_ms) {
  for (auto it = segments.rbegin(); it != segments.rend(); ++it)
    if (auto* t = std::get_if<ThinkSegment>(&*it); t && t->streaming) {
      t->streaming = false;
      t->ended_at_ms = now_ms;
      return;
    }
}

// Splits segments into the block lists of separate entries. Each visible text or tool ends a
// group, and thinking waits in pending to lead the next one: think, text, tool, think gives
// {think, text} and {tool, think}.
std::vector<std::vector<AssistantContentBlock>> group_segments(const std::vector<StreamSegment>& segments) {
  std::vector<std::vector<AssistantContentBlock>> groups;
  std::vector<AssistantContentBlock> pending;
  auto close_group = [&](AssistantContentBlock block) {
    pending.push_back(std::move(block));
    groups.push_back(std::move(pending));
    // A moved-from vector is valid but unspecified, so it is emptied before reuse.
    pending.clear();
  };
  for (const StreamSegment& s : segments) {
    if (const TextSegment* t = as_text(s)) {
      if (visible(t->text)) close_group(protocol::AssistantTextBlock{t->text});
    } else if (const ThinkSegment* th = as_think(s)) {
      if (visible(th->text)) pending.push_back(protocol::AssistantThinkingBlock{th->text, std::nullopt});
    } else {
      close_group(tool_block(*as_tool(s)));
    }
  }
  // Thinking with nothing after it joins the last group, and forms a group of its own only when
  // there is no other.
  if (!pending.empty()) {
    if (groups.empty())
      groups.push_back(std::move(pending));
    else
      for (auto& b : pending) groups.back().push_back(std::move(b));
  }
  return groups;
}

// Moves the settled front of the live segments into the transcript while the turn goes on.
// scan_sealed finds how far it is settled, then hold_back may shorten that.
void flush_sealed_prefix(TranscriptState& st, std::string_view timestamp, FlushPolicy policy) {
  auto& segs = st.segments;
  if (segs.empty()) return;
  std::size_t v = scan_sealed(segs, policy);
  if (v > 0) v = hold_back(segs, v, policy);
  if (log::enabled(log::Level::Trace, "inline_flush")) {
    std::string summary;
    for (const StreamSegment& s : segs) {
      if (!summary.empty()) summary += ", ";
      summary += segment_label(s);
    }
    std::string prefix_end = std::to_string(v), overlay_len = std::to_string(segs.size());
    log::trace("inline_flush", "flush_sealed_prefix",
               {{"policy", flush_policy_name(policy)},
                {"prefix_end", prefix_end},
                {"overlay_len", overlay_len},
                {"block_summary", summary}});
  }
  if (v == 0) return;
  std::vector<StreamSegment> sealed(std::make_move_iterator(segs.begin()),
                                    std::make_move_iterator(segs.begin() + std::ptrdiff_t(v)));
  segs.erase(segs.begin(), segs.begin() + std::ptrdiff_t(v));
  auto groups = group_segments(sealed);
  bool any = false;
  for (const auto& g : groups) any = any || !g.empty();
  // A prefix of blank segments is removed from the live list all the same, but makes no entry and
  // uses up no sequence number.
  if (!any) return;
  // One number per flush keeps partial ids apart: at 4, two groups become "partial-4-0" and
  // "partial-4-1", and the next flush uses 5.
  const std::uint32_t seq = st.partial_seq++;
  const std::string ts(timestamp);
  push_groups(st, std::move(groups), ts,
              [&](std::size_t i) { return "partial-" + std::to_string(seq) + "-" + std::to_string(i); });
}

// What the engine answers a call the user stopped with; its own update comes after the turn's
// entries are sealed, so the seal says it in its place.
constexpr std::string_view kInterruptedByUser = "Interrupted by user";

// Ends the turn: every remaining segment goes into entries, whatever its state, and the live list
// is emptied. With mark_interrupted, calls still running are first set to failed.
void commit_segments(TranscriptState& st, std::string_view id, std::string_view timestamp, bool mark_interrupted) {
  if (mark_interrupted) {
    for (StreamSegment& s : st.segments) {
      auto* t = std::get_if<ToolSegment>(&s);
      if (!t || !is_running(t->status)) continue;
      t->status = ToolSegmentStatus::Failed;
      if (is_workflow_tool(t->name, t->raw_input)) {
        // A workflow keeps the content it has shown and gets the notice added at the end, unlike
        // the other tools below.
        if (!t->content) t->content.emplace();
        t->content->push_back(protocol::RegularContent{protocol::acp::ContentBlock::text("User intercepted workflow")});
        continue;
      }
      // A stopped call reads as the stored session keeps it: failed, with the text the model was
      // told, which replaces the progress it showed while it ran. Sealed as it was, the finished
      // row would show a call still running that nothing will ever end.
      t->content.emplace();
      t->content->push_back(protocol::RegularContent{protocol::acp::ContentBlock::text(std::string(kInterruptedByUser))});
    }
  }
  auto groups = group_segments(st.segments);
  const std::string base(id), ts(timestamp);
  // The first entry carries the id itself: for "m1", three groups become "m1", "m1-part-1" and
  // "m1-part-2".
  push_groups(st, std::move(groups), ts,
              [&](std::size_t i) { return i == 0 ? base : base + "-part-" + std::to_string(i); });
  st.segments.clear();
  // Held entries go in last so that they follow the turn's own. exchange empties st.held first, so
  // the loop runs over a separate list and no entry is pushed again at the next commit.
  for (Message& entry : std::exchange(st.held, {})) push_entry(st, std::move(entry));
}

// The event is taken by value so that handlers can move its parts into the state. HoldEntry only
// parks its entry, which reaches the transcript at the next commit.
void apply_stream_event(TranscriptState& st, StreamEvent event) {
  std::visit(protocol::Overloaded{
                 [&](PushEntry& e) { push_entry(st, std::move(e.entry)); },
                 [&](HoldEntry& e) { st.held.push_back(std::move(e.entry)); },
                 [&](SetText& e) {
                   // SetText replaces the last segment's whole text where TextDelta extends it; if
                   // the last segment is not text, a new one is added.
                   if (!st.segments.empty())
                     if (auto* t = std::get_if<TextSegment>(&st.segments.back())) {
                       t->text = std::move(e.text);
                       return;
                     }
                   st.segments.emplace_back(TextSegment{std::move(e.text)});
                 },
                 [&](TextDelta& e) { append_text_delta(st.segments, e.text); },
                 [&](ToolCall& e) { upsert_tool_segment(st.segments, std::move(e.tool)); },
                 [&](ToolCallUpdate& e) { update_tool_segment(st.segments, std::move(e)); },
                 [&](CommitInterrupted& e) { commit_segments(st, e.id, e.timestamp, true); },
                 [&](Commit& e) { commit_segments(st, e.id, e.timestamp, false); },
                 [&](Truncate& e) { transcript::truncate_entries(st, e.count); },
                 [&](ClearSegments&) { clear_segments(st.segments); },
                 [&](ThinkingDelta& e) { append_thinking_delta(st.segments, e.text); },
                 [&](ThinkingEnd&) { close_thinking(st.segments, now_unix_ms()); },
                 [&](FlushSealed& e) { flush_sealed_prefix(st, e.timestamp, e.policy); },
                 [&](CloseText&) {
                   // Affects only a text segment at the end of the list. The text stays in place,
                   // and the flag makes the next delta open a new segment.
                   if (!st.segments.empty())
                     if (auto* t = std::get_if<TextSegment>(&st.segments.back())) t->closed = true;
                 },
             },
             event);
}

}  // namespace state

// Defaulted here rather than in the header: comparing the JSON members makes the compiler
// search every visible operator== for a conversion, about a third of a second in each includer.
bool operator==(const ToolSegment&, const ToolSegment&) = default;

}  // namespace tavik::tui
