/*
 * Builds neutral stream events from Chat Completions chunks, with ChatStreamState carrying
 * everything between calls. parse_chat_chunk queues events on the state for the caller to take;
 * open_text_like and tool_call_fragment add the block events, and both number a block by its
 * position in open_blocks. Stop reason and usage are only stored while chunks arrive. The caller
 * runs finish_chat_stream after the last chunk to close the blocks and send both, unless an error
 * in the stream has already closed the state.
 */
#include "api/openai/chunk_parser.hpp"
#include "api/usage_merge.hpp"

#include <utility>

#include "platform/json/json.hpp"

namespace tavik::api::openai {

namespace {

const json::Value* member(const json::Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

const std::string* text_member(const json::Value& v, const char* key) {
  const json::Value* m = member(v, key);
  return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

const std::string* nonempty_text(const json::Value& v, const char* key) {
  const std::string* s = text_member(v, key);
  return s && !s->empty() ? s : nullptr;
}

void open_text_like(ChatStreamState& s, ChatStreamState::BlockKind kind, const std::string& text) {
  const bool thinking = kind == ChatStreamState::BlockKind::Thinking;
  bool& open = thinking ? s.thinking_open : s.text_open;
  std::uint64_t& index = thinking ? s.thinking_index : s.text_index;
  if (!open) {
    // The index is the size before the push, so it equals the block's position in open_blocks. If
    // thinking arrives first it gets 0 and text gets 1, and later fragments of either kind reuse
    // that index however they alternate.
    index = s.open_blocks.size();
    s.open_blocks.push_back({kind, 0});
    ModelContentStart start = thinking ? ModelContentStart(start::Thinking{}) : ModelContentStart(start::Text{});
    s.events.emplace_back(event::ContentBlockStart{index, std::move(start)});
    open = true;
  }
  ModelContentDelta delta = thinking ? ModelContentDelta(delta::Thinking{text}) : ModelContentDelta(delta::Text{text});
  s.events.emplace_back(event::ContentBlockDelta{index, std::move(delta)});
}

void tool_call_fragment(ChatStreamState& s, const json::Value& element) {
  std::uint64_t tool_index = 0;
  if (const json::Value* i = member(element, "index"); i && (i->is_number_unsigned() || i->is_number_integer())) {
    // A missing, non-integer or negative index leaves the fragment in slot 0.
    if (i->is_number_unsigned() || i->get<std::int64_t>() >= 0) tool_index = i->get<std::uint64_t>();
  }
  auto [it, inserted] = s.tool_calls.try_emplace(tool_index);
  PendingToolCall& call = it->second;
  if (inserted) {
    // The number is taken at the first fragment, even if the start event has to wait. With text
    // open at 0, this call holds 1, and a call first seen after it gets 2 although it may start
    // earlier.
    call.block_index = s.open_blocks.size();
    s.open_blocks.push_back({ChatStreamState::BlockKind::ToolCall, tool_index});
  }
  if (element.is_object()) {
    // An empty id or name in a later fragment does not erase the one already held.
    if (const std::string* id = nonempty_text(element, "id")) call.id = *id;
    if (const json::Value* fn = member(element, "function"); fn && fn->is_object()) {
      if (const std::string* name = nonempty_text(*fn, "name")) call.name = *name;
      if (const std::string* args = text_member(*fn, "arguments")) call.pending_arguments += *args;
    }
  }
  if (!call.started && !call.id.empty() && !call.name.empty()) {
    call.started = true;
    s.events.emplace_back(event::ContentBlockStart{call.block_index, start::ToolUse{call.id, call.name}});
  }
  // Exchanging the buffer for an empty one keeps text from being sent twice. If {"a" came before
  // the name and :1} comes with it, one delta carries {"a":1}; the next fragment then sends only
  // its own text.
  if (call.started && !call.pending_arguments.empty()) {
    s.events.emplace_back(
        event::ContentBlockDelta{call.block_index, delta::InputJson{std::exchange(call.pending_arguments, {})}});
  }
}

// The error object some servers send in place of choices, mid-stream or first.
event::Error stream_error(const json::Value& error) {
  if (error.is_string()) return {"error", error.get<std::string>()};
  std::string type = "error";
  if (const std::string* t = nonempty_text(error, "type")) {
    type = *t;
  } else if (const json::Value* code = member(error, "code"); code && (code->is_string() || code->is_number())) {
    // A numeric code becomes its JSON text, so 429 gives the type "429".
    type = code->is_string() ? code->get<std::string>() : json::dump(*code);
  }
  std::string message;
  if (const std::string* m = text_member(error, "message")) {
    message = *m;
  } else {
    // With no message string, the whole error value is shown as JSON so that its details are not
    // lost.
    message = json::dump(error);
  }
  return {std::move(type), std::move(message)};
}

}  // namespace

StopReason map_finish_reason(std::string_view reason) {
  if (reason == "stop") return StopReason::Kind::EndTurn;
  if (reason == "length") return StopReason::Kind::MaxTokens;
  if (reason == "tool_calls" || reason == "function_call") return StopReason::Kind::ToolUse;
  if (reason == "content_filter") return StopReason::Kind::Refusal;
  return StopReason::other(std::string(reason));
}

ModelResult<std::monostate> parse_chat_chunk(ChatStreamState& s, std::string_view data) {
  // After the server reported an error, nothing it sends can make the answer whole again.
  if (s.failed) return std::monostate{};
  auto parsed = json::parse(data);
  // Returning before the state is touched means a bad first chunk does not use up MessageStart;
  // the next readable chunk still queues it.
  if (!parsed) {
    return ModelClientError::protocol("openai chunk parse: " + parsed.error().message() + " for " + std::string(data));
  }
  const json::Value& chunk = *parsed;
  if (!s.started) {
    s.started = true;
    const std::string* id = text_member(chunk, "id");
    const std::string* model = text_member(chunk, "model");
    s.message_id = id ? *id : std::string("openai_msg");
    s.model = model ? *model : std::string();
    s.events.emplace_back(event::MessageStart{s.message_id, s.model, RawUsage{}});
  }
  const json::Value* choices = member(chunk, "choices");
  // A null error, or one beside a choices array, does not fail the answer. Setting closed here
  // keeps finish_chat_stream from adding closing events after the Error event.
  if (const json::Value* error = member(chunk, "error");
      error && !error->is_null() && !(choices && choices->is_array())) {
    if (!s.failed) {
      s.failed = true;
      s.closed = true;
      s.events.emplace_back(stream_error(*error));
    }
    return std::monostate{};
  }
  // Read outside the choices loop, so a chunk whose choices array is empty can still report usage.
  if (const json::Value* usage = member(chunk, "usage")) {
    if (auto read = read_usage(*usage)) {
      merge_usage(s.usage, *read);
    }
  }
  if (choices && choices->is_array()) {
    for (const auto& choice : *choices) {
      if (!choice.is_object()) continue;
      const std::string* finish = text_member(choice, "finish_reason");
      if (const json::Value* delta = member(choice, "delta"); delta && delta->is_object()) {
        // Empty strings are skipped, since they would open a block with nothing in it.
        if (const std::string* r = nonempty_text(*delta, "reasoning_content")) {
          open_text_like(s, ChatStreamState::BlockKind::Thinking, *r);
        }
        if (const std::string* c = nonempty_text(*delta, "content")) {
          open_text_like(s, ChatStreamState::BlockKind::Text, *c);
        }
        if (const json::Value* calls = member(*delta, "tool_calls"); calls && calls->is_array()) {
          for (const auto& element : *calls) tool_call_fragment(s, element);
        }
      }
      // A null finish_reason reads as no text and leaves an earlier reason in place; the last text
      // given wins.
      if (finish) s.stop_reason = map_finish_reason(*finish);
    }
  }
  return std::monostate{};
}

void finish_chat_stream(ChatStreamState& s) {
  if (s.closed) return;
  s.closed = true;
  for (const auto& b : s.open_blocks) {
    std::uint64_t index = 0;
    switch (b.kind) {
      case ChatStreamState::BlockKind::Text:
        index = s.text_index;
        break;
      case ChatStreamState::BlockKind::Thinking:
        index = s.thinking_index;
        break;
      case ChatStreamState::BlockKind::ToolCall:
        // The entry exists already, because tool_call_fragment adds the map entry and the open
        // block together; operator[] creates nothing here.
        index = s.tool_calls[b.tool_index].block_index;
        break;
    }
    s.events.emplace_back(event::ContentBlockStop{index});
  }
  s.events.emplace_back(event::MessageDelta{s.stop_reason, s.usage});
  s.events.emplace_back(event::MessageStop{});
}

}  // namespace tavik::api::openai
