#pragma once
// Host names as libcurl's URL parser writes them, for code that must write a URL the way a peer
// will compare it: a name in non-ASCII letters as its ASCII ("xn--") form, a host written as IPv4
// numbers (hex, octal, fewer than four parts) as the dotted address it stands for. libcurl is
// opened on the first call (curl_library.hpp); without it every call answers none.

#include <optional>
#include <string>
#include <string_view>

namespace tavik::http {

// The ASCII form of `host` (UTF-8; lower-cased, mapped and punycoded by IDNA), or none when it
// cannot be converted.
std::optional<std::string> idna_host(std::string_view host);

// `host` read as an IPv4 address in any of its number forms and written as four decimal numbers
// ("0x7f.1" gives "127.0.0.1"), or none when it is no such address ("1.2.3.256", "1.2.3.4.5").
std::optional<std::string> ipv4_host(std::string_view host);

}  // namespace tavik::http
