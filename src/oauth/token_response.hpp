#pragma once
// The reader of the token endpoint's JSON answer to a code exchange. It is deliberately small and
// lenient about what it does not use (unknown members are skipped, a repeated member takes its
// last value, text after the object is not looked at) and strict about what it stores: a string
// access token and a lifetime of plain decimal digits that fits 64 bits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tavik::oauth {

struct TokenAccount {
  std::optional<std::string> uuid;
  std::optional<std::string> email_address;
};

struct TokenOrganization {
  std::optional<std::string> uuid;
};

struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::uint64_t expires_in = 0;  // seconds
  std::optional<std::string> id_token;
  std::optional<std::string> scope;
  std::optional<TokenAccount> account;
  std::optional<TokenOrganization> organization;
};

struct TokenResponseError {
  enum class Kind { NotAnObject, MissingAccessToken, MissingExpiresIn, InvalidFieldType, Malformed };
  Kind kind = Kind::Malformed;
  std::string field;  // InvalidFieldType only

  // The variant's name: "NotAnObject", ..., or `InvalidFieldType { field: "expires_in" }`.
  std::string text() const;
};

std::variant<TokenResponse, TokenResponseError> parse_token_response(std::string_view text);

}  // namespace tavik::oauth
