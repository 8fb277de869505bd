/*
 * Turns one model stream event at a time into session updates. `publish_stream_events` builds a
 * `Publisher` for the event and picks the method by the event's type. A block's start files its
 * call id under the block index, the deltas look the id up there, and the stop sends the closing
 * progress. The `Publisher` is gone after the event, so whatever a later event needs goes into the
 * caller's state. That state is held by reference and must outlive the returned task.
 */
#include "engine-core/query/stream.hpp"

#include <algorithm>
#include <limits>

#include "engine-core/query/content_helpers.hpp"
#include "engine-core/query/formatting.hpp"
#include "platform/log/log.hpp"

namespace tavik::engine::stream {

namespace {

// The accumulated tool input as a JSON object, when it already is a complete one.
std::optional<json::Value> parse_object(const std::string& text) {
  // Valid JSON of another kind, such as `[1]`, gives none as well, because the summary is made
  // from an object.
  auto value = content::parse_optional_json(text);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

// None means the update goes out without a new title.
std::optional<std::string> summary_title(const std::string& name, const std::string& input_text) {
  auto object = parse_object(input_text);
  if (!object) return std::nullopt;
  return formatting::tool_input_summary(name, *object);
}

// The title of an input still streaming: none until the text is one complete object. The scan
// follows the fragments as they come, so the whole text is parsed only once it can be complete
// (or when the scan cannot follow it), not once per fragment of a long input.
std::optional<std::string> streaming_title(const std::string& name, const StreamedToolInput& input) {
  // After `{"path":"a` the scan is neither complete nor failed, so nothing is parsed; the fragment
  // `"}` closes the object and the text is parsed then.
  if (!input.members.complete() && !input.members.failed()) return std::nullopt;
  return summary_title(name, input.text);
}

// The base of the progress updates below: callers add a title, content or raw output, and fields
// they leave alone keep their defaults.
protocol::ToolCallUpdate in_progress(std::string id) {
  protocol::ToolCallUpdate update;
  update.tool_call_id = std::move(id);
  update.status = protocol::ToolCallStatus::InProgress;
  return update;
}

// Lives in the frame of `publish_stream_events`, which awaits each method before it ends; the
// methods are coroutines that use `this` after suspending, so they must not outlive the object.
class Publisher {
 public:
  Publisher(std::string session_id, StreamPublishState& state, session::SharedSessionUpdatePublisher publisher)
      : session_id_(std::move(session_id)), state_(state), publisher_(std::move(publisher)) {}

  async::Task<void> send(protocol::SessionUpdate update) {
    // The session id is not moved out, since one event can send several updates: a tool block's
    // start sends three.
    co_await publisher_->publish_update(session_id_, std::move(update));
  }

  // Adds streamed bytes to the running estimate. From zero, 196 bytes estimate 49 tokens and
  // publish nothing; at 200 bytes the estimate is 50 and goes out.
  async::Task<void> count(std::size_t bytes) {
    std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Compares with the room left before adding, so the sum cannot wrap round to a small count.
    state_.streamed_chars = max - state_.streamed_chars < bytes ? max : state_.streamed_chars + bytes;
    auto estimate = static_cast<std::uint32_t>(state_.streamed_chars / 4);
    if (estimate >= static_cast<std::uint32_t>(state_.output_tokens + 50U)) {
      state_.output_tokens = estimate;
      co_await publish_token_usage(publisher_, session_id_, state_.input_tokens, state_.output_tokens);
    }
  }

  // Takes over the provider's counts. A zero is read as "not reported" and keeps the count already
  // held, so a report with output tokens alone does not wipe the input count.
  async::Task<void> usage(const api::RawUsage& usage) {
    bool changed = false;
    if (usage.input_tokens != 0) {
      changed = changed || usage.input_tokens != state_.input_tokens;
      state_.input_tokens = usage.input_tokens;
    }
    if (usage.output_tokens != 0) {
      changed = changed || usage.output_tokens != state_.output_tokens;
      state_.output_tokens = usage.output_tokens;
      // Moves the estimate's base to the reported count. After a report of 120 the byte count is
      // 480, so the next estimate goes out at 680 bytes, as 170. Without this, later estimates
      // would go on from the old byte count.
      state_.streamed_chars = static_cast<std::uint64_t>(usage.output_tokens) * 4;
    }
    if (changed) co_await publish_token_usage(publisher_, session_id_, state_.input_tokens, state_.output_tokens);
  }

  async::Task<void> block_start(std::uint64_t index, const api::ModelContentStart& block) {
    if (std::holds_alternative<api::start::Thinking>(block)) co_return;
    // Sent at the start of every block other than thinking, whether or not thinking came before
    // it.
    co_await send(protocol::ThinkingEnd{});
    if (const auto* use = std::get_if<api::start::ToolUse>(&block)) {
      state_.tool_uses[index] = {use->id, use->name};
      // An input left at this index by an earlier answer must go, or the new fragments would be
      // appended to it: `{"a":1` followed by `{"b":2}` is not one object.
      state_.tool_inputs.erase(index);
      protocol::ToolCall call;
      call.tool_call_id = use->id;
      call.title = use->name;
      call.kind = formatting::tool_kind_for(use->name);
      call.status = protocol::ToolCallStatus::Pending;
      co_await send(std::move(call));
      auto update = in_progress(use->id);
      update.content = text_tool_content("Loading " + use->name);
      co_await send(std::move(update));
    } else if (const auto* server = std::get_if<api::start::ServerToolUse>(&block)) {
      std::string query;
      if (server->input.is_object()) {
        auto it = server->input.find("query");
        if (it != server->input.end() && it->is_string()) query = it->get<std::string>();
      }
      protocol::ToolCall call;
      call.tool_call_id = server->id;
      // With the name `search` and the query `cats` the title is `search "cats"`; a missing or
      // non-string query leaves the bare name.
      call.title = query.empty() ? server->name : server->name + " \"" + query + "\"";
      call.kind = formatting::tool_kind_for(server->name);
      call.status = protocol::ToolCallStatus::Pending;
      call.raw_input = raw_object(server->input);
      co_await send(std::move(call));
      co_await send(in_progress(server->id));
    } else if (const auto* results = std::get_if<api::start::WebSearchResult>(&block)) {
      // Content that is not an array counts as 0 results, and the call is still completed.
      std::size_t n = results->content.is_array() ? results->content.size() : 0;
      protocol::ToolCallUpdate update;
      // The result block carries the id of the search it answers, so no block index is looked up.
      update.tool_call_id = results->tool_use_id;
      update.status = protocol::ToolCallStatus::Completed;
      update.title = "Found " + std::to_string(n) + " results";
      co_await send(std::move(update));
    } else if (const auto* image = std::get_if<api::start::GeneratedImage>(&block)) {
      state_.image_calls[index] = image->id;
      // An id announced again is not added twice and keeps its first place in the order.
      if (std::find(state_.announced_images.begin(), state_.announced_images.end(), image->id) ==
          state_.announced_images.end())
        state_.announced_images.push_back(image->id);
      protocol::ToolCall call;
      call.tool_call_id = image->id;
      call.title = "ImageGeneration";
      call.kind = protocol::ToolKind::Other;
      call.status = protocol::ToolCallStatus::Pending;
      co_await send(std::move(call));
      co_await send(in_progress(image->id));
    }
  }

  async::Task<void> block_delta(std::uint64_t index, const api::ModelContentDelta& delta) {
    if (const auto* text = std::get_if<api::delta::Text>(&delta)) {
      log::info("stream_dbg", "engine: publish AgentMessageChunk(text)",
                {{"sess", session_id_}, {"len", std::to_string(text->text.size())}});
      co_await send(protocol::AgentMessageChunk{protocol::acp::ContentBlock::text(text->text)});
      co_await count(text->text.size());
    } else if (const auto* thinking = std::get_if<api::delta::Thinking>(&delta)) {
      log::info("stream_dbg", "engine: publish ThinkingDelta",
                {{"sess", session_id_}, {"len", std::to_string(thinking->thinking.size())}});
      co_await send(protocol::ThinkingDelta{thinking->thinking});
      co_await count(thinking->thinking.size());
    } else if (const auto* input = std::get_if<api::delta::InputJson>(&delta)) {
      // Counted before the lookup, so a fragment whose index has no tool call still adds to the
      // token estimate.
      co_await count(input->partial_json.size());
      auto it = state_.tool_uses.find(index);
      if (it == state_.tool_uses.end()) co_return;
      // The first fragment creates the entry. Text and scan must be fed the same fragments,
      // because the scan decides when the text is parsed.
      StreamedToolInput& so_far = state_.tool_inputs[index];
      so_far.text += input->partial_json;
      so_far.members.append(input->partial_json);
      auto update = in_progress(it->second.first);
      update.title = streaming_title(it->second.second, so_far);
      co_await send(std::move(update));
    } else if (const auto* image = std::get_if<api::delta::GeneratedImage>(&delta)) {
      auto it = state_.image_calls.find(index);
      // A preview is tied to its call only through the index, so one without a known call is
      // dropped.
      if (it == state_.image_calls.end()) co_return;
      auto update = in_progress(it->second);
      update.content = content::image_preview_progress(image->partial_image_index);
      update.raw_output = content::image_revised_prompt_metadata(image->revised_prompt);
      co_await send(std::move(update));
    }
  }

  async::Task<void> block_stop(std::uint64_t index) {
    if (auto it = state_.tool_uses.find(index); it != state_.tool_uses.end()) {
      // Id and name are moved out first, because the erase destroys the entry they live in.
      auto [id, name] = std::move(it->second);
      state_.tool_uses.erase(it);
      std::string input_text;
      if (auto in = state_.tool_inputs.find(index); in != state_.tool_inputs.end()) {
        input_text = std::move(in->second.text);
        state_.tool_inputs.erase(in);
      }
      // Still in progress: the end of the block means the input has ended, not that the tool has
      // run.
      auto update = in_progress(id);
      // Parsed from the whole text whatever the scan said.
      update.title = summary_title(name, input_text);
      update.content = text_tool_content("Executing tool");
      co_await send(std::move(update));
    }
    // Unlike a tool call's entry, the image's stays in the map after the stop.
    if (auto it = state_.image_calls.find(index); it != state_.image_calls.end()) {
      auto update = in_progress(it->second);
      update.content = text_tool_content("Finalizing generated image");
      co_await send(std::move(update));
    }
  }

 private:
  std::string session_id_;
  StreamPublishState& state_;
  session::SharedSessionUpdatePublisher publisher_;
};

}  // namespace

async::Task<void> publish_stream_events(std::string session_id, StreamPublishState& state,
                                        session::SharedSessionUpdatePublisher publisher, api::ModelStreamEvent event) {
  // The methods of `Publisher` use the pointer unchecked and rely on this test.
  if (!publisher) co_return;
  Publisher p(std::move(session_id), state, std::move(publisher));
  // `event` is a by-value parameter kept in the coroutine frame, so these pointers into it hold
  // across the awaits. Event types not named here publish nothing.
  if (const auto* start = std::get_if<api::event::ContentBlockStart>(&event)) {
    co_await p.block_start(start->index, start->block);
  } else if (const auto* delta = std::get_if<api::event::ContentBlockDelta>(&event)) {
    co_await p.block_delta(delta->index, delta->delta);
  } else if (const auto* stop = std::get_if<api::event::ContentBlockStop>(&event)) {
    co_await p.block_stop(stop->index);
  } else if (const auto* message_start = std::get_if<api::event::MessageStart>(&event)) {
    co_await p.usage(message_start->usage);
  } else if (const auto* message_delta = std::get_if<api::event::MessageDelta>(&event)) {
    co_await p.usage(message_delta->usage);
  }
}

async::Task<void> publish_token_usage(const session::SharedSessionUpdatePublisher& publisher, std::string session_id,
                                      std::uint32_t input_tokens, std::uint32_t output_tokens) {
  // One non-zero count is enough: 0 input and 50 output tokens are published.
  if (!publisher || (input_tokens == 0 && output_tokens == 0)) co_return;
  co_await publisher->publish_update(std::move(session_id), protocol::TokenUsage{input_tokens, output_tokens});
}

async::Task<void> publish_if_present(const session::SharedSessionUpdatePublisher& publisher, std::string session_id,
                                     protocol::SessionUpdate update) {
  // `publisher` is a reference here, so the caller's pointer must live until the task has
  // finished.
  if (!publisher) co_return;
  co_await publisher->publish_update(std::move(session_id), std::move(update));
}

std::vector<protocol::ToolCallContent> text_tool_content(std::string text) {
  std::vector<protocol::ToolCallContent> content;
  content.emplace_back(protocol::RegularContent{protocol::acp::ContentBlock::text(std::move(text))});
  return content;
}

std::optional<json::Value> raw_object(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  return value;
}

}  // namespace tavik::engine::stream
