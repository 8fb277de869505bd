/*
 * Sends one Chat Completions request and turns the streamed answer into events. send_chat_request
 * lays the request's cache context over a copy of the settings, builds the body and headers on the
 * blocking pool, posts them, and wraps a 2xx response in a ChatEventStream; other statuses become
 * an error that carries the body text. The stream works on demand: next() hands out queued events,
 * then parses text already buffered, then reads more of the body. Providers share immutable
 * settings, so a changed setting means a new provider over a copy.
 */
#include "api/openai/provider.hpp"

#include <functional>

#include "api/cache_trace.hpp"
#include "api/openai/chunk_parser.hpp"
#include "api/openai/request_body.hpp"
#include "api/provider_helpers.hpp"
#include "api/sse.hpp"
#include "platform/json/json.hpp"

namespace tavik::api::openai {

namespace {

// The next body chunk: bytes, nullopt at the end, or an error item.
using BodySource = std::function<async::Task<ModelResult<std::optional<std::string>>>()>;

// One SSE chunk can produce several events or none, so parsing fills the queue in `state_` and
// next() loops until it has something to return. The body is asked for bytes only when the queue
// and the reader have nothing left, so a slow consumer also slows the reading.
class ChatEventStream final : public EventStream {
 public:
  explicit ChatEventStream(BodySource body) : body_(std::move(body)) {}

  async::Task<std::optional<StreamItem>> next() override {
    for (;;) {
      if (!state_.events.empty()) {
        ModelStreamEvent ev = std::move(state_.events.front());
        state_.events.pop_front();
        co_return StreamItem(std::move(ev));
      }
      // Tested after the queue, so events queued before a failure or the end of the body still
      // reach the caller.
      if (state_.failed || ended_) co_return std::nullopt;
      if (auto sse = reader_.take()) {
        if (sse->data.empty()) continue;
        if (sse->data == "[DONE]") {
          finish_chat_stream(state_);
          done_ = true;
          continue;
        }
        auto parsed = parse_chat_chunk(state_, sse->data);
        if (!parsed) co_return StreamItem(std::move(parsed).error());
        continue;
      }
      // Placed after the reader, so chunks that arrived together with "[DONE]" are parsed, and
      // before the body read, so a server that keeps the connection open cannot delay the end.
      if (done_) co_return std::nullopt;
      auto chunk = co_await body_();
      if (!chunk) {
        ended_ = true;
        co_return StreamItem(std::move(chunk).error());
      }
      if (!*chunk) {
        ended_ = true;
        if (!state_.stop_reason) {
          // Neither "[DONE]" nor a finish_reason: the connection was cut mid-answer. Taking what
          // arrived for a complete answer would hide the loss.
          co_return StreamItem(ModelClientError::protocol("openai stream ended before [DONE] without a finish_reason"));
        }
        finish_chat_stream(state_);
        continue;
      }
      // A chunk may stop in the middle of an SSE event; the loop then finds no complete one and
      // reads on.
      reader_.feed(**chunk);
    }
  }

 private:
  BodySource body_;
  SseReader reader_;
  ChatStreamState state_;
  bool done_ = false;   // "[DONE]" seen: the rest of the body is not read
  bool ended_ = false;  // the body ended or broke
};

// "v1" and "v12" pass; "v", "v1beta" and "V1" do not. The size test comes first because front() on
// an empty view is undefined.
bool is_version_segment(std::string_view segment) {
  if (segment.size() < 2 || segment.front() != 'v') return false;
  for (char c : segment.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string chat_completions_url(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  // "host/api/v4/" has lost its slash, its last segment is "v4", and the result is
  // "host/api/v4/chat/completions". "host" has no slash, so the whole text is the segment and the
  // result is "host/v1/chat/completions".
  const auto slash = base_url.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? base_url : base_url.substr(slash + 1);
  return std::string(base_url) + (is_version_segment(last) ? "/chat/completions" : "/v1/chat/completions");
}

// A value missing from the cache context leaves the configured one in place; a present but empty
// key still overrides it.
ChatProviderOptions working_options(const ChatProviderOptions& options, const ModelRequest& request) {
  ChatProviderOptions working = options;
  if (request.cache_context) {
    if (request.cache_context->prompt_cache_key) working.prompt_cache_key = request.cache_context->prompt_cache_key;
    if (request.cache_context->prompt_cache_retention) {
      working.prompt_cache_retention = request.cache_context->prompt_cache_retention;
    }
  }
  return working;
}

http::Request build_http_request(const ChatProviderOptions& options, const ModelRequest& request) {
  http::Request r;
  r.method = "POST";
  r.url = chat_completions_url(options.base_url);
  r.body = json::dump(build_chat_completions_request_body(request, options));
  r.headers.add("Authorization", "Bearer " + options.api_key);
  r.headers.add("Content-Type", "application/json");
  r.headers.add("Accept", "text/event-stream");
  if (options.organization) r.headers.add("OpenAI-Organization", *options.organization);
  for (const auto& [name, value] : options.headers) r.headers.add(name, value);
  // Without a connect time-out the request keeps its own default, while the idle time-out is
  // passed on even when unset.
  if (options.connect_timeout) r.connect_timeout = *options.connect_timeout;
  r.idle_timeout = options.idle_timeout;
  return r;
}

ModelStream chat_event_stream(http::Response body) {
  // std::function needs a copyable callable; the shared pointer provides that and keeps the
  // response alive as long as the stream may read from it.
  auto shared = std::make_shared<http::Response>(std::move(body));
  return std::make_unique<ChatEventStream>([shared]() -> async::Task<ModelResult<std::optional<std::string>>> {
    return provider::map_body_stream(*shared);
  });
}

ModelStream chat_event_stream(std::vector<std::string> chunks) {
  auto shared = std::make_shared<std::vector<std::string>>(std::move(chunks));
  // The index is shared by copies of the callable. Each chunk is moved out once, and calls past
  // the last one keep reporting the end.
  auto at = std::make_shared<std::size_t>(0);
  return std::make_unique<ChatEventStream>([shared, at]() -> async::Task<ModelResult<std::optional<std::string>>> {
    if (*at >= shared->size()) co_return std::optional<std::string>();
    co_return std::optional<std::string>(std::move((*shared)[(*at)++]));
  });
}

async::Task<ModelResult<ModelStream>> send_chat_request(const ChatProviderOptions& options, http::Client http,
                                                        ModelRequest request) {
  // Must come before the request is moved away below.
  const ChatProviderOptions working = working_options(options, request);
  // Written on the blocking pool, as the other providers' bodies are, so that sessions prompted
  // together write theirs side by side; the request is let go of there too unless the trace
  // below still reads it.
  auto owned = std::make_shared<ModelRequest>(std::move(request));
  const std::shared_ptr<const ModelRequest> for_trace = cache_trace::enabled() ? owned : nullptr;
  http::Request wire = co_await async::blocking([working, owned = std::move(owned)]() mutable {
    http::Request built = build_http_request(working, *owned);
    owned.reset();
    return built;
  });
  // The traced copy gets the cache key and retention actually in force, not just those the caller
  // passed. This runs before the send, which moves `wire` and its body away.
  if (for_trace) {
    ModelRequest traced = *for_trace;
    if (!traced.cache_context) traced.cache_context.emplace();
    traced.cache_context->prompt_cache_key = working.prompt_cache_key;
    traced.cache_context->prompt_cache_retention = working.prompt_cache_retention;
    traced.cache_context->api_path = "openai_chat_completions";
    traced.cache_context->previous_response_id_present = false;
    // The body is written compactly with sorted keys: its bytes are what json_sha256 digests.
    cache_trace::write_trace(traced, {"openai_chat_completions", false, cache_trace::sha256_hex(wire.body),
                                      std::string("previous_response_id_missing")});
  }
  auto response = co_await http.send(std::move(wire));
  if (!response) co_return provider::send_error(response.error());
  const int status = response->status();
  if (status < 200 || status > 299) {
    auto delay = provider::retry_after(response->headers());
    // If the error body cannot be read, the status is still reported, with an empty text.
    auto body = co_await response->read_all();
    co_return provider::status_error(static_cast<std::uint16_t>(status), body ? std::move(*body) : std::string(),
                                     delay);
  }
  co_return chat_event_stream(std::move(*response));
}

// send_chat_request takes the settings by reference, which keeps nothing alive while it is
// suspended; the pointer in this frame does, even if the provider is destroyed meanwhile.
async::Task<ModelResult<ModelStream>> ChatProvider::stream(http::Client http, ModelRequest request) const {
  // The operation keeps the settings alive by itself.
  auto options = options_;
  co_return co_await send_chat_request(*options, std::move(http), std::move(request));
}

// Requests already running keep the old settings. The copy still points to the same
// `priority_switch`, so flipping it affects both providers.
std::shared_ptr<ModelProvider> ChatProvider::with_prompt_cache_key(std::optional<std::string> key) const {
  auto copy = std::make_shared<ChatProviderOptions>(*options_);
  if (key) copy->prompt_cache_key = std::move(key);
  return std::make_shared<ChatProvider>(std::move(copy));
}

std::pair<std::shared_ptr<ModelProvider>, http::Client> build_provider(ChatProviderOptions options) {
  http::ClientOptions client_options;
  // Read before the options are moved into the provider.
  if (options.connect_timeout) client_options.connect_timeout = *options.connect_timeout;
  http::Client client(client_options);
  auto provider = std::make_shared<ChatProvider>(std::make_shared<const ChatProviderOptions>(std::move(options)));
  return {std::move(provider), std::move(client)};
}

}  // namespace tavik::api::openai
