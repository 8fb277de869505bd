/*
 * Holds both ends of a worker's report contract: the prompt text that demands the file and the
 * parser that judges what was written. parse_report_headings is the shared base: it records
 * headings with byte offsets, and validate_worker_report and extract_implementation_commit slice
 * section bodies from the same text by those offsets. Titles pass through normalise_title and the
 * alias table, so a differently worded heading can still count as a required section. A failed
 * validation feeds report_coercion_prompt, which quotes the reason and lists the headings to
 * write.
 */
#include "engine-core/prompt/worker_report.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/fs/files.hpp"
#include "platform/text/join.hpp"
#include "platform/text/text.hpp"

namespace tavik::engine::coordinator_mode {

namespace {

// The two upper-case markers are filled in by report_deliverable_instructions and must keep their
// order, path first. In a raw string a backslash at the end of a line does not join lines: the
// backslash and the line break are both part of the prompt.
constexpr std::string_view kDeliverable = R"(## Required Deliverable — Output Report File

**Your primary deliverable is a structured report file at this exact path:**

`__REPORT_PATH__`

Before you finish, you **MUST** use the Write tool to save your full structured report to that exact path. \
The coordinator cannot see your tool calls, only your final text, \
and the report file is the only durable record of your work.

The report **must** be Markdown with exactly these required section headings, and
all six sections must have non-empty bodies:

1. `## Summary` — one to three sentences: what you did, whether it succeeded
2. `## Files Changed / Inspected` — full paths and line ranges for files changed (implementation) or inspected (research/verification)
3. `## Evidence` — file paths with line numbers, key code snippets, command outputs, error messages and test results: the actual issues and where they are, not summaries
4. `## Verification / Tests` — what you ran, what passed, what failed, and what was inconclusive
5. `## Blockers / Assumptions` — anything that prevented full completion, open questions, or assumptions made
6. `## Final Status` — final outcome and recommended next step if applicable

__IMPLEMENTATION_COMMIT_REQUIREMENT__

After writing the file, answer with a brief 1-2 sentence confirmation that points at the report path. \
Do not repeat the report in your answer.

**Finishing without a structurally valid report file is detected, \
and you will be asked to write it before your task counts as complete.**

---
)";

constexpr std::string_view kCommitRequirement =
    "Implementation tasks must additionally include a 7th section `## Implementation Commit` with the exact commit hash "
    "from the worker-local branch. The runtime records worktree path, branch, base/head commits, dirty status, and "
    "validation outcome; missing/mismatched commit hashes or dirty worktrees cause the task to fail.";

struct Alias {
  std::string_view title;
  std::string_view section;
};

// Titles here must be in the form normalise_title produces, lower case with no trailing colon,
// because section_of compares them exactly. The right-hand names must match
// required_report_sections or kImplementationCommitSection letter for letter, or validation never
// finds the section.
constexpr Alias kAliases[] = {
    {"summary", "Summary"},
    {"files changed / inspected", "Files Changed / Inspected"},
    {"files changed/inspected", "Files Changed / Inspected"},
    {"files changed", "Files Changed / Inspected"},
    {"files touched", "Files Changed / Inspected"},
    {"files inspected", "Files Changed / Inspected"},
    {"evidence", "Evidence"},
    {"concrete evidence", "Evidence"},
    {"verification / tests", "Verification / Tests"},
    {"verification/tests", "Verification / Tests"},
    {"verification", "Verification / Tests"},
    {"verification performed", "Verification / Tests"},
    {"tests", "Verification / Tests"},
    {"blockers / assumptions", "Blockers / Assumptions"},
    {"blockers/assumptions", "Blockers / Assumptions"},
    {"blockers", "Blockers / Assumptions"},
    {"assumptions", "Blockers / Assumptions"},
    {"open questions", "Blockers / Assumptions"},
    {"blockers / open questions", "Blockers / Assumptions"},
    {"blockers/open questions", "Blockers / Assumptions"},
    {"final status", "Final Status"},
    {"status", "Final Status"},
    {"implementation commit", "Implementation Commit"},
    {"implementation_commit", "Implementation Commit"},
};

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains the searched
  // text is not expanded again and the loop ends.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The set is a list of single bytes, not a pattern: in " #*->" the '-' stands for itself and forms
// no range.
std::string_view trim_chars(std::string_view s, std::string_view set) {
  while (!s.empty() && set.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && set.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

std::string_view trim_leading_chars(std::string_view s, std::string_view set) {
  while (!s.empty() && set.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  return s;
}

// The heading's title as the alias table knows it: white space, '#' and '*' trimmed from both
// ends, trailing colons dropped, ASCII lower case.
std::string normalise_title(std::string_view rest) {
  // Each layer is removed before the next is looked at: " **Files Touched:** ##" loses the closing
  // '#', then the asterisks, then the colon that they enclosed, and ends as "files touched", which
  // the table maps to "Files Changed / Inspected".
  std::string_view t = text::trim(rest);
  t = text::trim(trim_chars(t, "#"));
  t = text::trim(trim_chars(t, "*"));
  while (!t.empty() && t.back() == ':') t.remove_suffix(1);
  return text::ascii_lower(text::trim(t));
}

std::optional<std::string> section_of(std::string_view normalised) {
  for (const Alias& alias : kAliases) {
    if (alias.title == normalised) return std::string(alias.section);
  }
  return std::nullopt;
}

// Offset of the first scalar of `line` that is not white space, or its size.
std::size_t skip_white_space(std::string_view line) {
  std::size_t pos = 0;
  while (pos < line.size()) {
    // Steps by whole UTF-8 scalars, so a multi-byte space is skipped in full. An invalid sequence
    // counts as text and stops the scan.
    const text::DecodedScalar d = text::decode_at(line, pos);
    if (!d.valid || !text::is_white_space(d.scalar)) break;
    pos += d.length;
  }
  return pos;
}

// A body runs from the end of its heading line to the start of the next heading, or to the end of
// the text for the last one. The text must be the one the headings were parsed from, as the
// offsets mean nothing elsewhere.
std::string_view body_of(std::string_view text, const std::vector<ReportHeading>& headings, std::size_t index) {
  const std::size_t start = headings[index].line_end;
  const std::size_t end = index + 1 < headings.size() ? headings[index + 1].line_start : text.size();
  return text.substr(start, end - start);
}

// For failures that concern the file as a whole. No section could be checked, so all six standard
// ones are listed as missing.
WorkerReportValidation invalid_whole(std::string message, std::uint64_t size) {
  WorkerReportValidation out;
  out.missing_sections = required_report_sections();
  out.message = std::move(message);
  out.size_bytes = size;
  return out;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The runs of `text` made of characters `keep` accepts.
template <typename Keep>
std::vector<std::string_view> runs_of(std::string_view text, Keep keep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Runs one step past the last character so that a run reaching the end of the text is also
  // stored. With is_hex, "at 1a2b3c4" gives "a" and "1a2b3c4". The runs are views into the text
  // and must not outlive it.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || !keep(text[i])) {
      if (i > start) out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Forty digits is a full SHA-1 commit hash; from seven up, an abbreviated one is accepted.
bool is_hash_run(std::string_view run) {
  if (run.size() < 7 || run.size() > 40) return false;
  for (char c : run) {
    if (!is_hex(c)) return false;
  }
  return true;
}

// Looks for "key: value" lines. "- **Head-Commit:** `1a2b3c4`" loses its leading marks, is split
// at the first colon, and its key becomes "head_commit", which is in the list; the hash is then
// searched for in the rest of the line. An accepted key without a hash does not end the search, so
// a later line can still supply it.
std::optional<std::string> commit_from_key_lines(std::string_view body) {
  static constexpr std::string_view kKeys[] = {"commit hash",   "commit_hash",           "head commit", "head_commit",
                                               "implementation commit", "implementation_commit", "commit"};
  for (std::string_view raw : text::split_lines(body)) {
    std::string_view line = text::trim(trim_leading_chars(text::trim(raw), " #*->"));
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string key = text::ascii_lower(trim_chars(text::trim(line.substr(0, colon)), "`*_"));
    // Folds hyphens to underscores, which is why the key list holds spaced and underscored
    // spellings but no hyphenated ones.
    for (char& c : key) {
      if (c == '-') c = '_';
    }
    bool accepted = false;
    for (std::string_view k : kKeys) accepted = accepted || key == k;
    if (!accepted) continue;
    if (auto hash = find_commit_hash(line.substr(colon + 1))) return hash;
  }
  return std::nullopt;
}

// Takes lines without a usable key: either a hash standing alone, whatever punctuation surrounds
// it, or a line that opens with one of four labels, such as "commit 1a2b3c4" or the table row "|
// commit | 1a2b3c4 |".
std::optional<std::string> commit_from_bare_or_labelled_lines(std::string_view body) {
  for (std::string_view raw : text::split_lines(body)) {
    std::string_view line = text::trim(trim_leading_chars(text::trim(raw), " #*+->"));
    if (line.empty()) continue;
    // Counting alphanumeric words, not hexadecimal runs, makes sure that the hash is the sole word
    // on the line and not a fragment of a sentence.
    const auto words = runs_of(line, is_alnum);
    if (words.size() == 1 && is_hash_run(words.front())) return text::ascii_lower(words.front());
    std::string label = text::ascii_lower(trim_chars(text::trim(trim_leading_chars(line, "|")), "`*_"));
    for (char& c : label) {
      if (c == '-' || c == '_') c = ' ';
    }
    if (label.empty()) continue;
    for (std::string_view prefix : {"commit", "head", "hash", "sha"}) {
      if (label.starts_with(prefix)) {
        if (auto hash = find_commit_hash(label)) return hash;
        // No label can begin with two of these prefixes, so trying the others would be wasted; the
        // next line is examined instead.
        break;
      }
    }
  }
  return std::nullopt;
}

// The loosest search, so it asks for exactly 40 digits: a shorter hexadecimal run in running prose
// is not taken for a commit.
std::optional<std::string> full_hash_anywhere(std::string_view body) {
  for (std::string_view run : runs_of(body, is_hex)) {
    if (run.size() == 40) return text::ascii_lower(run);
  }
  return std::nullopt;
}

}  // namespace

// Built once and returned by reference. The order matters, because missing sections are reported
// in it and the coercion prompt numbers its headings by it.
const std::vector<std::string>& required_report_sections() {
  static const std::vector<std::string> sections = {"Summary",           "Files Changed / Inspected",
                                                    "Evidence",          "Verification / Tests",
                                                    "Blockers / Assumptions", "Final Status"};
  return sections;
}

std::string report_deliverable_instructions(std::string_view report_path, bool commit_required) {
  std::string out = replace_all(std::string(kDeliverable), "__REPORT_PATH__", report_path);
  // The path is in already: a path that happens to hold the placeholder's name stays as it is.
  const std::size_t at = out.rfind("__IMPLEMENTATION_COMMIT_REQUIREMENT__");
  out.replace(at, std::string_view("__IMPLEMENTATION_COMMIT_REQUIREMENT__").size(),
              commit_required ? kCommitRequirement : std::string_view());
  return out;
}

// A heading is optional white space, one to six '#' and then white space: "## Summary" counts,
// "##Summary" and seven '#' do not. Headings with unknown titles are recorded too, without a
// section name, so they also end the body of the heading before them.
std::vector<ReportHeading> parse_report_headings(std::string_view text) {
  std::vector<ReportHeading> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t feed = text.find('\n', start);
    // The line keeps its line break, so the offset stored as line_end is where the body begins. A
    // last line without a break ends at the size of the text.
    const std::size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
    const std::string_view line = text.substr(start, end - start);
    std::size_t pos = skip_white_space(line);
    std::size_t hashes = 0;
    while (pos + hashes < line.size() && line[pos + hashes] == '#') ++hashes;
    const std::size_t after = pos + hashes;
    if (hashes >= 1 && hashes <= 6 && after < line.size()) {
      const text::DecodedScalar d = text::decode_at(line, after);
      if (d.valid && text::is_white_space(d.scalar)) {
        out.push_back(ReportHeading{section_of(normalise_title(line.substr(after))), start, end});
      }
    }
    start = end;
  }
  return out;
}

WorkerReportValidation validate_worker_report(const std::string& report_path, std::optional<std::string_view> task_kind,
                                              bool commit_required) {
  struct stat meta {};
  // The checks go from the file to its content, and each returns at once with its own message.
  // Later failures carry the size found here, while a file that cannot be examined reports 0.
  if (::stat(report_path.c_str(), &meta) != 0) {
    return invalid_whole("report file is missing or unreadable: " + fs::os_error_text(errno), 0);
  }
  const auto size = static_cast<std::uint64_t>(meta.st_size);
  if (size == 0) return invalid_whole("report file is empty", 0);
  auto bytes = fs::read_file(report_path);
  if (!bytes) return invalid_whole("report file is not readable UTF-8 text: " + bytes.error().message(), size);
  // Comes before the blank test and the heading parser, so both work on text known to be valid
  // UTF-8.
  if (!text::is_valid_utf8(*bytes)) {
    return invalid_whole("report file is not readable UTF-8 text: stream did not contain valid UTF-8", size);
  }
  const std::string& content = *bytes;
  if (text::is_blank(content)) return invalid_whole("report file contains only whitespace", size);

  const auto headings = parse_report_headings(content);
  std::vector<std::string> required = required_report_sections();
  if (task_kind && *task_kind == "implementation" && commit_required) {
    required.emplace_back(kImplementationCommitSection);
  }
  WorkerReportValidation out;
  out.size_bytes = size;
  std::vector<std::string> empty_bodies;
  for (const std::string& name : required) {
    bool satisfied = false;
    // Repeated headings are alternatives: one non-blank body is enough, even when an earlier copy
    // of the section is empty. A heading without a section name never equals a required name and
    // is passed over.
    for (std::size_t i = 0; i < headings.size() && !satisfied; ++i) {
      if (headings[i].section != name) continue;
      if (text::is_blank(body_of(content, headings, i))) {
        empty_bodies.push_back(name);
      } else {
        satisfied = true;
      }
    }
    if (!satisfied) out.missing_sections.push_back(name);
  }
  if (out.missing_sections.empty()) {
    out.valid = true;
    return out;
  }
  // The message tells absent headings from headings with nothing under them. An empty section is
  // listed in missing_sections in both cases, because it was not satisfied.
  out.message = empty_bodies.empty()
                    ? std::string("report is missing required sections")
                    : "report has missing sections or empty section bodies; empty bodies: " + text::join(empty_bodies, ", ");
  return out;
}

// Joins the parts that exist, as in "report is missing required sections; missing/invalid
// sections: Evidence". The last fallback covers an invalid result that carries neither a message
// nor sections.
std::string report_invalid_message(const WorkerReportValidation& validation) {
  if (validation.valid) return "report is valid";
  std::vector<std::string> parts;
  if (validation.message && !validation.message->empty()) parts.push_back(*validation.message);
  if (!validation.missing_sections.empty()) {
    parts.push_back("missing/invalid sections: " + text::join(validation.missing_sections, ", "));
  }
  if (parts.empty()) return "report is structurally invalid";
  return text::join(parts, "; ");
}

// A null validation is allowed: the prompt then gives no reason and lists the six standard
// headings. A result that is valid adds no reason either.
std::string report_coercion_prompt(std::string_view report_path, const WorkerReportValidation* validation) {
  std::string reason;
  if (validation && !validation->valid) {
    reason = "\n\nValidation failure detected: " + report_invalid_message(*validation) + "\n";
  }
  std::vector<std::string> headings;
  const auto& standard = required_report_sections();
  for (const std::string& name : standard) {
    // The number comes from the list's current length, so a section added below continues the
    // count, for example "7. `## Implementation Commit`".
    headings.push_back(std::to_string(headings.size() + 1) + ". `## " + name + "`");
  }
  // Adds just the missing sections that are not standard; the standard ones are already listed,
  // whether or not they were missing.
  if (validation) {
    for (const std::string& name : validation->missing_sections) {
      bool is_standard = false;
      for (const std::string& s : standard) is_standard = is_standard || s == name;
      if (!is_standard) headings.push_back(std::to_string(headings.size() + 1) + ". `## " + name + "`");
    }
  }
  std::string out = "[harness coercion]\n\nYou completed your task without writing the required structurally valid report "
                    "file at:\n\n  ";
  out += report_path;
  out += "\n";
  out += reason;
  out +=
      "\nThe harness has detected this and is asking you to fulfill the deliverable \\\n"
      "contract before the task can be marked complete. Use the Write tool **right now** \\\n"
      "to save your full structured report to that exact path.\n"
      "\n"
      "The report **must** be Markdown with exactly these required headings, and every \\\n"
      "section must have a non-empty body:\n\n";
  out += text::join(headings, "\n");
  out +=
      "\n\nAfter Writing the file, respond with a brief 1-2 sentence confirmation. Do not \\\n"
      "skip this step \xE2\x80\x94 your work will be invisible to the coordinator without this report file.";
  return out;
}

std::optional<std::string> find_commit_hash(std::string_view text) {
  // Whole runs are measured, so one of 64 digits is skipped rather than cut down to 40, and one of
  // six is too short.
  for (std::string_view run : runs_of(text, is_hex)) {
    if (run.size() >= 7 && run.size() <= 40) return text::ascii_lower(run);
  }
  return std::nullopt;
}

std::optional<std::string> extract_implementation_commit(std::string_view report_text) {
  const auto headings = parse_report_headings(report_text);
  for (std::size_t i = 0; i < headings.size(); ++i) {
    if (headings[i].section != kImplementationCommitSection) continue;
    const std::string_view body = body_of(report_text, headings, i);
    // The searches go from strict to loose, so a labelled hash wins over a bare one and a bare one
    // over a hash in prose. If all three fail, a later section with the same heading is tried.
    if (auto hash = commit_from_key_lines(body)) return hash;
    if (auto hash = commit_from_bare_or_labelled_lines(body)) return hash;
    if (auto hash = full_hash_anywhere(body)) return hash;
  }
  return std::nullopt;
}

}  // namespace tavik::engine::coordinator_mode
