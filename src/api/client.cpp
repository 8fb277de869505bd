/*
 * Turns a streamed model answer into one finished response, and derives client chains for separate
 * sessions. A `complete` call opens the stream of the layer it was made on, and `collect` then
 * folds the events until the stream ends or the first error appears. Derivation starts at the
 * provider and is wrapped again on the way out, so a null from the provider reaches the caller as
 * null.
 */
#include "api/client.hpp"

#include "api/accumulator.hpp"

namespace tavik::api {

async::Task<ModelResult<ModelTurnResponse>> ModelClient::complete(ModelRequest request) const {
  return client::collect_stream(*this, std::move(request));
}

std::shared_ptr<ModelClient> ForwardingClient::fork_session() const {
  auto derived = inner_->fork_session();
  return derived ? rewrap(std::move(derived)) : nullptr;
}

std::shared_ptr<ModelClient> ForwardingClient::with_prompt_cache_key(std::optional<std::string> key) const {
  auto derived = inner_->with_prompt_cache_key(std::move(key));
  return derived ? rewrap(std::move(derived)) : nullptr;
}

async::Task<ModelResult<ModelStream>> ProviderAdapter::stream(ModelRequest request) const {
  return provider_->stream(http_client_, std::move(request));
}

std::shared_ptr<ModelClient> ProviderAdapter::fork_session() const {
  auto derived = provider_->fork_session();
  // The copied HTTP client keeps the derived session on the same connection pool.
  return derived ? std::make_shared<ProviderAdapter>(std::move(derived), http_client_) : nullptr;
}

std::shared_ptr<ModelClient> ProviderAdapter::with_prompt_cache_key(std::optional<std::string> key) const {
  auto derived = provider_->with_prompt_cache_key(std::move(key));
  return derived ? std::make_shared<ProviderAdapter>(std::move(derived), http_client_) : nullptr;
}

namespace client {

async::Task<ModelResult<ModelTurnResponse>> collect(ModelStream stream) {
  StreamAccumulator acc;
  for (;;) {
    std::optional<StreamItem> item = co_await stream->next();
    // No item means the stream has ended; `finish` consumes the accumulator, hence the move.
    if (!item) co_return std::move(acc).finish();
    if (auto* error = std::get_if<ModelClientError>(&*item)) co_return std::move(*error);
    // `std::get` would throw on an error item, so the error test above has to come first.
    if (auto failed = acc.push(std::get<ModelStreamEvent>(*item))) co_return std::move(*failed);
  }
}

async::Task<ModelResult<ModelTurnResponse>> collect_stream(const ModelClient& layer, ModelRequest request) {
  auto opened = co_await layer.stream(std::move(request));
  if (!opened) co_return std::move(opened).error();
  co_return co_await collect(std::move(*opened));
}

}  // namespace client

namespace provider {
std::string message_text(const ModelTurnResponse& response) {
  std::string out;
  for (const auto& b : response.content) {
    if (const auto* t = std::get_if<block::Text>(&b)) out += t->text;
  }
  return out;
}
}  // namespace provider

namespace compact {
std::string tool_result_text(const ToolResultContent& content) {
  if (const auto* text = std::get_if<std::string>(&content)) return *text;
  std::string out;
  bool first = true;
  for (const auto& b : std::get<1>(content)) {
    if (const auto* t = std::get_if<tool_result::Text>(&b)) {
      // The flag, not `out.empty()`, decides on the separator, so an empty first text still
      // counts: "" and "a" give "\na".
      if (!first) out += '\n';
      out += t->text;
      first = false;
    }
  }
  return out;
}
}  // namespace compact

}  // namespace tavik::api
