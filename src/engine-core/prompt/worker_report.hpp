#pragma once
// The report a coordinator's worker leaves behind: the instructions appended to its prompt, the
// check that the file at its report path is a structured Markdown report (six required sections
// with non-empty bodies, a seventh naming the commit when an implementation worker must commit),
// the message that asks a worker once more to write it, and the commit hash such a report names.
// The coordinator only sees a short notification; the file is where the evidence lives.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::engine::coordinator_mode {

// "Summary", "Files Changed / Inspected", "Evidence", "Verification / Tests",
// "Blockers / Assumptions", "Final Status", in that order.
const std::vector<std::string>& required_report_sections();
inline constexpr std::string_view kImplementationCommitSection = "Implementation Commit";

struct WorkerReportValidation {
  // Canonical names of the required sections that are missing or have only empty bodies, in the
  // required order.
  std::vector<std::string> missing_sections;
  std::optional<std::string> message;  // why it is invalid; none when valid
  std::uint64_t size_bytes = 0;
  bool valid = false;
};

struct ReportHeading {
  std::optional<std::string> section;  // canonical name when the title is a known alias
  std::size_t line_start = 0;
  std::size_t line_end = 0;  // past the heading's line break
};

// The "## Required Deliverable" text appended to a worker's prompt; `commit_required` adds the
// seventh section.
std::string report_deliverable_instructions(std::string_view report_path, bool commit_required);

// Never fails: a missing, empty, unreadable or badly structured file is an invalid result.
// `task_kind` is the worker's task kind name; only exactly "implementation" with
// `commit_required` asks for the commit section.
WorkerReportValidation validate_worker_report(const std::string& report_path, std::optional<std::string_view> task_kind,
                                              bool commit_required);

// One line describing the result, for logs and the coercion message.
std::string report_invalid_message(const WorkerReportValidation& validation);

// "[harness coercion]" ... : asks a worker that ended without a valid report to write it now.
std::string report_coercion_prompt(std::string_view report_path, const WorkerReportValidation* validation);

std::vector<ReportHeading> parse_report_headings(std::string_view text);

// The first run of 7 to 40 hexadecimal digits, lower-cased.
std::optional<std::string> find_commit_hash(std::string_view text);

// The commit hash named in the report's Implementation Commit section, lower-cased.
std::optional<std::string> extract_implementation_commit(std::string_view report_text);

}  // namespace tavik::engine::coordinator_mode
