/*
 * Builds the JSON form of the agent's capabilities, writing the three group objects even when they
 * are empty, so only the flags inside them and loadSession come and go.
 */
#include "acp/server/server_state.hpp"

namespace tavik::acp {

json::Value AgentCapabilities::to_json() const {
  json::Value out = json::Value::object();
  if (load_session) out["loadSession"] = *load_session;
  json::Value mcp = json::Value::object();
  if (mcp_http) mcp["http"] = *mcp_http;
  if (mcp_sse) mcp["sse"] = *mcp_sse;
  out["mcpCapabilities"] = std::move(mcp);
  json::Value prompt = json::Value::object();
  if (prompt_image) prompt["image"] = *prompt_image;
  if (prompt_audio) prompt["audio"] = *prompt_audio;
  if (prompt_embedded_context) prompt["embeddedContext"] = *prompt_embedded_context;
  out["promptCapabilities"] = std::move(prompt);
  json::Value session = json::Value::object();
  // Support is marked by an empty object, not by true; when session_list is false,
  // sessionCapabilities is {}.
  if (session_list) session["list"] = json::Value::object();
  out["sessionCapabilities"] = std::move(session);
  return out;
}

}  // namespace tavik::acp
