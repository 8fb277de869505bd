/*
 * Reads the tool input into a WorkflowLaunchSpec and judges which fields may go together.
 * read_launch_spec takes an object or an array and hands each value to read_field, which places it
 * by its index in kFields. The two checks then work on the finished record and return the refusal
 * text, or nothing when it passes.
 */
#include "workflow/launch_spec.hpp"

#include <array>

#include "platform/text/text.hpp"
#include "workflow/meta.hpp"

namespace tavik::workflow {

namespace {

// The position is the contract: read_field picks the member by index, and the array form of the
// input follows the same order. reviewed_sha256 has no entry, so reading the input never fills it.
constexpr std::array<const char*, 9> kFields = {"script",     "name",            "description", "title", "args",
                                                "scriptPath", "resumeFromRunId", "status",      "budget"};

// Names the offending value for error texts: a budget of "x" gives: invalid type: string "x",
// expected u64 for `budget`.
std::string type_name(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::null: return "null";
    case json::Value::value_t::boolean: return "boolean `" + json::dump(v) + "`";
    case json::Value::value_t::string: return "string " + json::dump(v);
    case json::Value::value_t::number_integer:
    case json::Value::value_t::number_unsigned: return "integer `" + json::dump(v) + "`";
    case json::Value::value_t::number_float: return "floating point `" + json::dump(v) + "`";
    case json::Value::value_t::array: return "sequence";
    case json::Value::value_t::object: return "map";
    default: return "value";
  }
}

Status read_field(WorkflowLaunchSpec& spec, std::size_t index, const json::Value& v) {
  // Null counts as absent, which is how the array form skips a field.
  if (v.is_null()) return ok_status();
  const std::string field = kFields[index];
  // args may be any JSON value, so it is taken before the string check.
  if (index == 4) {
    spec.args = v;
    return ok_status();
  }
  if (index == 8) {
    // A non-negative whole number passes whether it is stored signed or unsigned; -1 and 3.0 are
    // refused.
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
      return Error("invalid type: " + type_name(v) + ", expected u64 for `" + field + "`");
    }
    spec.budget = v.get<std::uint64_t>();
    return ok_status();
  }
  if (!v.is_string()) return Error("invalid type: " + type_name(v) + ", expected a string for `" + field + "`");
  std::string s = v.get<std::string>();
  switch (index) {
    case 0: spec.script = std::move(s); break;
    case 1: spec.name = std::move(s); break;
    case 2: spec.description = std::move(s); break;
    case 3: spec.title = std::move(s); break;
    case 5: spec.script_path = std::move(s); break;
    case 6: spec.resume_from_run_id = std::move(s); break;
    case 7: spec.status = std::move(s); break;
    default: break;
  }
  return ok_status();
}

bool given(const std::optional<std::string>& field) { return !blank_field(field); }

}  // namespace

bool WorkflowLaunchSpec::is_running_status_query() const {
  return status && text::ascii_iequals(text::trim(*status), "running");
}

bool blank_field(const std::optional<std::string>& field) { return !field || text::is_blank(*field); }

Result<WorkflowLaunchSpec> read_launch_spec(const json::Value& input) {
  WorkflowLaunchSpec spec;
  if (input.is_object()) {
    // Goes by kFields, not by the input's own order, so with two bad fields the error names the
    // one that comes first in kFields.
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (auto it = input.find(kFields[i]); it != input.end()) {
        if (auto read = read_field(spec, i, *it); !read) return std::move(read).error();
      }
    }
    return spec;
  }
  if (input.is_array()) {
    if (input.size() != kFields.size()) {
      return Error("invalid length " + std::to_string(input.size()) +
                   ", expected struct WorkflowLaunchSpec with 9 elements");
    }
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (auto read = read_field(spec, i, input[i]); !read) return std::move(read).error();
    }
    return spec;
  }
  return Error("invalid type: " + type_name(input) + ", expected struct WorkflowLaunchSpec");
}

// A resume id next to a script or name is refused before the status is looked at, so a running
// query may filter by run id or by name, not by both.
std::optional<std::string> check_launch_spec(const WorkflowLaunchSpec& spec) {
  if (given(spec.resume_from_run_id) && (given(spec.script) || given(spec.name))) {
    return std::string(kResumeCombination);
  }
  if (blank_field(spec.status)) return std::nullopt;
  if (spec.is_running_status_query()) {
    if (blank_field(spec.script) && blank_field(spec.script_path)) return std::nullopt;
    return std::string(kRunningWithScript);
  }
  return std::string(kUnsupportedStatus);
}

// Applies the same combination rules as check_launch_spec, then also asks that there is something
// to launch and that an inline script is not too long.
std::optional<std::string> validate_launch_input(const WorkflowLaunchSpec& spec) {
  if (given(spec.resume_from_run_id) && (given(spec.script) || given(spec.name))) {
    return std::string(kResumeCombination);
  }
  if (given(spec.status)) {
    if (!spec.is_running_status_query()) return std::string(kUnsupportedStatus);
    if (given(spec.script) || given(spec.script_path)) return std::string(kRunningWithScript);
  }
  // A query starts nothing, so it needs no script or other source.
  if (spec.is_running_status_query()) return std::nullopt;
  // From here on presence counts, not blankness. The size is in bytes, and exactly kMaxScriptBytes
  // still passes.
  if (spec.script) {
    if (spec.script->size() > kMaxScriptBytes) return "Script exceeds " + std::to_string(kMaxScriptBytes) + " bytes";
    return std::nullopt;
  }
  if (spec.resume_from_run_id || spec.name || spec.script_path) return std::nullopt;
  return std::string("Must provide script, name, scriptPath, resumeFromRunId, or status: \"running\"");
}

}  // namespace tavik::workflow
