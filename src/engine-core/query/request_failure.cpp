/*
 * Sorts a failed model request by its error kind and turns a final failure into display text. The
 * two predicates overlap: an Http error carrying an overflow satisfies both, so a caller that must
 * not resend an oversized request has to ask is_context_overflow before is_retryable.
 */
#include "engine-core/query/request_failure.hpp"

namespace tavik::engine::request_failure {
namespace {

bool is_overflow_candidate(const api::ModelClientError& e) {
  using K = api::ModelClientError::Kind;
  return e.is(K::BadRequest) || e.is(K::Permanent) || e.is(K::Http);
}

}  // namespace

bool is_retryable(const api::ModelClientError& e) {
  using K = api::ModelClientError::Kind;
  return e.is(K::Transient) || e.is(K::Overloaded) || e.is(K::Http);
}

bool is_context_overflow(const api::ModelClientError& e) {
  // The kind alone proves nothing; the error must also yield overflow details.
  return is_overflow_candidate(e) && e.context_overflow().has_value();
}

std::string api_error_text(const api::ModelClientError& e) {
  using K = api::ModelClientError::Kind;
  if (is_context_overflow(e)) return std::string(kPromptTooLong);
  if (e.is(K::Unauthorized)) return "Invalid API key \xC2\xB7 Fix external API key";
  if (e.is(K::Cancelled)) return "API Error: Request was aborted.";
  return "API Error: " + api::provider_words(e).value_or(e.display());
}

}  // namespace tavik::engine::request_failure
