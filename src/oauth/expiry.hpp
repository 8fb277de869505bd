#pragma once
// Token lifetimes in wall-clock milliseconds since the Unix epoch, and the one freshness rule:
// a stored access token is used as it is only while it has more than five minutes left.

#include <cstdint>

#include "config/credentials.hpp"

namespace tavik::oauth {

inline constexpr std::uint64_t kRefreshMarginMs = 300000;

// Whole milliseconds since the Unix epoch; 0 when the clock reads earlier.
std::uint64_t now_unix_ms();

// now + seconds * 1000, stopping at the largest 64-bit value instead of overflowing.
std::uint64_t expiry_after(std::uint64_t now_ms, std::uint64_t seconds);

// Non-empty access token, an expiry, and now + five minutes earlier than it.
bool access_token_is_fresh(const config::OpenAIOAuthTokens& tokens, std::uint64_t now_ms);

}  // namespace tavik::oauth
