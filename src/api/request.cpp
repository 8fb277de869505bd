/*
 * Turns the request's enums into fixed lower-case words and builds the simplest request. Each
 * switch lists its enumerators without a default, and the return after it answers for a value
 * outside them, so no input gives an empty text.
 */
#include "api/request.hpp"

namespace tavik::api {

std::string_view role_name(ModelRole role) {
  switch (role) {
    case ModelRole::User:
      return "user";
    case ModelRole::Assistant:
      return "assistant";
    case ModelRole::System:
      return "system";
  }
  return "user";
}

std::string_view wire_text(ReasoningEffort effort) {
  switch (effort) {
    case ReasoningEffort::Low:
      return "low";
    case ReasoningEffort::Medium:
      return "medium";
    case ReasoningEffort::High:
      return "high";
    case ReasoningEffort::XHigh:
      return "xhigh";
  }
  // Reached only by a value cast from outside the enumerators, which then reads as medium effort.
  return "medium";
}

std::string_view wire_text(ReasoningSummary summary) {
  switch (summary) {
    case ReasoningSummary::Auto:
      return "auto";
    case ReasoningSummary::Concise:
      return "concise";
    case ReasoningSummary::Detailed:
      return "detailed";
  }
  return "auto";
}

json::Value effort_to_json(ReasoningEffort effort) { return json::Value(std::string(wire_text(effort))); }

ModelRequest user_text_request(std::string model, std::string text) {
  ModelRequest r;
  r.model = std::move(model);
  r.max_tokens = 4096;
  r.messages.push_back(ModelMessage{ModelRole::User, {block::Text{std::move(text)}}});
  return r;
}

}  // namespace tavik::api
