/*
 * Folds a stream of session updates into finished JSON lines: text chunks gather in one buffer
 * that tool calls, user messages or the finish flush, and tool calls stay in a map until they end.
 */
#include "background/worker/job_output.hpp"

#include "platform/json/json.hpp"
#include "protocol/enum_table.hpp"

namespace tavik::background {

void JobOutput::end_reply() {
  if (reply_.empty()) return;
  lines_.push_back(json::dump(json::Value{{"type", "message"}, {"text", reply_}}));
  reply_.clear();
}

void JobOutput::add(const protocol::SessionUpdate& update) {
  using namespace protocol;
  if (const auto* chunk = update.get_if<AgentMessageChunk>()) {
    if (const auto* text = chunk->content.get_if<acp::TextContent>()) reply_ += text->text;
    return;
  }
  if (const auto* call = update.get_if<ToolCall>()) {
    end_reply();
    calls_[call->tool_call_id] = Call{call->title, call->kind};
    return;
  }
  if (const auto* change = update.get_if<ToolCallUpdate>()) {
    // An update for an id not seen before creates an entry with an empty title and kind Other, so
    // its end is still written.
    Call& call = calls_[change->tool_call_id];
    if (change->title) call.title = *change->title;
    // An update without a status also returns here, with its new title kept for the final line.
    if (change->status != ToolCallStatus::Completed && change->status != ToolCallStatus::Failed) return;
    // Text that arrived while the call ran goes out before the call's own line.
    end_reply();
    lines_.push_back(json::dump(json::Value{{"type", "tool_call"},
                                            {"title", call.title},
                                            {"kind", std::string(wire_name(call.kind))},
                                            {"status", std::string(wire_name(*change->status))}}));
    calls_.erase(change->tool_call_id);
    return;
  }
  // A new user message starts another exchange: the reply before it is over.
  if (update.get_if<QueuedUserMessage>()) end_reply();
}

// A reply still in progress stays in its buffer, so taking lines between two chunks does not split
// it.
std::vector<std::string> JobOutput::take_lines() { return std::exchange(lines_, {}); }

std::vector<std::string> JobOutput::finish() {
  end_reply();
  return take_lines();
}

}  // namespace tavik::background
