#include "api/riradidud/event_parser.hpp"

#include "platform/json/json.hpp"
#include "platform/log/log.hpp"

namespace tavik::api::riradidud {

namespace {

constexpr std::string_view kTarget = "tavik_api::riradidud";

const json::Value* member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

std::string text_of(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

std::optional<std::uint64_t> index_of(const json::Value& v) {
  const json::Value* m = member(v, "index");
  if (!m) return std::nullopt;
  if (m->is_number_unsigned()) return m->get<std::uint64_t>();
  if (m->is_number_integer() && m->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(m->get<std::int64_t>());
  return std::nullopt;
}

RawUsage usage_of(const json::Value* v) {
  if (!v) return {};
  auto usage = read_usage(*v);
  return usage ? *usage : RawUsage{};
}

ParsedEvent protocol(std::string text) { return ModelClientError::protocol(std::move(text)); }

ParsedEvent block_start(const json::Value& v) {
  auto index = index_of(v);
  if (!index) return protocol("content_block_start missing index");
  const json::Value* b = member(v, "content_block");
  if (!b) return protocol("content_block_start missing block");
  const json::Value* type = member(*b, "type");
  if (!type || !type->is_string()) return protocol("content_block missing type");
  const std::string& t = type->get_ref<const std::string&>();
  ModelContentStart start;
  if (t == "text") {
    start = start::Text{text_of(*b, "text")};
  } else if (t == "tool_use") {
    start = start::ToolUse{text_of(*b, "id"), text_of(*b, "name")};
  } else if (t == "thinking" || t == "redacted_thinking") {
    start = start::Thinking{text_of(*b, "thinking")};
  } else if (t == "server_tool_use") {
    const json::Value* input = member(*b, "input");
    start = start::ServerToolUse{text_of(*b, "id"), text_of(*b, "name"), input ? *input : json::Value::object()};
  } else if (t == "web_search_tool_result") {
    const json::Value* content = member(*b, "content");
    start = start::WebSearchResult{text_of(*b, "tool_use_id"), content ? *content : json::Value::array()};
  } else {
    log::debug(kTarget, "ignoring unknown content_block start", {{"block", t}});
    return std::monostate{};
  }
  return ModelStreamEvent(event::ContentBlockStart{*index, std::move(start)});
}

ParsedEvent block_delta(const json::Value& v) {
  auto index = index_of(v);
  if (!index) return protocol("content_block_delta missing index");
  const json::Value* d = member(v, "delta");
  if (!d) return protocol("content_block_delta missing delta");
  const json::Value* type = member(*d, "type");
  if (!type || !type->is_string()) return protocol("delta missing type");
  const std::string& t = type->get_ref<const std::string&>();
  ModelContentDelta delta;
  if (t == "text_delta") {
    delta = delta::Text{text_of(*d, "text")};
  } else if (t == "input_json_delta") {
    delta = delta::InputJson{text_of(*d, "partial_json")};
  } else if (t == "thinking_delta") {
    delta = delta::Thinking{text_of(*d, "thinking")};
  } else if (t == "signature_delta") {
    delta = delta::Signature{text_of(*d, "signature")};
  } else {
    log::debug(kTarget, "ignoring unknown content_block_delta", {{"delta", t}});
    return std::monostate{};
  }
  return ModelStreamEvent(event::ContentBlockDelta{*index, std::move(delta)});
}

}  // namespace

ParsedEvent parse_sse_event(std::string_view data) {
  auto parsed = json::parse(data);
  if (!parsed) return protocol("json parse: " + parsed.error().message());
  const json::Value& v = *parsed;
  if (!v.is_object() || v.empty()) return protocol("riradidud sse event missing type: " + std::string(data));
  const json::Value* type = member(v, "type");
  if (!type || !type->is_string()) return protocol("riradidud sse event missing type: " + std::string(data));
  const std::string& t = type->get_ref<const std::string&>();

  if (t == "message_start") {
    const json::Value* message = member(v, "message");
    if (!message) return protocol("message_start missing message");
    return ModelStreamEvent(
        event::MessageStart{text_of(*message, "id"), text_of(*message, "model"), usage_of(member(*message, "usage"))});
  }
  if (t == "content_block_start") return block_start(v);
  if (t == "content_block_delta") return block_delta(v);
  if (t == "content_block_stop") {
    auto index = index_of(v);
    if (!index) return protocol("content_block_stop missing index");
    return ModelStreamEvent(event::ContentBlockStop{*index});
  }
  if (t == "message_delta") {
    event::MessageDelta out;
    if (const json::Value* d = member(v, "delta")) {
      const json::Value* reason = member(*d, "stop_reason");
      if (reason && reason->is_string()) out.stop_reason = parse_stop_reason(reason->get_ref<const std::string&>());
    }
    out.usage = usage_of(member(v, "usage"));
    return ModelStreamEvent(std::move(out));
  }
  if (t == "message_stop") return ModelStreamEvent(event::MessageStop{});
  if (t == "ping") return std::monostate{};
  if (t == "error") {
    const json::Value* e = member(v, "error");
    const json::Value& source = e ? *e : v;
    const json::Value* et = member(source, "type");
    std::string error_type = et && et->is_string() ? et->get<std::string>() : std::string("error");
    return ModelStreamEvent(event::Error{std::move(error_type), text_of(source, "message")});
  }
  log::debug(kTarget, "ignoring unknown riradidud sse event type", {{"event", t}});
  return std::monostate{};
}

}  // namespace tavik::api::riradidud
