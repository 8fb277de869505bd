// The Responses wire form of a scripted answer, and its Server-Sent Events road.
#include <utility>

#include "support/model_server/model_server.hpp"

namespace tavik::testing {

namespace {

using OJson = nlohmann::ordered_json;

std::string dump(const OJson& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

std::vector<std::string> pieces(const std::string& whole, const std::vector<std::string>& chunks) {
  if (!chunks.empty()) return chunks;
  return {whole};
}

struct EventWriter {
  std::vector<std::string> out;
  std::size_t sequence = 0;

  void emit(std::string_view type, OJson body) {
    OJson e;
    e["type"] = type;
    e["sequence_number"] = sequence++;
    for (auto it = body.begin(); it != body.end(); ++it) e[it.key()] = std::move(it.value());
    out.push_back(dump(e));
  }
};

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
  if (r.raw_body) return *r.raw_body;
  OJson error;
  error["message"] = r.error_message.empty() ? std::string("scripted error") : r.error_message;
  error["type"] = r.error_type.empty() ? default_error_type(r.status) : r.error_type;
  error["param"] = nullptr;
  error["code"] = r.error_code.empty() ? OJson(nullptr) : OJson(r.error_code);
  OJson body;
  body["error"] = std::move(error);
  return dump(body);
}

std::vector<std::string> render_responses_events(const ScriptedResponse& r, std::string_view model,
                                                 std::string_view default_id) {
  EventWriter w;
  const std::string id = !r.responses.response_id.empty() ? r.responses.response_id
                         : !r.id.empty()                  ? r.id
                                                          : std::string(default_id);
  const std::string model_name = r.model.empty() ? std::string(model) : r.model;
  auto response_object = [&](std::string_view status) {
    OJson resp;
    resp["id"] = id;
    resp["object"] = "response";
    resp["created_at"] = 1700000000;
    resp["status"] = status;
    resp["model"] = model_name;
    resp["output"] = OJson::array();
    return resp;
  };
  {
    OJson b;
    b["response"] = response_object("in_progress");
    w.emit("response.created", b);
    w.emit("response.in_progress", std::move(b));
  }

  OJson output = OJson::array();
  for (std::size_t i = 0; i < r.blocks.size(); ++i) {
    const ScriptedBlock& block = r.blocks[i];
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
        added["item"] = item;
        w.emit("response.output_item.added", std::move(added));
        OJson part;
        part["type"] = "output_text";
        part["text"] = "";
        part["annotations"] = OJson::array();
        {
          OJson e;
          e["item_id"] = item_id;
          e["output_index"] = i;
          e["content_index"] = 0;
          e["part"] = part;
          w.emit("response.content_part.added", std::move(e));
        }
        for (const auto& p : pieces(block.text, block.chunks)) {
          OJson e;
          e["item_id"] = item_id;
          e["output_index"] = i;
          e["content_index"] = 0;
          e["delta"] = p;
          w.emit("response.output_text.delta", std::move(e));
        }
        {
          OJson e;
          e["item_id"] = item_id;
          e["output_index"] = i;
          e["content_index"] = 0;
          e["text"] = block.text;
          w.emit("response.output_text.done", std::move(e));
        }
        part["text"] = block.text;
        {
          OJson e;
          e["item_id"] = item_id;
          e["output_index"] = i;
          e["content_index"] = 0;
          e["part"] = part;
          w.emit("response.content_part.done", std::move(e));
        }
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
        if (block.kind == ScriptedBlock::Kind::Thinking) {
          OJson part;
          part["type"] = "summary_text";
          part["text"] = "";
          {
            OJson e;
            e["item_id"] = item_id;
            e["output_index"] = i;
            e["summary_index"] = 0;
            e["part"] = part;
            w.emit("response.reasoning_summary_part.added", std::move(e));
          }
          for (const auto& p : pieces(block.text, block.chunks)) {
            OJson e;
            e["item_id"] = item_id;
            e["output_index"] = i;
            e["summary_index"] = 0;
            e["delta"] = p;
            w.emit("response.reasoning_summary_text.delta", std::move(e));
          }
          {
            OJson e;
            e["item_id"] = item_id;
            e["output_index"] = i;
            e["summary_index"] = 0;
            e["text"] = block.text;
            w.emit("response.reasoning_summary_text.done", std::move(e));
          }
          part["text"] = block.text;
          {
            OJson e;
            e["item_id"] = item_id;
            e["output_index"] = i;
            e["summary_index"] = 0;
            e["part"] = part;
            w.emit("response.reasoning_summary_part.done", std::move(e));
          }
          done_item["summary"] = OJson::array({part});
        } else {
          done_item["encrypted_content"] = block.data;
        }
        break;
      }
    }
    OJson done;
    done["output_index"] = i;
    done["item"] = done_item;
    w.emit("response.output_item.done", std::move(done));
    output.push_back(std::move(done_item));
  }

  if (r.stream_error) {
    OJson error;
    error["type"] = r.stream_error->type;
    if (!r.responses.error_code.empty()) error["code"] = r.responses.error_code;
    error["message"] = r.stream_error->message;
    OJson b;
    if (r.responses.error_status) b["status"] = *r.responses.error_status;
    b["error"] = std::move(error);
    w.emit("error", std::move(b));
    return std::move(w.out);
  }
  if (r.omit_message_stop) return std::move(w.out);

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

void ModelServer::serve_responses(Exchange& ex, const ScriptedResponse& r, std::size_t number) {
  std::string model = "scripted-model";
  {
    auto body = nlohmann::json::parse(ex.request().body, nullptr, false);
    if (body.is_object() && body.contains("model") && body["model"].is_string()) model = body["model"];
  }
  std::vector<std::string> events;
  if (r.raw_body) {
    events.push_back(*r.raw_body);
  } else {
    for (auto& text : render_responses_events(r, model, "resp_scripted_" + std::to_string(number))) {
      const auto parsed = nlohmann::json::parse(text, nullptr, false);
      std::string type = parsed.is_object() && parsed.contains("type") && parsed["type"].is_string()
                             ? parsed["type"].get<std::string>()
                             : std::string();
      events.push_back("event: " + type + "\ndata: " + text + "\n\n");
    }
  }

  HeaderList headers{{"Content-Type", "text/event-stream; charset=utf-8"},
                     {"Cache-Control", "no-cache"},
                     {"x-request-id", "req_scripted_" + std::to_string(number)},
                     {"Transfer-Encoding", "chunked"}};
  for (const auto& h : r.headers) headers.push_back(h);
  if (!ex.send_head(r.status, headers)) return;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (r.disconnect_after_events && i == *r.disconnect_after_events) {
      ex.close_after();
      return;
    }
    if (i > 0 && r.delay_between_events.count() > 0 && !ex.pause(r.delay_between_events)) return;
    if (!ex.send_chunk(events[i])) return;
  }
  if (r.disconnect_after_events && *r.disconnect_after_events >= events.size()) {
    ex.close_after();
    return;
  }
  if (r.responses.keepalive_stall) {
    // Comments only: the connection stays busy but no event ever arrives.
    for (;;) {
      if (!ex.pause(r.responses.keepalive_interval)) return;
      if (!ex.send_chunk(": keepalive\n\n")) return;
    }
  }
  if (r.hang) {
    ex.hold_until_client_closes();
    ex.close_after();
    return;
  }
  ex.end_chunks();
}

}  // namespace tavik::testing
