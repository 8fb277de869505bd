/*
 * Turns a task snapshot into transcript state in two layers, rows pushed as stream events and live
 * segments for the reply being written and the tool calls. build_agent_transcript empties the
 * state and then picks a builder by the variant held in the task's detail. For a local agent the
 * activity is walked twice, first for the rows and then, once the segments are cleared, for the
 * tool segments. Calls, progress and results meet in one segment through their tool use id. A
 * teammate gets two rows and no segments.
 */
#include "tui/agent_view/agent_transcript.hpp"

#include <vector>

#include "platform/text/text.hpp"
#include "promptinput/agent_rows.hpp"
#include "tui/state/stream.hpp"
#include "types/time_format.hpp"

namespace tavik::tui::agent_view {
namespace {

namespace co = coordinator;
namespace rows = promptinput::agent_rows;
using Kind = co::AgentActivityEntry::Kind;

protocol::Message user_row(std::string id, std::string text) {
  protocol::UserMessage row;
  row.uuid = std::move(id);
  row.timestamp = time_format::format_iso8601_utc(std::chrono::system_clock::now());
  row.message.content.push_back(protocol::UserContentBlock(protocol::UserTextBlock{std::move(text)}));
  return protocol::Message(std::move(row));
}

void push(TranscriptState& state, protocol::Message row) { state::apply_stream_event(state, PushEntry{std::move(row)}); }

// Looks through the live segments only; rows already pushed do not count, and segments of other
// kinds are passed over.
bool has_tool(const TranscriptState& state, std::string_view id) {
  for (const auto& segment : state.segments) {
    if (const auto* tool = std::get_if<ToolSegment>(&segment); tool && tool->id == id) return true;
  }
  return false;
}

// The title is the call's own text when the call is being replayed, and none when update_tool
// starts the segment for a step whose call is absent.
void start_tool(TranscriptState& state, const co::AgentActivityEntry& step, std::optional<std::string> title) {
  ToolSegment tool;
  tool.id = step.tool_use_id.value_or("");
  tool.name = step.tool_name.value_or("");
  tool.title = std::move(title);
  tool.kind = tool_kind_for_name(tool.name);
  tool.status = ToolSegmentStatus::InProgress;
  // A progress or result entry whose call was never seen starts the segment without input.
  tool.raw_input = step.input.is_object() ? step.input : json::Value::object();
  state::apply_stream_event(state, ToolCall{std::move(tool)});
}

// An update needs a segment to land on, so a step whose id has none starts it first: an activity
// holding only a result for "t1" sends a start event and then an update with the final status. A
// missing id is treated as the empty string throughout, so updates without an id share one
// segment.
void update_tool(TranscriptState& state, const co::AgentActivityEntry& step, ToolSegmentStatus status, std::string text) {
  if (!has_tool(state, step.tool_use_id.value_or(""))) start_tool(state, step, std::nullopt);
  ToolCallUpdate update;
  update.id = step.tool_use_id.value_or("");
  update.status = status;
  update.content = std::vector<protocol::ToolCallContent>{
      protocol::ToolCallContent(protocol::RegularContent{protocol::acp::ContentBlock::text(std::move(text))})};
  state::apply_stream_event(state, std::move(update));
}

void build_local_agent(TranscriptState& state, const co::TaskSnapshot& task, const co::AgentTaskDetail& agent) {
  const std::string& id = task.id;
  push(state, user_row("u-agent-prompt-" + id, strip_trailing_blank_lines(agent.prompt)));
  for (std::size_t i = 0; i < agent.activity.size(); ++i) {
    const co::AgentActivityEntry& step = agent.activity[i];
    // The step's index makes the row ids distinct within one agent: the text step at index 2 of
    // task "a7" gets "a-agent-a7-2". An id stays with its step as long as no entry before it is
    // removed.
    const std::string at = id + "-" + std::to_string(i);
    const std::string tool = step.tool_name.value_or("");
    switch (step.kind) {
      case Kind::QueuedMessage: push(state, user_row("u-agent-" + at, step.text)); break;
      case Kind::Text: push(state, rows::assistant_text_row("a-agent-" + at, step.text)); break;
      case Kind::ToolCall: push(state, rows::agent_tool_row("s-agent-tool-start-" + at, step.text)); break;
      case Kind::ToolProgress:
        push(state, rows::agent_tool_row("s-agent-tool-progress-" + at, tool + ": " + step.text));
        break;
      case Kind::ToolResult: push(state, rows::agent_tool_row("s-agent-tool-finish-" + at, step.text)); break;
    }
  }
  // The second layer starts from an empty segment list, and the live text goes in before any tool
  // event is applied.
  state::clear_segments(state.segments);
  if (agent.live_text && !text::is_blank(*agent.live_text)) state.segments.push_back(TextSegment{*agent.live_text});
  // Replays the tool steps in activity order, so the last step of a tool decides the status its
  // segment ends with. Messages and replies have their rows already and add nothing here.
  for (const auto& step : agent.activity) {
    switch (step.kind) {
      case Kind::ToolCall: start_tool(state, step, step.text); break;
      case Kind::ToolProgress:
        update_tool(state, step, ToolSegmentStatus::InProgress, step.tool_name.value_or("") + ": " + step.text);
        break;
      case Kind::ToolResult:
        update_tool(state, step, step.ok ? ToolSegmentStatus::Completed : ToolSegmentStatus::Failed, step.text);
        break;
      case Kind::QueuedMessage:
      case Kind::Text: break;
    }
  }
}

void build_teammate(TranscriptState& state, const co::TaskSnapshot& task, const co::TeammateTaskDetail& mate) {
  push(state, user_row("u-teammate-prompt-" + task.id, strip_trailing_blank_lines(mate.prompt)));
  std::vector<std::string> lines{mate.agent_name + " \u00b7 " + std::string(co::task_status_text(task.status))};
  if (task.summary) lines.push_back(*task.summary);
  if (mate.awaiting_plan_approval) lines.emplace_back("awaiting plan approval");
  if (!mate.pending_messages.empty())
    lines.push_back(std::to_string(mate.pending_messages.size()) + " pending user message(s)");
  if (task.error) lines.push_back("error: " + *task.error);
  std::string text;
  // The first line holds at least the separator and the status, so the text is empty only before
  // it and every later line gets its newline.
  for (const auto& line : lines) text += (text.empty() ? "" : "\n") + line;
  push(state, rows::assistant_text_row("a-teammate-status-" + task.id, std::move(text)));
}

}  // namespace

// Emptying the state before looking at the detail keeps rows of the agent shown earlier from
// mixing with the new ones.
void build_agent_transcript(TranscriptState& state, const co::TaskSnapshot& task) {
  state::reset(state);
  state::clear_segments(state.segments);
  if (const auto* agent = std::get_if<co::AgentTaskDetail>(&task.detail)) {
    build_local_agent(state, task, *agent);
  } else if (const auto* mate = std::get_if<co::TeammateTaskDetail>(&task.detail)) {
    build_teammate(state, task, *mate);
  }
}

ToolKind tool_kind_for_name(std::string_view name) {
  struct Entry {
    std::string_view name;
    ToolKind kind;
  };
  // A tool name needs an entry here to get a kind of its own. A step without a name reaches the
  // lookup as an empty string and falls through to Other.
  static constexpr Entry kKinds[] = {
      {"Read", ToolKind::Read},          {"FileReadTool", ToolKind::Read},       {"Edit", ToolKind::Edit},
      {"Write", ToolKind::Edit},         {"FileEditTool", ToolKind::Edit},       {"FileWriteTool", ToolKind::Edit},
      {"Delete", ToolKind::Delete},      {"FileDeleteTool", ToolKind::Delete},   {"Move", ToolKind::Move},
      {"FileMoveTool", ToolKind::Move},  {"Grep", ToolKind::Search},            {"Glob", ToolKind::Search},
      {"Search", ToolKind::Search},      {"GrepTool", ToolKind::Search},        {"GlobTool", ToolKind::Search},
      {"Bash", ToolKind::Execute},       {"PowerShell", ToolKind::Execute},     {"BashTool", ToolKind::Execute},
      {"PowerShellTool", ToolKind::Execute}, {"Think", ToolKind::Think},        {"ThinkTool", ToolKind::Think},
      {"WebFetch", ToolKind::Fetch},     {"WebFetchTool", ToolKind::Fetch},
  };
  for (const auto& e : kKinds)
    if (e.name == name) return e.kind;
  return ToolKind::Other;
}

// Splits at newlines, drops blank lines from the end and joins the rest: "a\r\n\r\n  " splits into
// "a", "" and "  " and comes back as "a". Text made only of blank lines comes back empty.
std::string strip_trailing_blank_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = text.find('\n', begin);
    std::string_view line = text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    // Only a line closed by a newline loses its carriage return, so CRLF endings come out as plain
    // newlines while a bare "\r" at the very end of "a\r" stays.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // The piece after the last newline is pushed before the loop ends, even when it is empty; the
    // trimming that follows removes it again.
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
  while (!lines.empty() && text::is_blank(lines.back())) lines.pop_back();
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace tavik::tui::agent_view
