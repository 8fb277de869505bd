#include "oauth/client_values.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "oauth/expiry.hpp"

namespace tavik::oauth {
namespace {

TEST(OAuthForm, EncodesAsBrowsersDo) {
  EXPECT_EQ(form_urlencode({{"grant_type", "refresh_token"}, {"client_id", std::string(kClientId)}}),
            "grant_type=refresh_token&client_id=app_Qw7RtuVb2KpLz9HnXc4MsDfJ");
  EXPECT_EQ(form_urlencode({{"redirect_uri", std::string(kRedirectUri)}}),
            "redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback");
  EXPECT_EQ(form_urlencode({{"a b", "x y+z&w=v*-._~"}, {"u", "\xC3\xA9"}}), "a+b=x+y%2Bz%26w%3Dv*-._%7E&u=%C3%A9");
  EXPECT_EQ(form_urlencode({}), "");
}

TEST(OAuthForm, StatusLineUsesTheStandardReasonPhrase) {
  EXPECT_EQ(status_line(400), "400 Bad Request");
  EXPECT_EQ(status_line(401), "401 Unauthorized");
  EXPECT_EQ(status_line(503), "503 Service Unavailable");
  EXPECT_EQ(status_line(599), "599");
}

TEST(OAuthExpiry, SaturatesInsteadOfOverflowing) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(expiry_after(1000, 3600), 3601000u);
  EXPECT_EQ(expiry_after(1000, kMax / 1000 + 1), kMax);
  EXPECT_EQ(expiry_after(kMax - 10, 1), kMax);
}

TEST(OAuthExpiry, FreshOnlyWithMoreThanFiveMinutesLeft) {
  const std::uint64_t now = 1'700'000'000'000;
  const auto tokens = [](std::string access, std::optional<std::uint64_t> at) {
    return config::OpenAIOAuthTokens{std::move(access), std::nullopt, at};
  };
  EXPECT_FALSE(access_token_is_fresh(tokens("a", now + 300000), now));
  EXPECT_TRUE(access_token_is_fresh(tokens("a", now + 300001), now));
  EXPECT_FALSE(access_token_is_fresh(tokens("a", std::nullopt), now));
  EXPECT_FALSE(access_token_is_fresh(tokens("", now + 10'000'000), now));
  EXPECT_FALSE(access_token_is_fresh(tokens("a", now - 1), now));
}

}  // namespace
}  // namespace tavik::oauth
