/*
 * Feeds literal JSON texts to parse_token_response and checks both alternatives of the variant it
 * returns. One test inspects the stored members of a full response; the other runs a table of
 * short texts through outcome, which turns either alternative into one comparable string.
 */
#include "oauth/token_response.hpp"

#include <gtest/gtest.h>

namespace tavik::oauth {
namespace {

// An error gives its own text, a success a line starting with "ok". An absent refresh token prints
// as "-", so an access token "a" with expires_in 5 becomes "ok access=a refresh=- expires=5".
std::string outcome(std::string_view text) {
  auto r = parse_token_response(text);
  if (auto* e = std::get_if<TokenResponseError>(&r)) return e->text();
  const auto& t = std::get<TokenResponse>(r);
  return "ok access=" + t.access_token + " refresh=" + t.refresh_token.value_or("-") +
         " expires=" + std::to_string(t.expires_in);
}

// The skipped values hold "]" and "}" inside strings, so counting brackets without regard to
// quotes would end them too early. Text after the closing brace of the object is accepted.
TEST(TokenResponse, ReadsTheMembersItStoresAndSkipsTheRest) {
  auto r = parse_token_response(R"( {"id_token": "h.p.s", "access_token": "a\u00e9\n\/", "scope": null,
      "refresh_token": "r", "expires_in": 3600, "token_type": "Bearer", "extra": [1, "]", {"x": [2]}],
      "nested": {"a": {"b": "}"}}, "flag": true, "n": -1.5e3,
      "account": {"uuid": "u", "email_address": "e@x", "plan": {"k": 1}}, "organization": null} trailing)");
  // The streamed message is evaluated just on failure; on success this std::get would throw
  // std::bad_variant_access.
  ASSERT_TRUE(std::holds_alternative<TokenResponse>(r)) << std::get<TokenResponseError>(r).text();
  const auto& t = std::get<TokenResponse>(r);
  EXPECT_EQ(t.access_token, "a\xC3\xA9\n/");
  EXPECT_EQ(t.refresh_token, std::optional<std::string>("r"));
  EXPECT_EQ(t.expires_in, 3600u);
  EXPECT_EQ(t.id_token, std::optional<std::string>("h.p.s"));
  ASSERT_TRUE(t.account);
  EXPECT_EQ(t.account->email_address, std::optional<std::string>("e@x"));
  EXPECT_FALSE(t.organization);
}

TEST(TokenResponse, OutcomesOfEdgeCases) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Null counts as missing for the two tokens but as a wrong type for expires_in. A repeated key
  // takes the later value, yet a later null leaves the earlier one: "a" then null stays "a". The
  // largest 64-bit value passes and one more is a field error, while a fraction makes the whole
  // text Malformed.
  const Case cases[] = {
      {"", "NotAnObject"},
      {"  \n ", "NotAnObject"},
      {"[]", "NotAnObject"},
      {"{}", "MissingAccessToken"},
      {R"({"access_token": null, "expires_in": 1})", "MissingAccessToken"},
      {R"({"access_token": "a"})", "MissingExpiresIn"},
      {R"({"access_token": "a", "expires_in": "3600"})", "InvalidFieldType { field: \"expires_in\" }"},
      {R"({"access_token": "a", "expires_in": null})", "InvalidFieldType { field: \"expires_in\" }"},
      {R"({"access_token": "a", "expires_in": -1})", "InvalidFieldType { field: \"expires_in\" }"},
      {R"({"access_token": "a", "expires_in": 18446744073709551616})", "InvalidFieldType { field: \"expires_in\" }"},
      {R"({"access_token": "a", "expires_in": 1.5})", "Malformed"},
      {R"({"access_token": "a", "expires_in": 18446744073709551615})",
       "ok access=a refresh=- expires=18446744073709551615"},
      {R"({"access_token": "a", "refresh_token": null, "expires_in": 5})", "ok access=a refresh=- expires=5"},
      {R"({"access_token": "a", "access_token": "b", "expires_in": 5})", "ok access=b refresh=- expires=5"},
      {R"({"access_token": "a", "access_token": null, "expires_in": 5})", "ok access=a refresh=- expires=5"},
      {R"({"access_token": "\ud83d", "expires_in": 5})", "Malformed"},
      {R"({"access_token": "\q", "expires_in": 5})", "Malformed"},
      {R"({"access_token": "a)", "Malformed"},
      {R"({"access_token": "a", "expires_in": 5)", "Malformed"},
      {R"({access_token: "a"})", "Malformed"},
      {R"({"account": 5, "access_token": "a", "expires_in": 5})", "Malformed"},
      {R"({"x": @, "access_token": "a", "expires_in": 5})", "Malformed"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace tavik::oauth
