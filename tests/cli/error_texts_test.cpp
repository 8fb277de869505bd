#include <gtest/gtest.h>

#include "cli/oauth_listener_error.hpp"
#include "cli/ripgrep_not_found.hpp"

namespace tavik::cli {
namespace {

TEST(OAuthCallbackError, TextsOfEveryVariant) {
  using namespace oauth_listener;
  auto refused = std::make_error_code(std::errc::address_in_use);
  struct Case {
    OAuthCallbackError error;
    std::string text;
  } cases[] = {
      {Bind{refused}, "failed to bind OAuth callback listener: " + refused.message() + " (os error " +
                          std::to_string(refused.value()) + ")"},
      {TimedOut{}, "OAuth callback listener timed out"},
      {Malformed{"bad request line"}, "malformed OAuth callback request: bad request line"},
      {Malformed{""}, "malformed OAuth callback request: "},
      {CodeMissing{}, "OAuth callback missing `code` query param"},
      {StateMissing{}, "OAuth callback missing `state` query param"},
      {StateMismatch{"abc", "xyz"},
       "OAuth callback state mismatch: expected `abc`, got `xyz` (possible CSRF or stale browser tab)"},
      {StateMismatch{"abc", ""},
       "OAuth callback state mismatch: expected `abc`, got `` (possible CSRF or stale browser tab)"},
      {Io{std::make_error_code(std::errc::connection_reset)},
       "OAuth callback IO error: " + std::make_error_code(std::errc::connection_reset).message() + " (os error " +
           std::to_string(static_cast<int>(std::errc::connection_reset)) + ")"},
      {Cancelled{}, "OAuth callback listener was cancelled"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_callback_error(c.error), c.text);
}

TEST(RipgrepNotFound, TextForNoneOneAndTwoPaths) {
  const std::string head = "rg not found (checked TAVIK_RIPGREP_PATH override, ";
  const std::string tail =
      ", and PATH). File scanning can fall back to Tavik's native scanner when available; "
      "source-build users who want faster scans or rg-backed global text search should install "
      "ripgrep or set TAVIK_RIPGREP_PATH to an rg executable.";
  EXPECT_EQ(fmt_ripgrep_not_found({}), head + "no bundled sidecar/npm payload paths were available to check" + tail);
  EXPECT_EQ(fmt_ripgrep_not_found({{"/opt/tavik/rg"}}),
            head + "bundled sidecar/npm payload paths: /opt/tavik/rg" + tail);
  EXPECT_EQ(fmt_ripgrep_not_found({{"/a/rg", "/b/\xffrg"}}),
            head + "bundled sidecar/npm payload paths: /a/rg, /b/\xef\xbf\xbdrg" + tail);
}

}  // namespace
}  // namespace tavik::cli
