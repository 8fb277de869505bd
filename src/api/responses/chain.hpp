#pragma once
// Response chaining of one session: what the server already holds of the conversation, and the
// decision, per WebSocket turn, between a full create and a filtered incremental delta that
// names the previous response.
//
// A delta is sent only when everything lines up: a previous response id is held, the request
// fingerprint (the body without its input) equals the committed one, the new input begins with
// the committed input item for item, what follows holds at least one client-authored item
// (user messages and tool outputs), and every tool output in it answers a call that the server
// knows (in the committed input or in the items of the last response). Anything else sends the
// full input; chaining is never an error.
//
// Every cell has its own lock, held only to copy, store or clear, never two at once: the
// provider may clear the state from outside a running turn.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/error.hpp"
#include "api/request.hpp"
#include "api/responses/request_body.hpp"
#include "platform/json/json.hpp"

namespace tavik::api::openai_responses {

// Why a request went out as it did (the request-shape trace's vocabulary).
enum class CacheMissReason : std::uint8_t {
  None = 0,
  Unknown = 1,
  SystemChanged = 2,
  ToolsChanged = 3,
  ModelChanged = 4,
  ReasoningChanged = 5,
  DynamicContextChanged = 6,
  CompactReplacedMessages = 7,
  HardContextGuardTruncated = 8,
  OverflowInvalidatedPreviousResponseId = 9,
  RetryWithoutPreviousResponseId = 10,
  PreviousResponseNotFound = 11,
  ProviderFingerprintChanged = 12,
  BaselineMissing = 13,
  BaselineMismatch = 14,
  PreviousResponseIdMissing = 15,
};
std::string_view reason_label(CacheMissReason reason);

class ResponsesChainState {
 public:
  std::optional<std::string> last_response_id() const;
  void set_last_response_id(std::optional<std::string> id);
  std::optional<std::vector<json::Value>> last_request_input() const;
  std::optional<json::Value> last_request_fingerprint() const;
  std::vector<json::Value> items_added() const;

  // After the request was written: the turn's baseline input and fingerprint wait for the
  // response; the items of the previous response are forgotten.
  void stage_pending(std::vector<json::Value> input, json::Value fingerprint);
  // The response completed: what was staged becomes the committed baseline.
  void commit_pending();
  void discard_pending();
  void clear();

  // The item of a "response.output_item.done" frame; other frames change nothing.
  void record_output_item_done(std::string_view frame_text);
  // The same for a frame its caller has already parsed.
  void record_parsed_output_item_done(const json::Value& frame);

 private:
  mutable std::mutex last_response_id_mutex_;
  std::optional<std::string> last_response_id_;
  mutable std::mutex last_request_input_mutex_;
  std::optional<std::vector<json::Value>> last_request_input_;
  mutable std::mutex last_request_fingerprint_mutex_;
  std::optional<json::Value> last_request_fingerprint_;
  mutable std::mutex pending_request_input_mutex_;
  std::optional<std::vector<json::Value>> pending_request_input_;
  mutable std::mutex pending_request_fingerprint_mutex_;
  std::optional<json::Value> pending_request_fingerprint_;
  mutable std::mutex items_added_mutex_;
  std::vector<json::Value> items_added_;
};

// User messages (typed or untyped) and function call outputs.
bool is_client_authored_item(const json::Value& item);

// The committed input when the committed fingerprint equals `fingerprint`.
std::optional<std::vector<json::Value>> matching_baseline(const ResponsesChainState& chain,
                                                          const json::Value& fingerprint);

// Whether every function_call_output of `delta` answers a function_call of the baseline or of
// the items added by the last response.
bool function_outputs_anchored(const std::vector<json::Value>& delta, const std::vector<json::Value>& baseline,
                               const std::vector<json::Value>& items_added);

// A BadRequest, Permanent, Protocol or Http error saying the server could not pair a tool output.
bool is_unanchored_tool_output(const ModelClientError& error);

// The decision for one WebSocket turn.
struct TurnInput {
  std::vector<json::Value> input;                   // what goes under "input"
  std::optional<std::string> previous_response_id;  // only for a delta
  std::vector<json::Value> baseline_input;          // staged after the send
  json::Value fingerprint;                          // staged after the send
  std::string prompt_cache_key;
  bool chatgpt_backend = false;
  CacheMissReason reason = CacheMissReason::None;
};

// Chooses what one turn sends (and traces it, see trace_request_shape). A request with a runtime
// context clears the chain first;
// `full_replay` (a retry that must not chain) sends everything; `given_reason` replaces the
// default reasons of the no-id and no-baseline cases.
TurnInput choose_turn_input(ResponsesChainState& chain, const ModelRequest& request, std::string_view base_url,
                            std::string_view session_cache_key, const PrioritySwitch& priority_switch, bool full_replay,
                            std::optional<CacheMissReason> given_reason);

// The "response.create" frame text for a decision: the body with its input replaced and
// `type` set.
std::string build_create_frame(const ModelRequest& request, const TurnInput& turn,
                               const PrioritySwitch& priority_switch);

// With TAVIK_CACHE_TRACE=1, one `request_shape_trace` event for a request about to go out:
// the key in effect, whether it is chained, a digest of the fingerprint and the reason.
void trace_request_shape(const ModelRequest& request, std::string_view prompt_cache_key, bool chained,
                         const std::optional<json::Value>& fingerprint, CacheMissReason reason);

// Whether a base URL points at the ChatGPT backend.
bool is_chatgpt_backend_url(std::string_view base_url);
// The marker searched for in base URLs.
inline constexpr std::string_view kChatgptBackendMarker = "chatgpt.com/backend-api/codex";

}  // namespace tavik::api::openai_responses
