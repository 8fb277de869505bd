#pragma once
// ModelClient: the engine-facing interface. Every caller (query loop, compaction, titles,
// summaries, goal checks, workers) holds a shared ModelClient, which is a chain of layers that
// each implement the interface and hold the next:
//
//   RequestLoggingLayer -> RetryLayer -> PruneLayer -> ProviderAdapter -> ModelProvider
//
// `stream` opens a request and yields its events; `complete` (collect_stream) drives the same
// layer's `stream` through a StreamAccumulator, so a `complete` on the outermost layer passes
// through every layer. Only the opening of a request is retried; an error inside an open stream
// is an item of the stream. Cancelling: abort the awaiting task, or drop the stream.
//
// Chains are immutable once built; `fork_session` and `with_prompt_cache_key` derive a chain of
// the same layers for a separate session (null when the provider cannot).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/error.hpp"
#include "api/event_stream.hpp"
#include "api/provider.hpp"
#include "api/request.hpp"
#include "api/stream_event.hpp"
#include "platform/async/runtime.hpp"
#include "platform/http/client.hpp"

namespace tavik::api {

// The outbound pruning layer's shared state; defined by context management. The client chain
// only hands the handle on.
struct PruneState;

class ModelClient {
 public:
  virtual ~ModelClient() = default;

  // The provider's name; every layer forwards it.
  virtual std::string_view name() const = 0;
  // The returned task owns the request and refers to this client, which must outlive it.
  virtual async::Task<ModelResult<ModelStream>> stream(ModelRequest request) const = 0;
  // Default: collect_stream(*this, request). Returns the first error met; no partial content.
  virtual async::Task<ModelResult<ModelTurnResponse>> complete(ModelRequest request) const;
  virtual std::shared_ptr<ModelClient> fork_session() const = 0;
  virtual std::shared_ptr<ModelClient> with_prompt_cache_key(std::optional<std::string> key) const = 0;
  // The pruning layer's state; null when the chain has none.
  virtual std::shared_ptr<PruneState> prune_state() const = 0;
  virtual bool uses_chatgpt_backend() const = 0;
  virtual bool request_scoped_transient_context() const = 0;
  virtual bool supports_forced_tool_choice() const = 0;
  virtual void reset_session_state() const = 0;
  virtual void close_connection() const = 0;
  virtual void invalidate_previous_response() const = 0;
};

// A layer that forwards every operation to the client it holds; layers derive from it and
// override what they change. `fork_session` and `with_prompt_cache_key` call `rewrap` on the
// inner client's derived chain (null stays null).
class ForwardingClient : public ModelClient {
 public:
  explicit ForwardingClient(std::shared_ptr<ModelClient> inner) : inner_(std::move(inner)) {}

  std::string_view name() const override { return inner_->name(); }
  async::Task<ModelResult<ModelStream>> stream(ModelRequest request) const override {
    return inner_->stream(std::move(request));
  }
  std::shared_ptr<ModelClient> fork_session() const override;
  std::shared_ptr<ModelClient> with_prompt_cache_key(std::optional<std::string> key) const override;
  std::shared_ptr<PruneState> prune_state() const override { return inner_->prune_state(); }
  bool uses_chatgpt_backend() const override { return inner_->uses_chatgpt_backend(); }
  bool request_scoped_transient_context() const override { return inner_->request_scoped_transient_context(); }
  bool supports_forced_tool_choice() const override { return inner_->supports_forced_tool_choice(); }
  void reset_session_state() const override { inner_->reset_session_state(); }
  void close_connection() const override { inner_->close_connection(); }
  void invalidate_previous_response() const override { inner_->invalidate_previous_response(); }

  const std::shared_ptr<ModelClient>& inner() const { return inner_; }

 protected:
  // A new layer of the same kind around `derived_inner` (never null).
  virtual std::shared_ptr<ModelClient> rewrap(std::shared_ptr<ModelClient> derived_inner) const = 0;

 private:
  std::shared_ptr<ModelClient> inner_;
};

// The innermost layer: a provider and the HTTP client built with it (copies share one pool).
// Its `stream` calls the provider's and adds nothing.
class ProviderAdapter final : public ModelClient {
 public:
  ProviderAdapter(std::shared_ptr<ModelProvider> provider, http::Client http_client)
      : provider_(std::move(provider)), http_client_(std::move(http_client)) {}

  std::string_view name() const override { return provider_->name(); }
  async::Task<ModelResult<ModelStream>> stream(ModelRequest request) const override;
  std::shared_ptr<ModelClient> fork_session() const override;
  std::shared_ptr<ModelClient> with_prompt_cache_key(std::optional<std::string> key) const override;
  std::shared_ptr<PruneState> prune_state() const override { return nullptr; }
  bool uses_chatgpt_backend() const override { return provider_->uses_chatgpt_backend(); }
  bool request_scoped_transient_context() const override { return provider_->request_scoped_transient_context(); }
  bool supports_forced_tool_choice() const override { return provider_->supports_forced_tool_choice(); }
  void reset_session_state() const override { provider_->reset_session_state(); }
  void close_connection() const override { provider_->close_connection(); }
  void invalidate_previous_response() const override { provider_->invalidate_previous_response(); }

  const std::shared_ptr<ModelProvider>& provider() const { return provider_; }
  const http::Client& http_client() const { return http_client_; }

 private:
  std::shared_ptr<ModelProvider> provider_;
  http::Client http_client_;
};

namespace client {
// The default `complete`: open `layer.stream(request)`, fold every event into a
// StreamAccumulator, return the finished response or the first error (open, error item, or an
// in-stream Error event).
async::Task<ModelResult<ModelTurnResponse>> collect_stream(const ModelClient& layer, ModelRequest request);
// Reads a whole stream into a response, as collect_stream does after opening.
async::Task<ModelResult<ModelTurnResponse>> collect(ModelStream stream);
}  // namespace client

namespace provider {
// The texts of the response's Text blocks, in order, joined with nothing between them.
std::string message_text(const ModelTurnResponse& response);
}  // namespace provider

namespace compact {
// A tool result's content as text: the Text form whole; the Blocks form's text blocks joined
// by a line feed (images and documents skipped).
std::string tool_result_text(const ToolResultContent& content);
}  // namespace compact

}  // namespace tavik::api
