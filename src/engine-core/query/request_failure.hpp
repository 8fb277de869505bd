#pragma once
// What a failed model request means for the loop: an overflow of the context window, a failure
// worth sending again, or one that ends the turn.

#include <string>
#include <string_view>

#include "api/error.hpp"

namespace tavik::engine::request_failure {

bool is_context_overflow(const api::ModelClientError& error);
bool is_retryable(const api::ModelClientError& error);

// The text a front end shows for a request that failed for good, in the provider's own words
// where the interface knows a shorter notice for them: "Prompt is too long" for an overflow of
// the context window, "Invalid API key · Fix external API key" for a refused key, "API Error:
// Request was aborted." for a cancelled request, else "API Error: " and the error's text.
std::string api_error_text(const api::ModelClientError& error);

// The text for a request that cannot fit the window at all.
inline constexpr std::string_view kPromptTooLong = "Prompt is too long";

}  // namespace tavik::engine::request_failure
