/*
 * Stateless functions used on both sides of a model call. Outgoing, they put the runtime context
 * into a copy of the messages and set the service tier on a JSON body; incoming, they turn body
 * chunks, errors and the retry-after header into the program's own types. The two tag texts tie
 * writing to recognition: render_runtime_context wraps with them and runtime_context_body strips
 * the same pair, so a change to either stops messages stored earlier from being recognised.
 */
#include "api/provider_helpers.hpp"

#include <charconv>

namespace tavik::api::provider {

namespace {

constexpr std::string_view kOpen = "<system-reminder>\n<runtime_context>\n";
constexpr std::string_view kClose = "\n</runtime_context>\n</system-reminder>";

// std::from_chars takes no leading plus, so one is stripped first; the digit loop then turns down
// a second plus, a minus or an inner blank. "+30" gives 30, "++30" and "" fail, and a number past
// 64 bits fails instead of wrapping.
bool parse_u64(std::string_view s, std::uint64_t& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && ptr == s.data() + s.size();
}

}  // namespace

std::vector<ModelMessage> render_runtime_context(const ModelRequest& request) {
  std::vector<ModelMessage> messages = request.messages;
  if (!request.runtime_context || request.runtime_context->empty()) return messages;
  std::string text;
  text.reserve(kOpen.size() + request.runtime_context->size() + kClose.size());
  text += kOpen;
  text += *request.runtime_context;
  text += kClose;
  block::Text reminder{std::move(text)};
  if (!messages.empty() && messages.back().role == ModelRole::User) {
    bool has_result = false;
    for (const auto& b : messages.back().content) has_result |= std::holds_alternative<block::ToolResult>(b);
    if (!has_result) {
      // Joined to other blocks, the reminder is no longer alone in its message, so
      // runtime_context_body does not recognise it there.
      messages.back().content.emplace_back(std::move(reminder));
      return messages;
    }
  }
  messages.push_back(ModelMessage{ModelRole::User, {std::move(reminder)}});
  return messages;
}

std::optional<std::string> runtime_context_body(const ModelMessage& message) {
  if (message.role != ModelRole::User || message.content.size() != 1) return std::nullopt;
  const auto* t = std::get_if<block::Text>(&message.content.front());
  if (!t) return std::nullopt;
  std::string_view s = t->text;
  // The size test keeps the two tags from overlapping. The opening ends and the closing begins
  // with a line break, so a text sharing one break between them would pass both other tests and
  // make the subtraction below wrap around.
  if (s.size() < kOpen.size() + kClose.size() || !s.starts_with(kOpen) || !s.ends_with(kClose)) return std::nullopt;
  return std::string(s.substr(kOpen.size(), s.size() - kOpen.size() - kClose.size()));
}

bool is_runtime_context_message(const ModelMessage& message) { return runtime_context_body(message).has_value(); }

bool supports_image_generation(bool not_responses_format, std::string_view model) {
  if (not_responses_format || model.empty()) return false;
  std::string lower(model);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view prefix :
       {"gpt-5.4", "gpt-5.5", "gpt-5.6", "gpt-5.7", "gpt-5.8", "gpt-5.9", "gpt-6", "gpt-image-2"}) {
    if (std::string_view(lower).starts_with(prefix)) return true;
  }
  return false;
}

ModelClientError body_stream_error(const http::Error& error) {
  return ModelClientError::http("body stream: " + error.message());
}

// The coroutine keeps only a reference to the response across the wait, so the response must
// outlive the task.
async::Task<ModelResult<std::optional<std::string>>> map_body_stream(http::Response& body) {
  auto chunk = co_await body.next();
  if (!chunk) co_return body_stream_error(chunk.error());
  co_return std::move(*chunk);
}

std::optional<std::chrono::nanoseconds> retry_after(const http::Headers& headers) {
  auto value = headers.get("retry-after");
  if (!value) return std::nullopt;
  for (char c : *value) {
    const auto u = static_cast<unsigned char>(c);
    if (!(u == '\t' || (u >= 0x20 && u <= 0x7e))) return std::nullopt;
  }
  std::string_view v = *value;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  std::uint64_t seconds = 0;
  if (!parse_u64(v, seconds)) return std::nullopt;
  // Durations beyond what nanoseconds hold are clamped rather than wrapped.
  constexpr std::uint64_t kMaxSeconds = 9'000'000'000ull;
  // Ten billion seconds become nine billion, which is 9.0e18 ns and still fits a signed 64-bit
  // count (about 9.22e18).
  if (seconds > kMaxSeconds) seconds = kMaxSeconds;
  return std::chrono::seconds(seconds);
}

std::optional<ContextOverflow> is_context_length_error(std::string_view text) {
  return recognise_context_overflow(text);
}

void apply_service_tier(json::Value& body, const std::shared_ptr<std::atomic<bool>>& priority_switch) {
  if (!priority_switch || !body.is_object()) return;
  if (priority_switch->load()) {
    body["service_tier"] = "priority";
  } else {
    body.erase("service_tier");
    body.erase("serviceTier");
  }
}

}  // namespace tavik::api::provider
