#include "oauth/token_endpoint.hpp"

#include "platform/http/client.hpp"
#include "platform/text/text.hpp"

namespace tavik::oauth {

async::Task<std::variant<TokenHttpAnswer, TokenHttpFailure>> post_token_form(const TokenEndpoint& endpoint,
                                                                             FormFields form,
                                                                             std::chrono::milliseconds total) {
  using Out = std::variant<TokenHttpAnswer, TokenHttpFailure>;
  http::Client client(endpoint.client);
  http::Request request;
  request.method = "POST";
  request.url = endpoint.url;
  request.headers.set("Content-Type", "application/x-www-form-urlencoded");
  request.body = form_urlencode(form);
  request.total_timeout = total;
  auto response = co_await client.send(std::move(request));
  if (!response) {
    co_return Out(TokenHttpFailure{TokenHttpFailure::Stage::Request, response.error().message()});
  }
  // Token answers are a few kilobytes; anything near this limit is not a token endpoint.
  auto body = co_await response->read_all(std::size_t{1} << 20);
  if (!body) co_return Out(TokenHttpFailure{TokenHttpFailure::Stage::ReadBody, body.error().message()});
  co_return Out(TokenHttpAnswer{response->status(), text::to_valid_utf8(*body)});
}

}  // namespace tavik::oauth
