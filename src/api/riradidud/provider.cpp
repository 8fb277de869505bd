#include "api/riradidud/provider.hpp"

#include <algorithm>

#include "api/provider_helpers.hpp"
#include "api/riradidud/event_parser.hpp"
#include "api/riradidud/request_body.hpp"
#include "api/sse.hpp"

namespace tavik::api::riradidud {

namespace {

class RiradidudEventStream final : public EventStream {
 public:
  explicit RiradidudEventStream(http::Response body) : body_(std::move(body)) {}

  async::Task<std::optional<StreamItem>> next() override {
    for (;;) {
      while (auto sse = reader_.take()) {
        if (sse->data.empty()) continue;
        if (sse->data == "[DONE]") {
          done_ = true;
          continue;
        }
        ParsedEvent parsed = parse_sse_event(sse->data);
        if (auto* error = std::get_if<ModelClientError>(&parsed)) co_return StreamItem(std::move(*error));
        if (auto* ev = std::get_if<ModelStreamEvent>(&parsed)) {
          if (std::holds_alternative<event::MessageStop>(*ev)) stopped_ = true;
          co_return StreamItem(std::move(*ev));
        }
      }
      if (done_ || ended_) co_return std::nullopt;
      auto chunk = co_await provider::map_body_stream(body_);
      if (!chunk) {
        // The transport cannot resume a broken body: report it once, then end.
        ended_ = true;
        co_return StreamItem(std::move(chunk).error());
      }
      if (!*chunk) {
        ended_ = true;
        if (!stopped_) co_return StreamItem(ModelClientError::protocol("riradidud stream ended before message_stop"));
        co_return std::nullopt;
      }
      reader_.feed(**chunk);
    }
  }

 private:
  http::Response body_;
  SseReader reader_;
  bool done_ = false;     // "[DONE]" seen: the rest of the body is not read
  bool stopped_ = false;  // message_stop seen
  bool ended_ = false;    // the body ended or broke
};

}  // namespace

RiradidudProviderOptions default_config() { return RiradidudProviderOptions{}; }

std::string messages_url(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return std::string(base_url) + "/v1/messages";
}

http::Request build_http_request(const RiradidudProviderOptions& options, const ModelRequest& request) {
  http::Request r;
  r.method = "POST";
  r.url = messages_url(options.base_url);
  r.body = json::dump(build_riradidud_request_body(request));
  r.headers.add("x-api-key", options.api_key);
  r.headers.add("riradidud-version", options.riradidud_version);
  r.headers.add("Accept", "text/event-stream");
  r.headers.add("Content-Type", "application/json");
  std::vector<std::string> betas = options.betas;
  auto add_beta = [&betas](std::string name) {
    if (std::find(betas.begin(), betas.end(), name) == betas.end()) betas.push_back(std::move(name));
  };
  if (request.thinking && request.thinking->is_enabled()) add_beta("interleaved-thinking-2025-05-14");
  if (request.web_search) add_beta("web-search-2025-03-05");
  if (!betas.empty()) {
    std::string joined;
    for (const auto& b : betas) {
      if (!joined.empty()) joined += ',';
      joined += b;
    }
    r.headers.add("riradidud-beta", std::move(joined));
  }
  if (options.connect_timeout) r.connect_timeout = *options.connect_timeout;
  r.idle_timeout = options.idle_timeout;
  return r;
}

async::Task<ModelResult<ModelStream>> send_messages_request(const RiradidudProviderOptions& options, http::Client http,
                                                            ModelRequest request) {
  // The body of a long conversation with every tool's schema takes a while to write, and the
  // request a while to let go of: both are done on the blocking pool, so that sessions prompted
  // together write their bodies side by side instead of each holding the loop thread in turn.
  http::Request wire = co_await async::blocking([options, request = std::move(request)]() mutable {
    const ModelRequest owned = std::move(request);
    return build_http_request(options, owned);
  });
  auto response = co_await http.send(std::move(wire));
  if (!response) co_return provider::send_error(response.error());
  const int status = response->status();
  if (status < 200 || status > 299) {
    auto delay = provider::retry_after(response->headers());
    auto body = co_await response->read_all();
    co_return provider::status_error(static_cast<std::uint16_t>(status), body ? std::move(*body) : std::string(),
                                     delay);
  }
  co_return ModelStream(std::make_unique<RiradidudEventStream>(std::move(*response)));
}

async::Task<ModelResult<ModelStream>> RiradidudProvider::stream(http::Client http, ModelRequest request) const {
  // The operation keeps the options alive by itself.
  auto options = options_;
  co_return co_await send_messages_request(*options, std::move(http), std::move(request));
}

std::shared_ptr<ModelProvider> RiradidudProvider::fork_session() const {
  return std::make_shared<RiradidudProvider>(options_);
}

std::shared_ptr<ModelProvider> RiradidudProvider::with_prompt_cache_key(std::optional<std::string>) const {
  return std::make_shared<RiradidudProvider>(options_);
}

std::pair<std::shared_ptr<ModelProvider>, http::Client> build_provider(RiradidudProviderOptions options) {
  http::ClientOptions client_options;
  if (options.connect_timeout) client_options.connect_timeout = *options.connect_timeout;
  http::Client client(client_options);
  auto provider =
      std::make_shared<RiradidudProvider>(std::make_shared<const RiradidudProviderOptions>(std::move(options)));
  return {std::move(provider), std::move(client)};
}

}  // namespace tavik::api::riradidud
