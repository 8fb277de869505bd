#pragma once
// A web address read once by the URL parser, so that whatever judges it (is this host loopback,
// is this scheme allowed) looks at the same host the request will go to. Judging a URL by its
// leading text is how "http://127.0.0.1:1@other-host/" passes for loopback: its host is
// other-host, and what precedes the "@" is a user name and password.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/base/error.hpp"

namespace tavik::url {

enum class HostKind { Name, Ipv4, Ipv6, Other };

struct WebAddress {
  std::string scheme;  // lower case
  std::string host;    // as written (a name lower-cased); an IPv6 address without its brackets
  HostKind host_kind = HostKind::Other;
  std::optional<std::uint16_t> port;
  std::string path;  // encoded, as written
  bool has_user_info = false;
  bool has_query = false;
  bool has_fragment = false;

  // "localhost", an address in 127.0.0.0/8, or ::1. Other spellings of those addresses (a
  // shortened or hexadecimal IPv4 form, an IPv4-mapped IPv6 one) do not count.
  bool host_is_loopback() const;
  // The scheme, the host and the port, without anything else the address held.
  std::string origin() const;
};

// The absolute address in `text` ("failed to read <text> as a URL: <the parser's reason>").
Result<WebAddress> parse_web_address(std::string_view text);

// The same reading, for callers that word the failure themselves: the address, or the parser's
// reason alone.
std::variant<WebAddress, std::string> read_web_address(std::string_view text);

}  // namespace tavik::url
