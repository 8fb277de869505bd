// The parts of the WebSocket client that need no socket: the endpoint, the upgrade request and
// header validity.
#include <cctype>
#include <charconv>

#include "api/responses/websocket.hpp"

#include "platform/http/types.hpp"
#include "platform/text/text.hpp"

namespace tavik::api::openai_responses {

namespace {

// Takes an unsigned char because std::isalnum is undefined for negative values, which a plain char
// above 0x7F can have.
bool is_tchar(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string responses_endpoint_url(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  std::string out(base_url);
  constexpr std::string_view kSuffix = "/responses";
  // The length is tested first, because for a shorter string the unsigned subtraction would wrap
  // around and compare would throw.
  if (out.size() < kSuffix.size() || out.compare(out.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
    out += kSuffix;
  }
  return out;
}

bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!is_tchar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool is_valid_header_value(std::string_view value) {
  for (char ch : value) {
    // Without the cast, a signed char of 0x80 or above would be negative and fail the first test.
    // Such bytes are accepted, as are a tab and an empty value; CR and LF are refused, so a value
    // cannot start another header line.
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x08 || (c >= 0x0A && c <= 0x1F) || c == 0x7F) return false;
  }
  return true;
}

std::string WsUpgradeRequest::url() const {
  std::string out = tls ? "wss://" : "ws://";
  // parse_ws_url strips the brackets from an IPv6 literal, so a colon in the host is the sign to
  // put them back.
  bool ipv6 = host.find(':') != std::string::npos;
  out += ipv6 ? "[" + host + "]" : host;
  if (port != (tls ? "443" : "80")) out += ":" + port;
  out += target;
  return out;
}

// A replaced header keeps its position but takes the new spelling of the name. This keeps the list
// at one entry per name as long as headers are added here.
void WsUpgradeRequest::set_header(std::string name, std::string value) {
  for (auto& [n, v] : headers) {
    if (text::ascii_iequals(n, name)) {
      n = std::move(name);
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

// The pointer refers into the headers list, so a later set_header can change the value or leave
// the pointer dangling.
const std::string* WsUpgradeRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (text::ascii_iequals(n, name)) return &v;
  }
  return nullptr;
}

Result<WsUpgradeRequest> parse_ws_url(std::string_view url) {
  WsUpgradeRequest req;
  std::string_view rest;
  if (url.substr(0, 6) == "wss://") {
    req.tls = true;
    rest = url.substr(6);
  } else if (url.substr(0, 5) == "ws://") {
    rest = url.substr(5);
  } else {
    return Error("URL scheme is not ws or wss: " + std::string(url));
  }
  auto path_at = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_at);
  std::string_view path = path_at == std::string_view::npos ? std::string_view{} : rest.substr(path_at);
  // A fragment is not part of a request target, so it is cut off.
  if (auto hash = path.find('#'); hash != std::string_view::npos) path = path.substr(0, hash);
  // Only the authority is searched, so an "@" in the path or query is allowed.
  if (authority.find('@') != std::string_view::npos) return Error("URL must not carry user information");
  std::string_view host = authority, port;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return Error("unterminated IPv6 address in URL: " + std::string(url));
    host = authority.substr(1, close - 1);
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Error("invalid authority in URL: " + std::string(url));
      port = after.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return Error("URL has no host: " + std::string(url));
  if (!port.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
      return Error("invalid port in URL: " + std::string(url));
    }
  }
  req.host = std::string(host);
  req.port = port.empty() ? (req.tls ? "443" : "80") : std::string(port);
  req.target = path.empty() ? "/" : std::string(path);
  if (req.target.front() == '?') req.target.insert(req.target.begin(), '/');
  return req;
}

ModelResult<WsUpgradeRequest> build_ws_request(std::string_view base_url,
                                               const std::optional<std::string>& organization,
                                               const HeaderPairs& extra_headers, std::string_view access_token) {
  std::string url = responses_endpoint_url(base_url);
  if (url.rfind("https://", 0) == 0) {
    url = "wss://" + url.substr(8);
  } else if (url.rfind("http://", 0) == 0) {
    url = "ws://" + url.substr(7);
  }
  auto parsed = parse_ws_url(url);
  if (!parsed) return ModelClientError::protocol("ws request build: " + parsed.error().message());
  WsUpgradeRequest req = std::move(parsed.value());

  std::string bearer = "Bearer " + std::string(access_token);
  // Checked before it goes into the request; the error text describes the fault without quoting
  // the token.
  if (!is_valid_header_value(bearer)) {
    return ModelClientError::protocol(
        "ws auth header: invalid HTTP header value (control character in the access token)");
  }
  // Set before the extra headers, so an extra header named "authorization" in any case replaces
  // the bearer value.
  req.set_header("Authorization", std::move(bearer));
  // An invalid organization is left out without an error, unlike an invalid token, which ends the
  // build.
  if (organization && is_valid_header_value(*organization)) req.set_header("openai-organization", *organization);
  for (const auto& [name, value] : extra_headers) {
    if (is_valid_header_name(name) && is_valid_header_value(value)) req.set_header(name, value);
  }
  return req;
}

std::string_view status_reason_phrase(std::uint16_t status) { return http::reason_phrase(status); }

}  // namespace tavik::api::openai_responses
