#include "mcp/headers.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/types.hpp"
#include "platform/http/url_host.hpp"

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

// ---- URLs as the URL Standard parses and writes them ------------------------------------------

bool special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return "";
}

// A special URL takes a backslash for a slash; any other only the slash.
bool is_slash(char c, bool special = true) { return c == '/' || (special && c == '\\'); }

// The scheme before the first ":" when the text starts with one, lower-cased; else empty.
std::string scheme_of(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return {};
  for (char c : text.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  }
  return lower(text.substr(0, colon));
}

enum class EncodeSet { C0, Path, Query, SpecialQuery, Fragment, Userinfo };

std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string_view extra;
  switch (set) {
    case EncodeSet::C0: break;
    case EncodeSet::Path: extra = " \"#<>?`{}"; break;
    case EncodeSet::Query: extra = " \"#<>"; break;
    case EncodeSet::SpecialQuery: extra = " \"#<>'"; break;
    case EncodeSet::Fragment: extra = " \"<>`"; break;
    case EncodeSet::Userinfo: extra = " \"#<>?`{}/:;=@[\\]^|"; break;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F || extra.find(ch) != std::string_view::npos) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Characters no host may hold; a domain (the host of a special URL) holds no control, "%" or
// DEL either.
bool forbidden_in_host(char c) {
  return std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17).find(c) != std::string_view::npos;
}
bool forbidden_in_domain(char c) {
  const auto u = static_cast<unsigned char>(c);
  return forbidden_in_host(c) || u < 0x20 || c == '%' || u == 0x7F;
}

// "[...]": the address written with lower-case pieces, leading zeros gone and the first longest
// run of two or more zero pieces as "::". libcurl is no help here: it keeps the case of the
// letters and an embedded IPv4 form as written and drops a zone id, all of which the Standard
// writes otherwise or refuses; the address is read by inet_pton, which takes the same forms.
std::optional<std::string> ipv6_host(std::string_view inner) {
  unsigned char bytes[16];
  if (::inet_pton(AF_INET6, std::string(inner).c_str(), bytes) != 1) return std::nullopt;
  std::uint16_t pieces[8];
  for (int i = 0; i < 8; ++i) pieces[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::string piece;
    for (unsigned v = pieces[i]; v != 0 || piece.empty(); v >>= 4) piece.insert(piece.begin(), kHex[v & 0xF]);
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// Whether the last label of the domain (less one trailing dot) is a number, decimal or "0x" hex:
// such a domain is an IPv4 address or no host at all.
bool ends_in_number(std::string_view domain) {
  if (domain.ends_with('.') && domain.size() > 1) domain.remove_suffix(1);
  const auto dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
  return (last.starts_with("0x") || last.starts_with("0X")) &&
         std::all_of(last.begin() + 2, last.end(), [](char c) { return hex_value(c) >= 0; });
}

// libcurl reads every number form of an IPv4 address the Standard reads, but not a bare "0x" (the
// Standard's zero) nor the one trailing dot the Standard drops: those two are mended here first.
std::optional<std::string> ipv4_of(std::string_view domain) {
  if (domain.ends_with('.')) domain.remove_suffix(1);
  std::string text;
  for (std::size_t start = 0;;) {
    const auto dot = domain.find('.', start);
    const std::string_view part = domain.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (start != 0) text += '.';
    text += (part == "0x" || part == "0X") ? std::string_view("0") : part;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return http::ipv4_host(text);
}

// The host of a URL as the Standard writes it, or none when the text is no host.
std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::nullopt;
    return ipv6_host(input.substr(1, input.size() - 2));
  }
  if (!special) {
    // Any other scheme's host is opaque: kept as written but for percent-encoding.
    if (std::any_of(input.begin(), input.end(), forbidden_in_host)) return std::nullopt;
    return percent_encode(input, EncodeSet::C0);
  }
  const std::string domain = percent_decode(input);
  std::string ascii;
  if (std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // A name already in ASCII is only lower-cased (its "xn--" labels are not decoded to be checked).
    ascii = lower(domain);
  } else if (auto converted = http::idna_host(domain)) {
    ascii = std::move(*converted);
  } else {
    return std::nullopt;
  }
  if (ascii.empty() || std::any_of(ascii.begin(), ascii.end(), forbidden_in_domain)) return std::nullopt;
  if (ends_in_number(ascii)) return ipv4_of(ascii);
  return ascii;
}

struct Url {
  std::string scheme;
  bool special = false;
  std::optional<std::string> host;  // none: the URL has no authority
  std::string username;
  std::string password;
  std::string port;                       // empty for none or the scheme's default
  std::optional<std::string> opaque_path;  // "mailto:x@h" and the like
  std::vector<std::string> segments;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  std::string serialise() const {
    std::string out = scheme + ":";
    if (host) {
      out += "//";
      if (!username.empty() || !password.empty()) {
        out += username;
        if (!password.empty()) out += ":" + password;
        out += "@";
      }
      out += *host;
      if (!port.empty()) out += ":" + port;
    }
    if (opaque_path) {
      out += *opaque_path;
    } else {
      // A path whose first segment is empty would read as an authority without one in front.
      if (!host && segments.size() > 1 && segments.front().empty()) out += "/.";
      for (const auto& segment : segments) out += "/" + segment;
    }
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
  }
};

// Appends the pieces of `path` (its leading slash already gone) to `segments`, "." and ".." (also
// percent-encoded) taking away instead of adding.
void push_path(std::vector<std::string>& segments, std::string_view path, bool special) {
  for (;;) {
    std::size_t end = 0;
    while (end < path.size() && !is_slash(path[end], special)) ++end;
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

// The fragment and query of `rest` into `url`; what is left is the path.
std::string_view take_query_fragment(Url& url, std::string_view rest) {
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = percent_encode(rest.substr(hash + 1), EncodeSet::Fragment);
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.query = percent_encode(rest.substr(q + 1), url.special ? EncodeSet::SpecialQuery : EncodeSet::Query);
    rest = rest.substr(0, q);
  }
  return rest;
}

// Path, query and fragment of `rest` (which starts at the path) into `url`.
void read_path_query_fragment(Url& url, std::string_view rest) {
  rest = take_query_fragment(url, rest);
  if (!url.special && rest.empty()) return;  // no path at all, not an empty segment
  if (!rest.empty() && is_slash(rest.front(), url.special)) rest.remove_prefix(1);
  push_path(url.segments, rest, url.special);
}

// "user:password@host:port" into `url`; false when it makes no authority.
bool read_authority(Url& url, std::string_view authority) {
  bool credentials = false;
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    credentials = true;
    const std::string_view userinfo = authority.substr(0, at);
    const auto colon = userinfo.find(':');
    url.username = percent_encode(userinfo.substr(0, colon), EncodeSet::Userinfo);
    if (colon != std::string_view::npos) url.password = percent_encode(userinfo.substr(colon + 1), EncodeSet::Userinfo);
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
  if (host.empty()) {
    if (url.special || credentials || !port.empty()) return false;
    url.host.emplace();
    return true;
  }
  auto parsed = parse_host(host, url.special);
  if (!parsed) return false;
  url.host = std::move(*parsed);
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
  if (port.size() > 5 || (!port.empty() && std::stoul(std::string(port)) > 65535)) return false;
  if (port != default_port(url.scheme)) url.port = std::string(port);
  return true;
}

// The authority that starts `rest` (its slashes already gone), then the path.
bool read_authority_and_path(Url& url, std::string_view rest) {
  std::size_t end = 0;
  while (end < rest.size() && !is_slash(rest[end], url.special) && rest[end] != '?' && rest[end] != '#') ++end;
  if (!read_authority(url, rest.substr(0, end))) return false;
  read_path_query_fragment(url, rest.substr(end));
  return true;
}

// A file URL's host is a domain or nothing ("localhost" is nothing); it has no user or port.
std::optional<Url> parse_file_url(std::string_view rest) {
  Url url;
  url.scheme = "file";
  url.special = true;
  url.host.emplace();
  if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    rest.remove_prefix(2);
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
    if (end > 0) {
      auto host = parse_host(rest.substr(0, end), true);
      if (!host) return std::nullopt;
      if (*host != "localhost") url.host = std::move(*host);
    }
    rest.remove_prefix(end);
  }
  read_path_query_fragment(url, rest);
  return url;
}

// `rest`, the text after "scheme:", as a URL of that scheme on its own.
std::optional<Url> parse_absolute(std::string scheme, std::string_view rest) {
  if (scheme == "file") return parse_file_url(rest);
  Url url;
  url.scheme = std::move(scheme);
  url.special = special_scheme(url.scheme);
  if (url.special) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    if (!read_authority_and_path(url, rest)) return std::nullopt;
    return url;
  }
  if (rest.starts_with("//")) {
    if (!read_authority_and_path(url, rest.substr(2))) return std::nullopt;
    return url;
  }
  if (rest.starts_with('/')) {
    read_path_query_fragment(url, rest);
    return url;
  }
  rest = take_query_fragment(url, rest);
  url.opaque_path = percent_encode(rest, EncodeSet::C0);
  return url;
}

// Tabs and line breaks vanish from anywhere in a URL text, controls and spaces from its ends.
std::string cleaned(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

std::optional<Url> parse_url(std::string_view text) {
  std::string scheme = scheme_of(text);
  if (scheme.empty()) return std::nullopt;
  const std::size_t skip = scheme.size() + 1;
  return parse_absolute(std::move(scheme), text.substr(skip));
}

// `text`, which is no URL on its own, joined onto `base`.
std::optional<Url> join_reference(const Url& base, std::string_view text) {
  // Only a URL with a path of segments takes relative references; the stream is opened on a
  // special URL in any case.
  if (base.opaque_path || !base.special) return std::nullopt;
  // The base's own scheme in front of a reference without an authority is no scheme at all.
  if (const std::string scheme = scheme_of(text); !scheme.empty()) {
    if (scheme != base.scheme) return std::nullopt;
    text.remove_prefix(scheme.size() + 1);
    if (text.size() >= 2 && is_slash(text[0]) && is_slash(text[1])) return std::nullopt;
  }
  Url joined = base;
  joined.fragment.reset();
  if (text.size() >= 2 && is_slash(text[0]) && is_slash(text[1])) {
    return parse_absolute(base.scheme, text);
  }
  if (text.empty()) return joined;
  if (text.front() == '#') {
    joined.fragment = percent_encode(text.substr(1), EncodeSet::Fragment);
    return joined;
  }
  if (text.front() == '?') {
    joined.query.reset();
    take_query_fragment(joined, text);
    return joined;
  }
  joined.query.reset();
  if (is_slash(text.front())) {
    joined.segments.clear();
  } else if (!joined.segments.empty()) {
    joined.segments.pop_back();  // a relative path replaces the last segment
  }
  read_path_query_fragment(joined, text);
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
  const std::string text = cleaned(endpoint);
  if (auto url = parse_url(text)) return url->serialise();
  if (auto parsed_base = parse_url(cleaned(base))) {
    if (auto joined = join_reference(*parsed_base, text)) return joined->serialise();
  }
  return std::string(endpoint);
}

std::string url_origin(std::string_view url) {
  auto parsed = parse_url(cleaned(url));
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return {};
  const std::string port = parsed->port.empty() ? std::string(default_port(parsed->scheme)) : parsed->port;
  return parsed->scheme + "://" + *parsed->host + ":" + port;
}

std::string status_text(int status) {
  const std::string_view phrase = http::reason_phrase(status);
  return std::to_string(status) + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

}  // namespace tavik::mcp
