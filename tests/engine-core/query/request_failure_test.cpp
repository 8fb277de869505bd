#include <gtest/gtest.h>

#include <string>

#include "api/error.hpp"
#include "engine-core/query/request_failure.hpp"
#include "messages/api_error.hpp"

namespace tavik::engine::request_failure {
namespace {

using api::ModelClientError;

// The text the engine hands a front end for a request that failed for good, and what the
// interface then shows for it: the decision is made once, where the error arrives.
TEST(ApiErrorText, EachFailureGetsTheTextTheInterfaceRecognises) {
  struct Case {
    const char* name;
    ModelClientError error;
    std::string text;
    std::string shown;  // the first row the interface draws
  };
  const Case cases[] = {
      {"an overflow of the window", ModelClientError::bad_request("context window exceeded"),
       std::string(kPromptTooLong), "Context limit reached \xC2\xB7 /compact or /clear to continue"},
      {"a refused key", ModelClientError::unauthorized("401: invalid x-api-key"),
       "Invalid API key \xC2\xB7 Fix external API key", "Invalid API key \xC2\xB7 Fix external API key"},
      {"a cancelled request", ModelClientError::cancelled(), "API Error: Request was aborted.",
       "[interrupted by user]"},
      {"the API's error body is read for its message",
       ModelClientError::bad_request(R"(400: {"type":"error","error":{"type":"invalid_request_error","message":"bad tool schema"}})"),
       "API Error: 400 bad tool schema", "API Error: 400 bad tool schema"},
      {"a body that is not the API's keeps the client's words", ModelClientError::http("502: <html>gateway</html>"),
       "API Error: model client http error: 502: <html>gateway</html>",
       "API Error: model client http error: 502: <html>gateway</html>"},
  };
  namespace ae = messages::system_api_error;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = api_error_text(c.error);
    EXPECT_EQ(text, c.text);
    const auto display = ae::render_api_error({text});
    const auto* rows = std::get_if<ae::Rows>(&display);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(ae::row_texts(*rows).at(0), c.shown);
  }
}

}  // namespace
}  // namespace tavik::engine::request_failure
