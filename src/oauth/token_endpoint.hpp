#pragma once
// One POST of a form to the OAuth token endpoint, shared by the code exchange and the refresh:
// the whole answer is read (lossily decoded as UTF-8) before its status is looked at.

#include <chrono>
#include <string>
#include <variant>

#include "oauth/client_values.hpp"
#include "platform/async/runtime.hpp"
#include "platform/http/engine.hpp"

namespace tavik::oauth {

// Where token requests go. Tests point it at a loopback server (and trust its certificate
// authority through `client.extra_ca_file`).
struct TokenEndpoint {
  std::string url = token_endpoint_url();
  http::EngineOptions client;
};

struct TokenHttpAnswer {
  int status = 0;
  std::string body;
};

struct TokenHttpFailure {
  enum class Stage { Request, ReadBody };
  Stage stage = Stage::Request;
  std::string message;  // the HTTP client's, naming the host only
};

// Sends `form` as application/x-www-form-urlencoded; `total` bounds the whole exchange.
async::Task<std::variant<TokenHttpAnswer, TokenHttpFailure>> post_token_form(const TokenEndpoint& endpoint,
                                                                             FormFields form,
                                                                             std::chrono::milliseconds total);

}  // namespace tavik::oauth
