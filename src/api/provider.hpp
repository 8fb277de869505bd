#pragma once
// ModelProvider: one implementation per wire protocol (Riradidud Messages, Chat Completions,
// Responses). The engine never calls a provider directly; a ProviderAdapter (client.hpp) makes
// it the innermost layer of a ModelClient chain.
//
// Providers are shared (std::shared_ptr), immutable apart from the per-session state their own
// documentation names, and used from any task; every operation takes the provider read-only.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/error.hpp"
#include "api/event_stream.hpp"
#include "api/request.hpp"
#include "platform/async/runtime.hpp"
#include "platform/http/client.hpp"

namespace tavik::api {

class ModelProvider {
 public:
  virtual ~ModelProvider() = default;

  // "riradidud", "openai-compatible" or "openai-responses".
  virtual std::string_view name() const = 0;
  // True when requests go to the ChatGPT backend with an OAuth sign-in.
  virtual bool uses_chatgpt_backend() const = 0;
  // True when the provider itself adds the request's runtime context to what it sends (for that
  // request only); false when the query loop must write it into the conversation.
  virtual bool request_scoped_transient_context() const = 0;
  virtual bool supports_forced_tool_choice() const = 0;

  // Builds the wire request, sends it and yields the answer's event stream. A failure before the
  // stream exists (sending, an error status) is the result's error; later failures are items of
  // the stream. The returned task owns the request and a copy of the client handle; it refers to
  // this provider, which must outlive it.
  virtual async::Task<ModelResult<ModelStream>> stream(http::Client http, ModelRequest request) const = 0;

  // A provider for a new session; null when the provider cannot fork.
  virtual std::shared_ptr<ModelProvider> fork_session() const = 0;
  // A provider that uses the given prompt-cache key; null when it cannot.
  virtual std::shared_ptr<ModelProvider> with_prompt_cache_key(std::optional<std::string> key) const = 0;

  // Forget every per-session state (chaining, connection).
  virtual void reset_session_state() const {}
  // Drop a cached connection nobody uses.
  virtual void close_connection() const {}
  // Make the next request a full replay that refers to no earlier answer.
  virtual void invalidate_previous_response() const {}
};

}  // namespace tavik::api
