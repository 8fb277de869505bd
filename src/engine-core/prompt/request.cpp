/*
 * Builds the request for each model call from the stored conversation and a settings template, and
 * wraps, recognises and places runtime context. build_model_request works on a copy, so its
 * repairs never reach the stored history, while append_durable_context changes the caller's
 * messages for good. The usage functions go through the same build and render steps, so that the
 * estimate counts the runtime context as well as the conversation. Their results reach other
 * threads through the atomics of the usage tracker.
 */
#include "engine-core/prompt/request.hpp"

#include <algorithm>
#include <limits>
#include <variant>

#include "api/provider_helpers.hpp"
#include "engine-core/context/pairing_repair.hpp"
#include "engine-core/prompt/token_estimate.hpp"
#include "platform/log/log.hpp"

namespace tavik::engine::prompt {

namespace {

constexpr std::string_view kTarget = "tavik_engine::query::prompt";
constexpr std::string_view kOpen = "<system-reminder>\n<runtime_context>\n";
constexpr std::string_view kClose = "\n</runtime_context>\n</system-reminder>";

// False for an empty conversation, which is also what makes the end() - 1 in
// append_durable_context valid.
bool is_plain_user_tail(const std::vector<api::ModelMessage>& messages) {
  if (messages.empty() || messages.back().role != api::ModelRole::User) return false;
  return std::none_of(messages.back().content.begin(), messages.back().content.end(),
                      [](const api::ContentBlock& b) { return std::holds_alternative<api::block::ToolResult>(b); });
}

// Caps instead of wrapping: 5000000000 becomes 4294967295, where a bare cast would give 705032704.
std::uint32_t clamp32(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::string system_reminder_block(std::string_view text) {
  std::string out;
  // The tags take 37 bytes: 18 for the opening one with its newline, 19 for the closing one.
  out.reserve(text.size() + 37);
  out += "<system-reminder>\n";
  out += text;
  out += "\n</system-reminder>";
  return out;
}

std::string runtime_context_block(std::string_view context) {
  std::string out;
  out.reserve(kOpen.size() + context.size() + kClose.size());
  out += kOpen;
  out += context;
  out += kClose;
  return out;
}

api::ModelMessage runtime_context_message(std::string_view context) {
  return api::ModelMessage{api::ModelRole::User, {api::block::Text{runtime_context_block(context)}}};
}

// The returned view points into the message's own text, so it holds only while that message is
// alive and unchanged.
std::optional<std::string_view> runtime_context_of(const api::ModelMessage& message) {
  if (message.role != api::ModelRole::User || message.content.size() != 1) return std::nullopt;
  const auto* t = std::get_if<api::block::Text>(&message.content.front());
  if (!t) return std::nullopt;
  std::string_view s = t->text;
  // The length test is needed because kOpen ends and kClose begins with a newline. A 73-byte text
  // in which both share that newline would pass the two other tests, and the subtraction below
  // would then wrap around. At exactly 74 bytes the context is empty.
  if (s.size() < kOpen.size() + kClose.size() || !s.starts_with(kOpen) || !s.ends_with(kClose)) {
    return std::nullopt;
  }
  return s.substr(kOpen.size(), s.size() - kOpen.size() - kClose.size());
}

api::ModelRequest build_model_request(const std::vector<api::ModelMessage>& conversation,
                                      const QueryRequestSettings& settings) {
  api::ModelRequest request;
  request.messages.reserve(conversation.size() + 1);
  request.messages = conversation;
  context_prune::ensure_tool_result_pairing(request.messages);
  // A message the repair left without content (a stored turn that held only results whose calls
  // are gone) is not sent: providers refuse empty content, and would refuse every later request
  // of the session with it.
  std::erase_if(request.messages, [](const api::ModelMessage& m) { return m.content.empty(); });
  // Inserted after the repair and the removal of empty messages, so it is message 0 of what is
  // really sent.
  if (settings.leading_runtime_context && !settings.leading_runtime_context->empty()) {
    request.messages.insert(request.messages.begin(), runtime_context_message(*settings.leading_runtime_context));
  }

  request.model = settings.model;
  request.system = settings.system;
  request.tools = settings.tools;
  request.runtime_context = settings.durable_runtime_context;
  request.max_tokens = settings.max_tokens;
  request.thinking = settings.thinking;
  request.reasoning_effort = settings.reasoning_effort;
  request.reasoning_summary = settings.reasoning_summary;
  request.metadata = settings.metadata;
  request.context_management = settings.context_management;
  request.web_search = settings.web_search;
  request.image_generation = settings.image_generation;
  request.cache_context = settings.cache_context;
  return request;
}

std::optional<api::ModelMessage> append_durable_context(std::vector<api::ModelMessage>& messages,
                                                        std::optional<std::string>& durable) {
  if (!durable) return std::nullopt;
  if (durable->empty()) {
    durable.reset();
    return std::nullopt;
  }
  // Walks back from the newest message and stops at the first one that carries context. If the
  // history holds A, then B, and durable is A, then A is written again, since B is what the model
  // saw last.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (auto carried = runtime_context_of(*it)) {
      if (*carried == *durable) {
        durable.reset();
        return std::nullopt;
      }
      break;  // only the most recent one counts
    }
  }
  if (!is_plain_user_tail(messages)) {
    log::warn(kTarget,
              "durable transient context requires a current plain user tail; preserving "
              "request-scoped transient context",
              {{"message_count", std::to_string(messages.size())}});
    // durable keeps its value here, so the caller can still send it with the request.
    return std::nullopt;
  }
  api::ModelMessage message = runtime_context_message(*durable);
  durable.reset();
  // The user's own message stays last: [u1, a1, u2] becomes [u1, a1, context, u2].
  messages.insert(messages.end() - 1, message);
  return message;
}

std::uint32_t estimate_request_usage(const api::ModelRequest& request) {
  using namespace context_manager;
  // Rendering first puts the durable context among the messages, so it is counted there and needs
  // no term of its own.
  const std::uint64_t messages = estimate_message_tokens(api::provider::render_runtime_context(request));
  const std::uint64_t system = request.system ? text_tokens(*request.system) : 0;
  const std::uint64_t tools = estimate_tool_tokens(request.tools);
  return clamp32(saturating_add(clamp32(tools), clamp32(saturating_add(messages, system))));
}

void recompute_request_usage(const std::vector<api::ModelMessage>& conversation, const QueryRequestSettings& settings) {
  const auto& tracker = settings.usage_tracker;
  // Checked before the build, so a query without a tracker does not pay for copying the
  // conversation.
  if (!tracker) return;
  const std::uint32_t estimate = estimate_request_usage(build_model_request(conversation, settings));
  tracker->context_tokens.store(estimate);
  tracker->context_measured.store(false);
  tracker->last_request_estimate.store(estimate);
  log::debug(kTarget, "context manager: recomputed estimated request usage",
             {{"estimated_input_tokens", std::to_string(estimate)}});
}

}  // namespace tavik::engine::prompt
