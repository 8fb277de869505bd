#include "mcp/headers.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "platform/http/types.hpp"

namespace tavik::mcp {
namespace {

bool token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

McpResult<http::Headers> build_post(std::string_view accept, const HeaderPairs& pairs) {
  http::Headers headers;
  headers.set("content-type", "application/json");
  headers.set("accept", std::string(accept));
  for (const auto& [name, value] : pairs) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return token_char(c); })) {
      return McpCallError::transport("invalid HTTP header `" + name + "`: invalid HTTP header name");
    }
    for (unsigned char c : value) {
      if ((c <= 0x08) || (c >= 0x0A && c <= 0x1F) || c == 0x7F) {
        return McpCallError::transport("invalid value for HTTP header `" + name + "`: failed to parse header value");
      }
    }
    headers.set(lower(name), value);
  }
  return headers;
}

// ---- URLs as the URL Standard parses and writes them, for the schemes with hosts ----------------

bool special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return "";
}

bool is_slash(char c) { return c == '/' || c == '\\'; }

// The scheme before the first ":" when the text starts with one, lower-cased; else empty.
std::string scheme_of(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return {};
  for (char c : text.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  }
  return lower(text.substr(0, colon));
}

enum class EncodeSet { Path, Query, Fragment };

std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string_view extra = set == EncodeSet::Path    ? std::string_view("\"#<>?`{}")
                           : set == EncodeSet::Query ? std::string_view("\"#<>'")
                                                     : std::string_view("\"<>`");
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || extra.find(ch) != std::string_view::npos) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

struct HostUrl {
  std::string scheme;
  std::string userinfo;  // with its "@", or empty
  std::string host;
  std::string port;  // empty for none or the scheme's default
  std::vector<std::string> segments;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  std::string serialise() const {
    std::string out = scheme + "://" + userinfo + host;
    if (!port.empty()) out += ":" + port;
    for (const auto& segment : segments) out += "/" + segment;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
  }
};

// Appends the pieces of `path` (slash-separated, its leading slash already gone) to `segments`,
// "." and ".." (also percent-encoded) taking away instead of adding.
void push_path(std::vector<std::string>& segments, std::string_view path) {
  for (;;) {
    std::size_t end = 0;
    while (end < path.size() && !is_slash(path[end])) ++end;
    const std::string piece = lower(path.substr(0, end));
    const bool last = end == path.size();
    if (piece == ".." || piece == ".%2e" || piece == "%2e." || piece == "%2e%2e") {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (piece == "." || piece == "%2e") {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(percent_encode(path.substr(0, end), EncodeSet::Path));
    }
    if (last) return;
    path.remove_prefix(end + 1);
  }
}

// Path, query and fragment of `rest` (which starts at the path) into `url`.
void read_path_query_fragment(HostUrl& url, std::string_view rest) {
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = percent_encode(rest.substr(hash + 1), EncodeSet::Fragment);
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.query = percent_encode(rest.substr(q + 1), EncodeSet::Query);
    rest = rest.substr(0, q);
  }
  if (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
  push_path(url.segments, rest);
}

// "user@host:port" into `url`; false when the host is empty or the port no port.
bool read_authority(HostUrl& url, std::string_view authority) {
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    url.userinfo = std::string(authority.substr(0, at + 1));
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  const auto close = authority.starts_with('[') ? authority.find(']') : 0;
  if (close == std::string_view::npos) return false;
  if (auto colon = authority.find(':', close); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return false;
  url.host = lower(host);
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
  if (port.size() > 5 || (!port.empty() && std::stoul(std::string(port)) > 65535)) return false;
  if (port != default_port(url.scheme)) url.port = std::string(port);
  return true;
}

// `text` after "scheme:" of a scheme with hosts: slashes, the authority, then the path.
std::optional<HostUrl> parse_host_url(std::string scheme, std::string_view rest) {
  HostUrl url;
  url.scheme = std::move(scheme);
  while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
  std::size_t end = 0;
  while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
  if (!read_authority(url, rest.substr(0, end))) return std::nullopt;
  read_path_query_fragment(url, rest.substr(end));
  return url;
}

// Tabs and line breaks vanish from anywhere in a URL text.
std::string without_tabs_and_newlines(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

}  // namespace

McpResult<http::Headers> build_http_post_headers(const HeaderPairs& pairs) {
  return build_post("application/json, text/event-stream", pairs);
}

McpResult<http::Headers> build_sse_post_headers(const HeaderPairs& pairs) {
  return build_post("application/json", pairs);
}

http::Headers build_sse_stream_headers(const http::Headers& post_headers) {
  http::Headers headers = post_headers;
  headers.set("accept", "text/event-stream");
  headers.remove("content-type");
  return headers;
}

std::string resolve_endpoint_url(std::string_view base, std::string_view endpoint) {
  const std::string text = without_tabs_and_newlines(endpoint);
  // An absolute URL stands on its own; one of a scheme without hosts is passed on as it is.
  if (std::string scheme = scheme_of(text); !scheme.empty()) {
    if (!special_scheme(scheme)) return std::string(endpoint);
    std::string_view rest = std::string_view(text).substr(scheme.size() + 1);
    if (auto url = parse_host_url(std::move(scheme), rest)) return url->serialise();
    return std::string(endpoint);
  }
  const std::string base_text = without_tabs_and_newlines(base);
  const std::string base_scheme = scheme_of(base_text);
  if (!special_scheme(base_scheme)) return std::string(endpoint);
  auto joined = parse_host_url(base_scheme, std::string_view(base_text).substr(base_scheme.size() + 1));
  if (!joined) return std::string(endpoint);
  std::string_view rest = text;
  if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    auto other = parse_host_url(base_scheme, rest);
    return other ? other->serialise() : std::string(endpoint);
  }
  joined->fragment.reset();
  if (rest.empty()) return joined->serialise();
  if (rest.front() == '#') {
    joined->fragment = percent_encode(rest.substr(1), EncodeSet::Fragment);
    return joined->serialise();
  }
  if (rest.front() == '?') {
    std::string_view query = rest.substr(1);
    const auto hash = query.find('#');
    joined->query = percent_encode(query.substr(0, hash), EncodeSet::Query);
    if (hash != std::string_view::npos) {
      joined->fragment = percent_encode(query.substr(hash + 1), EncodeSet::Fragment);
    }
    return joined->serialise();
  }
  joined->query.reset();
  if (is_slash(rest.front())) {
    joined->segments.clear();
  } else if (!joined->segments.empty()) {
    joined->segments.pop_back();  // a relative path replaces the last segment
  }
  read_path_query_fragment(*joined, rest);
  return joined->serialise();
}

std::string url_origin(std::string_view url) {
  const std::string text = without_tabs_and_newlines(url);
  std::string scheme = scheme_of(text);
  if (scheme != "http" && scheme != "https") return {};
  auto parsed = parse_host_url(scheme, std::string_view(text).substr(scheme.size() + 1));
  if (!parsed) return {};
  const std::string port = parsed->port.empty() ? std::string(default_port(scheme)) : parsed->port;
  return scheme + "://" + parsed->host + ":" + port;
}

std::string status_text(int status) {
  const std::string_view phrase = http::reason_phrase(status);
  return std::to_string(status) + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

}  // namespace tavik::mcp
