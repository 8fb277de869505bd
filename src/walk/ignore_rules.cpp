/*
 * Turns the text of an ignore file into a list of patterns and asks that list about paths. parse
 * stores a pattern in the cheapest form that fits: a literal to compare, a tail for `*<literal>`
 * names, or a regex from glob_to_regex. match picks the last pattern that applies, and
 * pattern_matches tests it against the whole path or just the last name.
 */
#include "walk/ignore_rules.hpp"

#include <re2/re2.h>

#include "walk/glob.hpp"

namespace tavik::walk {

namespace {

// A backslash counts, because dropping it is left to glob_to_regex.
bool has_wildcard(std::string_view s) { return s.find_first_of("*?[\\") != std::string_view::npos; }

// Trailing blanks go unless the last one is escaped with a backslash.
std::string_view trim_trailing_spaces(std::string_view line) {
  std::size_t end = line.size();
  while (end > 0 && line[end - 1] == ' ') {
    // The backslash stays in the line; glob_to_regex later turns the pair into a plain space.
    if (end >= 2 && line[end - 2] == '\\') break;
    --end;
  }
  return line.substr(0, end);
}

}  // namespace

IgnoreRules::IgnoreRules() = default;
IgnoreRules::~IgnoreRules() = default;
IgnoreRules::IgnoreRules(IgnoreRules&&) noexcept = default;
IgnoreRules& IgnoreRules::operator=(IgnoreRules&&) noexcept = default;

IgnoreRules IgnoreRules::parse(std::string_view text) {
  IgnoreRules rules;
  // A byte order mark would otherwise become part of the first pattern.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_trailing_spaces(line);
    if (line.empty() || line.front() == '#') continue;

    Pattern p;
    if (line.front() == '!') {
      p.negated = true;
      line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/') {
      p.dir_only = true;
      line.remove_suffix(1);
    }
    if (line.empty()) continue;
    // Tested after the trailing slash is gone, so `build/` still matches by name at any depth,
    // while `/build` and `docs/x` are tied to the file's directory.
    p.whole_path = line.find('/') != std::string_view::npos;
    if (p.whole_path && line.front() == '/') line.remove_prefix(1);
    if (line.empty()) continue;

    if (!has_wildcard(line)) {
      p.literal = std::string(line);
    } else if (!p.whole_path && line.front() == '*' && !has_wildcard(line.substr(1))) {
      p.suffix = std::string(line.substr(1));
    } else {
      auto regex = glob_to_regex(line, GlobDialect::Ignore);
      if (!regex.ok()) continue;
      RE2::Options options;
      options.set_log_errors(false);
      options.set_dot_nl(true);
      auto re = std::make_shared<const re2::RE2>(*regex, options);
      if (!re->ok()) continue;
      p.re = std::move(re);
    }
    rules.patterns_.push_back(std::move(p));
  }
  return rules;
}

bool IgnoreRules::pattern_matches(const Pattern& p, std::string_view relative, std::string_view name) const {
  const std::string_view subject = p.whole_path ? relative : name;
  if (p.re) return re2::RE2::FullMatch(subject, *p.re);
  // Literal and suffix both empty means the pattern was a lone `*`, whose empty tail fits every
  // name.
  if (!p.suffix.empty() || p.literal.empty()) {
    return subject.size() >= p.suffix.size() &&
           subject.compare(subject.size() - p.suffix.size(), p.suffix.size(), p.suffix) == 0;
  }
  return subject == p.literal;
}

IgnoreVerdict IgnoreRules::match(std::string_view relative, bool is_dir) const {
  const auto slash = relative.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  // Going backwards, the first hit is the last matching line, so the search can end there.
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    if (it->dir_only && !is_dir) continue;
    if (pattern_matches(*it, relative, name)) return it->negated ? IgnoreVerdict::Include : IgnoreVerdict::Ignore;
  }
  return IgnoreVerdict::None;
}

}  // namespace tavik::walk
