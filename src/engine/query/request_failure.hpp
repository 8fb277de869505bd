#pragma once
// What a failed model request means for the loop: an overflow of the context window, a failure
// worth sending again, or one that ends the turn.

#include "api/error.hpp"

namespace tavik::engine::request_failure {

bool is_context_overflow(const api::ModelClientError& error);
bool is_retryable(const api::ModelClientError& error);

}  // namespace tavik::engine::request_failure
