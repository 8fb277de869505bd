/*
 * Produces the final prompt text of a skill from its content, a set of variables and the user's
 * arguments. `expand_prompt` drives the rest: it fills the "{{ }}" templates, splits the arguments
 * into words, then replaces named, indexed, positional and whole-argument placeholders in that
 * order. Each step works on the result of the one before, so changing their order changes the
 * output.
 */
#include "skills/skill_expansion.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>

#include "platform/text/text.hpp"

namespace tavik::skills {
namespace {

// A Unicode letter or numeral (ASCII letters and digits included).
bool is_word_char(std::string_view s, std::size_t pos) {
  // The end of the text counts as no word character, so a placeholder may be the last thing in it.
  if (pos >= s.size()) return false;
  const auto d = text::decode_at(s, pos);
  const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(d.scalar));
  switch (cat) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number too large for 64 bits gives no result, and its placeholder is then left as written.
std::optional<std::uint64_t> parse_u64(std::string_view digits) {
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// A placeholder beyond the last word becomes empty text. The empty string is static because the
// function returns a reference.
const std::string& word_at(const std::vector<std::string>& words, std::uint64_t i) {
  static const std::string empty;
  return i < words.size() ? words[static_cast<std::size_t>(i)] : empty;
}

std::string replace_named(const std::string& text, std::string_view name, const std::string& value) {
  const std::string needle = "$" + std::string(name);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    auto at = text.find(needle, pos);
    if (at == std::string::npos) break;
    out.append(text, pos, at - pos);
    const std::size_t after = at + needle.size();
    // With the name `env`, "$env/" is replaced, but "$environment" and "$env_x" are not. A '['
    // blocks too, which leaves "$ARGUMENTS[0]" to `replace_indexed` even if a name is `ARGUMENTS`.
    const bool blocked = after < text.size() && (is_word_char(text, after) || text[after] == '_' || text[after] == '[');
    out += blocked ? needle : value;
    pos = after;
  }
  out.append(text, pos);
  return out;
}

// Indexes count from zero: with the words "a b", "$ARGUMENTS[1]" gives "b" and "$ARGUMENTS[9]"
// gives nothing.
std::string replace_indexed(const std::string& text, const std::vector<std::string>& words) {
  constexpr std::string_view kOpen = "$ARGUMENTS[";
  std::string out;
  std::size_t pos = 0;
  while (true) {
    auto at = text.find(kOpen, pos);
    if (at == std::string::npos) break;
    out.append(text, pos, at - pos);
    const std::size_t inner = at + kOpen.size();
    const auto close = text.find(']', inner);
    std::string_view number =
        close == std::string::npos ? std::string_view() : std::string_view(text).substr(inner, close - inner);
    if (number.starts_with('+')) number.remove_prefix(1);
    std::optional<std::uint64_t> index;
    if (close != std::string::npos && !number.empty() && std::all_of(number.begin(), number.end(), is_digit)) {
      index = parse_u64(number);
    }
    if (index) {
      out += word_at(words, *index);
      pos = close + 1;
    } else {
      // Without a valid number only the opening part is copied, and the scan goes on just inside
      // the bracket.
      out += kOpen;
      pos = inner;
    }
  }
  out.append(text, pos);
  return out;
}

// Also counts from zero, so "$0" is the first word. Digits are taken as one run: "$12" is word 12,
// not word 1 followed by "2".
std::string replace_positional(const std::string& text, const std::vector<std::string>& words) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '$' && i + 1 < text.size() && is_digit(text[i + 1])) {
      std::size_t end = i + 1;
      while (end < text.size() && is_digit(text[end])) ++end;
      // A letter or underscore after the digits makes it ordinary text, so "$1st" stays as it is.
      const bool blocked = end < text.size() && (is_word_char(text, end) || text[end] == '_');
      auto index = parse_u64(std::string_view(text).substr(i + 1, end - i - 1));
      if (!blocked && index) {
        out += word_at(words, *index);
      } else {
        out.append(text, i, end - i);
      }
      i = end;
      continue;
    }
    out += text[i++];
  }
  return out;
}

}  // namespace

std::string render_template_variables(std::string_view text, const json::Value& variables) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    auto open = text.find("{{", pos);
    if (open == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    auto close = text.find("}}", open + 2);
    if (close == std::string_view::npos) {
      // An unclosed "{{" and everything after it is copied unchanged.
      pos = open;
      break;
    }
    const std::string key(text::trim(text.substr(open + 2, close - open - 2)));
    const json::Value* value = nullptr;
    if (variables.is_object()) {
      if (auto it = variables.find(key); it != variables.end()) value = &*it;
    }
    if (value) {
      // Strings go in without quotes; other values are written as JSON.
      out += value->is_string() ? value->get<std::string>() : json::dump(*value);
    } else {
      // An unknown key stays visible, with its spacing made uniform: "{{x}}" becomes "{{ x }}".
      out += "{{ " + key + " }}";
    }
    pos = close + 2;
  }
  out.append(text.substr(pos));
  return out;
}

std::vector<std::string> split_arguments(std::string_view args) {
  std::vector<std::string> words;
  std::string current;
  bool dq = false, sq = false;
  std::size_t pos = 0;
  while (pos < args.size()) {
    const auto d = text::decode_at(args, pos);
    const std::string_view ch = args.substr(pos, d.length);
    pos += d.length;
    // A backslash makes the next character literal, inside either kind of quote as well. At the
    // very end it is dropped.
    if (d.scalar == U'\\') {
      if (pos < args.size()) {
        const auto n = text::decode_at(args, pos);
        current.append(args.substr(pos, n.length));
        pos += n.length;
      }
      continue;
    }
    if (d.scalar == U'"' && !sq) {
      dq = !dq;
      sq = false;
      continue;
    }
    if (d.scalar == U'\'' && !dq) {
      sq = !sq;
      dq = false;
      continue;
    }
    if (text::is_white_space(d.scalar) && !dq && !sq) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
      continue;
    }
    current.append(ch);
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::string expand_prompt(const SkillEntry& entry, const std::optional<std::string>& args,
                          const json::Value& variables) {
  const std::string t0 = render_template_variables(entry.content, variables);
  // Absent arguments differ from empty ones: absent leaves the placeholders standing, empty
  // replaces them with nothing.
  if (!args) return t0;
  const auto words = split_arguments(*args);
  std::string text = t0;
  for (std::size_t i = 0; i < entry.arguments.size(); ++i) {
    if (entry.arguments[i].empty()) continue;
    text = replace_named(text, entry.arguments[i], word_at(words, i));
  }
  // Has to run before the search for plain "$ARGUMENTS" below, which would otherwise consume the
  // start of "$ARGUMENTS[0]".
  text = replace_indexed(text, words);
  text = replace_positional(text, words);
  std::string whole;
  std::size_t pos = 0;
  for (auto at = text.find("$ARGUMENTS"); at != std::string::npos; at = text.find("$ARGUMENTS", pos)) {
    whole.append(text, pos, at - pos);
    whole += *args;
    // Continues behind the placeholder in `text`, so an argument that itself contains "$ARGUMENTS"
    // isn't expanded again.
    pos = at + 10;
  }
  whole.append(text, pos);
  // If no placeholder changed the text, the arguments are appended so that they still reach the
  // prompt. The comparison uses the rendered text, so filled templates don't count as a change.
  if (whole == t0 && !args->empty()) whole += "\n\nARGUMENTS: " + *args;
  return whole;
}

}  // namespace tavik::skills
