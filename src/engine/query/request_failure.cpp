/*
 * Sorts a failed model request, by its error kind and message text, into a context overflow or a
 * failure worth resending.
 */
#include "engine/query/request_failure.hpp"

#include "api/provider_helpers.hpp"

namespace tavik::engine::request_failure {
namespace {

bool is_overflow_candidate(const api::ModelClientError& e) {
  using K = api::ModelClientError::Kind;
  return e.is(K::BadRequest) || e.is(K::Permanent) || e.is(K::Http);
}

}  // namespace

// Http also counts as an overflow candidate, so a caller must test for overflow first.
bool is_retryable(const api::ModelClientError& e) {
  using K = api::ModelClientError::Kind;
  return e.is(K::Transient) || e.is(K::Overloaded) || e.is(K::Http);
}

bool is_context_overflow(const api::ModelClientError& e) {
  return is_overflow_candidate(e) && api::provider::is_context_length_error(e.message()).has_value();
}

}  // namespace tavik::engine::request_failure
