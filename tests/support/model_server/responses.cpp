// The Responses wire form of a scripted answer, and its Server-Sent Events road.
#include <utility>

#include "support/model_server/model_server.hpp"

namespace tavik::testing {

namespace {

using OJson = nlohmann::ordered_json;

// Compact form on a single line, with non-ASCII text left unescaped. The replace handler
// substitutes U+FFFD for invalid UTF-8, where the library's default handler would throw, for
// example on a fragment that ends inside a multi-byte character.
std::string dump(const OJson& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// Explicit chunks win over the whole string. Without chunks the whole string is the single piece,
// so even an empty text still produces one delta event.
std::vector<std::string> pieces(const std::string& whole, const std::vector<std::string>& chunks) {
  if (!chunks.empty()) return chunks;
  return {whole};
}

// Collects the serialized events of one response in stream order. Every event must go through
// emit, because the counter gives each one the next number from 0 with no gap; an event's
// sequence_number is therefore also its index in out.
struct EventWriter {
  std::vector<std::string> out;
  std::size_t sequence = 0;

  void emit(std::string_view type, OJson body) {
    OJson e;
    e["type"] = type;
    e["sequence_number"] = sequence++;
    // The ordered JSON type keeps insertion order, so type and sequence_number come first on the
    // wire and the body's fields follow. The body is taken by value, which makes moving its values
    // out harmless to a caller that passed an lvalue.
    for (auto it = body.begin(); it != body.end(); ++it) e[it.key()] = std::move(it.value());
    out.push_back(dump(e));
  }
};

// How a content part of an output item is named on the wire: a message's output_text or a
// reasoning item's summary_text.
struct PartWire {
  const char* index_key;   // "content_index" / "summary_index"
  const char* part_type;   // the part's "type"
  const char* part_event;  // prefix of the part's added/done events
  const char* text_event;  // prefix of the text's delta/done events
  bool annotations;        // output_text parts carry an empty annotations list
};
constexpr PartWire kOutputText{"content_index", "output_text", "response.content_part", "response.output_text", true};
constexpr PartWire kSummaryText{"summary_index", "summary_text", "response.reasoning_summary_part",
                                "response.reasoning_summary_text", false};

// Streams one part: part added, the text in its deltas, text done, part done. Returns the
// finished part for the item's done event.
OJson stream_part(EventWriter& w, const PartWire& wire, const std::string& item_id, std::size_t output_index,
                  const ScriptedBlock& block) {
  // Builds the fields shared by all four kinds of part event, plus the one that differs. The index
  // is fixed at 0 because an item made here has exactly one part.
  auto event = [&](const char* key, OJson value) {
    OJson e;
    e["item_id"] = item_id;
    e["output_index"] = output_index;
    e[wire.index_key] = 0;
    e[key] = std::move(value);
    return e;
  };
  OJson part;
  part["type"] = wire.part_type;
  part["text"] = "";
  if (wire.annotations) part["annotations"] = OJson::array();
  // The event gets a copy of the part while its text is still empty. Filling in the text further
  // down does not change what was already emitted.
  w.emit(std::string(wire.part_event) + ".added", event("part", part));
  for (const auto& p : pieces(block.text, block.chunks))
    w.emit(std::string(wire.text_event) + ".delta", event("delta", p));
  // The done event carries the block's full text, independent of how the deltas were cut.
  w.emit(std::string(wire.text_event) + ".done", event("text", block.text));
  part["text"] = block.text;
  w.emit(std::string(wire.part_event) + ".done", event("part", part));
  return part;
}

// Cached tokens are only a detail of the input count and are not added again: 100 input, 40 of
// them cached, and 20 output give a total of 120.
OJson usage_of(const ScriptedResponse& r) {
  OJson usage;
  usage["input_tokens"] = r.input_tokens;
  usage["input_tokens_details"]["cached_tokens"] = r.cache_read_input_tokens;
  usage["output_tokens"] = r.output_tokens;
  usage["output_tokens_details"]["reasoning_tokens"] = 0;
  usage["total_tokens"] = r.input_tokens + r.output_tokens;
  return usage;
}

}  // namespace

std::string responses_error_body(const ScriptedResponse& r) {
  // A raw body goes out verbatim, without being parsed or wrapped, and takes precedence over the
  // other error fields.
  if (r.raw_body) return *r.raw_body;
  OJson error;
  error["message"] = r.error_message.empty() ? std::string("scripted error") : r.error_message;
  error["type"] = r.error_type.empty() ? default_error_type(r.status) : r.error_type;
  error["param"] = nullptr;
  // An absent code is sent as JSON null rather than as an empty string, so the key is present
  // either way.
  error["code"] = r.error_code.empty() ? OJson(nullptr) : OJson(r.error_code);
  OJson body;
  body["error"] = std::move(error);
  return dump(body);
}

// Emits the two opening events, then each block as a complete output item, then at most one
// closing event. The closing cases are tested in a fixed order, and the first match wins: stream
// error, omitted stop, failed, incomplete, completed.
std::vector<std::string> render_responses_events(const ScriptedResponse& r, std::string_view model,
                                                 std::string_view default_id) {
  EventWriter w;
  // The id set specifically for this wire form beats the general one, and the caller's default is
  // used only when both are empty. The result also becomes part of most item ids below.
  const std::string id = !r.responses.response_id.empty() ? r.responses.response_id
                         : !r.id.empty()                  ? r.id
                                                          : std::string(default_id);
  const std::string model_name = r.model.empty() ? std::string(model) : r.model;
  // Skeleton for the opening and closing events. Its output list is empty; the closing events
  // replace it with the finished items.
  auto response_object = [&](std::string_view status) {
    OJson resp;
    resp["id"] = id;
    resp["object"] = "response";
    // A constant time keeps the rendered events identical from run to run.
    resp["created_at"] = 1700000000;
    resp["status"] = status;
    resp["model"] = model_name;
    resp["output"] = OJson::array();
    return resp;
  };
  {
    OJson b;
    b["response"] = response_object("in_progress");
    // The body is copied here because the next event reuses it; only the second call may move it.
    w.emit("response.created", b);
    w.emit("response.in_progress", std::move(b));
  }

  OJson output = OJson::array();
  for (std::size_t i = 0; i < r.blocks.size(); ++i) {
    const ScriptedBlock& block = r.blocks[i];
    // The block index keeps generated ids distinct within a response: with id resp_x, a text block
    // at index 1 becomes msg_resp_x_1.
    const std::string suffix = std::to_string(i);
    OJson item;
    OJson done_item;
    std::string item_id;
    switch (block.kind) {
      case ScriptedBlock::Kind::Text: {
        item_id = "msg_" + id + "_" + suffix;
        item["id"] = item_id;
        item["type"] = "message";
        item["status"] = "in_progress";
        item["role"] = "assistant";
        item["content"] = OJson::array();
        OJson added;
        added["output_index"] = i;
        // Copied, not moved, since the in-progress item is the base of the finished one below.
        added["item"] = item;
        w.emit("response.output_item.added", std::move(added));
        const OJson part = stream_part(w, kOutputText, item_id, i, block);
        done_item = item;
        done_item["status"] = "completed";
        done_item["content"] = OJson::array({part});
        break;
      }
      case ScriptedBlock::Kind::ToolUse: {
        item_id = "fc_" + id + "_" + suffix;
        item["id"] = item_id;
        item["type"] = "function_call";
        item["status"] = "in_progress";
        item["arguments"] = "";
        // The scripted id travels as call_id, which is what a tool result refers to; the item id
        // is a separate, generated value.
        item["call_id"] = block.id;
        item["name"] = block.name;
        OJson added;
        added["output_index"] = i;
        added["item"] = item;
        w.emit("response.output_item.added", std::move(added));
        for (const auto& p : pieces(block.input_json, block.chunks)) {
          OJson e;
          e["item_id"] = item_id;
          e["output_index"] = i;
          e["delta"] = p;
          w.emit("response.function_call_arguments.delta", std::move(e));
        }
        {
          OJson e;
          e["item_id"] = item_id;
          e["output_index"] = i;
          // Arguments are JSON text inside a string, not a nested object, and appear in full here
          // and in the finished item.
          e["arguments"] = block.input_json;
          w.emit("response.function_call_arguments.done", std::move(e));
        }
        done_item = item;
        done_item["status"] = "completed";
        done_item["arguments"] = block.input_json;
        break;
      }
      case ScriptedBlock::Kind::Thinking:
      case ScriptedBlock::Kind::RedactedThinking: {
        item_id = "rs_" + id + "_" + suffix;
        item["id"] = item_id;
        item["type"] = "reasoning";
        item["summary"] = OJson::array();
        OJson added;
        added["output_index"] = i;
        added["item"] = item;
        w.emit("response.output_item.added", std::move(added));
        done_item = item;
        // Only readable thinking streams a summary part. Redacted thinking has no deltas: its data
        // appears solely in the done item, with the summary left empty.
        if (block.kind == ScriptedBlock::Kind::Thinking) {
          const OJson part = stream_part(w, kSummaryText, item_id, i, block);
          done_item["summary"] = OJson::array({part});
        } else {
          done_item["encrypted_content"] = block.data;
        }
        break;
      }
      case ScriptedBlock::Kind::GeneratedImage: {
        // Unlike the other kinds, an image uses the scripted id as it stands, with no prefix or
        // index. There are no partial events, and the block's text serves as the revised prompt.
        item_id = block.id;
        item["id"] = item_id;
        item["type"] = "image_generation_call";
        item["status"] = "in_progress";
        OJson added;
        added["output_index"] = i;
        added["item"] = item;
        w.emit("response.output_item.added", std::move(added));
        done_item = item;
        done_item["status"] = "completed";
        done_item["output_format"] = "png";
        done_item["result"] = block.data;
        if (!block.text.empty()) done_item["revised_prompt"] = block.text;
        break;
      }
    }
    OJson done;
    done["output_index"] = i;
    // The event takes a copy first, because the same item is then moved into the output list for
    // the closing event.
    done["item"] = done_item;
    w.emit("response.output_item.done", std::move(done));
    output.push_back(std::move(done_item));
  }

  // The error comes after all the block items and ends the stream without a closing response
  // event. Code and status are left out when not scripted.
  if (r.stream_error) {
    OJson error;
    error["type"] = r.stream_error->type;
    if (!r.responses.error_code.empty()) error["code"] = r.responses.error_code;
    error["message"] = r.stream_error->message;
    OJson b;
    if (r.responses.error_status) b["status"] = *r.responses.error_status;
    b["error"] = std::move(error);
    w.emit("error", std::move(b));
    // The explicit move matters: a member of a local object is not moved implicitly on return and
    // would be copied.
    return std::move(w.out);
  }
  // Simulates a stream that stops after its last item. It is tested before the failed and
  // incomplete cases, so it suppresses those too.
  if (r.omit_message_stop) return std::move(w.out);

  // A failed response still lists the items already streamed, but carries no usage, unlike the
  // incomplete and completed ones.
  if (r.responses.failed) {
    OJson resp = response_object("failed");
    resp["output"] = std::move(output);
    OJson error;
    error["code"] = r.responses.failed->type;
    error["message"] = r.responses.failed->message;
    resp["error"] = std::move(error);
    OJson b;
    b["response"] = std::move(resp);
    w.emit("response.failed", std::move(b));
    return std::move(w.out);
  }
  if (r.responses.incomplete_reason) {
    OJson resp = response_object("incomplete");
    resp["output"] = std::move(output);
    resp["incomplete_details"]["reason"] = *r.responses.incomplete_reason;
    resp["usage"] = usage_of(r);
    OJson b;
    b["response"] = std::move(resp);
    w.emit("response.incomplete", std::move(b));
    return std::move(w.out);
  }
  OJson resp = response_object("completed");
  resp["output"] = std::move(output);
  resp["usage"] = usage_of(r);
  OJson b;
  b["response"] = std::move(resp);
  w.emit("response.completed", std::move(b));
  return std::move(w.out);
}

// Wraps each rendered event in Server-Sent Events framing. The number only feeds the fallback id:
// 3 gives resp_scripted_3.
std::vector<std::string> render_responses_sse(const ScriptedResponse& r, std::string_view model, std::size_t number) {
  std::vector<std::string> events;
  for (auto& text : render_responses_events(r, model, "resp_scripted_" + std::to_string(number))) {
    // Exceptions are off, so unparsable text gives a discarded value, which is not an object, and
    // the event name falls back to empty.
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    std::string type = parsed.is_object() && parsed.contains("type") && parsed["type"].is_string()
                           ? parsed["type"].get<std::string>()
                           : std::string();
    // One data line is enough because the compact dump escapes newlines inside strings. The blank
    // line at the end terminates the event.
    events.push_back("event: " + type + "\ndata: " + text + "\n\n");
  }
  return events;
}

}  // namespace tavik::testing
