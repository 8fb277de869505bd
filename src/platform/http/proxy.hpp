#pragma once
// Which hosts are reached without a proxy. Proxies come from the environment as libcurl reads
// them, except that loopback addresses never go through one (a local model server or test server
// behind a corporate proxy setting must still be reachable). Setting the list replaces the
// user's own no-proxy list, so that list is kept in it. Internal to the HTTP library.

#include <optional>
#include <string>

namespace tavik::http::detail {

// `configured`: the user's no_proxy (or NO_PROXY) list, when set and not empty.
std::string no_proxy_list(const std::optional<std::string>& configured);

// The user's list as the process environment gives it: no_proxy first, then NO_PROXY.
std::optional<std::string> configured_no_proxy();

}  // namespace tavik::http::detail
