#include "platform/json/json.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/json/escaped_bytes.hpp"
#include "platform/json/member_parse.hpp"
#include "platform/json/string_scan.hpp"
#include "platform/text/decimal.hpp"
#include "platform/text/text.hpp"

namespace tavik::json {

LineColumn line_column(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t nl = before.rfind('\n');
  const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  std::size_t line = 1;
  for (std::size_t i = 0; i < line_start; ++i) line += text[i] == '\n';
  return {line, offset - line_start};
}

std::string position_suffix(std::string_view text, std::size_t offset) {
  const LineColumn lc = line_column(text, offset);
  return " at line " + std::to_string(lc.line) + " column " + std::to_string(lc.column);
}

namespace {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Roughly log10 of a well-formed JSON number's magnitude: positive for huge numbers, negative
// for tiny ones. Only its sign matters, and only for numbers a double cannot hold.
long decimal_magnitude(const char* p, const char* end) {
  if (p < end && *p == '-') ++p;
  long magnitude = 0;
  bool significant = false;
  for (; p < end && is_digit(*p); ++p) {
    significant |= *p != '0';
    if (significant) ++magnitude;
  }
  if (p < end && *p == '.') {
    for (++p; p < end && is_digit(*p); ++p) {
      if (significant) break;
      if (*p != '0')
        significant = true;
      else
        --magnitude;
    }
    while (p < end && is_digit(*p)) ++p;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool negative = p < end && *p == '-';
    if (p < end && (*p == '+' || *p == '-')) ++p;
    long exponent = 0;
    for (; p < end && is_digit(*p); ++p) exponent = std::min(exponent * 10 + (*p - '0'), 1000000000L);
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Recursive descent over the text. Depth is bounded by kMaxDepth, which is checked before each
// descent, so the recursion is bounded whatever the input.
class Parser {
 public:
  Parser(std::string_view text, SourceMap* map, MemberRule rule = nullptr, bool checked = false)
      : s_(text), n_(text.size()), map_(map), rule_(rule), checked_(checked) {
    // Some editors begin a UTF-8 file with a byte-order mark: it is the text's start, not a value.
    // Offsets stay those of the whole text, so positions in errors still count its bytes.
    if (text.starts_with(kByteOrderMark)) i_ = kByteOrderMark.size();
  }

  // Parses the whole text into `root`; on failure returns false and `error()` tells why.
  bool parse_root(Value& root) {
    NodePosition pos;
    if (!parse_value(root, map_ ? &pos : nullptr)) return false;
    skip_ws();
    if (i_ < n_) return fail("trailing characters", i_ + 1);
    if (map_) map_->set(&root, std::move(pos));
    return true;
  }

  // Checks the whole text as parse_root does, building nothing; of an object at the top, fills
  // out[k] with what its member keys[k] holds. Sets `is_object`.
  bool read_root_members(std::span<const std::string_view> keys, std::span<StringMember> out, bool& is_object,
                         ValueObserver* observer = nullptr) {
    skip_ws();
    is_object = i_ < n_ && s_[i_] == '{';
    if (is_object) {
      --depth_left_;  // the limit is far above one level: no check needed here
      if (!read_object_members(keys, out, observer)) return false;
      ++depth_left_;
    } else if (!skip_value()) {
      return false;
    }
    skip_ws();
    if (i_ < n_) return fail("trailing characters", i_ + 1);
    return true;
  }

  Error error() const { return Error(error_); }

 private:
  // Records the error; `at` is the offset whose line and column the text names.
  bool fail(const char* message, std::size_t at) {
    error_ = std::string(message) + position_suffix(s_, at);
    return false;
  }

  void skip_ws() {
    while (i_ < n_) {
      const char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      ++i_;
    }
  }

  bool parse_value(Value& out, NodePosition* pos) {
    skip_ws();
    if (i_ >= n_) return fail("EOF while parsing a value", n_);
    if (pos) pos->begin = i_;
    bool ok;
    switch (s_[i_]) {
      case 'n':
        ok = parse_ident("null");
        if (ok) out = nullptr;
        break;
      case 't':
        ok = parse_ident("true");
        if (ok) out = true;
        break;
      case 'f':
        ok = parse_ident("false");
        if (ok) out = false;
        break;
      case '"': {
        std::string str;
        ok = parse_string(&str);
        if (ok) out = std::move(str);
        break;
      }
      case '[':
        if (--depth_left_ == 0) return fail("recursion limit exceeded", i_ + 1);
        ok = parse_array(out);
        ++depth_left_;
        break;
      case '{':
        if (--depth_left_ == 0) return fail("recursion limit exceeded", i_ + 1);
        ok = parse_object(out, pos);
        ++depth_left_;
        break;
      default:
        if (s_[i_] == '-' || is_digit(s_[i_])) {
          ok = parse_number(out);
        } else {
          return fail("expected value", i_ + 1);
        }
    }
    if (ok && pos) pos->end = i_;
    return ok;
  }

  bool parse_ident(std::string_view word) {
    ++i_;
    for (std::size_t k = 1; k < word.size(); ++k, ++i_) {
      if (i_ >= n_) return fail("EOF while parsing a value", n_);
      if (s_[i_] != word[k]) return fail("expected ident", i_ + 1);
    }
    return true;
  }

  bool parse_number(Value& out) {
    const std::size_t begin = i_;
    exponent_overflow_at_ = 0;
    const bool negative = s_[i_] == '-';
    if (negative) ++i_;
    if (i_ >= n_) return fail("EOF while parsing a value", n_);
    if (s_[i_] == '0') {
      ++i_;
      if (i_ < n_ && is_digit(s_[i_])) return fail("invalid number", i_ + 1);
    } else if (is_digit(s_[i_])) {
      while (i_ < n_ && is_digit(s_[i_])) ++i_;
    } else {
      return fail("invalid number", i_ + 1);
    }
    bool is_float = false;
    if (i_ < n_ && s_[i_] == '.') {
      is_float = true;
      ++i_;
      if (i_ >= n_) return fail("EOF while parsing a value", n_);
      if (!is_digit(s_[i_])) return fail("invalid number", i_ + 1);
      while (i_ < n_ && is_digit(s_[i_])) ++i_;
    }
    if (i_ < n_ && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      if (i_ < n_ && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= n_) return fail("EOF while parsing a value", n_);
      if (!is_digit(s_[i_])) return fail("invalid number", i_ + 1);
      // An exponent past the 32-bit range is reported where it overflows.
      std::int64_t exponent = 0;
      while (i_ < n_ && is_digit(s_[i_])) {
        exponent = exponent * 10 + (s_[i_] - '0');
        ++i_;
        if (exponent > std::numeric_limits<std::int32_t>::max() && exponent_overflow_at_ == 0) {
          exponent_overflow_at_ = i_;
        }
      }
      if (exponent_overflow_at_ != 0) {
        while (i_ < n_ && is_digit(s_[i_])) ++i_;
      }
    }
    const char* first = s_.data() + begin;
    const char* last = s_.data() + i_;
    if (!is_float) {
      if (!negative) {
        std::uint64_t u = 0;
        if (std::from_chars(first, last, u).ec == std::errc()) {
          out = u;
          return true;
        }
      } else {
        std::int64_t v = 0;
        if (std::from_chars(first, last, v).ec == std::errc()) {
          // "-0" keeps its sign as a floating zero.
          if (v == 0) {
            out = -0.0;
          } else {
            out = v;
          }
          return true;
        }
      }
      // Too large for a 64-bit integer: it becomes a double, as any other number does.
    }
    double d = 0;
    const auto r = std::from_chars(first, last, d);
    if (r.ec == std::errc::result_out_of_range) {
      // from_chars refuses underflow as well as overflow; only overflow is an error, a number
      // too small for a double reads as zero.
      if (decimal_magnitude(first, last) > 0) {
        return fail("number out of range", exponent_overflow_at_ != 0 ? exponent_overflow_at_ : i_);
      }
      d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc()) {
      return fail("invalid number", i_);
    }
    out = d;
    return true;
  }

  bool decode_hex(std::uint32_t& out) {
    if (n_ - i_ < 4) {
      i_ = n_;
      return fail("EOF while parsing a string", n_);
    }
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = text::hex_digit_value(s_[i_++]);
      if (h < 0) return fail("invalid escape", i_);
      v = (v << 4) | static_cast<std::uint32_t>(h);
    }
    out = v;
    return true;
  }

  bool parse_unicode_escape(std::string* out) {
    std::uint32_t n = 0;
    if (!decode_hex(n)) return false;
    if (n >= 0xDC00 && n <= 0xDFFF) return fail("lone leading surrogate in hex escape", i_);
    if (n < 0xD800 || n > 0xDBFF) {
      if (out) text::append_utf8(*out, n);
      return true;
    }
    if (i_ >= n_) return fail("EOF while parsing a string", n_);
    if (s_[i_] != '\\') return ++i_, fail("unexpected end of hex escape", i_);
    ++i_;
    if (i_ >= n_) return fail("EOF while parsing a string", n_);
    if (s_[i_] != 'u') return ++i_, fail("unexpected end of hex escape", i_);
    ++i_;
    std::uint32_t n2 = 0;
    if (!decode_hex(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail("lone leading surrogate in hex escape", i_);
    if (out) text::append_utf8(*out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return true;
  }

  // Reads the string literal at i_ into `out` (appended), or only checks it when `out` is null.
  // `escaped_` tells afterwards whether it held an escape.
  //
  // Only a quotation mark, a reverse solidus or a control character changes where a string ends
  // or fails before its end; a byte outside ASCII is never part of an escape or the closing mark
  // (a multi-byte sequence, sound or not, takes only bytes of 0x80 and above). So the scan stops
  // at those three alone and notes whether it passed a byte outside ASCII; only then is the
  // stretch it passed checked for UTF-8 (a sequence cut by a stop is bad whether checked in
  // stretches or whole). A bad sequence is reported at the closing quotation mark, so a fault
  // after it inside the string (a control character, a bad escape, the missing end) is still
  // the one reported.
  bool parse_string(std::string* out) {
    if (out == nullptr && checked_) return skip_checked_string();
    const char* const base = s_.data();
    const char* const end = base + n_;
    const char* const content = base + i_ + 1;  // past the opening quotation mark
    const char* p = content;
    const char* run = content;  // the bytes not yet appended to `out`
    escaped_ = false;
    bool wide = false;
    bool sound = true;  // the stretches passed so far are UTF-8
    for (;;) {
      const char* const from = p;
      p = detail::find_string_stop(p, end, wide);
      if (p == end) return fail("EOF while parsing a string", n_);
      if (wide) {
        sound = sound && detail::valid_utf8(from, p);
        wide = false;
      }
      const char c = *p;
      i_ = static_cast<std::size_t>(p - base) + 1;
      if (c == '"') {
        if (!sound) return fail("invalid unicode code point", i_);
        if (out) out->append(run, static_cast<std::size_t>(p - run));
        return true;
      }
      if (c != '\\') return fail("control character (\\u0000-\\u001F) found while parsing a string", i_);
      if (out) out->append(run, static_cast<std::size_t>(p - run));
      escaped_ = true;
      if (out == nullptr) {
        // A long stretch of plain escapes is checked in blocks; whatever else stops the block
        // (the closing mark among them) is met again by the step-by-step walk below.
        if (const char* past = detail::skip_plain_escapes(p, end, sound); past != p) {
          p = past;
          continue;
        }
      }
      if (i_ >= n_) return fail("EOF while parsing a string", n_);
      if (!read_escape(out)) return false;
      p = run = base + i_;
    }
  }

  // The escape after a reverse solidus at i_ - 1, appended to `out` decoded (when there is one).
  bool read_escape(std::string* out) {
    const char e = s_[i_++];
    char decoded;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        decoded = e;
        break;
      case 'b':
        decoded = '\b';
        break;
      case 'f':
        decoded = '\f';
        break;
      case 'n':
        decoded = '\n';
        break;
      case 'r':
        decoded = '\r';
        break;
      case 't':
        decoded = '\t';
        break;
      case 'u':
        return parse_unicode_escape(out);
      default:
        return fail("invalid escape", i_);
    }
    if (out) out->push_back(decoded);
    return true;
  }

  // A string literal of text checked before, skipped to its closing quotation mark: the first
  // one not preceded by an odd run of reverse solidi.
  bool skip_checked_string() {
    const std::size_t begin = ++i_;
    for (;;) {
      const void* quote = std::memchr(s_.data() + i_, '"', n_ - i_);
      if (quote == nullptr) {
        i_ = n_;
        return fail("EOF while parsing a string", n_);
      }
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(quote) - s_.data());
      std::size_t solidi = 0;
      while (at - solidi > begin && s_[at - solidi - 1] == '\\') ++solidi;
      i_ = at + 1;
      if (solidi % 2 == 0) break;
    }
    escaped_ = std::memchr(s_.data() + begin, '\\', i_ - 1 - begin) != nullptr;
    return true;
  }

  // An array or object of text checked before, skipped to its closing bracket by counting
  // brackets outside strings.
  bool skip_checked_container() {
    std::size_t open = 0;
    while (i_ < n_) {
      const char c = s_[i_];
      if (c == '"') {
        if (!skip_checked_string()) return false;
        continue;
      }
      ++i_;
      if (c == '[' || c == '{') {
        ++open;
      } else if ((c == ']' || c == '}') && --open == 0) {
        return true;
      }
    }
    return fail("EOF while parsing a value", n_);
  }

  // The punctuation of an array, with its errors: `element()` reads each element.
  template <class Element>
  bool read_array(Element&& element) {
    ++i_;
    skip_ws();
    if (i_ >= n_) return fail("EOF while parsing a list", n_);
    if (s_[i_] == ']') {
      ++i_;
      return true;
    }
    for (;;) {
      if (!element()) return false;
      skip_ws();
      if (i_ >= n_) return fail("EOF while parsing a list", n_);
      const char c = s_[i_];
      if (c == ']') {
        ++i_;
        return true;
      }
      if (c != ',') return fail("expected `,` or `]`", i_ + 1);
      ++i_;
      skip_ws();
      if (i_ < n_ && s_[i_] == ']') return fail("trailing comma", i_ + 1);
    }
  }

  // The keys and punctuation of an object, with their errors: `member(key)` reads each value.
  // With `kKeyViews` the key is given as a view: of the text itself when it holds no escape (no
  // copy of every key of a long object only to compare or drop it), else of its decoded form.
  template <bool kKeyViews = false, class Member>
  bool read_object(Member&& member) {
    ++i_;
    skip_ws();
    if (i_ >= n_) return fail("EOF while parsing an object", n_);
    if (s_[i_] == '}') {
      ++i_;
      return true;
    }
    std::string key;
    for (;;) {
      if (s_[i_] != '"') return fail("key must be a string", i_ + 1);
      std::string_view key_view;
      if constexpr (kKeyViews) {
        const std::size_t begin = i_;
        if (!parse_string(nullptr)) return false;
        key_view = s_.substr(begin + 1, i_ - begin - 2);
        if (escaped_) {
          const std::size_t after = i_;
          i_ = begin;
          key.clear();
          if (!parse_string(&key)) return false;
          i_ = after;
          key_view = key;
        }
      } else {
        key.clear();
        if (!parse_string(&key)) return false;
      }
      const std::size_t key_end = i_;
      skip_ws();
      if (i_ >= n_) return fail("EOF while parsing an object", n_);
      if (s_[i_] != ':') return fail("expected `:`", i_ + 1);
      ++i_;
      bool read;
      if constexpr (kKeyViews) {
        read = member(key_view, key_end);
      } else {
        read = member(key, key_end);
      }
      if (!read) return false;
      skip_ws();
      if (i_ >= n_) return fail("EOF while parsing an object", n_);
      const char c = s_[i_];
      if (c == '}') {
        ++i_;
        return true;
      }
      if (c != ',') return fail("expected `,` or `}`", i_ + 1);
      ++i_;
      skip_ws();
      if (i_ >= n_) return fail("EOF while parsing a value", n_);
      if (s_[i_] == '}') return fail("trailing comma", i_ + 1);
    }
  }

  // A repeated key keeps its last value.
  Value& member_slot(Value::object_t& members, const std::string& key) {
    auto [it, inserted] = members.try_emplace(key);
    if (!inserted) it->second = nullptr;
    return it->second;
  }

  bool parse_array(Value& out) {
    out = Value::array();
    auto& items = out.get_ref<Value::array_t&>();
    std::vector<NodePosition> positions;
    const bool ok = read_array([&] {
      items.emplace_back();
      NodePosition pos;
      if (!parse_value(items.back(), map_ ? &pos : nullptr)) return false;
      if (map_) positions.push_back(std::move(pos));
      return true;
    });
    // Elements move while the array grows: record their positions once it is complete.
    if (ok && map_) {
      for (std::size_t k = 0; k < items.size(); ++k) map_->set(&items[k], std::move(positions[k]));
    }
    return ok;
  }

  bool parse_object(Value& out, NodePosition* self) {
    out = Value::object();
    auto& members = out.get_ref<Value::object_t&>();
    return read_object([&](const std::string& key, std::size_t key_end) {
      if (rule_ != nullptr) return pruned_member(members, key);
      if (self) self->keys.push_back({key, key_end});
      Value& slot = member_slot(members, key);
      NodePosition pos;
      if (!parse_value(slot, map_ ? &pos : nullptr)) return false;
      if (map_) map_->set(&slot, std::move(pos));
      return true;
    });
  }

  // A member of an object read under a rule: kept, blanked or dropped (a dropped repeat of a key
  // still takes the earlier value away, as a repeat does).
  bool pruned_member(Value::object_t& members, const std::string& key) {
    const std::size_t depth = kMaxDepth - depth_left_;
    switch (rule_(key, depth)) {
      case MemberUse::Keep:
        return parse_value(member_slot(members, key), nullptr);
      case MemberUse::Drop:
        members.erase(key);
        return skip_value();
      case MemberUse::Blank: {
        skip_ws();
        if (i_ >= n_ || s_[i_] != '"') return parse_value(member_slot(members, key), nullptr);
        const std::size_t begin = i_;
        if (!parse_string(nullptr)) return false;
        member_slot(members, key) = i_ - begin > 2 ? "_" : "";
        return true;
      }
    }
    return false;
  }

  bool read_object_members(std::span<const std::string_view> keys, std::span<StringMember> out,
                           ValueObserver* observer) {
    return read_object<true>([&](std::string_view key, std::size_t) {
      const auto kept = std::find(keys.begin(), keys.end(), key);
      if (kept == keys.end()) return observer != nullptr && observer->member(key) ? observe_value(*observer) : skip_value();
      StringMember& member = out[static_cast<std::size_t>(kept - keys.begin())];
      skip_ws();
      const std::size_t begin = i_;
      if (!skip_value()) return false;
      // A repeated key keeps its last value.
      member = StringMember();
      if (s_[begin] == '"') {
        member.kind = StringMember::Kind::String;
        member.literal = s_.substr(begin, i_ - begin);
        member.escaped = escaped_;
      } else if (s_[begin] != 'n') {
        member.kind = StringMember::Kind::Other;
      }
      return true;
    });
  }

  // skip_value() of a value `observer` asked for, telling it about the parts it asks for within.
  bool observe_value(ValueObserver& observer) {
    skip_ws();
    if (i_ >= n_) return fail("EOF while parsing a value", n_);
    const std::size_t begin = i_;
    bool ok = true;
    if (s_[i_] == '[' || s_[i_] == '{') {
      if (--depth_left_ == 0) return fail("recursion limit exceeded", i_ + 1);
      if (s_[i_] == '[') {
        ok = read_array([&] { return observer.item() ? observe_value(observer) : skip_value(); });
      } else {
        ok = read_object<true>([&](std::string_view key, std::size_t) {
          return observer.member(key) ? observe_value(observer) : skip_value();
        });
      }
      ++depth_left_;
    } else {
      ok = skip_value();
    }
    if (!ok) return false;
    observer.value(s_.substr(begin, i_ - begin), s_[begin] == '"' && escaped_);
    return true;
  }

  // The checks of parse_value, in the same order with the same errors, building nothing: strings
  // are decoded into one reused buffer, numbers into a scalar.
  bool skip_value() {
    skip_ws();
    if (i_ >= n_) return fail("EOF while parsing a value", n_);
    switch (s_[i_]) {
      case 'n':
        return parse_ident("null");
      case 't':
        return parse_ident("true");
      case 'f':
        return parse_ident("false");
      case '"':
        return parse_string(nullptr);
      case '[': {
        if (checked_) return skip_checked_container();
        if (--depth_left_ == 0) return fail("recursion limit exceeded", i_ + 1);
        const bool ok = read_array([this] { return skip_value(); });
        ++depth_left_;
        return ok;
      }
      case '{': {
        if (checked_) return skip_checked_container();
        if (--depth_left_ == 0) return fail("recursion limit exceeded", i_ + 1);
        const bool ok = read_object<true>([this](std::string_view, std::size_t) { return skip_value(); });
        ++depth_left_;
        return ok;
      }
      default:
        if (s_[i_] == '-' || is_digit(s_[i_])) {
          Value number;
          return parse_number(number);
        }
        return fail("expected value", i_ + 1);
    }
  }

  std::string_view s_;
  std::size_t n_;
  std::size_t i_ = 0;
  SourceMap* map_;
  MemberRule rule_;
  bool checked_;  // the text was checked before: strings built from nothing are only skipped
  std::size_t depth_left_ = kMaxDepth;
  std::size_t exponent_overflow_at_ = 0;
  std::string error_;
  bool escaped_ = false;  // whether the last string read held an escape
};

}  // namespace

Result<Value> parse(std::string_view text) {
  Value root;
  Parser parser(text, nullptr);
  if (!parser.parse_root(root)) return parser.error();
  return root;
}

Result<bool> read_string_members(std::string_view text, std::span<const std::string_view> keys,
                                 std::span<StringMember> out) {
  Parser parser(text, nullptr);
  bool is_object = false;
  if (!parser.read_root_members(keys, out, is_object)) return parser.error();
  return is_object;
}

Result<bool> read_string_members(std::string_view text, std::span<const std::string_view> keys,
                                 std::span<StringMember> out, ValueObserver& observer) {
  Parser parser(text, nullptr);
  bool is_object = false;
  if (!parser.read_root_members(keys, out, is_object, &observer)) return parser.error();
  return is_object;
}

Result<Value> parse_pruned(std::string_view text, MemberRule rule) {
  Value root;
  Parser parser(text, nullptr, rule);
  if (!parser.parse_root(root)) return parser.error();
  return root;
}

Result<Value> parse_pruned_checked(std::string_view text, MemberRule rule) {
  Value root;
  Parser parser(text, nullptr, rule, true);
  if (!parser.parse_root(root)) return parser.error();
  return root;
}

std::string StringMember::value() const {
  if (kind != Kind::String) return {};
  if (!escaped) return std::string(literal.substr(1, literal.size() - 2));
  auto decoded = parse(literal);
  return decoded && decoded->is_string() ? std::move(decoded->get_ref<std::string&>()) : std::string();
}

Result<Document> parse_document(std::string_view text) {
  Document doc;
  doc.root_ = std::make_unique<Value>();
  doc.positions_ = std::make_unique<SourceMap>();
  doc.text_ = text;
  doc.positions_->set_text(text);
  Parser parser(text, doc.positions_.get());
  if (!parser.parse_root(*doc.root_)) return parser.error();
  return doc;
}

bool strict_equal(const Value& a, const Value& b) {
  if (a.is_number_float() != b.is_number_float()) return false;
  if (a.is_number_float()) return a.get<double>() == b.get<double>();
  if (a.is_number_integer() && b.is_number_integer()) {
    const bool a_neg = a.is_number_unsigned() ? false : a.get<std::int64_t>() < 0;
    const bool b_neg = b.is_number_unsigned() ? false : b.get<std::int64_t>() < 0;
    if (a_neg != b_neg) return false;
    return a_neg ? a.get<std::int64_t>() == b.get<std::int64_t>() : a.get<std::uint64_t>() == b.get<std::uint64_t>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!strict_equal(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
      if (ia.key() != ib.key() || !strict_equal(ia.value(), ib.value())) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace tavik::json
