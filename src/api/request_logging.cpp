/*
 * Puts log events around one inner stream call. The layer's stream passes its label and its inner
 * client by reference to the log_request coroutine, which logs the start, awaits the inner call
 * and logs how it ended, so the layer must live until the returned task is done.
 */
#include "api/request_logging.hpp"

#include <string_view>
#include <utility>

#include "platform/log/log.hpp"

namespace tavik::api {

namespace middleware {

async::Task<ModelResult<ModelStream>> log_request(const std::string& provider_label, const ModelClient& inner,
                                                  ModelRequest request) {
  constexpr std::string_view kTarget = "tavik_api::middleware";
  if (log::enabled(log::Level::Debug, kTarget)) {
    log::debug(kTarget, "tavik-api model request start",
               {{"provider", provider_label},
                {"model", request.model},
                {"messages", std::to_string(request.messages.size())},
                {"tools", std::to_string(request.tools.size())}});
  }
  // The request is moved away here, so whatever the log needs from it has to be read above.
  auto result = co_await inner.stream(std::move(request));
  if (result.ok()) {
    log::debug(kTarget, "tavik-api model request ok", {{"provider", provider_label}});
  } else {
    log::warn(kTarget, "tavik-api model request err",
              {{"provider", provider_label}, {"error", result.error().display()}});
  }
  co_return result;
}

}  // namespace middleware

async::Task<ModelResult<ModelStream>> RequestLoggingLayer::stream(ModelRequest request) const {
  return middleware::log_request(provider_label_, *inner(), std::move(request));
}

// The label is carried over, so a client derived from the inner chain keeps logging under the same
// provider.
std::shared_ptr<ModelClient> RequestLoggingLayer::rewrap(std::shared_ptr<ModelClient> derived_inner) const {
  return std::make_shared<RequestLoggingLayer>(provider_label_, std::move(derived_inner));
}

}  // namespace tavik::api
