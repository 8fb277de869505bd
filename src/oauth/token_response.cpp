#include "oauth/token_response.hpp"

#include <limits>

#include "platform/text/text.hpp"

namespace tavik::oauth {
namespace {

using Kind = TokenResponseError::Kind;

struct Failure {
  TokenResponseError error;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  TokenResponse read_response() {
    skip_ws();
    if (at_end() || peek() != '{') fail(Kind::NotAnObject);
    ++pos_;
    TokenResponse out;
    bool has_access = false;
    bool has_expires = false;
    members([&](const std::string& key) {
      if (key == "access_token") {
        if (auto v = string_or_null()) {
          out.access_token = std::move(*v);
          has_access = true;
        }
      } else if (key == "refresh_token") {
        out.refresh_token = string_or_null();
      } else if (key == "id_token") {
        out.id_token = string_or_null();
      } else if (key == "scope") {
        out.scope = string_or_null();
      } else if (key == "expires_in") {
        out.expires_in = digits("expires_in");
        has_expires = true;
      } else if (key == "account") {
        out.account.reset();
        if (!take_null()) {
          TokenAccount account;
          nested_object([&](const std::string& inner) {
            if (inner == "uuid") {
              account.uuid = string_or_null();
            } else if (inner == "email_address") {
              account.email_address = string_or_null();
            } else {
              skip_value();
            }
          });
          out.account = std::move(account);
        }
      } else if (key == "organization") {
        out.organization.reset();
        if (!take_null()) {
          TokenOrganization org;
          nested_object([&](const std::string& inner) {
            if (inner == "uuid") {
              org.uuid = string_or_null();
            } else {
              skip_value();
            }
          });
          out.organization = std::move(org);
        }
      } else {
        skip_value();
      }
    });
    if (!has_access) fail(Kind::MissingAccessToken);
    if (!has_expires) fail(Kind::MissingExpiresIn);
    return out;
  }

 private:
  [[noreturn]] static void fail(Kind kind, std::string field = {}) { throw Failure{{kind, std::move(field)}}; }

  bool at_end() const { return pos_ >= s_.size(); }
  char peek() const { return s_[pos_]; }
  void skip_ws() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }

  // The members of an object whose "{" was consumed, up to and including its "}".
  template <class OnMember>
  void members(OnMember&& on_member) {
    for (;;) {
      skip_ws();
      if (at_end()) fail(Kind::Malformed);
      if (peek() == '}') {
        ++pos_;
        return;
      }
      if (peek() != '"') fail(Kind::Malformed);
      const std::string key = string();
      skip_ws();
      if (at_end() || peek() != ':') fail(Kind::Malformed);
      ++pos_;
      skip_ws();
      on_member(key);
      skip_ws();
      if (!at_end() && peek() == ',') ++pos_;
    }
  }

  template <class OnMember>
  void nested_object(OnMember&& on_member) {
    if (at_end() || peek() != '{') fail(Kind::Malformed);
    ++pos_;
    members(on_member);
  }

  bool take_null() {
    if (s_.substr(pos_, 4) == "null") {
      pos_ += 4;
      return true;
    }
    return false;
  }

  std::optional<std::string> string_or_null() {
    if (take_null()) return std::nullopt;
    return string();
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::string string() {
    if (at_end() || peek() != '"') fail(Kind::Malformed);
    ++pos_;
    std::string out;
    for (;;) {
      if (at_end()) fail(Kind::Malformed);
      const char c = s_[pos_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_end()) fail(Kind::Malformed);
      const char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (s_.size() - pos_ < 4) fail(Kind::Malformed);
          std::uint32_t cp = 0;
          for (int i = 0; i < 4; ++i) {
            const int h = hex_value(s_[pos_ + i]);
            if (h < 0) fail(Kind::Malformed);
            cp = cp * 16 + static_cast<std::uint32_t>(h);
          }
          pos_ += 4;
          if (cp >= 0xD800 && cp <= 0xDFFF) fail(Kind::Malformed);
          text::append_utf8(out, static_cast<char32_t>(cp));
          break;
        }
        default: fail(Kind::Malformed);
      }
    }
  }

  std::uint64_t digits(const char* field) {
    const std::size_t start = pos_;
    std::uint64_t value = 0;
    while (!at_end() && peek() >= '0' && peek() <= '9') {
      const auto d = static_cast<std::uint64_t>(peek() - '0');
      if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) fail(Kind::InvalidFieldType, field);
      value = value * 10 + d;
      ++pos_;
    }
    if (pos_ == start) fail(Kind::InvalidFieldType, field);
    return value;
  }

  void skip_value() {
    if (at_end()) fail(Kind::Malformed);
    const char c = peek();
    if (c == '"') {
      (void)string();
    } else if (c == '[' || c == '{') {
      const char close = c == '[' ? ']' : '}';
      std::size_t depth = 0;
      while (true) {
        if (at_end()) fail(Kind::Malformed);
        const char d = peek();
        if (d == '"') {
          (void)string();
          continue;
        }
        ++pos_;
        if (d == c) ++depth;
        if (d == close && --depth == 0) return;
      }
    } else if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E') {
      while (!at_end() && ((peek() >= '0' && peek() <= '9') || peek() == '+' || peek() == '-' || peek() == '.' ||
                           peek() == 'e' || peek() == 'E')) {
        ++pos_;
      }
    } else if (c == 't' || c == 'f' || c == 'n') {
      while (!at_end() && ((peek() >= 'a' && peek() <= 'z') || (peek() >= 'A' && peek() <= 'Z'))) ++pos_;
    } else {
      fail(Kind::Malformed);
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string TokenResponseError::text() const {
  switch (kind) {
    case Kind::NotAnObject: return "NotAnObject";
    case Kind::MissingAccessToken: return "MissingAccessToken";
    case Kind::MissingExpiresIn: return "MissingExpiresIn";
    case Kind::InvalidFieldType: return "InvalidFieldType { field: \"" + field + "\" }";
    case Kind::Malformed: return "Malformed";
  }
  return "Malformed";
}

std::variant<TokenResponse, TokenResponseError> parse_token_response(std::string_view text) {
  try {
    return Reader(text).read_response();
  } catch (Failure& f) {
    return std::move(f.error);
  }
}

}  // namespace tavik::oauth
