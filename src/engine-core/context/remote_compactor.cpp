/*
 * Asks a remote endpoint to shorten a conversation and turns its JSON answer back into messages.
 * compact() drives the work: request_body() picks and serialises the input, send() posts it, and
 * read_answer() joins the returned items with the kept tail. Failures travel as ModelClientError
 * values; for the HTTP exchange, status_error() and transport_error() settle their class. The
 * access token is the one member this code changes after construction. It sits behind a mutex in a
 * cell that copies of the compactor share, and the lock is released before the coroutine suspends.
 */
#include "engine-core/context/remote_compactor.hpp"

#include <chrono>
#include <type_traits>
#include <variant>

#include "api/client.hpp"
#include "api/openai/request_body.hpp"
#include "api/provider_helpers.hpp"
#include "api/responses/request_body.hpp"
#include "engine-core/context/pairing_repair.hpp"
#include "platform/log/log.hpp"

namespace tavik::engine::context_prune {
namespace {

constexpr std::string_view kTarget = "tavik_engine::context::remote_compact";
constexpr std::uint64_t kWindowLimit = 150000;
// A compaction answer is one JSON document; an endpoint that goes silent this long is down.
constexpr std::chrono::milliseconds kIdleTimeout{300000};

// Rounds down, and window_estimate() applies it field by field, so small pieces vanish: 3 bytes
// give 0 and 7 bytes give 1.
std::uint64_t quarter(std::size_t bytes) { return bytes / 4; }

// The order of the tests matters: 401, 403, 429 and 529 have to be picked out before the ranges
// that contain them, or a 529 would come out transient instead of overloaded. The delay travels
// only with 429 and the 5xx errors. A status outside 400 to 599, such as 304, ends as permanent.
api::ModelClientError status_error(int status, std::string text, std::optional<std::chrono::nanoseconds> delay) {
  std::string message = "compact endpoint returned " + std::to_string(status) + ": " + std::move(text);
  const api::RetryHint hint{static_cast<std::uint16_t>(status), delay};
  if (status == 401 || status == 403) return api::ModelClientError::unauthorized(std::move(message));
  if (status == 429) return api::ModelClientError::transient(std::move(message), hint);
  if (status == 529) return api::ModelClientError::overloaded(std::move(message), api::RetryHint{std::nullopt, delay});
  if (status >= 500 && status <= 599) return api::ModelClientError::transient(std::move(message), hint);
  if (status >= 400 && status <= 499) return api::ModelClientError::bad_request(std::move(message));
  return api::ModelClientError::permanent(std::move(message));
}

// A failure to send the request is not told apart from one to receive the answer: a connection
// reset while the body goes up is reported by the transfer library as a receive error as often as
// a send error (whichever call on the socket meets the reset first), so a class chosen by it would
// be a guess. Both classes are retried by the compaction's retry, and the message says the
// connection broke either way.
api::ModelClientError transport_error(const http::Error& error) {
  std::string message = "compact endpoint: " + error.message();
  if (error.is_timeout() || error.is_connect()) return api::ModelClientError::transient(std::move(message));
  return api::ModelClientError::http(std::move(message));
}

// The pointer refers into `object`, so it is good only while that value lives unchanged. A missing
// key and a value of another type both give null.
const std::string* string_member(const json::Value& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::string compact_endpoint_url(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  std::string url(base_url);
  // The test sees the trimmed view: a base ending in "/v1/" gets "/v1/responses/compact", and one
  // ending in "/v1/responses//" gets the same.
  url += base_url.ends_with("/responses") ? "/compact" : "/responses/compact";
  return url;
}

std::uint64_t window_estimate(const api::ModelMessage& message) {
  std::uint64_t total = 0;
  for (const auto& block : message.content) {
    total += std::visit(
        [](const auto& b) -> std::uint64_t {
          using B = std::decay_t<decltype(b)>;
          if constexpr (std::is_same_v<B, api::block::Text>) {
            return quarter(b.text.size());
          } else if constexpr (std::is_same_v<B, api::block::Thinking>) {
            return quarter(b.thinking.size());
          } else if constexpr (std::is_same_v<B, api::block::Image>) {
            return 1000;
          } else if constexpr (std::is_same_v<B, api::block::ToolUse> || std::is_same_v<B, api::block::ServerToolUse>) {
            // The input is measured in its serialised form, so estimating a tool call costs one
            // JSON dump.
            return quarter(b.name.size()) + quarter(json::dump(b.input).size());
          } else if constexpr (std::is_same_v<B, api::block::ToolResult>) {
            return quarter(api::compact::tool_result_text(b.content).size());
          } else if constexpr (std::is_same_v<B, api::block::WebSearchResult>) {
            std::uint64_t sum = 0;
            for (const auto& r : b.results) sum += quarter(r.title.size()) + quarter(r.url.size());
            return sum;
          } else {
            // A block type added to the variant without a branch of its own stops the build here
            // instead of being estimated as a generated image.
            static_assert(std::is_same_v<B, api::block::GeneratedImage>);
            return b.revised_prompt ? quarter(b.revised_prompt->size()) : 32;
          }
        },
        block);
  }
  return total;
}

std::size_t window_start(const std::vector<api::ModelMessage>& messages, std::size_t end, std::uint64_t limit) {
  std::uint64_t total = 0;
  std::size_t start = end;
  while (start > 0) {
    // The walk stops at the first message that does not fit, even if an older one would, so the
    // window has no gaps. With estimates 10, 80, 30, 60, end 4 and limit 100, the total goes 60,
    // 90, then 170 is refused, and the start is 2. A last message over the limit by itself gives
    // an empty window.
    const std::uint64_t next = total + window_estimate(messages[start - 1]);
    if (next > limit) break;
    total = next;
    --start;
  }
  return start;
}

// The token lives in a shared cell because a mutex cannot be copied; a token refreshed through one
// copy of the compactor is thus seen by the others.
RemoteCompactor::RemoteCompactor(Options options)
    : endpoint_(compact_endpoint_url(options.base_url)),
      model_(std::move(options.model)),
      http_(std::move(options.http)),
      refresher_(std::move(options.token_refresher)),
      service_tier_(std::move(options.service_tier)),
      token_(std::make_shared<TokenCell>()) {
  token_->token = std::move(options.access_token);
}

json::Value RemoteCompactor::request_body(const std::vector<api::ModelMessage>& messages, std::uint32_t keep,
                                          const std::optional<std::string>& instructions) const {
  // Needs at least 2 * keep messages, or the unsigned subtraction wraps; compact() checks this
  // first. With 10 messages and keep 2 the split is 6, and messages 6 to 9 are the tail.
  const std::size_t split = messages.size() - 2 * static_cast<std::size_t>(keep);
  const std::size_t start = window_start(messages, split, kWindowLimit);
  std::vector<api::ModelMessage> input;
  input.reserve(messages.size() - start);
  for (std::size_t i = start; i < split; ++i) {
    // Runtime context messages are left out of the older part only; the tail goes in whole below.
    // window_start() has already counted them, so the input may come out smaller than the limit
    // allows.
    if (!api::provider::is_runtime_context_message(messages[i])) input.push_back(messages[i]);
  }
  input.insert(input.end(), messages.begin() + static_cast<std::ptrdiff_t>(split), messages.end());
  json::Value items = json::Value::array();
  for (auto& item : api::openai_responses::build_responses_input(input)) items.push_back(std::move(item));
  std::optional<std::string_view> extra;
  if (instructions) extra = *instructions;
  json::Value body = json::Value::object();
  body["model"] = model_;
  body["input"] = std::move(items);
  body["instructions"] = api::compact::summary_prompt(extra);
  body["tools"] = json::Value::array();
  if (service_tier_) api::provider::apply_service_tier(body, service_tier_);
  return body;
}

api::ModelResult<std::vector<api::ModelMessage>> RemoteCompactor::read_answer(std::string_view body,
                                                                              std::vector<api::ModelMessage> tail,
                                                                              const api::CompactionOptions& options) {
  auto parsed = json::parse(body);
  if (!parsed) return api::ModelClientError::protocol("compact response parse: " + parsed.error().message());
  const json::Value& value = *parsed;
  // Only an object is searched. For other JSON, end() fills the place, and the test below refuses
  // the value before the iterator is read.
  auto output = value.is_object() ? value.find("output") : value.end();
  if (!value.is_object() || output == value.end() || !output->is_array()) {
    return api::ModelClientError::protocol("compact response missing 'output' array");
  }
  std::vector<api::ModelMessage> rebuilt;
  for (const auto& item : *output) {
    // An item that is not an object, has no string type, or has a type other than the two handled
    // here is passed over and does not fail the answer.
    if (!item.is_object()) continue;
    const std::string* type = string_member(item, "type");
    if (!type) continue;
    if (*type == "compaction") {
      if (const std::string* summary = string_member(item, "summary")) {
        rebuilt.push_back(api::ModelMessage{api::ModelRole::User,
                                            {api::block::Text{api::compact::summary_message(*summary, options)}}});
      }
    } else if (*type == "message") {
      const std::string* role = string_member(item, "role");
      // A missing or unknown role counts as User; only "assistant" is told apart.
      api::ModelMessage message{role && *role == "assistant" ? api::ModelRole::Assistant : api::ModelRole::User, {}};
      auto content = item.find("content");
      if (content != item.end() && content->is_array()) {
        for (const auto& part : *content) {
          const std::string* text = part.is_object() ? string_member(part, "text") : nullptr;
          if (text && !text->empty()) message.content.emplace_back(api::block::Text{*text});
        }
      }
      // A message left with no text, because its parts were empty or carried none, is dropped so
      // that no message without content enters the conversation.
      if (!message.content.empty()) rebuilt.push_back(std::move(message));
    }
  }
  for (auto& m : tail) rebuilt.push_back(std::move(m));
  // This has to run on the joined list: the tail may begin with a tool result whose call lay
  // before the cut and is now covered by the summary.
  ensure_tool_result_pairing(rebuilt);
  return rebuilt;
}

std::string RemoteCompactor::token() const {
  // The copy is made under the lock, so a refresh running at the same time cannot change the
  // string while it is read.
  std::lock_guard lock(token_->mutex);
  return token_->token;
}

async::Task<api::ModelResult<std::string>> RemoteCompactor::send(std::string token, std::string body) const {
  http::Request request;
  request.method = "POST";
  request.url = endpoint_;
  request.headers.add("Authorization", "Bearer " + std::move(token));
  request.headers.add("Content-Type", "application/json");
  request.body = std::move(body);
  request.idle_timeout = kIdleTimeout;
  http::Client client = http_;
  auto response = co_await client.send(std::move(request));
  if (!response) co_return transport_error(response.error());
  const int status = response->status();
  if (status < 200 || status > 299) {
    auto delay = api::provider::retry_after(response->headers());
    auto text = co_await response->read_all();
    // If the error body cannot be read, its text is left empty and the status still decides the
    // class.
    co_return status_error(status, text ? std::move(*text) : std::string(), delay);
  }
  auto text = co_await response->read_all();
  if (!text) co_return api::ModelClientError::protocol("compact response parse: " + text.error().message());
  co_return std::move(*text);
}

// `messages` is a reference used again after the awaits, when the tail is copied, so the caller
// has to keep the vector alive and unchanged until the task finishes.
async::Task<api::ModelResult<std::vector<api::ModelMessage>>> RemoteCompactor::compact(
    const std::vector<api::ModelMessage>& messages, std::optional<std::string> /*system_prompt*/, std::uint32_t keep,
    std::optional<std::string> instructions, api::CompactionOptions options) const {
  const std::size_t n = messages.size();
  const std::size_t kept = 2 * static_cast<std::size_t>(keep);
  // At least two messages must lie before the tail: with keep 2, five messages are refused and six
  // are accepted. This also guards the subtraction in request_body().
  if (n <= kept + 1) co_return api::ModelClientError::protocol("too few messages to compact");
  // Serialised once and kept, so that the request after a token refresh carries the same bytes.
  const std::string body = json::dump(request_body(messages, keep, instructions));
  auto answer = co_await send(token(), body);
  // There is no loop: if the fresh token is refused too, that second error goes to the caller.
  if (!answer && answer.error().is(api::ModelClientError::Kind::Unauthorized) && refresher_) {
    log::info(kTarget, "remote compaction refused the access token; refreshing it");
    auto fresh = co_await refresher_->refresh();
    if (!fresh) co_return api::ModelClientError::unauthorized("token refresh failed: " + fresh.error().message());
    {
      // The block ends the lock before the next co_await. A coroutine may resume on another
      // thread, and a mutex must be unlocked by the thread that locked it. The token is copied
      // into the cell here because the send below moves it away.
      std::lock_guard lock(token_->mutex);
      token_->token = *fresh;
    }
    answer = co_await send(std::move(*fresh), body);
  }
  if (!answer) co_return std::move(answer).error();
  std::vector<api::ModelMessage> tail(messages.end() - static_cast<std::ptrdiff_t>(kept), messages.end());
  co_return read_answer(*answer, std::move(tail), options);
}

}  // namespace tavik::engine::context_prune
