#pragma once
// The log filter: directives read from TAVIK_LOG plus the program's own defaults.
//
// Syntax: directives separated by commas. Each is a bare level ("debug"), a target alone (that
// target at trace), or `target=level`; either form may carry a span constraint in brackets:
// `target[span_name{field=value,other}]=level` or `[span_name]=level`. Levels are off, trace,
// debug, info, warn, error in any case. A target matches every event target that begins with
// it (a plain text prefix). For an event the most specific matching directive decides: span
// constrained ones first, then the longest target, then the later one; no match drops it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/log/level.hpp"

namespace tavik::log {

struct SpanRef;

// Targets that get the warn default unless the variable names them.
inline constexpr std::string_view kGlobTarget = "globset";
inline constexpr std::string_view kWalkTarget = "ignore";
inline constexpr std::string_view kStreamDebugTarget = "stream_dbg";

struct FieldMatch {
  std::string name;
  std::optional<std::string> value;  // absent: the field only has to exist
};

struct Directive {
  std::string target;               // empty: every target
  std::optional<std::string> span;  // span name the event must be inside
  std::vector<FieldMatch> fields;   // fields that span must carry
  std::optional<Level> level;       // absent: off

  bool has_span_constraint() const { return span.has_value() || !fields.empty(); }
};

class Filter {
 public:
  Filter() = default;
  explicit Filter(std::vector<Directive> directives);

  // Every non-empty comma-separated directive must parse, else the error names the first bad one.
  static Result<Filter> parse(std::string_view text);

  // The filter of a process: `raw` is the variable's value (nullptr when unset). An unusable
  // value is replaced by "info"; then each default target whose probe `<target>=` does not occur
  // in the raw text gets a warn directive.
  static Filter from_variable(const char* raw);

  // Decision from target and level alone, for events outside any span.
  bool enabled(Level level, std::string_view target) const;

  // Decision inside spans (outermost first).
  bool enabled(Level level, std::string_view target, const std::vector<SpanRef>& spans) const;

  // Whether any directive depends on spans; when none does, `enabled` without spans is exact.
  bool has_span_directives() const { return has_span_directives_; }

  // The most verbose level any directive lets through; absent when everything is off.
  std::optional<Level> most_verbose() const;

  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;
  bool has_span_directives_ = false;
};

// Parses one directive (no commas at bracket depth 0).
Result<Directive> parse_directive(std::string_view text);

}  // namespace tavik::log
