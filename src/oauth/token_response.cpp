#include "oauth/token_response.hpp"

#include <limits>

#include "platform/text/decimal.hpp"
#include "platform/text/text.hpp"

namespace tavik::oauth {
namespace {

using Kind = TokenResponseError::Kind;

// A single pass over the text. Every step returns false once the first error is recorded; the
// error is never overwritten.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  std::variant<TokenResponse, TokenResponseError> read_response() {
    TokenResponse out;
    bool has_access = false;
    bool has_expires = false;
    skip_ws();
    if (at_end() || peek() != '{') return TokenResponseError{Kind::NotAnObject, {}};
    ++pos_;
    const bool read = members([&](const std::string& key) {
      if (key == "access_token") {
        std::optional<std::string> v;
        if (!string_or_null(v)) return false;
        if (v) {
          out.access_token = std::move(*v);
          has_access = true;
        }
        return true;
      }
      if (key == "refresh_token") return string_or_null(out.refresh_token);
      if (key == "id_token") return string_or_null(out.id_token);
      if (key == "scope") return string_or_null(out.scope);
      if (key == "expires_in") {
        has_expires = true;
        return digits("expires_in", out.expires_in);
      }
      if (key == "account") {
        out.account.reset();
        if (take_null()) return true;
        TokenAccount account;
        if (!nested_object([&](const std::string& inner) {
              if (inner == "uuid") return string_or_null(account.uuid);
              if (inner == "email_address") return string_or_null(account.email_address);
              return skip_value();
            })) {
          return false;
        }
        out.account = std::move(account);
        return true;
      }
      if (key == "organization") {
        out.organization.reset();
        if (take_null()) return true;
        TokenOrganization org;
        if (!nested_object(
                [&](const std::string& inner) { return inner == "uuid" ? string_or_null(org.uuid) : skip_value(); })) {
          return false;
        }
        out.organization = std::move(org);
        return true;
      }
      return skip_value();
    });
    if (!read) return *error_;
    if (!has_access) return TokenResponseError{Kind::MissingAccessToken, {}};
    if (!has_expires) return TokenResponseError{Kind::MissingExpiresIn, {}};
    return out;
  }

 private:
  bool fail(Kind kind, std::string field = {}) {
    if (!error_) error_ = TokenResponseError{kind, std::move(field)};
    return false;
  }

  bool at_end() const { return pos_ >= s_.size(); }
  char peek() const { return s_[pos_]; }
  void skip_ws() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }

  // The members of an object whose "{" was consumed, up to and including its "}".
  template <class OnMember>
  bool members(OnMember&& on_member) {
    for (;;) {
      skip_ws();
      if (at_end()) return fail(Kind::Malformed);
      if (peek() == '}') {
        ++pos_;
        return true;
      }
      std::string key;
      if (!string(key)) return false;
      skip_ws();
      if (at_end() || peek() != ':') return fail(Kind::Malformed);
      ++pos_;
      skip_ws();
      if (!on_member(key)) return false;
      skip_ws();
      if (!at_end() && peek() == ',') ++pos_;
    }
  }

  template <class OnMember>
  bool nested_object(OnMember&& on_member) {
    if (at_end() || peek() != '{') return fail(Kind::Malformed);
    ++pos_;
    return members(on_member);
  }

  bool take_null() {
    if (s_.substr(pos_, 4) == "null") {
      pos_ += 4;
      return true;
    }
    return false;
  }

  bool string_or_null(std::optional<std::string>& out) {
    if (take_null()) {
      out.reset();
      return true;
    }
    std::string value;
    if (!string(value)) return false;
    out = std::move(value);
    return true;
  }

  bool string(std::string& out) {
    if (at_end() || peek() != '"') return fail(Kind::Malformed);
    ++pos_;
    for (;;) {
      if (at_end()) return fail(Kind::Malformed);
      const char c = s_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_end()) return fail(Kind::Malformed);
      const char e = s_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          if (s_.size() - pos_ < 4) return fail(Kind::Malformed);
          std::uint32_t cp = 0;
          for (int i = 0; i < 4; ++i) {
            const int h = text::hex_digit_value(s_[pos_ + i]);
            if (h < 0) return fail(Kind::Malformed);
            cp = cp * 16 + static_cast<std::uint32_t>(h);
          }
          pos_ += 4;
          if (cp >= 0xD800 && cp <= 0xDFFF) return fail(Kind::Malformed);
          text::append_utf8(out, static_cast<char32_t>(cp));
          break;
        }
        default:
          return fail(Kind::Malformed);
      }
    }
  }

  bool digits(const char* field, std::uint64_t& out) {
    const std::size_t start = pos_;
    std::uint64_t value = 0;
    while (!at_end() && peek() >= '0' && peek() <= '9') {
      const auto d = static_cast<std::uint64_t>(peek() - '0');
      if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return fail(Kind::InvalidFieldType, field);
      value = value * 10 + d;
      ++pos_;
    }
    if (pos_ == start) return fail(Kind::InvalidFieldType, field);
    out = value;
    return true;
  }

  static bool number_char(char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
  }
  static bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

  bool skip_value() {
    if (at_end()) return fail(Kind::Malformed);
    const char c = peek();
    if (c == '"') {
      std::string ignored;
      return string(ignored);
    }
    if (c == '[' || c == '{') {
      // Brackets of this kind are counted; strings inside are skipped whole.
      const char close = c == '[' ? ']' : '}';
      std::size_t depth = 0;
      for (;;) {
        if (at_end()) return fail(Kind::Malformed);
        const char d = peek();
        if (d == '"') {
          std::string ignored;
          if (!string(ignored)) return false;
          continue;
        }
        ++pos_;
        if (d == c) ++depth;
        if (d == close && --depth == 0) return true;
      }
    }
    if (number_char(c)) {
      while (!at_end() && number_char(peek())) ++pos_;
      return true;
    }
    if (c == 't' || c == 'f' || c == 'n') {
      while (!at_end() && letter(peek())) ++pos_;
      return true;
    }
    return fail(Kind::Malformed);
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::optional<TokenResponseError> error_;
};

}  // namespace

std::string TokenResponseError::text() const {
  switch (kind) {
    case Kind::NotAnObject:
      return "NotAnObject";
    case Kind::MissingAccessToken:
      return "MissingAccessToken";
    case Kind::MissingExpiresIn:
      return "MissingExpiresIn";
    case Kind::InvalidFieldType:
      return "InvalidFieldType { field: \"" + field + "\" }";
    case Kind::Malformed:
      return "Malformed";
  }
  return "Malformed";
}

std::variant<TokenResponse, TokenResponseError> parse_token_response(std::string_view text) {
  return Reader(text).read_response();
}

}  // namespace tavik::oauth
