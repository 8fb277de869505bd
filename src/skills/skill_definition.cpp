/*
 * Turns the text of a skill file into a `SkillDefinition`. `parse_front_matter` cuts the text into
 * a map of typed values and a body, `parse_skill_frontmatter` reads the known keys from that map,
 * and `skill_paths` reads the path patterns separately. `build_definition` then joins the pieces,
 * and `substitute_variables` produces the text with directory and session filled in. The type
 * chosen by `parse_scalar` matters further on, because several keys accept only one kind of value.
 */
#include "skills/skill_definition.hpp"

#include <algorithm>
#include <charconv>

#include "platform/text/text.hpp"

namespace tavik::skills {
namespace {

// The UTF-8 byte order mark, which would otherwise hide the opening "---".
constexpr std::string_view kBom = "\xEF\xBB\xBF";
using Kind = FrontMatterValue::Kind;


// Takes off one outer pair, and only if both ends are the same quote. A lone quote character is
// left as it is.
std::string_view strip_matching_quotes(std::string_view s) {
  if (s.size() > 1 && ((s.front() == '\'' && s.back() == '\'') || (s.front() == '"' && s.back() == '"'))) {
    return s.substr(1, s.size() - 2);
  }
  return s;
}

// Accepts an optional sign and decimal digits, nothing else. A number too large for 64 bits gives
// no result, and `parse_scalar` then keeps it as text.
std::optional<std::int64_t> parse_i64(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t v = 0;
  // `from_chars` accepts a leading '-' but not a '+', so the plus is stepped over. Reading `s[0]`
  // is valid because the digits were found to be non-empty.
  const char* begin = s.data() + (s[0] == '+' ? 1 : 0);
  auto [ptr, ec] = std::from_chars(begin, s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

bool starts_with_ws(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// Gives scalars back as text, in normal form and not as written: `yes` comes out as "true" and
// `007` as "7". Null, lists and maps have no text.
std::optional<std::string> value_text(const FrontMatterValue* v) {
  if (!v) return std::nullopt;
  switch (v->kind) {
    case Kind::String:
      return v->text;
    case Kind::Bool:
      return v->boolean ? "true" : "false";
    case Kind::Integer:
      return std::to_string(v->integer);
    case Kind::Null:
    case Kind::List:
    case Kind::Map:
      return std::nullopt;
  }
  return std::nullopt;
}

// Anything not recognised as true is false, including null, so a key written with no value reads
// as false.
bool value_bool(const FrontMatterValue& v) {
  switch (v.kind) {
    case Kind::Bool:
      return v.boolean;
    case Kind::Integer:
      return v.integer != 0;
    case Kind::String: {
      const auto l = text::ascii_lower(v.text);
      return l == "1" || l == "yes" || l == "true";
    }
    case Kind::Null:
    case Kind::List:
    case Kind::Map:
      return false;
  }
  return false;
}

// A valid result has either a level or a number set, never both. Anything else gives no result,
// which the caller turns into a warning.
std::optional<SkillEffort> parse_effort(const FrontMatterValue& v) {
  if (v.kind == Kind::Integer) {
    if (v.integer >= 1 && v.integer <= 10) return SkillEffort{std::nullopt, static_cast<int>(v.integer)};
    return std::nullopt;
  }
  if (v.kind != Kind::String) return std::nullopt;
  const std::string l = text::ascii_lower(v.text);
  if (l == "low" || l == "medium" || l == "high" || l == "xhigh") return SkillEffort{l, std::nullopt};
  std::string_view digits = l;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // Leading zeros are skipped and at most two digits may remain, so `stoi` can't overflow: "0010"
  // leaves "10" and is accepted, "100" is refused before conversion, and "000" has no digit left.
  const auto nz = digits.find_first_not_of('0');
  if (nz == std::string_view::npos || digits.size() - nz > 2) return std::nullopt;
  const int n = std::stoi(std::string(digits.substr(nz)));
  if (n < 1 || n > 10) return std::nullopt;
  return SkillEffort{std::nullopt, n};
}

// A list written inline, as YAML allows ("[Read, Grep]"), is read as its items: split as written,
// its first and last items would keep the brackets and match nothing.
std::string_view inline_list_body(std::string_view text) {
  const std::string_view t = text::trim(text);
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') return t.substr(1, t.size() - 2);
  return text;
}

std::string_view unquoted(std::string_view piece) {
  if (piece.size() >= 2 && (piece.front() == '"' || piece.front() == '\'') && piece.back() == piece.front())
    return piece.substr(1, piece.size() - 2);
  return piece;
}

// The comma-separated items of a list written on one line, each trimmed; empty items are kept for
// the caller to drop. Inside brackets the items are unquoted, as YAML reads an inline list's
// items; the pieces of a plain comma list are taken as written.
std::vector<std::string> comma_items(std::string_view text) {
  const std::string_view s = inline_list_body(text);
  // Text without brackets comes back from `inline_list_body` untouched, outer blanks included, so
  // a different length means that brackets were removed.
  const bool bracketed = s.size() != text.size();
  std::vector<std::string> out;
  // Runs at least once, so empty text gives one empty item and "a,,b" gives "a", "" and "b".
  for (std::size_t start = 0;;) {
    const std::size_t comma = s.find(',', start);
    const std::string_view piece =
        text::trim(s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    out.emplace_back(bracketed ? unquoted(piece) : piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// Takes a block list or a single line of comma-separated names and drops blank items. A value of
// another kind gives an empty list.
std::vector<std::string> tool_list(const FrontMatterValue& v) {
  std::vector<std::string> out;
  if (v.kind == Kind::List) {
    for (const auto& item : v.list) {
      auto t = text::trim(item);
      if (!t.empty()) out.emplace_back(t);
    }
  } else if (v.kind == Kind::String) {
    for (auto& piece : comma_items(v.text))
      if (!piece.empty()) out.push_back(std::move(piece));
  }
  return out;
}

// Order matters in the result: `expand_prompt` gives the first name the first argument word, the
// second name the second word, and so on.
std::vector<std::string> argument_names(const FrontMatterValue& v) {
  std::vector<std::string> items;
  const std::string_view written = text::trim(v.text);
  if (v.kind == Kind::List) {
    items = v.list;
  } else if (v.kind == Kind::String && inline_list_body(written).size() + 2 == written.size()) {
    items = comma_items(written);
  } else if (v.kind == Kind::String) {
    // A plain string is split at white space, not at commas: "env target" gives two names.
    // Decoding whole characters lets Unicode spaces separate names too.
    std::string current;
    std::size_t pos = 0;
    const std::string_view s = v.text;
    while (pos < s.size()) {
      const auto d = text::decode_at(s, pos);
      if (text::is_white_space(d.scalar)) {
        if (!current.empty()) items.push_back(std::move(current));
        // A moved-from string has no specified content, so it is cleared before the next name is
        // gathered.
        current.clear();
      } else {
        current.append(s.substr(pos, d.length));
      }
      pos += d.length;
    }
    if (!current.empty()) items.push_back(std::move(current));
  }
  std::vector<std::string> out;
  for (auto& item : items) {
    auto t = text::trim(item);
    // A name of digits alone would clash with positional placeholders such as "$1". Dropping it
    // leaves no gap: in "env 1 target", `target` becomes the second name and takes the second
    // word.
    if (t.empty() || std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace

// Quotes come off before the type is chosen, so a quoted `"42"` is still an integer. The tests run
// from null to boolean to integer, and what fits none of them stays text with its case kept.
FrontMatterValue parse_scalar(std::string_view raw) {
  std::string_view t = strip_matching_quotes(raw);
  FrontMatterValue v;
  const std::string lower = text::ascii_lower(t);
  if (lower == "~" || lower == "null" || t.empty()) return v;
  if (lower == "true" || lower == "yes" || lower == "false" || lower == "no") {
    v.kind = Kind::Bool;
    v.boolean = lower == "true" || lower == "yes";
    return v;
  }
  if (auto n = parse_i64(t)) {
    v.kind = Kind::Integer;
    v.integer = *n;
    return v;
  }
  v.kind = Kind::String;
  v.text = std::string(t);
  return v;
}

ParsedSkillFile parse_front_matter(std::string_view input) {
  ParsedSkillFile out;
  std::string_view s = input;
  while (s.starts_with(kBom)) s.remove_prefix(kBom.size());
  // Without an opening "---" the whole input is the body, byte order mark included.
  if (s.size() < 3 || !s.starts_with("---")) {
    out.body = std::string(input);
    return out;
  }
  s.remove_prefix(3);
  if (s.starts_with("\r\n"))
    s.remove_prefix(2);
  else if (s.starts_with('\r') || s.starts_with('\n'))
    s.remove_prefix(1);
  // Any later line that begins with "---" closes the block. If there is none, the opening dashes
  // are treated as ordinary text and the input is returned whole.
  const auto close = s.find("\n---");
  if (close == std::string_view::npos) {
    out.body = std::string(input);
    return out;
  }
  const std::string_view block = s.substr(0, close);
  // Skips the four bytes of the closing mark. One line break at most is removed after it, so
  // further blank lines stay in the body.
  std::string_view body = s.substr(close + 4);
  if (body.starts_with("\r\n"))
    body.remove_prefix(2);
  else if (body.starts_with('\r') || body.starts_with('\n'))
    body.remove_prefix(1);
  out.body = std::string(body);

  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    auto nl = block.find('\n', start);
    std::string_view line = block.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // Files with CRLF line ends leave a '\r' here, also on the last line before the closing mark.
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = text::trim(lines[i]);
    if (line.empty() || line[0] == '#') continue;
    // The first colon divides key from value, so a value may hold colons itself, as in
    // "allowed-tools: Bash(git:*)".
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string key(text::trim(line.substr(0, colon)));
    std::string_view value = text::trim(line.substr(colon + 1));
    if (!value.empty()) {
      // A repeated key replaces the earlier value.
      out.map[key] = parse_scalar(value);
      continue;
    }
    // A key with nothing after its colon may own the indented lines below it. They are gathered as
    // list items or as key and value pairs until a line without indentation appears.
    FrontMatterValue block_value;
    std::vector<std::string> items;
    std::map<std::string, FrontMatterValue> entries;
    std::size_t j = i + 1;
    for (; j < lines.size(); ++j) {
      const std::string_view raw = lines[j];
      const std::string_view t = text::trim(raw);
      // A blank line doesn't end the block, so this test has to come before the one for
      // indentation.
      if (t.empty()) continue;
      if (!starts_with_ws(raw)) break;
      if (t.starts_with("- ")) {
        items.emplace_back(strip_matching_quotes(text::trim(t.substr(2))));
      } else if (auto c = t.find(':'); c != std::string_view::npos) {
        entries[std::string(text::trim(t.substr(0, c)))] =
            parse_scalar(strip_matching_quotes(text::trim(t.substr(c + 1))));
      }
    }
    i = j - 1;
    // If both forms were mixed, the list items win and the pairs are dropped. If neither was
    // found, the value stays null.
    if (!items.empty()) {
      block_value.kind = Kind::List;
      block_value.list = std::move(items);
    } else if (!entries.empty()) {
      block_value.kind = Kind::Map;
      block_value.map = std::move(entries);
    }
    out.map[key] = std::move(block_value);
  }
  return out;
}

// Uses the first body line that is neither blank nor a heading. When there is none, the label is
// used, so "Project" would give "Project command".
std::string default_description(std::string_view body, std::string_view label) {
  for (std::string_view line : text::split_lines(body)) {
    line = text::trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line.size() <= 200) return std::string(line);
    // The limit is in bytes, so the cut moves back to the start of a character: if one occupies
    // bytes 199 to 201, the text ends before byte 199. The ellipsis is added on top of the limit.
    return std::string(line.substr(0, text::floor_char_boundary(line, 200))) + "\u2026";
  }
  return std::string(label) + " command";
}

SkillFrontMatter parse_skill_frontmatter(const FrontMatterMap& map, std::string_view body, std::string_view name,
                                         std::string_view label) {
  auto get = [&](const char* key) -> const FrontMatterValue* {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
  };
  SkillFrontMatter fm;
  // `has_description` separates a written description from one derived from the body. A blank one
  // counts as not written.
  if (auto d = value_text(get("description")); d && !text::trim(*d).empty()) {
    fm.description = *d;
    fm.has_description = true;
  } else {
    fm.description = default_description(body, label);
  }
  // An absent key keeps the default of true; a present one is decided by its value.
  if (auto* v = get("user-invocable")) fm.user_invocable = value_bool(*v);
  // "inherit" leaves `model` empty, the same as leaving the key out.
  if (auto* v = get("model"); v && v->kind == Kind::String && v->text != "inherit") {
    auto t = text::trim(v->text);
    if (!t.empty()) fm.model = text::ascii_lower(t);
  }
  if (auto* v = get("effort")) {
    fm.effort = parse_effort(*v);
    if (!fm.effort) {
      // The bad value is quoted as text; a list, map or null has none and shows as ''.
      fm.effort_warning = "Skill " + std::string(name) + " has invalid effort '" + value_text(v).value_or("") +
                          "'. Valid options: xhigh, high, medium, low or an integer 1-10";
    }
  }
  if (auto* v = get("context"); v && v->kind == Kind::String && v->text == "fork") fm.context_fork = true;
  // An unknown shell name leaves `shell` unset.
  if (auto* v = get("shell"); v && v->kind == Kind::String) {
    const auto l = text::ascii_lower(v->text);
    if (l == "bash") fm.shell = SkillShell::Bash;
    if (l == "powershell" || l == "pwsh") fm.shell = SkillShell::Powershell;
  }
  if (auto* v = get("hooks"); v && v->kind == Kind::Map) fm.hooks = v->map;
  fm.display_name = value_text(get("name"));
  if (auto* v = get("allowed-tools")) fm.allowed_tools = tool_list(*v);
  fm.argument_hint = value_text(get("argument-hint"));
  if (auto* v = get("arguments")) fm.arguments = argument_names(*v);
  // These keys take text only. "version: 1.0" is text because of its dot, while "version: 2" is an
  // integer and is ignored.
  if (auto* v = get("when_to_use"); v && v->kind == Kind::String) fm.when_to_use = v->text;
  if (auto* v = get("version"); v && v->kind == Kind::String) fm.version = v->text;
  if (auto* v = get("disable-model-invocation")) fm.disable_model_invocation = value_bool(*v);
  if (auto* v = get("agent"); v && v->kind == Kind::String) fm.agent = v->text;
  return fm;
}

// No result means that the skill has no path condition, which `split_conditional` relies on.
std::optional<std::vector<std::string>> skill_paths(const FrontMatterValue* v) {
  if (!v || (v->kind != Kind::String && v->kind != Kind::List)) return std::nullopt;
  std::vector<std::string> raw;
  if (v->kind == Kind::List) {
    raw = v->list;
  } else {
    raw = comma_items(v->text);
  }
  std::vector<std::string> out;
  for (auto& p : raw) {
    if (p.ends_with("/**")) p.resize(p.size() - 3);
    if (!p.empty()) out.push_back(std::move(p));
  }
  // Patterns that are all "**" would match everywhere, so they count as no condition. One "**"
  // among others keeps the list.
  if (out.empty() || std::all_of(out.begin(), out.end(), [](const std::string& p) { return p == "**"; })) {
    return std::nullopt;
  }
  return out;
}

SkillDefinition build_definition(std::string name, const SkillFrontMatter& fm, std::string body, std::uint8_t source,
                                 bool is_command, std::optional<std::string> skill_dir,
                                 std::optional<std::vector<std::string>> paths) {
  SkillDefinition d;
  d.name = std::move(name);
  d.fm = fm;
  // The warning is removed from the copy only. A caller that wants to report it reads it from its
  // own `fm`.
  d.fm.effort_warning.reset();
  d.body = std::move(body);
  d.source = source;
  d.is_command = is_command;
  d.skill_dir = std::move(skill_dir);
  d.paths = std::move(paths);
  return d;
}

namespace {
// The search resumes behind the inserted text, so a replacement containing `from` can't cause an
// endless loop. `from` must not be empty.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}
}  // namespace

// Without a skill directory there is no heading line, and a directory placeholder in the body
// stays as written.
std::string substitute_variables(const SkillDefinition& d, std::string_view session_id) {
  std::string text;
  if (d.skill_dir) {
    text = "Base directory for this skill: " + *d.skill_dir + "\n\n" + d.body;
    // The body runs scripts from this folder, and a backslash is a byte of its name here: turning
    // it into "/" would point the model at a folder that does not exist.
    replace_all(text, "${VERADO_SKILL_DIR}", *d.skill_dir);
  } else {
    text = d.body;
  }
  replace_all(text, "${VERADO_SESSION_ID}", session_id);
  return text;
}

}  // namespace tavik::skills
