#pragma once
// The outermost layer of every model client chain: one diagnostic event when a request starts
// and one when its answer stream opens or fails to, under the log target
// tavik_api::middleware. It sits outside the retry layer, so a request writes one "start" and one
// outcome however many attempts are made; it does not look at the stream's items. It changes
// nothing: the request, the result and every other operation pass through as they are, and
// `name` is the inner chain's, not the label.

#include <memory>
#include <string>

#include "api/client.hpp"

namespace tavik::api {

class RequestLoggingLayer final : public ForwardingClient {
 public:
  RequestLoggingLayer(std::string provider_label, std::shared_ptr<ModelClient> inner)
      : ForwardingClient(std::move(inner)), provider_label_(std::move(provider_label)) {}
  async::Task<ModelResult<ModelStream>> stream(ModelRequest request) const override;

  const std::string& provider_label() const { return provider_label_; }

 protected:
  std::shared_ptr<ModelClient> rewrap(std::shared_ptr<ModelClient> derived_inner) const override;

 private:
  std::string provider_label_;
};

namespace middleware {
// The layer's `stream`: "tavik-api model request start" (debug; nothing is computed for it when
// debug is off), then the inner `stream`, then "tavik-api model request ok" (debug) or
// "tavik-api model request err" (warn, with the error's display text). The inner result is
// returned unchanged; dropping the operation early writes neither outcome.
async::Task<ModelResult<ModelStream>> log_request(const std::string& provider_label, const ModelClient& inner,
                                                  ModelRequest request);
}  // namespace middleware

}  // namespace tavik::api
