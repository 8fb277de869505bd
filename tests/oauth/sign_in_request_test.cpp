// The sign-in's first half: fresh PKCE values and the authorize URL, the loopback port probe, and
// the forms of a pasted callback with the state check.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "oauth/authorize_request.hpp"
#include "oauth/callback_input.hpp"

namespace tavik::oauth {
namespace {

bool base64url(const std::string& s) {
  return s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") == std::string::npos;
}

TEST(SignInRequest, FreshPkceValuesAndTheAuthorizeUrl) {
  std::set<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    auto prepared = generate_pkce("https://auth.example.test");
    ASSERT_TRUE(std::holds_alternative<LoginRequest>(prepared));
    const LoginRequest& r = std::get<LoginRequest>(prepared);
    EXPECT_EQ(r.code_verifier.size(), 43u);
    EXPECT_EQ(r.state.size(), 43u);
    EXPECT_TRUE(base64url(r.code_verifier) && base64url(r.state));
    EXPECT_TRUE(seen.insert(r.code_verifier).second);
    EXPECT_TRUE(seen.insert(r.state).second);
    EXPECT_NE(r.authorize_url.find("&code_challenge=" + pkce_challenge(r.code_verifier) + "&"), std::string::npos);
  }
  // RFC 7636's own example.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  std::array<std::uint8_t, 32> zeros{};
  EXPECT_EQ(encode_pkce_bytes(zeros), std::string(43, 'A'));

  auto url = build_authorize_url("https://auth.example.test", "CH", "ST");
  ASSERT_EQ(url.index(), 0u);
  EXPECT_EQ(std::get<0>(url),
            "https://auth.example.test/oauth/authorize?response_type=code&client_id=app_Qw7RtuVb2KpLz9HnXc4MsDfJ"
            "&redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback&scope=openid%20profile%20email%20offline_"
            "access&code_challenge=CH&code_challenge_method=S256&id_token_add_organizations=true&codex_cli_"
            "simplified_flow=true&state=ST");
  EXPECT_EQ(std::get<1>(build_authorize_url("o", "", "ST")), "EmptyChallenge");
  EXPECT_EQ(std::get<1>(build_authorize_url("o", "CH", "")), "EmptyState");
}

TEST(SignInRequest, ProbesTheLoopbackPort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::uint16_t port = ntohs(addr.sin_port);
  EXPECT_FALSE(loopback_port_free(port));
  ::close(fd);
  EXPECT_TRUE(loopback_port_free(port));
}

TEST(PastedCallback, AcceptedFormsAndTheStateCheck) {
  struct Case {
    const char* pasted;
    std::optional<std::string> code;  // none: an error
    std::string error;
  };
  const Case cases[] = {
      {"http://localhost:1455/auth/callback?code=abc&state=S1", "abc", ""},
      {"  ?code=abc&state=S1  ", "abc", ""},
      {"???code=abc&state=S1", "abc", ""},
      {"state=S1&code=abc", "abc", ""},
      {"abc#S1", "abc", ""},
      {"abc#S1#extra", "abc", ""},
      {"code=a%2Fb+c&state=S1", "a/b c", ""},
      {"code=a&code=b&state=S1", "b", ""},
      {"code=%FF&state=S1", "%FF", ""},
      {"http://localhost:1455/auth/callback#code=abc&state=S1", std::nullopt,
       "could not parse pasted callback: MissingCode"},
      {"code=abc", std::nullopt, "could not parse pasted callback: MissingState"},
      {"code=&state=S1", std::nullopt, "could not parse pasted callback: MissingCode"},
      {"#S1", std::nullopt, "could not parse pasted callback: InvalidPastedCode"},
      {"abc#", std::nullopt, "could not parse pasted callback: InvalidPastedCode"},
      {"justaword", std::nullopt,
       "could not parse pasted callback: input must be a callback URL, `?code=…&state=…`, or `code#state`"},
      {"   ", std::nullopt, "no callback URL or code pasted"},
      {"code=abc&state=OLD", std::nullopt,
       "state mismatch: expected `S1`, got `OLD` \u2014 retry login to get a fresh link"},
  };
  for (const Case& c : cases) {
    auto read = interpret_pasted_callback(c.pasted, "S1");
    if (c.code) {
      ASSERT_TRUE(std::holds_alternative<CallbackParams>(read)) << c.pasted;
      EXPECT_EQ(std::get<CallbackParams>(read).code, *c.code) << c.pasted;
    } else {
      ASSERT_TRUE(std::holds_alternative<OAuthFlowError>(read)) << c.pasted;
      EXPECT_EQ(std::get<OAuthFlowError>(read).message(), c.error) << c.pasted;
    }
  }
}

}  // namespace
}  // namespace tavik::oauth
