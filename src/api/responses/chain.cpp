/*
 * Decides for each turn whether to send the whole conversation or only the new client items
 * chained to the previous response, and keeps the state that decision rests on.
 * ResponsesChainState holds the committed input and fingerprint, a pending pair that
 * commit_pending promotes or discard_pending drops, the last response id and the output items
 * received since the last staging. choose_turn_input compares a request with that state, and
 * build_create_frame turns its answer into the frame text. A turn must be chosen before its own
 * request is staged, because staging clears the output items that the choice reads. Whenever a
 * chaining condition fails, the full input is sent without a previous id.
 */
#include "api/responses/chain.hpp"

#include <array>
#include <unordered_set>

#include "api/cache_trace.hpp"
#include "api/provider_helpers.hpp"
#include "platform/log/log.hpp"

namespace tavik::api::openai_responses {

namespace {

using Value = json::Value;

constexpr std::string_view kTarget = "tavik_api::openai_responses";

// A missing key, a value that is not a string and an item that is not an object all give nullopt,
// so callers can compare the result with a literal without checking the shape first.
std::optional<std::string> string_of(const Value& item, std::string_view key) {
  if (!item.is_object()) return std::nullopt;
  auto it = item.find(key);
  if (it == item.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// True when the baseline is a prefix of the input. Baseline [A, B] matches [A, B, C] but not [A,
// X, C] or [A]; an empty baseline matches everything, so the caller tests for that separately.
bool starts_with_items(const std::vector<Value>& input, const std::vector<Value>& baseline) {
  if (input.size() < baseline.size()) return false;
  for (std::size_t i = 0; i < baseline.size(); ++i) {
    if (!json::strict_equal(input[i], baseline[i])) return false;
  }
  return true;
}

}  // namespace

// The labels are indexed by the enum's numeric value, so their order must follow the declaration
// of CacheMissReason, and a new reason needs its label at the same position. A value past the end
// reads "unknown".
std::string_view reason_label(CacheMissReason reason) {
  static constexpr std::array<std::string_view, 16> kLabels = {"none",
                                                               "unknown",
                                                               "system_changed",
                                                               "tools_changed",
                                                               "model_changed",
                                                               "reasoning_changed",
                                                               "dynamic_context_changed",
                                                               "compact_replaced_messages",
                                                               "hard_context_guard_truncated",
                                                               "overflow_invalidated_previous_response_id",
                                                               "retry_without_previous_response_id",
                                                               "previous_response_not_found",
                                                               "provider_fingerprint_changed",
                                                               "baseline_missing",
                                                               "baseline_mismatch",
                                                               "previous_response_id_missing"};
  const auto i = static_cast<std::size_t>(reason);
  return i < kLabels.size() ? kLabels[i] : "unknown";
}

// Each field has its own mutex and no method of this class in this file holds two at once, so
// there is no lock order to keep. The getters return copies, which stay valid whatever other tasks
// do to the chain afterwards.
std::optional<std::string> ResponsesChainState::last_response_id() const {
  std::lock_guard lock(last_response_id_mutex_);
  return last_response_id_;
}
void ResponsesChainState::set_last_response_id(std::optional<std::string> id) {
  std::lock_guard lock(last_response_id_mutex_);
  last_response_id_ = std::move(id);
}
std::optional<std::vector<json::Value>> ResponsesChainState::last_request_input() const {
  std::lock_guard lock(last_request_input_mutex_);
  return last_request_input_;
}
std::optional<json::Value> ResponsesChainState::last_request_fingerprint() const {
  std::lock_guard lock(last_request_fingerprint_mutex_);
  return last_request_fingerprint_;
}
std::vector<json::Value> ResponsesChainState::items_added() const {
  std::lock_guard lock(items_added_mutex_);
  return items_added_;
}

// The committed pair stays untouched, so a request that fails before commit_pending leaves the
// earlier baseline in place. The output items are cleared because those collected from here on
// belong to the new request's answer.
void ResponsesChainState::stage_pending(std::vector<json::Value> input, json::Value fingerprint) {
  {
    std::lock_guard lock(pending_request_input_mutex_);
    pending_request_input_ = std::move(input);
  }
  {
    std::lock_guard lock(pending_request_fingerprint_mutex_);
    pending_request_fingerprint_ = std::move(fingerprint);
  }
  std::lock_guard lock(items_added_mutex_);
  items_added_.clear();
}

// Each pending value is swapped out under its own lock and stored under the other, which leaves
// the pending slot empty: a second commit without a new staging changes nothing. The output items
// are kept, since the next turn needs them to match tool outputs with their calls. The last
// response id is not set here but through set_last_response_id.
void ResponsesChainState::commit_pending() {
  std::optional<std::vector<json::Value>> input;
  {
    std::lock_guard lock(pending_request_input_mutex_);
    input.swap(pending_request_input_);
  }
  std::optional<json::Value> fingerprint;
  {
    std::lock_guard lock(pending_request_fingerprint_mutex_);
    fingerprint.swap(pending_request_fingerprint_);
  }
  if (input) {
    std::lock_guard lock(last_request_input_mutex_);
    last_request_input_ = std::move(input);
  }
  if (fingerprint) {
    std::lock_guard lock(last_request_fingerprint_mutex_);
    last_request_fingerprint_ = std::move(fingerprint);
  }
}

// Drops the staged request together with the output items collected for it; the committed input,
// fingerprint and response id remain.
void ResponsesChainState::discard_pending() {
  {
    std::lock_guard lock(pending_request_input_mutex_);
    pending_request_input_.reset();
  }
  {
    std::lock_guard lock(pending_request_fingerprint_mutex_);
    pending_request_fingerprint_.reset();
  }
  std::lock_guard lock(items_added_mutex_);
  items_added_.clear();
}

// After this no previous id is left, so the next decide_turn_input sends the full input.
void ResponsesChainState::clear() {
  set_last_response_id(std::nullopt);
  {
    std::lock_guard lock(last_request_input_mutex_);
    last_request_input_.reset();
  }
  {
    std::lock_guard lock(last_request_fingerprint_mutex_);
    last_request_fingerprint_.reset();
  }
  discard_pending();
}

// Text that does not parse as JSON is ignored and adds no item.
void ResponsesChainState::record_output_item_done(std::string_view frame_text) {
  auto parsed = json::parse(frame_text);
  if (parsed) record_parsed_output_item_done(*parsed);
}

void ResponsesChainState::record_parsed_output_item_done(const json::Value& frame) {
  // This also turns away frames that are not objects, since string_of gives nullopt for them, so
  // the find below runs on an object only.
  if (string_of(frame, "type") != "response.output_item.done") return;
  auto it = frame.find("item");
  if (it == frame.end()) return;
  std::lock_guard lock(items_added_mutex_);
  items_added_.push_back(*it);
}

// Tells what the client must send itself from what the server already holds through the previous
// response. Tool outputs and user messages count, including a user item without a type; an
// assistant message or a function_call does not. A `type` that is present but not a string is
// treated as absent.
bool is_client_authored_item(const json::Value& item) {
  if (!item.is_object()) return false;
  const auto type = string_of(item, "type");
  const auto role = string_of(item, "role");
  if (type == "function_call_output") return true;
  if (type == "message") return role == "user";
  return !type && role == "user";
}

// Gives nothing when no fingerprint was committed, when it differs from this request's or when no
// input was committed; decide_turn_input does not tell these cases apart.
std::optional<std::vector<json::Value>> matching_baseline(const ResponsesChainState& chain,
                                                          const json::Value& fingerprint) {
  const auto stored = chain.last_request_fingerprint();
  if (!stored || !json::strict_equal(*stored, fingerprint)) return std::nullopt;
  return chain.last_request_input();
}

// Checks that each tool output in the delta answers a call the server knows from the baseline or
// from its last answer. With outputs c1 and c2 and a function_call for c1 alone, the result is
// false. Outputs without a string call_id are not checked, and a delta without outputs passes.
bool function_outputs_anchored(const std::vector<json::Value>& delta, const std::vector<json::Value>& baseline,
                               const std::vector<json::Value>& items_added) {
  std::unordered_set<std::string> outputs;
  for (const Value& item : delta) {
    if (string_of(item, "type") != "function_call_output") continue;
    if (auto id = string_of(item, "call_id")) outputs.insert(std::move(*id));
  }
  if (outputs.empty()) return true;
  std::unordered_set<std::string> calls;
  for (const auto* list : {&baseline, &items_added}) {
    for (const Value& item : *list) {
      if (string_of(item, "type") != "function_call") continue;
      if (auto id = string_of(item, "call_id")) calls.insert(std::move(*id));
    }
  }
  for (const auto& id : outputs) {
    if (!calls.count(id)) return false;
  }
  return true;
}

bool is_unanchored_tool_output(const ModelClientError& error) {
  using K = ModelClientError::Kind;
  const K kind = error.kind();
  // The message is looked at whatever reason the error was filed under: one that also names a
  // missing previous response is filed under that, and is still an unanchored output.
  return (kind == K::BadRequest || kind == K::Permanent || kind == K::Protocol || kind == K::Http) &&
         error.message().find("No tool call found for function call output") != std::string::npos;
}

bool is_chatgpt_backend_url(std::string_view base_url) {
  return base_url.find(kChatgptBackendMarker) != std::string_view::npos;
}

namespace {

TurnInput decide_turn_input(ResponsesChainState& chain, const ModelRequest& request, std::string_view base_url,
                            std::string_view session_cache_key, const PrioritySwitch& priority_switch, bool full_replay,
                            std::optional<CacheMissReason> given_reason) {
  TurnInput turn;
  turn.chatgpt_backend = is_chatgpt_backend_url(base_url);
  std::optional<std::string> previous;
  std::optional<CacheMissReason> reason;
  if (request.runtime_context && !request.runtime_context->empty()) {
    // The runtime context goes into this request's wire input but not into baseline_input, so the
    // turn is not chained. `previous` stays empty, and clearing the chain keeps later turns from
    // building on older state.
    chain.clear();
    reason = given_reason.value_or(CacheMissReason::DynamicContextChanged);
  } else if (!full_replay) {
    previous = chain.last_response_id();
  }
  // `wire` is what a full send carries, with the runtime context rendered in; baseline_input is
  // the bare conversation used for comparison. A delta can be cut from the latter without losing
  // anything, because chaining is only reached when there is no runtime context.
  std::vector<Value> wire = build_responses_input(provider::render_runtime_context(request));
  turn.baseline_input = build_responses_input(request.messages);
  // A key in the request wins over the session's. It has to be settled before the fingerprint,
  // which is computed with it.
  turn.prompt_cache_key = request.cache_context && request.cache_context->prompt_cache_key
                              ? *request.cache_context->prompt_cache_key
                              : std::string(session_cache_key);
  turn.fingerprint = request_fingerprint(request, turn.chatgpt_backend, turn.prompt_cache_key, priority_switch);
  std::optional<std::vector<Value>> baseline;
  if (previous) baseline = matching_baseline(chain, turn.fingerprint);
  const std::vector<Value> added = chain.items_added();
  // The caller's reason comes first, but it lasts only when there is no baseline: the branches
  // further down replace it with BaselineMismatch or None.
  if (!reason) {
    if (given_reason) {
      reason = given_reason;
    } else if (!previous) {
      reason = CacheMissReason::PreviousResponseIdMissing;
    } else if (!baseline) {
      reason = CacheMissReason::ProviderFingerprintChanged;
    } else {
      reason = CacheMissReason::None;
    }
  }
  turn.reason = *reason;
  if (previous && !baseline) {
    log::debug(kTarget, "openai-responses: request shape changed or baseline missing, sending full create");
  }
  if (!baseline) {
    turn.input = std::move(wire);
    return turn;
  }
  const std::size_t n = baseline->size();
  const std::string baseline_len = std::to_string(n);
  const std::string baseline_input_len = std::to_string(turn.baseline_input.size());
  const std::string wire_len = std::to_string(wire.size());
  const bool starts = starts_with_items(turn.baseline_input, *baseline);
  // An empty baseline would pass the prefix test and put the whole conversation into a delta, so
  // it counts as a mismatch. Passing this test also guarantees that the input is at least n items
  // long, which keeps the subtraction below from wrapping.
  if (n == 0 || !starts) {
    log::debug(kTarget, "openai-responses: baseline mismatch, sending full input",
               {{"baseline_input_len", baseline_input_len},
                {"wire_len", wire_len},
                {"baseline_len", baseline_len},
                {"starts_with_baseline", starts ? "true" : "false"}});
    turn.input = std::move(wire);
    turn.reason = CacheMissReason::BaselineMismatch;
    return turn;
  }
  std::vector<Value> delta;
  const std::size_t raw_delta = turn.baseline_input.size() - n;
  // Server-written items are skipped because the previous response already stands for them. With a
  // baseline of 3 items and an input of 6 whose new items are a function_call, its output and a
  // user message, raw_delta is 3 and the delta holds 2.
  for (std::size_t i = n; i < turn.baseline_input.size(); ++i) {
    if (is_client_authored_item(turn.baseline_input[i])) delta.push_back(turn.baseline_input[i]);
  }
  const std::string raw_delta_len = std::to_string(raw_delta);
  // Also reached when the same conversation is sent again: with nothing after the baseline there
  // is no new client item to chain.
  if (delta.empty()) {
    log::debug(kTarget, "openai-responses: delta is all server-authored items \xE2\x80\x94 falling back to full input",
               {{"baseline_len", baseline_len},
                {"raw_delta_len", raw_delta_len},
                {"baseline_input_len", baseline_input_len},
                {"wire_len", wire_len}});
    turn.input = std::move(wire);
    turn.reason = CacheMissReason::BaselineMismatch;
    return turn;
  }
  const std::string filtered_len = std::to_string(delta.size());
  // The matching function_call was filtered out of the delta as a server item, so it has to be
  // found in the baseline or in the recorded output items. If it was never recorded, the full
  // input is sent, which carries the conversation's own copy of the call.
  if (!function_outputs_anchored(delta, *baseline, added)) {
    log::warn(kTarget,
              "openai-responses: incremental delta contains tool output without matching function_call in baseline; "
              "falling back to full input",
              {{"baseline_len", baseline_len},
               {"raw_delta_len", raw_delta_len},
               {"filtered_len", filtered_len},
               {"baseline_input_len", baseline_input_len},
               {"wire_len", wire_len}});
    turn.input = std::move(wire);
    turn.reason = CacheMissReason::BaselineMismatch;
    return turn;
  }
  log::debug(kTarget, "openai-responses: sending filtered incremental delta",
             {{"baseline_len", baseline_len},
              {"raw_delta_len", raw_delta_len},
              {"filtered_len", filtered_len},
              {"baseline_input_len", baseline_input_len},
              {"wire_len", wire_len}});
  // Only `input` is shortened; baseline_input still holds the full conversation. This is the one
  // path that sets previous_response_id, so a delta never goes out without the id it continues
  // from.
  turn.input = std::move(delta);
  turn.previous_response_id = std::move(previous);
  turn.reason = CacheMissReason::None;
  return turn;
}

}  // namespace

// Wraps the decision so that each of its return paths is traced once, with the reason finally
// settled on.
TurnInput choose_turn_input(ResponsesChainState& chain, const ModelRequest& request, std::string_view base_url,
                            std::string_view session_cache_key, const PrioritySwitch& priority_switch, bool full_replay,
                            std::optional<CacheMissReason> given_reason) {
  TurnInput turn =
      decide_turn_input(chain, request, base_url, session_cache_key, priority_switch, full_replay, given_reason);
  trace_request_shape(request, turn.prompt_cache_key, turn.previous_response_id.has_value(), turn.fingerprint,
                      turn.reason);
  return turn;
}

// The request is copied only when tracing is on, because the cache fields are filled in for the
// trace and must not reach the caller's request. The fingerprint is passed on as a SHA-256 digest,
// or left out when there is none.
void trace_request_shape(const ModelRequest& request, std::string_view prompt_cache_key, bool chained,
                         const std::optional<json::Value>& fingerprint, CacheMissReason reason) {
  if (!cache_trace::enabled()) return;
  ModelRequest traced = request;
  if (!traced.cache_context) traced.cache_context.emplace();
  traced.cache_context->prompt_cache_key = std::string(prompt_cache_key);
  traced.cache_context->api_path = "openai_responses";
  traced.cache_context->previous_response_id_present = chained;
  std::optional<std::string> digest;
  if (fingerprint) digest = cache_trace::json_sha256(*fingerprint);
  cache_trace::write_trace(traced, {"openai_responses", chained, std::move(digest), std::string(reason_label(reason))});
}

std::string build_create_frame(const ModelRequest& request, const TurnInput& turn,
                               const PrioritySwitch& priority_switch) {
  Value body = build_responses_request_body(request, turn.chatgpt_backend, turn.prompt_cache_key,
                                            turn.previous_response_id, priority_switch);
  if (body.is_object()) {
    // The builder is given the request and not the chosen input, so `input` is set afterwards;
    // otherwise a chained turn's delta would not be what the frame carries.
    body["input"] = Value(turn.input);
    body["type"] = "response.create";
  }
  return json::dump(body);
}

}  // namespace tavik::api::openai_responses
