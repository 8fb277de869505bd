#pragma once
// What the user pastes when the browser's redirect cannot reach the callback listener: the whole
// address the browser ended at, its query ("?code=…&state=…", with or without the "?"), or
// "code#state". The state must be this attempt's.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "oauth/flow_error.hpp"

namespace tavik::oauth {

struct CallbackParams {
  std::string code;
  std::string state;
  friend bool operator==(const CallbackParams&, const CallbackParams&) = default;
};

// "+" is a space, "%XX" a byte; text whose decoded bytes are not UTF-8 is kept undecoded.
std::string percent_decode(std::string_view value);

// The last `code` and `state` values of a query ("a=1&code=…&state=…"), each decoded by `decode`.
struct CallbackQuery {
  std::optional<std::string> code;
  std::optional<std::string> state;
};
CallbackQuery read_callback_query(std::string_view query, std::string (*decode)(std::string_view));

// The code and state of a callback URL's query; the error is "MissingCode" or "MissingState".
std::variant<CallbackParams, std::string> parse_callback_url(std::string_view text);
// "code#state"; the error is "InvalidPastedCode".
std::variant<CallbackParams, std::string> parse_code_hash_state(std::string_view text);

// The pasted text read in the accepted forms and checked against `expected_state`.
std::variant<CallbackParams, OAuthFlowError> interpret_pasted_callback(std::string_view text,
                                                                       std::string_view expected_state);

}  // namespace tavik::oauth
