/*
 * Reads log directives such as net[conn{id=7}]=debug from comma-separated text and decides by them
 * whether a message is logged. Text is split outside brackets, each part becomes a Directive, and
 * a Filter keeps them in the order given. Both enabled overloads hand that list to decide, where
 * the most specific matching directive settles the answer alone and a later one wins a tie, so
 * order matters. from_variable adds defaults for absent or unusable text and for three named
 * targets.
 */
#include "platform/log/filter.hpp"

#include <algorithm>
#include <cctype>
#include <tuple>

#include "platform/log/span.hpp"

namespace tavik::log {
namespace {

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Some(level) for a level, Some(nullopt) for "off", nullopt when the word is not a level.
std::optional<std::optional<Level>> parse_level(std::string_view word) {
  std::string w = lower_ascii(word);
  if (w == "off") return std::optional<Level>{};
  if (w == "trace") return std::optional<Level>{Level::Trace};
  if (w == "debug") return std::optional<Level>{Level::Debug};
  if (w == "info") return std::optional<Level>{Level::Info};
  if (w == "warn") return std::optional<Level>{Level::Warn};
  if (w == "error") return std::optional<Level>{Level::Error};
  return std::nullopt;
}

// Refuses the characters that have a meaning in the directive syntax, so a misplaced one is
// reported rather than kept in a name.
bool valid_name(std::string_view s) { return !s.empty() && s.find_first_of("[]{}=,\"") == std::string_view::npos; }

Error directive_error(std::string_view text, std::string_view why) {
  return Error("invalid log directive `" + std::string(text) + "`: " + std::string(why));
}

// Splits on commas outside brackets and braces.
std::vector<std::string_view> split_directives(std::string_view text) {
  std::vector<std::string_view> parts;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '[' || c == '{') ++depth;
    // Depth stops at zero so that a stray closing bracket does not keep later commas from
    // splitting; parse_directive reports the imbalance.
    if ((c == ']' || c == '}') && depth > 0) --depth;
    if (c == ',' && depth == 0) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last part has no comma after it. Empty text thus gives one empty part, which the callers
  // skip.
  parts.push_back(text.substr(start));
  return parts;
}

// The name and all the fields must be met by this one span, not spread over several. A field given
// without a value only has to be present.
bool span_matches(const Directive& d, const SpanRef& span) {
  if (d.span && *d.span != span.name) return false;
  for (const FieldMatch& f : d.fields) {
    auto it = std::find_if(span.fields.begin(), span.fields.end(), [&](const auto& kv) { return kv.first == f.name; });
    if (it == span.fields.end()) return false;
    if (f.value && *f.value != it->second) return false;
  }
  return true;
}

bool target_matches(const Directive& d, std::string_view target) {
  // A plain prefix test on bytes: net also matches network, and an empty target matches
  // everything.
  return target.substr(0, d.target.size()) == d.target;
}

// Ranks by span constraint first, then by target length. For net::http, net=debug beats a bare
// info, and any matching directive with a span constraint beats both. Only the winner's level
// counts, so a specific off silences what a broader directive would let through. No match means
// not logged.
bool decide(const std::vector<Directive>& directives, Level level, std::string_view target,
            const std::vector<SpanRef>* spans) {
  const Directive* best = nullptr;
  std::tuple<bool, size_t> best_rank{};
  for (const Directive& d : directives) {
    if (!target_matches(d, target)) continue;
    if (d.has_span_constraint()) {
      // Without span information a constrained directive cannot be shown to match, so it is passed
      // over rather than refusing the message.
      if (spans == nullptr) continue;
      if (std::none_of(spans->begin(), spans->end(), [&](const SpanRef& s) { return span_matches(d, s); })) continue;
    }
    std::tuple<bool, size_t> rank{d.has_span_constraint(), d.target.size()};
    // With >= rather than >, the later of two equal ranks wins: net=info,net=debug gives debug.
    if (best == nullptr || rank >= best_rank) {
      best = &d;
      best_rank = rank;
    }
  }
  // A directive without a level is an off.
  if (best == nullptr || !best->level) return false;
  return level >= *best->level;
}

}  // namespace

// Works from the outside in: the level is cut off the end, then the target off the front, then the
// span name and fields out of the brackets. The first fault found ends the parse with an error
// quoting the trimmed text.
Result<Directive> parse_directive(std::string_view raw) {
  std::string_view text = trim_ascii(raw);
  Directive d;
  std::string_view left = text;
  std::optional<std::string_view> level_text;
  // The level follows the last '=' outside brackets.
  int depth = 0;
  size_t eq = std::string_view::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '[' || c == '{') ++depth;
    if (c == ']' || c == '}') --depth;
    if (depth < 0) return directive_error(text, "unbalanced brackets");
    // In net[conn{id=7}]=debug the first = lies at depth 2 and is ignored; the second is at depth
    // 0 and starts the level.
    if (c == '=' && depth == 0) eq = i;
  }
  if (depth != 0) return directive_error(text, "unbalanced brackets");
  if (eq != std::string_view::npos) {
    left = text.substr(0, eq);
    level_text = text.substr(eq + 1);
  }

  if (!level_text) {
    // A bare level, or a target (with optional span) at trace.
    if (auto lvl = parse_level(text)) {
      // The target stays empty, so a bare level applies to all targets; a bare off leaves the
      // level empty.
      d.level = *lvl;
      return d;
    }
    d.level = Level::Trace;
  } else {
    auto lvl = parse_level(*level_text);
    if (!lvl) return directive_error(text, "unknown level `" + std::string(*level_text) + "`");
    d.level = *lvl;
  }

  size_t bracket = left.find('[');
  std::string_view target = left.substr(0, bracket);
  if (!target.empty()) {
    if (!valid_name(target)) return directive_error(text, "invalid target");
    d.target = std::string(target);
  }
  if (bracket != std::string_view::npos) {
    std::string_view rest = left.substr(bracket);
    // The depth count treats both kinds of bracket alike, so net[conn} passes it and is caught
    // here.
    if (rest.size() < 2 || rest.back() != ']') return directive_error(text, "expected `]` at the end");
    std::string_view inner = rest.substr(1, rest.size() - 2);
    size_t brace = inner.find('{');
    std::string_view span_name = inner.substr(0, brace);
    if (!span_name.empty()) {
      if (!valid_name(span_name)) return directive_error(text, "invalid span name");
      d.span = std::string(span_name);
    }
    if (brace != std::string_view::npos) {
      std::string_view fields = inner.substr(brace);
      if (fields.size() < 2 || fields.back() != '}') return directive_error(text, "expected `}` after the span fields");
      fields = fields.substr(1, fields.size() - 2);
      // The outer braces are gone by now, so the commas between fields are at depth 0 and the
      // directive splitter serves for them too.
      for (std::string_view f : split_directives(fields)) {
        f = trim_ascii(f);
        if (f.empty()) continue;
        FieldMatch m;
        // The first = separates name from value, so q=a=b gives the name q and the value a=b.
        size_t feq = f.find('=');
        m.name = std::string(trim_ascii(f.substr(0, feq)));
        if (!valid_name(m.name)) return directive_error(text, "invalid field name");
        if (feq != std::string_view::npos) {
          std::string_view v = trim_ascii(f.substr(feq + 1));
          // One pair of quotation marks is dropped: id="7" and id=7 mean the same.
          if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
          m.value = std::string(v);
        }
        d.fields.push_back(std::move(m));
      }
    }
    if (!d.has_span_constraint()) return directive_error(text, "empty span constraint");
  } else if (target.empty()) {
    return directive_error(text, "missing target");
  }
  return d;
}

Filter::Filter(std::vector<Directive> directives) : directives_(std::move(directives)) {
  // Worked out from the member, since the parameter has been moved from.
  has_span_directives_ =
      std::any_of(directives_.begin(), directives_.end(), [](const Directive& d) { return d.has_span_constraint(); });
}

// One bad directive fails the whole text; none is kept from it. Empty parts, as after a trailing
// comma, are allowed, and text with no directives gives a filter that logs nothing.
Result<Filter> Filter::parse(std::string_view text) {
  std::vector<Directive> directives;
  for (std::string_view part : split_directives(text)) {
    if (trim_ascii(part).empty()) continue;
    auto d = parse_directive(part);
    if (!d) return std::move(d).error();
    directives.push_back(std::move(d).value());
  }
  return Filter(std::move(directives));
}

namespace {
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length, 0 for a byte that cannot lead. E2 82 at the end of
    // the text fails: three bytes are expected and two are left.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}
}  // namespace

Filter Filter::from_variable(const char* raw) {
  std::string_view text = raw != nullptr ? std::string_view(raw) : std::string_view();
  bool usable = raw != nullptr && valid_utf8(text);
  std::vector<Directive> directives;
  auto parsed = usable ? Filter::parse(text) : Result<Filter>(Error("unset"));
  if (parsed) {
    directives = parsed->directives();
  } else {
    // Null, text that is not UTF-8 and text that does not parse all end up here, at info for all
    // targets. Text that is set but empty parses, so it does not.
    Directive info;
    info.level = Level::Info;
    directives.push_back(info);
  }
  std::string_view probe_text = usable ? text : std::string_view();
  // These targets are held to warn unless the text names them followed by =. Their longer target
  // outranks a bare level, so debug alone does not open them up.
  for (std::string_view target : {kGlobTarget, kWalkTarget, kStreamDebugTarget}) {
    std::string probe = std::string(target) + "=";
    if (probe_text.find(probe) != std::string_view::npos) continue;
    Directive d;
    d.target = std::string(target);
    d.level = Level::Warn;
    directives.push_back(std::move(d));
  }
  return Filter(std::move(directives));
}

bool Filter::enabled(Level level, std::string_view target) const { return decide(directives_, level, target, nullptr); }

bool Filter::enabled(Level level, std::string_view target, const std::vector<SpanRef>& spans) const {
  return decide(directives_, level, target, &spans);
}

// A lower bound over all directives, whatever their target or span: a level below it cannot be
// enabled. Empty when every directive is off or there are none.
std::optional<Level> Filter::most_verbose() const {
  std::optional<Level> best;
  for (const Directive& d : directives_) {
    if (d.level && (!best || *d.level < *best)) best = d.level;
  }
  return best;
}

}  // namespace tavik::log
