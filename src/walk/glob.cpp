/*
 * Turns a shell-style glob into RE2 pattern text in one pass from left to right, then compiles
 * that text for matching whole paths. Glob::compile calls glob_to_regex, which runs a single-use
 * Translator; its helpers share the cursor i_, start on the character they handle and leave the
 * cursor just past what they consumed. Literals other than ASCII word characters and `/` become
 * hex escapes, so a `.` or `+` in a glob cannot act as a regex operator. A malformed glob comes
 * back as an Error.
 */
#include "walk/glob.hpp"

#include <re2/re2.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace tavik::walk {

namespace {

// One code point decoded from UTF-8; an invalid byte stands for itself so that no input is
// refused for its encoding (paths are converted with replacement characters before matching).
struct CodePoint {
  std::uint32_t value;
  std::size_t length;
};

CodePoint code_point_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // The low six bits of the byte k places on, or -1 when it is past the end or not a continuation
  // byte.
  auto cont = [&](std::size_t k) -> int {
    if (i + k >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 < 0x80) return {b0, 1};
  if ((b0 & 0xE0) == 0xC0) {
    int c1 = cont(1);
    if (c1 >= 0) return {(static_cast<std::uint32_t>(b0 & 0x1F) << 6) | static_cast<std::uint32_t>(c1), 2};
  } else if ((b0 & 0xF0) == 0xE0) {
    int c1 = cont(1), c2 = cont(2);
    if (c1 >= 0 && c2 >= 0)
      return {(static_cast<std::uint32_t>(b0 & 0x0F) << 12) | (static_cast<std::uint32_t>(c1) << 6) |
                  static_cast<std::uint32_t>(c2),
              3};
  } else if ((b0 & 0xF8) == 0xF0) {
    int c1 = cont(1), c2 = cont(2), c3 = cont(3);
    if (c1 >= 0 && c2 >= 0 && c3 >= 0)
      return {(static_cast<std::uint32_t>(b0 & 0x07) << 18) | (static_cast<std::uint32_t>(c1) << 12) |
                  (static_cast<std::uint32_t>(c2) << 6) | static_cast<std::uint32_t>(c3),
              4};
  }
  // A stray or cut-off sequence gives U+FFFD and a length of 1, so the cursor still advances and
  // the next byte is decoded afresh: E2 82 at the end of a glob becomes two U+FFFD.
  return {0xFFFD, 1};
}

std::string hex_escape(std::uint32_t cp) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  // The low digit comes out first, hence the insertion at the front; testing after the body gives
  // code point 0 its one digit. `.` (0x2E) becomes \x{2e}.
  do {
    hex.insert(hex.begin(), digits[cp & 0xF]);
    cp >>= 4;
  } while (cp);
  return "\\x{" + hex + "}";
}

std::string printable(std::uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

bool is_word_ascii(std::uint32_t cp) {
  return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '_';
}

// A literal code point outside a class.
void emit_literal(std::string& out, std::uint32_t cp) {
  if (is_word_ascii(cp) || cp == '/') {
    out.push_back(static_cast<char>(cp));
  } else {
    out += hex_escape(cp);
  }
}

class Translator {
 public:
  Translator(std::string_view glob, GlobDialect dialect) : g_(glob), dialect_(dialect) {}

  // In Search, `*.{h,cpp}` becomes `.*\x{2e}(?:h|cpp)`. alternation_depth stays 0 or 1, since
  // groups do not nest, and a comma outside a group is a literal.
  Result<std::string> run() {
    std::string out;
    int alternation_depth = 0;
    while (i_ < g_.size()) {
      const char c = g_[i_];
      if (c == '*') {
        emit_star(out);
        continue;
      }
      if (c == '?') {
        out += search() ? "." : "[^/]";
        ++i_;
        continue;
      }
      if (c == '[') {
        auto cls = read_class();
        if (!cls.ok()) return std::move(cls).error();
        out += *cls;
        continue;
      }
      if (search() && c == '{') {
        if (alternation_depth > 0) return Error("nested alternate groups are not allowed");
        ++alternation_depth;
        out += "(?:";
        ++i_;
        continue;
      }
      if (search() && c == '}') {
        if (alternation_depth == 0)
          return Error("unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)");
        --alternation_depth;
        out += ")";
        ++i_;
        continue;
      }
      if (search() && c == ',' && alternation_depth > 0) {
        out += "|";
        ++i_;
        continue;
      }
      // Stepping over the backslash sends the next character straight to emit_literal, so `\*`
      // becomes \x{2a} instead of a wildcard.
      if (!search() && c == '\\') {
        if (i_ + 1 >= g_.size()) return Error("dangling '\\' at the end of the pattern");
        ++i_;
      }
      const CodePoint cp = code_point_at(g_, i_);
      emit_literal(out, cp.value);
      i_ += cp.length;
    }
    if (alternation_depth > 0) return Error("unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)");
    return out;
  }

 private:
  bool search() const { return dialect_ == GlobDialect::Search; }

  // `**` spans directory levels only as a whole component; elsewhere it is a plain `*`.
  void emit_star(std::string& out) {
    const bool doubled = i_ + 1 < g_.size() && g_[i_ + 1] == '*';
    if (doubled) {
      const bool starts_component = i_ == 0 || g_[i_ - 1] == '/';
      const std::size_t after = i_ + 2;
      const bool ends_component = after == g_.size() || g_[after] == '/';
      if (starts_component && ends_component) {
        if (after == g_.size()) {
          out += ".*";
          i_ = after;
        } else {
          out += "(?:.*/)?";
          i_ = after + 1;
        }
        return;
      }
      // Runs of stars collapse into one.
      while (i_ < g_.size() && g_[i_] == '*') ++i_;
    } else {
      ++i_;
    }
    out += search() ? ".*" : "[^/]*";
  }

  Result<std::string> read_class() {
    const std::size_t open = i_;
    ++i_;
    bool negated = false;
    if (i_ < g_.size() && (g_[i_] == '!' || g_[i_] == '^')) {
      negated = true;
      ++i_;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    std::string named;  // [:alpha:] and friends, kept as written
    bool first = true;
    while (true) {
      if (i_ >= g_.size()) {
        i_ = open;
        return Error("unclosed character class; missing ']'");
      }
      const char c = g_[i_];
      // A `]` in first place, also right after the negation sign, is a member: `[]a]` matches `]`
      // or `a`.
      if (c == ']' && !first) {
        ++i_;
        break;
      }
      first = false;
      // The name is not checked here; RE2 refuses one it does not know when the pattern is
      // compiled. Search reads the same text as ordinary members.
      if (!search() && g_.compare(i_, 2, "[:") == 0) {
        const auto close = g_.find(":]", i_ + 2);
        if (close != std::string_view::npos) {
          named += std::string(g_.substr(i_, close + 2 - i_));
          i_ = close + 2;
          continue;
        }
      }
      const std::uint32_t lo = read_class_char();
      // A `-` just before the closing bracket is an ordinary member, as in `[a-]`.
      if (i_ + 1 < g_.size() && g_[i_] == '-' && g_[i_ + 1] != ']') {
        ++i_;
        const std::uint32_t hi = read_class_char();
        if (hi < lo) return Error("invalid range; '" + printable(lo) + "' > '" + printable(hi) + "'");
        ranges.emplace_back(lo, hi);
      } else {
        ranges.emplace_back(lo, lo);
      }
    }
    std::string body = named;
    for (auto [lo, hi] : ranges) {
      // Ignore files never let a class match the separator.
      if (!search() && lo <= '/' && '/' <= hi) {
        // The range is split around the slash: `[+-9]` becomes \x{2b}-\x{2e} and \x{30}-\x{39},
        // while `[/]` leaves nothing.
        if (lo < '/') body += hex_escape(lo) + "-" + hex_escape('/' - 1);
        if (hi > '/') body += hex_escape('/' + 1) + "-" + hex_escape(hi);
        continue;
      }
      body += hex_escape(lo);
      if (hi != lo) body += "-" + hex_escape(hi);
    }
    // Ignore adds `/` to the excluded characters, since a negated class would otherwise match it.
    if (negated) return std::string(search() ? "[^" : "[^/") + body + "]";
    if (body.empty()) return std::string("[^\\x00-\\x{10ffff}]");  // a class that can match nothing
    return "[" + body + "]";
  }

  // Needs i_ inside the glob; both calls check that first. In Ignore a backslash gives way to the
  // character after it, so `[\]]` holds `]`; in Search it is a member itself.
  std::uint32_t read_class_char() {
    if (!search() && g_[i_] == '\\' && i_ + 1 < g_.size()) ++i_;
    const CodePoint cp = code_point_at(g_, i_);
    i_ += cp.length;
    return cp.value;
  }

  // Borrowed text: it must outlive the Translator.
  std::string_view g_;
  GlobDialect dialect_;
  std::size_t i_ = 0;
};

}  // namespace

Result<std::string> glob_to_regex(std::string_view glob, GlobDialect dialect) {
  return Translator(glob, dialect).run();
}

Result<Glob> Glob::compile(std::string_view glob, GlobOptions options) {
  auto regex = glob_to_regex(glob, options.dialect);
  if (!regex.ok()) return std::move(regex).error();
  RE2::Options re_options;
  re_options.set_log_errors(false);
  // File names may contain newlines, so `.` has to match them too.
  re_options.set_dot_nl(true);
  re_options.set_case_sensitive(!options.case_insensitive);
  auto re = std::make_shared<const re2::RE2>(*regex, re_options);
  if (!re->ok()) return Error(re->error());
  Glob out;
  out.glob_ = std::string(glob);
  out.regex_ = std::move(*regex);
  out.re_ = std::move(re);
  return out;
}

// FullMatch anchors both ends, which is why the translated text has no `^` or `$`.
bool Glob::matches(std::string_view path) const { return re2::RE2::FullMatch(path, *re_); }

}  // namespace tavik::walk
