#include "platform/http/proxy.hpp"

#include "platform/base/environment.hpp"

namespace tavik::http::detail {

std::string no_proxy_list(const std::optional<std::string>& configured) {
  std::string list = "localhost,127.0.0.1,::1";
  if (configured && !configured->empty()) list = *configured + "," + list;
  return list;
}

std::optional<std::string> configured_no_proxy() {
  if (auto lower = env::non_empty("no_proxy")) return lower;
  return env::non_empty("NO_PROXY");
}

}  // namespace tavik::http::detail
