/*
 * Translates Responses API stream events into provider-neutral model events, which handlers append
 * to `state.pending_events`. A frame enters as raw text or as parsed JSON and is routed by its
 * type to one handler. The state maps output indexes and image item keys to block numbers,
 * remembers the open block and keeps the text received per block, so that final texts add only
 * what the deltas missed. Events of one stream must be fed in arrival order to the same state.
 * Fatal events come back as errors after the message has been closed, and finish_response closes
 * it at most once.
 */
#include "api/responses/stream_events.hpp"

#include <array>

#include "api/responses/transport_error.hpp"
#include "api/usage_merge.hpp"
#include "platform/log/log.hpp"

namespace tavik::api::openai_responses {

namespace {

constexpr std::string_view kTarget = "tavik_api::openai_responses";
constexpr std::string_view kDefaultMessageId = "openai_responses_msg";

using Value = json::Value;

// Returns null for a missing key and also when `v` is not an object, so handlers can probe JSON of
// any shape. The pointer refers into `v` and lives no longer than it does.
const Value* member(const Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// A value of another type counts as absent: {"id": 5} gives none for "id".
std::optional<std::string> string_member(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

const Value* object_member(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  return m && m->is_object() ? m : nullptr;
}

// A non-negative integer member; anything else counts as none.
std::optional<std::uint64_t> non_negative_member(const Value& event, std::string_view key) {
  const Value* m = member(event, key);
  if (!m) return std::nullopt;
  if (m->is_number_unsigned()) return m->get<std::uint64_t>();
  // Covers a non-negative value stored as a signed integer. 3 passes; -1, 3.0 and "3" do not.
  if (m->is_number_integer() && m->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(m->get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::uint64_t> output_index_of(const Value& event) { return non_negative_member(event, "output_index"); }

// Returns an empty string when there is no item object or its type is not a string. A match with a
// non-empty type name therefore proves that the item exists, and the handlers below rely on this
// when they dereference it.
std::string item_type_of(const Value& event) {
  const Value* item = object_member(event, "item");
  if (!item) return {};
  return string_member(*item, "type").value_or(std::string());
}

// Sets the flag together with the event, so callers that test `message_started` first queue a
// single start. Usage begins blank because the counts arrive with the completed event.
void queue_message_start(ResponsesStreamState& state, std::string id, std::string model) {
  state.message_started = true;
  state.pending_events.emplace_back(event::MessageStart{std::move(id), std::move(model), RawUsage{}});
}

// Picks the delta type that fits the block kind, since tool arguments, reasoning and text are
// separate variants downstream. The callers here pass only those three kinds.
ModelContentDelta make_delta(ResponsesBlockKind kind, std::string text) {
  switch (kind) {
    case ResponsesBlockKind::FunctionCall:
      return delta::InputJson{std::move(text)};
    case ResponsesBlockKind::Reasoning:
      return delta::Thinking{std::move(text)};
    default:
      return delta::Text{std::move(text)};
  }
}

// ---- response lifecycle ---------------------------------------------------------------------

void on_response_created(ResponsesStreamState& state, const Value& event) {
  // An output item or image event that came first has already started the message under the
  // default id; this event's id and model are then ignored.
  if (state.message_started) return;
  std::string id(kDefaultMessageId);
  std::string model;
  if (const Value* response = object_member(event, "response")) {
    if (auto s = string_member(*response, "id")) id = std::move(*s);
    if (auto s = string_member(*response, "model")) model = std::move(*s);
  }
  queue_message_start(state, std::move(id), std::move(model));
}

// Usage is looked for in the nested response first and at the top level only if the key is missing
// there.
void on_response_completed(ResponsesStreamState& state, const Value& event) {
  const Value* usage = nullptr;
  if (const Value* response = object_member(event, "response")) usage = member(*response, "usage");
  if (!usage) usage = member(event, "usage");
  if (usage) {
    if (auto read = read_usage(*usage)) {
      const RawUsage& u = *read;
      // The check comes first so that the number strings are built only when they will be logged.
      if (u.input_tokens != 0 && log::enabled(log::Level::Debug, "tavik_api::openai_responses::cache")) {
        const std::string input = std::to_string(u.input_tokens);
        // The Responses API gives its cache hits as input_tokens_details.cached_tokens, which the
        // usage reader keeps as the prompt-cache hit count.
        const std::string cached = std::to_string(u.prompt_cache_hit_tokens);
        const std::string output = std::to_string(u.output_tokens);
        log::debug("tavik_api::openai_responses::cache", "response.completed usage",
                   {{"input_tokens", input}, {"cached_tokens", cached}, {"output_tokens", output}});
      }
      merge_usage(state.usage, u);
    }
  }
  // Must follow the merge, because the closing message delta takes its usage from the state at
  // that moment.
  finish_response(state);
}

// ---- deltas and done texts ------------------------------------------------------------------

struct DeltaRow {
  // The block kind a delta needs, with the log texts for its two ways of being dropped: no open
  // block, or an open block of another kind.
  ResponsesBlockKind kind;
  std::string_view no_block;
  std::string_view wrong_block;
};

constexpr DeltaRow kTextDelta{ResponsesBlockKind::Text, "responses api: text delta with no open block, dropping",
                              "responses api: text delta on non-text block, dropping"};
constexpr DeltaRow kArgsDelta{ResponsesBlockKind::FunctionCall,
                              "responses api: args delta with no open block, dropping",
                              "responses api: args delta on non-tool block, dropping"};
constexpr DeltaRow kReasoningDelta{ResponsesBlockKind::Reasoning,
                                   "responses api: reasoning delta with no open block, dropping",
                                   "responses api: reasoning delta on non-reasoning block, dropping"};

// Deltas go to the open block; the event's own output index is not consulted. A delta that does
// not fit is logged and dropped, and the stream goes on.
void on_delta(ResponsesStreamState& state, const Value& event, const DeltaRow& row) {
  auto text = string_member(event, "delta");
  if (!text || text->empty()) return;
  if (!state.open_block) {
    log::debug(kTarget, row.no_block);
    return;
  }
  const auto [index, kind] = *state.open_block;
  if (kind != row.kind) {
    if (log::enabled(log::Level::Debug, kTarget)) {
      const std::string block = std::to_string(index);
      log::debug(kTarget, row.wrong_block, {{"block_index", block}});
    }
    return;
  }
  // Recorded before the text is moved into the event on the next line. append_missing_suffix
  // compares the final text with this record, so a delta missing from it would be sent twice.
  state.block_text[index] += *text;
  state.pending_events.emplace_back(event::ContentBlockDelta{index, make_delta(row.kind, std::move(*text))});
}

// Handles the closing text of a part, which repeats what the deltas carried. Only a missing tail
// is emitted, and the block stays open until its output item is done.
void on_done(ResponsesStreamState& state, const Value& event, ResponsesBlockKind kind) {
  if (!state.open_block || state.open_block->second != kind) return;
  auto final_text = done_text(event);
  if (!final_text) return;
  append_missing_suffix(state, state.open_block->first, *final_text, kind);
}

// ---- images ---------------------------------------------------------------------------------

std::uint64_t image_block_for(ResponsesStreamState& state, const Value& event, std::optional<std::string> status) {
  const auto output_index = output_index_of(event);
  if (output_index) {
    if (auto it = state.output_index_blocks.find(*output_index); it != state.output_index_blocks.end()) {
      return it->second;
    }
  }
  std::string key = image_item_key(event, output_index);
  if (auto it = state.item_key_blocks.find(key); it != state.item_key_blocks.end()) return it->second;
  // A block start must not precede the message start, so one is queued with the default id if none
  // has been sent.
  if (!state.message_started) queue_message_start(state, std::string(kDefaultMessageId), {});
  const std::uint64_t u = state.next_block_index++;
  // `key` is copied here because it is moved into the map below.
  state.pending_events.emplace_back(event::ContentBlockStart{u, start::GeneratedImage{key, std::move(status)}});
  state.open_block = std::make_pair(u, ResponsesBlockKind::ImageGeneration);
  // Registers the block under both names, so that a later event can find it by either.
  if (output_index) state.output_index_blocks[*output_index] = u;
  state.item_key_blocks[std::move(key)] = u;
  return u;
}

void on_image_status(ResponsesStreamState& state, const Value& event, std::string status) {
  image_block_for(state, event, std::move(status));
}

// Looks at the id only where the event is known to describe an image: an item of that type, or an
// `image_generation_call` object. Once such an item is found its id is the answer, even if that is
// none.
std::optional<std::string> image_item_id(const Value& event) {
  if (const Value* item = object_member(event, "item")) {
    if (string_member(*item, "type") == "image_generation_call") return string_member(*item, "id");
  }
  if (const Value* call = object_member(event, "image_generation_call")) return string_member(*call, "id");
  return std::nullopt;
}

// Forwards a preview image. The target is searched from the most to the least specific clue:
// output index, image item id, `item_id`, then an open image block.
void on_partial_image(ResponsesStreamState& state, const Value& event) {
  auto payload = string_member(event, "partial_image_b64");
  if (!payload) payload = string_member(event, "b64_json");
  if (!payload) {
    log::debug(kTarget, "responses api: image_generation_call.partial_image without b64 payload, dropping");
    return;
  }
  // Returns before any block is looked up or opened, so an empty preview leaves no trace in the
  // stream.
  if (payload->empty()) return;
  std::optional<std::uint64_t> target;
  if (auto oi = output_index_of(event)) {
    if (auto it = state.output_index_blocks.find(*oi); it != state.output_index_blocks.end()) target = it->second;
  }
  if (!target) {
    if (auto id = image_item_id(event)) {
      if (auto it = state.item_key_blocks.find(*id); it != state.item_key_blocks.end()) target = it->second;
    }
  }
  if (!target) {
    if (auto id = string_member(event, "item_id")) {
      if (auto it = state.item_key_blocks.find(*id); it != state.item_key_blocks.end()) target = it->second;
    }
  }
  if (!target && state.open_block && state.open_block->second == ResponsesBlockKind::ImageGeneration) {
    target = state.open_block->first;
  }
  // The preview may be the first sign of this image, so its block is opened now.
  if (!target) target = image_block_for(state, event, std::string("generating"));
  state.pending_events.emplace_back(
      event::ContentBlockDelta{*target, delta::GeneratedImage{std::move(*payload), std::nullopt, std::nullopt,
                                                              non_negative_member(event, "partial_image_index")}});
}

// Emits the finished image into a block that the caller has already resolved and will close.
// Without image data no delta is sent, and the caller still closes the block.
void final_image(ResponsesStreamState& state, const Value& event, std::uint64_t target,
                 std::optional<std::uint64_t> output_index) {
  state.item_key_blocks[image_item_key(event, output_index)] = target;
  const Value* item = object_member(event, "item");
  if (!item) return;
  std::string data = string_member(*item, "result").value_or(string_member(*item, "b64_json").value_or(""));
  std::optional<std::string> revised = string_member(*item, "revised_prompt");
  std::optional<std::string> media;
  // The media type stays unset when the event names no format, rather than being assumed.
  if (auto format = string_member(*item, "output_format")) media = image_media_type(*format);
  if (data.empty()) return;
  state.pending_events.emplace_back(event::ContentBlockDelta{
      target, delta::GeneratedImage{std::move(data), std::move(revised), std::move(media), std::nullopt}});
}

// ---- output items ---------------------------------------------------------------------------

void on_output_item_added(ResponsesStreamState& state, const Value& event) {
  // Done before the item is examined, so the message starts even if the item turns out to be
  // unsupported.
  if (!state.message_started) queue_message_start(state, std::string(kDefaultMessageId), {});
  if (!event.is_object()) return;
  const std::string type = item_type_of(event);
  const Value* item = object_member(event, "item");
  const auto output_index = output_index_of(event);
  const std::uint64_t u = state.next_block_index;
  // Numbers, announces and registers a new block in one place. `text` marks kinds whose content
  // arrives as text and needs a record for suffix completion. An unsupported type does not call
  // this, so it uses up no block number.
  auto open = [&](ModelContentStart block, ResponsesBlockKind kind, bool text) {
    state.next_block_index = u + 1;
    state.pending_events.emplace_back(event::ContentBlockStart{u, std::move(block)});
    state.open_block = std::make_pair(u, kind);
    if (text) state.block_text[u] = std::string();
    if (output_index) state.output_index_blocks[*output_index] = u;
  };
  if (type == "message") {
    open(start::Text{}, ResponsesBlockKind::Text, true);
  } else if (type == "function_call") {
    // Decides the stop reason later: finish_response reports tool use instead of end of turn once
    // this is set.
    state.saw_tool_call = true;
    open(start::ToolUse{string_member(*item, "call_id").value_or(""), string_member(*item, "name").value_or("")},
         ResponsesBlockKind::FunctionCall, true);
  } else if (type == "reasoning") {
    open(start::Thinking{}, ResponsesBlockKind::Reasoning, true);
  } else if (type == "web_search_call") {
    // Query and status are added only when present, so the input can be an empty object.
    Value input = Value::object();
    if (auto q = string_member(*item, "query")) input["query"] = *q;
    if (auto s = string_member(*item, "status"); s && !s->empty()) input["status"] = *s;
    open(start::ServerToolUse{string_member(*item, "id").value_or(""), "web_search", std::move(input)},
         ResponsesBlockKind::WebSearch, false);
  } else if (type == "image_generation_call") {
    // Does not use `open`, because an earlier image event may already have opened the block for
    // this item.
    image_block_for(state, event, string_member(*item, "status"));
  } else {
    log::debug(kTarget, "responses api: output_item with unsupported type dropped", {{"item_type", type}});
  }
}

// Resolves the block, completes its content, then stops it and forgets it. The stop must come
// last, since a delta after it would refer to a closed block.
void on_output_item_done(ResponsesStreamState& state, const Value& event) {
  const auto output_index = output_index_of(event);
  std::optional<std::uint64_t> target;
  bool lookup_by_item = false;
  if (output_index) {
    if (auto it = state.output_index_blocks.find(*output_index); it != state.output_index_blocks.end()) {
      target = it->second;
      // The index is released here, so later events with the same index no longer reach the closed
      // block.
      state.output_index_blocks.erase(it);
    } else {
      // An index that is present but unknown does not fall back to the open block, which belongs
      // to some other item.
      lookup_by_item = true;
    }
  } else if (state.open_block) {
    target = state.open_block->first;
  } else if (event.is_object()) {
    lookup_by_item = true;
  } else {
    return;
  }
  const std::string type = item_type_of(event);
  if (lookup_by_item) {
    if (type == "image_generation_call") {
      // An image can arrive complete without earlier events. Its block is opened here so that the
      // final data has a start before it, and the index entry this creates is dropped again at
      // once.
      target = image_block_for(state, event, std::string("completed"));
      if (output_index) state.output_index_blocks.erase(*output_index);
    } else if (const Value* item = object_member(event, "item")) {
      if (auto id = string_member(*item, "id")) {
        // Only image blocks are registered by item key, so for other item types this finds nothing
        // and the event is ignored.
        if (auto it = state.item_key_blocks.find(*id); it != state.item_key_blocks.end()) target = it->second;
      }
    }
    if (!target) return;
  }
  const std::uint64_t t = *target;
  if (type == "message") {
    // A missing final text becomes an empty one, which append_missing_suffix ignores because
    // nothing is shorter than it.
    append_missing_suffix(state, t, done_text(event).value_or(""), ResponsesBlockKind::Text);
  } else if (type == "function_call") {
    append_missing_suffix(state, t, done_text(event).value_or(""), ResponsesBlockKind::FunctionCall);
  } else if (type == "reasoning") {
    append_missing_suffix(state, t, done_text(event).value_or(""), ResponsesBlockKind::Reasoning);
  } else if (type == "image_generation_call") {
    final_image(state, event, t, output_index);
  }
  state.pending_events.emplace_back(event::ContentBlockStop{t});
  state.block_text.erase(t);
  if (const Value* item = object_member(event, "item")) {
    if (auto id = string_member(*item, "id")) state.item_key_blocks.erase(*id);
  }
  // Another item may have been opened meanwhile. Closing block 0 while block 1 is open must leave
  // block 1 as the target for deltas.
  if (state.open_block && state.open_block->first == t) state.open_block.reset();
}

// ---- errors ---------------------------------------------------------------------------------

std::optional<std::uint16_t> usable_status(const Value& v) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    return n <= 0xFFFF ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(n)) : std::nullopt;
  }
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 0xFFFF) {
    return static_cast<std::uint16_t>(v.get<std::int64_t>());
  }
  return std::nullopt;
}

// Classifies an error frame by its code first and by its HTTP status second. "insufficient_quota"
// with status 429 is therefore permanent and does not reach the status mapping.
ModelClientError on_error_frame(ResponsesStreamState& state, const Value& event) {
  std::string message = "WebSocket error event received";
  std::string code;
  if (const Value* error = object_member(event, "error")) {
    if (auto m = string_member(*error, "message")) message = std::move(*m);
    if (auto c = string_member(*error, "code")) code = std::move(*c);
  }
  std::optional<std::uint16_t> status;
  // `status_code` is read only when there is no `status` key; a `status` that is present but
  // unusable ends the search.
  if (const Value* s = member(event, "status")) {
    status = usable_status(*s);
  } else if (const Value* sc = member(event, "status_code")) {
    status = usable_status(*sc);
  }
  // Closes the open block and the message, so consumers of the queued events see a complete
  // sequence besides the returned error.
  finish_response(state);
  std::string text = "ws error (" + code + "): " + message;
  if (code == "invalid_prompt" || code == "insufficient_quota" || code == "context_length_exceeded") {
    return ModelClientError::permanent(std::move(text));
  }
  if (code == "previous_response_not_found" || code == "invalid_function_parameters" ||
      is_model_not_supported(code, message)) {
    return ModelClientError::bad_request(std::move(text));
  }
  if (status) return provider::status_error(*status, std::move(text), std::nullopt);
  return ModelClientError::http(std::move(text));
}

// Reports the error as a queued event and returns nothing, unlike the failed and incomplete
// handlers. The message is not closed, and later events are still processed.
void on_response_error(ResponsesStreamState& state, const Value& event) {
  std::string type = "responses_error";
  std::string message = "unknown responses api error";
  if (const Value* error = object_member(event, "error")) {
    if (auto t = string_member(*error, "type")) type = std::move(*t);
    if (auto m = string_member(*error, "message")) message = std::move(*m);
  }
  state.pending_events.emplace_back(event::Error{std::move(type), std::move(message)});
}

// Three known codes become permanent errors. Other codes, including a missing one, become an http
// error that quotes the code.
ModelClientError on_response_failed(ResponsesStreamState& state, const Value& event) {
  std::string code;
  std::string message = "response.failed event received";
  if (const Value* response = object_member(event, "response")) {
    if (const Value* error = object_member(*response, "error")) {
      code = string_member(*error, "code").value_or("");
      if (auto m = string_member(*error, "message")) message = std::move(*m);
    }
  }
  std::optional<ModelClientError> result;
  if (code == "invalid_prompt") {
    result = ModelClientError::permanent("invalid prompt: " + message);
  } else if (code == "insufficient_quota") {
    result = ModelClientError::permanent("quota exceeded: " + message);
  } else if (code == "context_length_exceeded") {
    result = ModelClientError::permanent("context window exceeded: " + message);
  } else {
    result = ModelClientError::http("response.failed (" + code + "): " + message);
  }
  finish_response(state);
  return std::move(*result);
}

// Gives an error even though partial output may have been queued already; those events stay in the
// queue and the message is closed after them.
ModelClientError on_response_incomplete(ResponsesStreamState& state, const Value& event) {
  std::string reason = "unknown";
  if (const Value* response = object_member(event, "response")) {
    if (const Value* details = object_member(*response, "incomplete_details")) {
      if (auto r = string_member(*details, "reason")) reason = std::move(*r);
    }
  }
  finish_response(state);
  return ModelClientError::http("incomplete response, reason: " + reason);
}

// Tells expected events that carry nothing to forward from unknown ones. Both are dropped, but
// with different log messages.
bool is_informational(std::string_view type) {
  static constexpr std::array<std::string_view, 8> kTypes = {"response.in_progress",
                                                             "response.content_part.added",
                                                             "response.content_part.done",
                                                             "response.reasoning_summary_part.added",
                                                             "response.reasoning_summary_part.done",
                                                             "response.web_search_call.in_progress",
                                                             "response.web_search_call.searching",
                                                             "response.web_search_call.completed"};
  for (auto t : kTypes) {
    if (t == type) return true;
  }
  return false;
}

}  // namespace

// Returns the first string found, trying the keys on the event itself before those on its item. A
// key that holds another type, such as a summary given as an array, is skipped, while an empty
// string counts as found.
std::optional<std::string> done_text(const json::Value& event) {
  static constexpr std::array<std::string_view, 4> kKeys = {"text", "arguments", "summary_text", "summary"};
  for (auto key : kKeys) {
    if (auto s = string_member(event, key)) return s;
  }
  if (const Value* item = object_member(event, "item")) {
    for (auto key : kKeys) {
      if (auto s = string_member(*item, key)) return s;
    }
  }
  return std::nullopt;
}

// Adds what the deltas left out. Received "Hel" and final "Hello" emit "lo"; with nothing received
// the whole text is emitted.
void append_missing_suffix(ResponsesStreamState& state, std::uint64_t block, const std::string& final_text,
                           ResponsesBlockKind delta_kind) {
  auto it = state.block_text.find(block);
  const std::string received = it == state.block_text.end() ? std::string() : it->second;
  if (received.size() >= final_text.size()) return;
  // Text already sent cannot be withdrawn, so a final text that disagrees with it is ignored.
  if (final_text.compare(0, received.size(), received) != 0) return;
  std::string suffix = final_text.substr(received.size());
  // Extends the record too. A done event and the item's own done event can both bring the full
  // text, and the second one then finds nothing missing.
  state.block_text[block] += suffix;
  state.pending_events.emplace_back(event::ContentBlockDelta{block, make_delta(delta_kind, std::move(suffix))});
}

// "jpg" has to be mapped because the registered type is image/jpeg. Other names are appended
// unchanged, so "gif" gives "image/gif".
std::string image_media_type(std::string_view format) {
  if (format == "png") return "image/png";
  if (format == "jpg" || format == "jpeg") return "image/jpeg";
  if (format == "webp") return "image/webp";
  return "image/" + std::string(format);
}

// Builds a key even for an event without ids: output index 2 gives "image_generation_2". With no
// index either, such events share one constant key and so one block.
std::string image_item_key(const json::Value& event, std::optional<std::uint64_t> output_index) {
  if (auto id = image_item_id(event)) return *id;
  if (auto id = string_member(event, "item_id")) return *id;
  if (auto id = string_member(event, "id")) return *id;
  if (output_index) return "image_generation_" + std::to_string(*output_index);
  return "image_generation";
}

// Ends the message in the fixed order block stop, message delta, message stop. Completion and the
// fatal handlers all call this; the `finished` flag makes a second call do nothing.
void finish_response(ResponsesStreamState& state) {
  if (state.finished) return;
  if (state.open_block) {
    state.pending_events.emplace_back(event::ContentBlockStop{state.open_block->first});
    state.open_block.reset();
  }
  state.pending_events.emplace_back(event::MessageDelta{
      StopReason(state.saw_tool_call ? StopReason::Kind::ToolUse : StopReason::Kind::EndTurn), state.usage});
  state.pending_events.emplace_back(event::MessageStop{});
  state.finished = true;
}

ModelResult<std::monostate> dispatch_event(ResponsesStreamState& state, std::string_view event_type,
                                           std::string_view data) {
  // An empty payload and the "[DONE]" marker are not JSON, so they must be caught before parsing,
  // which would report them as protocol errors.
  if (data.empty() || data == "[DONE]") return std::monostate{};
  auto parsed = json::parse(data);
  if (!parsed) {
    // The state has not been touched at this point. The error text includes the raw payload in
    // full.
    return ModelClientError::protocol("responses api frame parse: " + parsed.error().message() +
                                      " for event=" + std::string(event_type) + " data=" + std::string(data));
  }
  return dispatch_parsed_event(state, event_type, *parsed);
}

// A frame without a string type gives an empty name, which the dispatcher logs and drops as
// unknown.
std::string frame_event_type(const json::Value& frame) { return string_member(frame, "type").value_or(std::string()); }

// The success value means only that the stream may go on: dropped, unknown and `response.error`
// events return it too. Output is read from `state.pending_events`, which can hold new events even
// when an error is returned.
ModelResult<std::monostate> dispatch_parsed_event(ResponsesStreamState& state, std::string_view event_type,
                                                  const json::Value& event) {
  const std::string_view t = event_type;
  if (t == "response.created") {
    on_response_created(state, event);
  } else if (t == "response.output_item.added") {
    on_output_item_added(state, event);
  } else if (t == "response.output_item.done") {
    on_output_item_done(state, event);
  } else if (t == "response.output_text.delta") {
    on_delta(state, event, kTextDelta);
  } else if (t == "response.output_text.done") {
    on_done(state, event, ResponsesBlockKind::Text);
  } else if (t == "response.function_call_arguments.delta") {
    on_delta(state, event, kArgsDelta);
  } else if (t == "response.function_call_arguments.done") {
    on_done(state, event, ResponsesBlockKind::FunctionCall);
  } else if (t == "response.reasoning_summary_text.delta") {
    on_delta(state, event, kReasoningDelta);
  } else if (t == "response.reasoning_summary_text.done") {
    on_done(state, event, ResponsesBlockKind::Reasoning);
  } else if (t == "response.image_generation_call.in_progress") {
    on_image_status(state, event, "in_progress");
  } else if (t == "response.image_generation_call.generating") {
    on_image_status(state, event, "generating");
  } else if (t == "response.image_generation_call.completed") {
    on_image_status(state, event, "completed");
  } else if (t == "response.image_generation_call.partial_image") {
    on_partial_image(state, event);
  } else if (t == "response.completed") {
    on_response_completed(state, event);
  } else if (t == "response.failed") {
    return on_response_failed(state, event);
  } else if (t == "response.incomplete") {
    return on_response_incomplete(state, event);
  } else if (t == "response.error") {
    on_response_error(state, event);
  } else if (t == "error") {
    return on_error_frame(state, event);
  } else if (t == "codex.rate_limits") {
    log::debug(kTarget, "responses api: codex rate-limits event dropped", {{"event_type", t}});
  } else if (is_informational(t)) {
    log::debug(kTarget, "responses api: informational event dropped", {{"event_type", t}});
  } else {
    log::debug(kTarget, "responses api: unknown event type dropped", {{"event_type", t}});
  }
  return std::monostate{};
}

}  // namespace tavik::api::openai_responses
