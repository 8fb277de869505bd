#include "mcp/headers.hpp"

#include <algorithm>
#include <cctype>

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

struct UrlParts {
  std::string scheme;     // without ':'
  std::string authority;  // without '//'
  std::string path;
  std::string query;  // with '?', or empty
};

std::optional<UrlParts> split_url(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (char c : url.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  UrlParts parts;
  parts.scheme = lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto end = rest.find_first_of("/?");
    parts.authority = std::string(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  }
  const auto q = rest.find('?');
  parts.path = std::string(rest.substr(0, q));
  if (q != std::string_view::npos) parts.query = std::string(rest.substr(q));
  if (parts.path.empty() && !parts.authority.empty()) parts.path = "/";
  return parts;
}

std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  const bool absolute = path.starts_with('/');
  if (absolute) pos = 1;
  while (pos <= path.size()) {
    const auto slash = path.find('/', pos);
    std::string_view seg = path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    const bool last = slash == std::string_view::npos;
    if (seg == "..") {
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else if (seg == ".") {
      if (last) out.emplace_back();
    } else {
      out.emplace_back(seg);
    }
    if (last) break;
    pos = slash + 1;
  }
  std::string joined = absolute ? "/" : "";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) joined += "/";
    joined += out[i];
  }
  return joined;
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
  if (auto absolute = split_url(endpoint)) {
    if (absolute->authority.empty()) return std::string(endpoint);
    return absolute->scheme + "://" + absolute->authority + absolute->path + absolute->query;
  }
  auto b = split_url(base);
  if (!b || b->authority.empty()) return std::string(endpoint);
  std::string_view e = endpoint;
  if (auto hash = e.find('#'); hash != std::string_view::npos) e = e.substr(0, hash);
  const std::string prefix = b->scheme + "://";
  if (e.starts_with("//")) return b->scheme + ":" + std::string(e);
  if (e.starts_with('?')) return prefix + b->authority + b->path + std::string(e);
  if (e.empty()) return prefix + b->authority + b->path + b->query;
  std::string_view path = e;
  std::string query;
  if (auto q = e.find('?'); q != std::string_view::npos) {
    path = e.substr(0, q);
    query = std::string(e.substr(q));
  }
  std::string joined;
  if (path.starts_with('/')) {
    joined = std::string(path);
  } else {
    const auto last = b->path.rfind('/');
    joined = (last == std::string::npos ? "/" : b->path.substr(0, last + 1)) + std::string(path);
  }
  return prefix + b->authority + remove_dot_segments(joined) + query;
}

std::string url_origin(std::string_view url) {
  auto parts = split_url(url);
  if (!parts || parts->authority.empty()) return {};
  if (parts->scheme != "http" && parts->scheme != "https") return {};
  std::string authority = parts->authority;
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  std::string host = authority;
  std::string port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string::npos) return {};
    host = authority.substr(0, close + 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
  } else if (auto colon = authority.rfind(':'); colon != std::string::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (port.empty()) port = parts->scheme == "https" ? "443" : "80";
  if (host.empty()) return {};
  return parts->scheme + "://" + lower(host) + ":" + port;
}

std::string status_text(int status) {
  static const std::pair<int, const char*> kPhrases[] = {{200, "OK"},
                                                         {201, "Created"},
                                                         {202, "Accepted"},
                                                         {204, "No Content"},
                                                         {301, "Moved Permanently"},
                                                         {302, "Found"},
                                                         {304, "Not Modified"},
                                                         {307, "Temporary Redirect"},
                                                         {308, "Permanent Redirect"},
                                                         {400, "Bad Request"},
                                                         {401, "Unauthorized"},
                                                         {403, "Forbidden"},
                                                         {404, "Not Found"},
                                                         {405, "Method Not Allowed"},
                                                         {406, "Not Acceptable"},
                                                         {408, "Request Timeout"},
                                                         {409, "Conflict"},
                                                         {410, "Gone"},
                                                         {413, "Payload Too Large"},
                                                         {415, "Unsupported Media Type"},
                                                         {422, "Unprocessable Entity"},
                                                         {429, "Too Many Requests"},
                                                         {500, "Internal Server Error"},
                                                         {501, "Not Implemented"},
                                                         {502, "Bad Gateway"},
                                                         {503, "Service Unavailable"},
                                                         {504, "Gateway Timeout"}};
  for (const auto& [code, phrase] : kPhrases) {
    if (code == status) return std::to_string(status) + " " + phrase;
  }
  return std::to_string(status) + " <unknown status code>";
}

}  // namespace tavik::mcp
