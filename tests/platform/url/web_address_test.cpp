// What the URL parser makes of addresses that look like one host and name another, and which
// hosts count as loopback.

#include <gtest/gtest.h>

#include <string>

#include "platform/url/web_address.hpp"

namespace tavik::url {
namespace {

std::string verdict(std::string_view text) {
  auto a = parse_web_address(text);
  // Each refusal reads the same, so the table shows that an address is refused but not why.
  if (!a) return "invalid";
  std::string out = a->origin() + (a->host_is_loopback() ? " loopback" : " remote");
  // The order of these suffixes is part of the expected strings; changing it breaks rows that
  // carry one.
  if (a->has_user_info) out += " user-info";
  if (a->has_query) out += " query";
  if (a->has_fragment) out += " fragment";
  return out;
}

TEST(WebAddress, IsJudgedByTheHostTheParserFinds) {
  struct Case {
    const char* name;
    const char* text;
    const char* verdict;
  };
  const Case cases[] = {
      {"loopback IPv4 with a port", "http://127.0.0.1:8080/x", "http://127.0.0.1:8080 loopback"},
      {"anywhere in 127/8", "http://127.200.0.9", "http://127.200.0.9 loopback"},
      {"localhost in capitals", "HTTP://LocalHost/", "http://localhost loopback"},
      {"IPv6 loopback", "http://[::1]:9", "http://[::1]:9 loopback"},
      {"IPv6 loopback written long", "http://[0:0:0:0:0:0:0:1]", "http://[::1] loopback"},
      {"a name", "https://rc.example:8443/base", "https://rc.example:8443 remote"},
      {"user info before another host", "http://127.0.0.1:1@other-host:80", "http://other-host:80 remote user-info"},
      {"user info before loopback", "http://a:b@localhost", "http://localhost loopback user-info"},
      {"fragment", "http://127.0.0.1#@other-host", "http://127.0.0.1 loopback fragment"},
      {"query", "http://127.0.0.1?@other-host", "http://127.0.0.1 loopback query"},
      {"encoded at sign", "http://127.0.0.1%40other-host", "invalid"},
      {"IPv6 loopback before an at sign", "http://[::1]@other-host", "invalid"},
      {"shortened IPv4", "http://127.1", "http://127.1 remote"},
      {"IPv4-mapped", "http://[::ffff:127.0.0.1]", "http://[::ffff:127.0.0.1] remote"},
      {"host run on into a name", "http://127.0.0.1.evil.example", "invalid"},
      {"host run on into a word", "http://[::1]x/", "invalid"},
      {"backslash", "http://127.0.0.1\\@other-host", "invalid"},
      {"port too large", "http://127.0.0.1:65536", "invalid"},
      {"relative", "//127.0.0.1/", "invalid"},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(c.text), c.verdict) << c.name;
}

// Text with no scheme is named as the relative reference it is, not by the parser's "need more".
TEST(WebAddress, TextWithoutASchemeIsARelativeUrlWithoutABase) {
  for (const char* text : {"example.com/mcp", "example.com", "/mcp"}) {
    auto read = read_web_address(text);
    // ASSERT ends the test here on the wrong alternative, because std::get below would throw.
    ASSERT_TRUE(std::holds_alternative<std::string>(read)) << text;
    EXPECT_EQ(std::get<std::string>(read), "relative URL without a base") << text;
  }
}

}  // namespace
}  // namespace tavik::url
