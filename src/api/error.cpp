/*
 * Turns failures into ModelClientError values and reads facts back out of their text.
 * provider::status_error and provider::send_error pick a kind through the factories, and the
 * constructor then scans the stored message for a context overflow, a provider status and message,
 * and a reason. The text format ties these steps together: status_error writes "<status>: <body>",
 * read_provider_answer takes that apart, and provider_words joins status and message again.
 * display and debug_text only format fields that are already set.
 */
#include "api/error.hpp"

#include <charconv>
#include <vector>

#include "platform/http/types.hpp"
#include "platform/json/json.hpp"

namespace tavik::api {

namespace {

// The first `count` runs of decimal digits in `text`, each as a 32-bit figure; none when fewer
// runs are there or one does not fit.
std::optional<std::vector<std::uint32_t>> leading_figures(std::string_view text, std::size_t count) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < text.size() && out.size() < count;) {
    // Everything that is not a digit is a separator, so "190000 + 20000 > 200000" with a count of
    // 3 gives 190000, 20000 and 200000. The loop stops at the count, so digits further on are not
    // read.
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    std::uint32_t figure = 0;
    auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + j, figure);
    // 4294967296 is one more than 32 bits hold: from_chars reports it as out of range, and the
    // whole list is given up rather than returned with a figure missing.
    if (ec != std::errc() || ptr != text.data() + j) return std::nullopt;
    out.push_back(figure);
    i = j;
  }
  if (out.size() < count) return std::nullopt;
  return out;
}

}  // namespace

std::optional<ContextOverflow> recognise_context_overflow(std::string_view text) {
  if (text.find("input length and `max_tokens` exceed context limit") != std::string_view::npos) {
    std::string_view rest = text;
    constexpr std::string_view kMarker = "context limit:";
    // The text may begin with a status, so the figures are read after the last marker only: "400:
    // ... context limit: 190000 + 20000 > 200000" must give 190000 first, not 400.
    if (auto at = text.rfind(kMarker); at != std::string_view::npos) rest = text.substr(at + kMarker.size());
    auto figures = leading_figures(rest, 3);
    if (!figures) return std::nullopt;
    return ContextOverflow{(*figures)[0], (*figures)[1], (*figures)[2]};
  }
  // The Messages API words its overflow this way only; left unrecognised, an over-long
  // conversation would fail the turn instead of being shrunk and sent again.
  constexpr std::string_view kTooLong = "prompt is too long";
  if (auto at = text.find(kTooLong); at != std::string_view::npos) {
    // "prompt is too long: 210000 tokens > 200000 maximum": the input and the window.
    if (auto figures = leading_figures(text.substr(at + kTooLong.size()), 2)) {
      return ContextOverflow{(*figures)[0], std::nullopt, (*figures)[1]};
    }
    // Without two readable figures the refusal still counts as an overflow; a caller has to expect
    // all three fields empty.
    return ContextOverflow{};
  }
  for (std::string_view phrase :
       {"context_length_exceeded", "context window exceeded", "Your input exceeds the context window"}) {
    if (text.find(phrase) != std::string_view::npos) return ContextOverflow{};
  }
  return std::nullopt;
}

std::string_view kind_name(ModelClientError::Kind kind) {
  using K = ModelClientError::Kind;
  switch (kind) {
    case K::Unauthorized:
      return "Unauthorized";
    case K::BadRequest:
      return "BadRequest";
    case K::Permanent:
      return "Permanent";
    case K::Transient:
      return "Transient";
    case K::Overloaded:
      return "Overloaded";
    case K::Protocol:
      return "Protocol";
    case K::Cancelled:
      return "Cancelled";
    case K::Http:
      return "Http";
    case K::Io:
      return "Io";
    case K::Other:
      return "Other";
  }
  // Reached only by a value that is none of the enumerators; the switch has no default, so a
  // compiler can warn when a new kind is not handled.
  return "Other";
}

namespace {

// "<status>: <body>" as the provider layer writes a refused answer: the status, and the message
// of a JSON error body.
void read_provider_answer(std::string_view text, std::optional<std::uint16_t>& status,
                          std::optional<std::string>& message) {
  // Counting goes up to four so that a longer number is told apart from a status: "5000: x" stops
  // at 4 and is refused, "500: x" stops at 3 and is read.
  std::size_t digits = 0;
  while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits != 3 || !text.substr(digits).starts_with(": ")) return;
  status = static_cast<std::uint16_t>((text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0'));
  const std::string_view body = text.substr(digits + 2);
  const std::size_t start = body.find_first_not_of(" \t\r\n");
  // The status is already set here and stays set when the body yields no message: "502: Bad
  // Gateway" gives 502 alone. Checking for "{" first spares plain text a parse.
  if (start == std::string_view::npos || body[start] != '{') return;
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return;
  auto error = parsed->find("error");
  if (error == parsed->end() || !error->is_object()) return;
  auto text_of = error->find("message");
  if (text_of != error->end() && text_of->is_string()) message = text_of->get<std::string>();
}

bool says(std::string_view text, std::string_view phrase) { return text.find(phrase) != std::string_view::npos; }

}  // namespace

ModelClientError::ModelClientError(Kind kind, std::string message, RetryHint hint)
    : kind_(kind), message_(std::move(message)), hint_(hint) {
  // These checks read message_, not the parameter, which has been moved from by now. The kind
  // limits the overflow search, so a Transient error that quotes the same words carries no
  // overflow.
  if (kind_ == Kind::BadRequest || kind_ == Kind::Permanent || kind_ == Kind::Http)
    overflow_ = recognise_context_overflow(message_);
  read_provider_answer(message_, status_, provider_message_);
  // The first match wins, so at most one reason is set here. with_reason can still replace it
  // afterwards.
  if (kind_ == Kind::BadRequest && says(message_, "previous_response_not_found")) {
    reason_ = Reason::PreviousResponseMissing;
  } else if ((kind_ == Kind::BadRequest || kind_ == Kind::Permanent || kind_ == Kind::Protocol ||
              kind_ == Kind::Http) &&
             says(message_, "No tool call found for function call output")) {
    reason_ = Reason::UnanchoredToolOutput;
  }
}

std::string ModelClientError::display() const {
  using K = Kind;
  std::string_view prefix;
  switch (kind_) {
    case K::Unauthorized:
      prefix = "model client unauthorized: ";
      break;
    case K::BadRequest:
      prefix = "model client bad request: ";
      break;
    case K::Permanent:
      prefix = "model client permanent failure: ";
      break;
    case K::Transient:
      prefix = "model client transient failure: ";
      break;
    case K::Overloaded:
      prefix = "model client overloaded: ";
      break;
    case K::Protocol:
      prefix = "model client protocol error: ";
      break;
    // cancelled() stores an empty message, so there is nothing to put after a colon.
    case K::Cancelled:
      return "model client cancelled";
    case K::Http:
      prefix = "model client http error: ";
      break;
    case K::Io:
      prefix = "model client io error: ";
      break;
    case K::Other:
      prefix = "model client error: ";
      break;
  }
  std::string out(prefix);
  out += message_;
  return out;
}

namespace {

std::string duration_debug(std::chrono::nanoseconds d) {
  const auto ns = d.count();
  // The largest unit that divides the delay exactly is used, so nothing is rounded: 2000000000 ns
  // prints "2s", 1500000000 ns prints "1500ms", and zero prints "0s".
  if (ns % 1'000'000'000 == 0) return std::to_string(ns / 1'000'000'000) + "s";
  if (ns % 1'000'000 == 0) return std::to_string(ns / 1'000'000) + "ms";
  return std::to_string(ns) + "ns";
}

}  // namespace

std::string ModelClientError::debug_text() const {
  std::string out(kind_name(kind_));
  if (kind_ == Kind::Cancelled) return out;
  // Only Transient and Overloaded print their hint; the other kinds take the short form, such as
  // BadRequest("400: ..."). Quoting as JSON keeps line breaks in a message escaped.
  if (kind_ != Kind::Transient && kind_ != Kind::Overloaded) return out + "(" + json::quote(message_) + ")";
  out += " { message: " + json::quote(message_) + ", hint: RetryHint { status: ";
  out += hint_.status ? "Some(" + std::to_string(*hint_.status) + ")" : std::string("None");
  out += ", retry_after: ";
  out += hint_.retry_after ? "Some(" + duration_debug(*hint_.retry_after) + ")" : std::string("None");
  out += " } }";
  return out;
}

std::optional<std::string> provider_words(const ModelClientError& e) {
  // Both parts are required: "500: upstream down" has a status but no JSON message, so it gives
  // nullopt.
  if (!e.status() || !e.provider_message()) return std::nullopt;
  return std::to_string(*e.status()) + " " + *e.provider_message();
}

namespace provider {

ModelClientError status_error(std::uint16_t status, std::string body,
                              std::optional<std::chrono::nanoseconds> retry_after) {
  // The constructor parses this exact prefix back. With another separator, status() and
  // provider_message() would stay empty and provider_words would return nothing.
  std::string message = std::to_string(status) + ": " + body;
  const RetryHint hint{status, retry_after};
  switch (status) {
    case 401:
    case 403:
      return ModelClientError::unauthorized(std::move(message));
    case 400:
    case 404:
    case 405:
      return ModelClientError::bad_request(std::move(message));
    case 408:
    case 409:
    case 429:
      return ModelClientError::transient(std::move(message), hint);
    // 529 must be matched before the 5xx range test below, which would otherwise make it
    // Transient.
    case 529:
      return ModelClientError::overloaded(std::move(message), hint);
    default:
      break;
  }
  if (status >= 500 && status <= 599) return ModelClientError::transient(std::move(message), hint);
  return ModelClientError::permanent(std::move(message));
}

ModelClientError send_error(const http::Error& error) {
  // The client has no error that carries a status (it returns every response), so only the
  // kinds decide. A cancelled transfer is a cancellation, not a transport failure.
  switch (error.kind()) {
    case http::ErrorKind::Timeout:
      return ModelClientError::transient("request timed out: " + error.message());
    case http::ErrorKind::Connect:
      return ModelClientError::transient("connect failed: " + error.message());
    case http::ErrorKind::Cancelled:
      return ModelClientError::cancelled();
    case http::ErrorKind::Invalid:
      // A request that cannot be made as configured (a base URL that is not http or https, a
      // header with a line break) fails the same way every time: it is not retried.
      return ModelClientError::permanent(error.message());
    case http::ErrorKind::Other:
      break;
  }
  return ModelClientError::http(error.message());
}

}  // namespace provider

}  // namespace tavik::api
