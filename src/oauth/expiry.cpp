#include "oauth/expiry.hpp"

#include <chrono>
#include <limits>

namespace tavik::oauth {

std::uint64_t now_unix_ms() {
  const auto since =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

std::uint64_t expiry_after(std::uint64_t now_ms, std::uint64_t seconds) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t ms = seconds > kMax / 1000 ? kMax : seconds * 1000;
  return ms > kMax - now_ms ? kMax : now_ms + ms;
}

bool access_token_is_fresh(const config::OpenAIOAuthTokens& tokens, std::uint64_t now_ms) {
  if (tokens.access_token.empty() || !tokens.expires_at) return false;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // now + margin saturates: a clock that close to the end of time has nothing fresh.
  const std::uint64_t limit = now_ms > kMax - kRefreshMarginMs ? kMax : now_ms + kRefreshMarginMs;
  return limit < *tokens.expires_at;
}

}  // namespace tavik::oauth
