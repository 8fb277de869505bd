#include "engine/executor/turn_updates.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "api/client.hpp"
#include "engine/query/formatting.hpp"
#include "protocol/session_update.hpp"

namespace tavik::engine::executor {
namespace {

// An estimate is published again only once it has grown by this many tokens.
constexpr std::uint32_t kEstimateStep = 50;

async::Task<void> send(const acp::SharedSessionUpdatePublisher& publisher, const std::string& session_id,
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

std::uint32_t saturate_u32(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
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

async::Task<void> publish_stream_event(const std::string& session_id, StreamPublishState& state,
                                       const acp::SharedSessionUpdatePublisher& publisher,
                                       const api::ModelStreamEvent& event) {
  if (!publisher) co_return;
  bool usage_changed = false;
  if (const auto* start = std::get_if<api::event::MessageStart>(&event)) {
    if (start->usage.input_tokens != 0 && start->usage.input_tokens != state.last_input_tokens) {
      state.last_input_tokens = start->usage.input_tokens;
      usage_changed = true;
    }
  } else if (const auto* block_start = std::get_if<api::event::ContentBlockStart>(&event)) {
    if (const auto* tool_use = std::get_if<api::start::ToolUse>(&block_start->block)) {
      state.tool_use_blocks[block_start->index] = tool_use->id;
      if (state.announced_calls.insert(tool_use->id).second) {
        protocol::ToolCall call;
        call.tool_call_id = tool_use->id;
        call.title = tool_use->name;
        call.kind = formatting::tool_kind_for(tool_use->name);
        call.status = protocol::ToolCallStatus::Pending;
        co_await send(publisher, session_id, protocol::SessionUpdate(std::move(call)));
      }
    } else if (std::holds_alternative<api::start::Thinking>(block_start->block)) {
      state.thinking_blocks.insert(block_start->index);
      const auto& thinking = std::get<api::start::Thinking>(block_start->block).thinking;
      if (!thinking.empty()) co_await send(publisher, session_id, protocol::SessionUpdate(protocol::ThinkingDelta{thinking}));
    } else if (const auto* text = std::get_if<api::start::Text>(&block_start->block); text && !text->text.empty()) {
      state.streamed_text_bytes += text->text.size();
      co_await send(publisher, session_id,
                    protocol::SessionUpdate(protocol::AgentMessageChunk{protocol::acp::ContentBlock::text(text->text)}));
    }
  } else if (const auto* delta = std::get_if<api::event::ContentBlockDelta>(&event)) {
    if (const auto* text = std::get_if<api::delta::Text>(&delta->delta)) {
      if (!text->text.empty()) {
        const auto before = state.streamed_text_bytes;
        state.streamed_text_bytes =
            before + text->text.size() < before ? std::numeric_limits<std::uint64_t>::max() : before + text->text.size();
        co_await send(publisher, session_id,
                      protocol::SessionUpdate(protocol::AgentMessageChunk{protocol::acp::ContentBlock::text(text->text)}));
        const std::uint32_t estimate = saturate_u32(state.streamed_text_bytes / 4);
        if (estimate >= state.published_output_estimate + kEstimateStep) {
          state.published_output_estimate = estimate;
          usage_changed = true;
        }
      }
    } else if (const auto* thinking = std::get_if<api::delta::Thinking>(&delta->delta)) {
      if (!thinking->thinking.empty()) {
        co_await send(publisher, session_id, protocol::SessionUpdate(protocol::ThinkingDelta{thinking->thinking}));
      }
    }
  } else if (const auto* stop = std::get_if<api::event::ContentBlockStop>(&event)) {
    if (state.thinking_blocks.erase(stop->index) != 0) {
      co_await send(publisher, session_id, protocol::SessionUpdate(protocol::ThinkingEnd{}));
    }
  } else if (const auto* message_delta = std::get_if<api::event::MessageDelta>(&event)) {
    const auto output = message_delta->usage.output_tokens;
    if (output != 0 && output != state.published_output_estimate) {
      state.published_output_estimate = output;
      state.streamed_text_bytes = static_cast<std::uint64_t>(output) * 4;
      usage_changed = true;
    }
  }
  if (usage_changed && (state.last_input_tokens != 0 || state.published_output_estimate != 0)) {
    co_await send(publisher, session_id,
                  protocol::SessionUpdate(protocol::TokenUsage{state.last_input_tokens, state.published_output_estimate}));
  }
}

async::Task<void> publish_tool_event(const std::string& session_id, StreamPublishState& state,
                                     const acp::SharedSessionUpdatePublisher& publisher, const QueryEvent& event) {
  if (const auto* started = std::get_if<query_event::ToolStarted>(&event)) {
    state.call_inputs[started->tool_use_id] = started->input;
    if (!publisher) co_return;
    const std::string title = formatting::tool_input_summary(started->tool_name, started->input);
    if (state.announced_calls.insert(started->tool_use_id).second) {
      protocol::ToolCall call;
      call.tool_call_id = started->tool_use_id;
      call.title = title;
      call.kind = formatting::tool_kind_for(started->tool_name);
      call.status = protocol::ToolCallStatus::Pending;
      call.locations = input_locations(&started->input);
      call.raw_input = as_json_object(started->input, "input");
      co_await send(publisher, session_id, protocol::SessionUpdate(std::move(call)));
    }
    protocol::ToolCallUpdate update;
    update.tool_call_id = started->tool_use_id;
    update.status = protocol::ToolCallStatus::InProgress;
    update.title = title;
    update.locations = input_locations(&started->input);
    co_await send(publisher, session_id, protocol::SessionUpdate(std::move(update)));
  } else if (const auto* progress = std::get_if<query_event::ToolProgress>(&event)) {
    if (!publisher) co_return;
    protocol::ToolCallUpdate update;
    update.tool_call_id = progress->tool_use_id;
    if (progress->progress.text) update.content = text_content(*progress->progress.text);
    if (progress->progress.data) update.raw_output = as_json_object(*progress->progress.data, "progress");
    if (!update.content && !update.raw_output) co_return;
    co_await send(publisher, session_id, protocol::SessionUpdate(std::move(update)));
  } else if (const auto* result = std::get_if<query_event::ToolResult>(&event)) {
    auto input = state.call_inputs.find(result->tool_use_id);
    std::optional<json::Value> call_input;
    if (input != state.call_inputs.end()) {
      call_input = std::move(input->second);
      state.call_inputs.erase(input);
    }
    if (!publisher) co_return;
    const bool ok = result->outcome.is_success();
    protocol::ToolCallUpdate update;
    update.tool_call_id = result->tool_use_id;
    update.status = ok ? protocol::ToolCallStatus::Completed : protocol::ToolCallStatus::Failed;
    update.content = text_content(rendered_tool_output(result->tool_name, result->outcome));
    update.locations = input_locations(call_input ? &*call_input : nullptr);
    update.raw_output = ok ? as_json_object(result->outcome.value(), "output")
                           : json::Value{{"error", result->outcome.error_text()}};
    co_await send(publisher, session_id, protocol::SessionUpdate(std::move(update)));
  }
}

}  // namespace tavik::engine::executor
