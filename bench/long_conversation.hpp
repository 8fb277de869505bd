#pragma once
// The conversation the request-body benchmarks of every wire format build: 300 messages (user
// turns, assistant tool calls and their results) whose tool output adds up to 5 MB.

#include <string>

#include "api/request.hpp"
#include "platform/json/json.hpp"

namespace tavik::bench {

inline api::ModelRequest long_conversation(const std::string& model, const std::string& call_id_prefix) {
  api::ModelRequest r;
  r.model = model;
  r.system = std::string(20000, 's');
  const std::string output((5u << 20) / 100, 'x');
  for (int i = 0; i < 100; ++i) {
    const std::string id = call_id_prefix + std::to_string(i);
    r.messages.push_back({api::ModelRole::User, {api::block::Text{"please look at file " + std::to_string(i)}}});
    r.messages.push_back({api::ModelRole::Assistant,
                          {api::block::Text{"Reading it."},
                           api::block::ToolUse{id, "Read", tavik::json::Value{{"path", "/w/f" + std::to_string(i)}}}}});
    r.messages.push_back({api::ModelRole::User, {api::block::ToolResult{id, output}}});
  }
  return r;
}

}  // namespace tavik::bench
