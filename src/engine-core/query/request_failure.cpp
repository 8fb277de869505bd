#include "engine-core/query/request_failure.hpp"

#include "api/provider_helpers.hpp"
#include "platform/json/json.hpp"

namespace tavik::engine::request_failure {
namespace {

bool is_overflow_candidate(const api::ModelClientError& e) {
  using K = api::ModelClientError::Kind;
  return e.is(K::BadRequest) || e.is(K::Permanent) || e.is(K::Http);
}

// The provider's own words: a failure carrying the API's error body ("400: {"error": {"message":
// ...}}") reads as its status and the body's message; anything else as the client's description.
std::string provider_words(const api::ModelClientError& e) {
  const std::string_view m = e.message();
  std::size_t digits = 0;
  while (digits < m.size() && m[digits] >= '0' && m[digits] <= '9') ++digits;
  if (digits > 0 && m.substr(digits).starts_with(": ")) {
    if (auto body = json::parse(m.substr(digits + 2)); body && body->is_object()) {
      const json::Value* error = body->contains("error") ? &(*body)["error"] : nullptr;
      if (error && error->is_object() && error->contains("message") && (*error)["message"].is_string()) {
        return std::string(m.substr(0, digits)) + " " + (*error)["message"].get<std::string>();
      }
    }
  }
  return e.display();
}

}  // namespace

bool is_retryable(const api::ModelClientError& e) {
  using K = api::ModelClientError::Kind;
  return e.is(K::Transient) || e.is(K::Overloaded) || e.is(K::Http);
}

bool is_context_overflow(const api::ModelClientError& e) {
  return is_overflow_candidate(e) && e.context_overflow().has_value();
}

std::string api_error_text(const api::ModelClientError& e) {
  using K = api::ModelClientError::Kind;
  if (is_context_overflow(e)) return std::string(kPromptTooLong);
  if (e.is(K::Unauthorized)) return "Invalid API key \xC2\xB7 Fix external API key";
  if (e.is(K::Cancelled)) return "API Error: Request was aborted.";
  return "API Error: " + provider_words(e);
}

}  // namespace tavik::engine::request_failure
