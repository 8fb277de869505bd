#include "engine/executor/turn_updates.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "engine-core/query/content_helpers.hpp"
#include "engine-core/query/formatting.hpp"
#include "protocol/session_update.hpp"
#include "protocol/tool_hook_times.hpp"
#include "protocol/tool_output.hpp"

namespace tavik::engine::executor {
namespace {

async::Task<void> send(const session::SharedSessionUpdatePublisher& publisher, const std::string& session_id,
                       protocol::SessionUpdate update) {
  co_await publisher->publish_update(session_id, std::move(update));
}

std::vector<protocol::ToolCallContent> text_content(std::string text) {
  std::vector<protocol::ToolCallContent> content;
  content.emplace_back(protocol::RegularContent{protocol::acp::ContentBlock::text(std::move(text))});
  return content;
}

// The skill a finished Skill call loaded, from its result's "skill" member.
std::optional<std::string> loaded_skill(const json::Value& output) {
  if (!output.is_object()) return std::nullopt;
  auto it = output.find("skill");
  if (it == output.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

json::Value as_json_object(json::Value value, std::string_view key) {
  if (value.is_object()) return value;
  json::Value wrapped = json::Value::object();
  wrapped[std::string(key)] = std::move(value);
  return wrapped;
}

async::Task<void> publish_tool_event(const std::string& session_id,
                                     const session::SharedSessionUpdatePublisher& publisher, const QueryEvent& event) {
  if (!publisher) co_return;
  if (const auto* started = std::get_if<query_event::ToolStarted>(&event)) {
    // Announced again even when the streamed answer announced it already: that first
    // announcement carries only the tool's name, and this is where a front end learns the whole
    // input (the file an Edit will change, the command a Bash will run) before the call runs.
    protocol::ToolCall call;
    call.tool_call_id = started->tool_use_id;
    call.title = started->input.is_object() ? formatting::tool_input_summary(started->tool_name, started->input)
                                            : started->tool_name;
    call.kind = formatting::tool_kind_for(started->tool_name);
    call.status = protocol::ToolCallStatus::Pending;
    if (started->input.is_object()) call.raw_input = started->input;
    co_await send(publisher, session_id, protocol::SessionUpdate(std::move(call)));
    protocol::ToolCallUpdate update;
    update.tool_call_id = started->tool_use_id;
    update.status = protocol::ToolCallStatus::InProgress;
    co_await send(publisher, session_id, protocol::SessionUpdate(std::move(update)));
  } else if (const auto* progress = std::get_if<query_event::ToolProgress>(&event)) {
    protocol::ToolCallUpdate update;
    update.tool_call_id = progress->tool_use_id;
    update.status = protocol::ToolCallStatus::InProgress;
    if (progress->progress.text) update.content = text_content(*progress->progress.text);
    const auto& data = progress->progress.data;
    // The hooks run before the call are not its output: they travel beside it, in the process
    // only. Sent as the raw output, a client keeps them as the record of a call that then fails
    // (a failure carries no raw output of its own to replace them).
    if (data && progress->progress.kind == protocol::tool_hook_times::kProgressKind)
      update.meta = as_json_object(*data, "progress");
    else if (data && data->is_object())
      update.raw_output = *data;
    co_await send(publisher, session_id, protocol::SessionUpdate(std::move(update)));
  } else if (const auto* result = std::get_if<query_event::ToolResult>(&event)) {
    // A tool that ran but says it failed (an MCP server's "isError") is shown failed, with its
    // words: sent as completed, a call that did not do its work would read as done. The model
    // still reads the whole output.
    std::optional<std::string> refused;
    if (result->outcome.is_success()) refused = protocol::tool_output::reported_failure(result->outcome.value());
    protocol::ToolCallUpdate update;
    update.tool_call_id = result->tool_use_id;
    if (!result->outcome.is_success() || refused) {
      // A failure is told by its status and its text alone: an output object repeating the text
      // had the interface print the error twice.
      update.status = protocol::ToolCallStatus::Failed;
      update.content = text_content(refused ? std::move(*refused) : result->outcome.error_text());
    } else {
      const json::Value& output = result->outcome.value();
      update.status = protocol::ToolCallStatus::Completed;
      if (result->tool_name == "Skill") update.title = content::skill_loaded_label(loaded_skill(output));
      // What a front end shows comes from the result's own shape (a diff for Edit and Write, the
      // output of a command); a shape with nothing to show leaves both members out, and the raw
      // output is there to read.
      update.content = protocol::tool_output::render_tool_output(output);
      update.locations = protocol::tool_output::tool_output_paths(output);
      if (output.is_object()) update.raw_output = output;
    }
    co_await send(publisher, session_id, protocol::SessionUpdate(std::move(update)));
  }
}

}  // namespace tavik::engine::executor
