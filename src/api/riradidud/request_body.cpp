#include "api/riradidud/request_body.hpp"

#include <cmath>
#include <cstdlib>

#include "api/provider_helpers.hpp"
#include "platform/text/text.hpp"
#include "platform/base/environment.hpp"

namespace tavik::api::riradidud {

namespace {

json::Value cache_breakpoint() { return json::Value{{"type", "ephemeral"}}; }

json::Value limit_json(const EditLimit& l) { return json::Value{{"type", l.kind}, {"value", l.value}}; }

bool sent_kind(const ContentBlock& b) {
  return std::holds_alternative<block::Text>(b) || std::holds_alternative<block::Image>(b) ||
         std::holds_alternative<block::ToolUse>(b) || std::holds_alternative<block::ToolResult>(b) ||
         std::holds_alternative<block::Thinking>(b);
}

bool empty_tool_result(const ContentBlock& b) {
  const auto* r = std::get_if<block::ToolResult>(&b);
  if (!r) return false;
  if (const auto* text = std::get_if<std::string>(&r->content)) return text->empty();
  return std::get<1>(r->content).empty();
}

json::Value message_json(const ModelMessage& m) {
  std::vector<const ContentBlock*> kept;
  for (const auto& b : m.content) {
    if (sent_kind(b)) kept.push_back(&b);
  }
  // A message that is one empty result is still sent as that result, without a content: a message
  // of "" in its place would leave the call before it without its result, and the API refuses that
  // request and every later one of the conversation. Beside other blocks it keeps its empty content.
  const bool lone_empty_result = kept.size() == 1 && empty_tool_result(*kept.front());
  json::Value content = json::Value::array();
  for (const auto* b : kept) {
    content.push_back(content_block_to_json(*b));
    if (const auto* use = std::get_if<block::ToolUse>(b)) content.back()["input"] = wire_tool_input(use->input);
  }
  if (lone_empty_result) content.back().erase("content");
  return json::Value{{"role", m.role == ModelRole::Assistant ? "assistant" : "user"}, {"content", std::move(content)}};
}

json::Value edit_json(const ContextEdit& e) {
  if (const auto* t = std::get_if<edit::ClearThinking>(&e)) {
    json::Value keep = std::holds_alternative<std::string>(t->keep) ? json::Value(std::get<std::string>(t->keep))
                                                                    : limit_json(std::get<EditLimit>(t->keep));
    return json::Value{{"type", "clear_thinking_20251015"}, {"keep", std::move(keep)}};
  }
  const auto& c = std::get<edit::ClearToolUses>(e);
  json::Value out{{"type", "clear_tool_uses_20250919"}};
  if (c.trigger) out["trigger"] = limit_json(*c.trigger);
  if (c.keep) out["keep"] = limit_json(*c.keep);
  if (c.clear_at_least) out["clear_at_least"] = limit_json(*c.clear_at_least);
  if (c.clear_tool_inputs) out["clear_tool_inputs"] = *c.clear_tool_inputs;
  if (c.exclude_tools) out["exclude_tools"] = *c.exclude_tools;
  return out;
}

}  // namespace

PromptCacheMode prompt_cache_mode(const char* value) {
  if (!value) return PromptCacheMode::None;
  std::string v(text::trim(value));
  for (char& c : v) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (v == "system") return PromptCacheMode::System;
  if (v == "tools") return PromptCacheMode::Tools;
  if (v == "1" || v == "true" || v == "system_and_tools" || v == "system-tools") return PromptCacheMode::SystemAndTools;
  return PromptCacheMode::None;
}

json::Value build_riradidud_request_body(const ModelRequest& request) {
  const std::optional<std::string> configured = env::get("TAVIK_RIRADIDUD_PROMPT_CACHE");
  return build_riradidud_request_body(request, prompt_cache_mode(configured ? configured->c_str() : nullptr));
}

json::Value build_riradidud_request_body(const ModelRequest& request, PromptCacheMode mode) {
  const bool cache_system = mode == PromptCacheMode::System || mode == PromptCacheMode::SystemAndTools;
  const bool cache_tools = mode == PromptCacheMode::Tools || mode == PromptCacheMode::SystemAndTools;
  json::Value body = json::Value::object();
  body["model"] = request.model;

  json::Value messages = json::Value::array();
  for (const auto& m : provider::render_runtime_context(request)) {
    if (m.role == ModelRole::System) continue;
    messages.push_back(message_json(m));
  }
  body["messages"] = std::move(messages);

  json::Value tools = json::Value::array();
  for (const auto& t : request.tools) {
    tools.push_back(json::Value{{"name", t.name}, {"description", t.description}, {"input_schema", t.input_schema}});
  }
  if (cache_tools && !tools.empty()) tools.back()["cache_control"] = cache_breakpoint();
  if (request.web_search) {
    json::Value ws{{"type", "web_search_20250305"}};
    if (request.web_search->max_uses) ws["max_uses"] = *request.web_search->max_uses;
    if (request.web_search->allowed_domains) ws["allowed_domains"] = *request.web_search->allowed_domains;
    if (request.web_search->blocked_domains) ws["blocked_domains"] = *request.web_search->blocked_domains;
    tools.push_back(std::move(ws));
  }
  if (!tools.empty()) body["tools"] = std::move(tools);

  if (request.tool_choice) {
    switch (request.tool_choice->kind) {
      case ToolChoice::Kind::Auto:
        body["tool_choice"] = json::Value{{"type", "auto"}};
        break;
      case ToolChoice::Kind::Any:
        body["tool_choice"] = json::Value{{"type", "any"}};
        break;
      case ToolChoice::Kind::Tool:
        body["tool_choice"] = json::Value{{"type", "tool"}, {"name", request.tool_choice->name}};
        break;
      case ToolChoice::Kind::None:
        body["tool_choice"] = json::Value{{"type", "none"}};
        break;
    }
  }

  const bool thinking = request.thinking && request.thinking->is_enabled();
  if (thinking) {
    const std::uint32_t ceiling = request.max_tokens == 0 ? 0 : request.max_tokens - 1;
    body["thinking"] =
        json::Value{{"type", "enabled"}, {"budget_tokens", std::min(request.thinking->budget_tokens, ceiling)}};
  } else if (request.temperature) {
    const double t = static_cast<double>(*request.temperature);
    body["temperature"] = std::isfinite(t) ? json::Value(t) : json::Value(nullptr);
  }

  if (request.system) {
    if (cache_system) {
      body["system"] = json::Value::array(
          {json::Value{{"type", "text"}, {"text", *request.system}, {"cache_control", cache_breakpoint()}}});
    } else {
      body["system"] = *request.system;
    }
  }

  body["max_tokens"] = request.max_tokens;
  if (!request.stop_sequences.empty()) body["stop_sequences"] = request.stop_sequences;
  body["stream"] = true;
  if (request.metadata) body["metadata"] = *request.metadata;
  if (request.context_management) {
    json::Value edits = json::Value::array();
    for (const auto& e : *request.context_management) edits.push_back(edit_json(e));
    body["context_management"] = json::Value{{"edits", std::move(edits)}};
  }
  return body;
}

}  // namespace tavik::api::riradidud
