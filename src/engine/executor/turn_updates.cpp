#include "engine/executor/turn_updates.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "api/client.hpp"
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

std::optional<std::vector<protocol::ToolCallLocation>> input_locations(const json::Value* input) {
  if (input == nullptr || !input->is_object()) return std::nullopt;
  for (std::string_view key : {"file_path", "path", "notebook_path"}) {
    auto it = input->find(key);
    if (it != input->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return std::vector<protocol::ToolCallLocation>{{it->get<std::string>(), std::nullopt}};
    }
  }
  return std::nullopt;
}

// A search's result names the files it found: when it found none, the call shows none, not the
// folder it searched (the input's path is where an editor looks only when a result names nothing).
bool lists_files(const json::Value& output) {
  if (!output.is_object()) return false;
  auto it = output.find("filenames");
  return it != output.end() && it->is_array();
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

std::string rendered_tool_output(std::string_view tool_name, const ToolOutcome& outcome) {
  if (!outcome.is_success()) return outcome.error_text();
  return api::compact::tool_result_text(formatting::format_tool_result(tool_name, outcome.value()));
}

async::Task<void> publish_tool_event(const std::string& session_id, ToolCallPublishState& state,
                                     const session::SharedSessionUpdatePublisher& publisher, const QueryEvent& event) {
  if (const auto* started = std::get_if<query_event::ToolStarted>(&event)) {
    state.call_inputs[started->tool_use_id] = started->input;
    if (!publisher) co_return;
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
    if (!publisher) co_return;
    protocol::ToolCallUpdate update;
    update.tool_call_id = progress->tool_use_id;
    update.status = protocol::ToolCallStatus::InProgress;
    if (progress->progress.text) update.content = text_content(*progress->progress.text);
    const auto& data = progress->progress.data;
    // The hooks run before the call are not its output: they travel beside it.
    if (data && progress->progress.kind == protocol::tool_hook_times::kProgressKind)
      update.meta = as_json_object(*data, "progress");
    else if (data && data->is_object())
      update.raw_output = *data;
    co_await send(publisher, session_id, protocol::SessionUpdate(std::move(update)));
  } else if (const auto* result = std::get_if<query_event::ToolResult>(&event)) {
    auto input = state.call_inputs.find(result->tool_use_id);
    std::optional<json::Value> call_input;
    if (input != state.call_inputs.end()) {
      call_input = std::move(input->second);
      state.call_inputs.erase(input);
    }
    if (!publisher) co_return;
    // A tool that ran but says it failed (an MCP server's "isError") is shown failed, with its
    // words; the model still reads the whole output.
    std::optional<std::string> refused;
    if (result->outcome.is_success()) refused = protocol::tool_output::reported_failure(result->outcome.value());
    const bool ok = result->outcome.is_success() && !refused;
    protocol::ToolCallUpdate update;
    update.tool_call_id = result->tool_use_id;
    update.status = ok ? protocol::ToolCallStatus::Completed : protocol::ToolCallStatus::Failed;
    if (ok && result->tool_name == "Skill")
      update.title = content::skill_loaded_label(loaded_skill(result->outcome.value()));
    // What an editor shows comes from the result's own shape (a diff for Edit and Write); a result
    // of a shape without a projection shows the text the model reads.
    std::optional<std::vector<protocol::ToolCallContent>> content;
    std::optional<std::vector<protocol::ToolCallLocation>> locations;
    if (ok) {
      content = protocol::tool_output::render_tool_output(result->outcome.value());
      locations = protocol::tool_output::tool_output_paths(result->outcome.value());
    }
    if (refused) {
      update.content = text_content(std::move(*refused));
    } else {
      update.content =
          content ? std::move(content) : text_content(rendered_tool_output(result->tool_name, result->outcome));
    }
    // A failure is told by its status and its text alone: an output object repeating the text had
    // the interface print the error twice.
    if (ok) {
      if (locations) {
        update.locations = std::move(locations);
      } else if (lists_files(result->outcome.value())) {
        update.locations = std::vector<protocol::ToolCallLocation>{};
      } else {
        update.locations = input_locations(call_input ? &*call_input : nullptr);
      }
      if (result->outcome.value().is_object()) update.raw_output = result->outcome.value();
    }
    co_await send(publisher, session_id, protocol::SessionUpdate(std::move(update)));
  }
}

}  // namespace tavik::engine::executor
