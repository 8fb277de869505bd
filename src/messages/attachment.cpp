/*
 * Turns one transcript attachment into its display record by visiting the attachment variant with
 * one handler per kind. Most handlers build a single dim line through line(); memories, images,
 * diagnostics, task states and teammate mail give richer records, and several kinds become Hidden
 * when they are empty, flagged or tied to a stop event. The verbose and transcript flags of the
 * input decide how much detail some kinds carry. The helpers hold no state, so the result depends
 * on the input alone.
 */
#include "messages/attachment.hpp"

#include "messages/common.hpp"
#include "platform/text/text.hpp"
#include "protocol/tagged_union.hpp"

namespace tavik::messages {
namespace {

namespace a = attachment;
namespace d = attachment_display;

// Only exactly 1 takes the singular, so zero reads "0 skills".
std::string counted(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// Every line built here is dim; the tone is a separate setting that callers change for errors and
// warnings.
AttachmentDisplay line(std::string text, LineTone tone = LineTone::Normal) {
  return d::Lines{{AttachmentLine{std::move(text), true, tone}}};
}

// A hook that ran for the end of a turn reports through its own summary, not as an attachment.
bool is_stop_event(std::string_view event) { return event == "Stop" || event == "SubagentStop"; }

// The last component of a path, either separator; the whole path when it ends without a name
// ("/", "..", "").
std::string file_name(std::string_view path) {
  // Remembers the latest piece that is neither empty nor ".", so trailing separators and dots
  // don't hide the name: "/a/b/./" gives "b".
  std::string_view last;
  std::size_t start = 0;
  // The <= lets a path that ends in a separator run one last round with an empty piece, which is
  // skipped before the loop breaks.
  while (start <= path.size()) {
    const std::size_t end = path.find_first_of("/\\", start);
    const std::string_view piece =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!piece.empty() && piece != ".") last = piece;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // A path whose last piece is ".." names no file of its own, so "a/.." is returned unchanged
  // rather than as "..".
  if (last.empty() || last == "..") return std::string(path);
  return std::string(last);
}

// Other breaks out of the switch to the bullet at the end, so every severity has a glyph.
std::string_view severity_glyph(DiagnosticSeverity s) {
  switch (s) {
    case DiagnosticSeverity::Error:
      return "×";
    case DiagnosticSeverity::Warning:
      return "⚠";
    case DiagnosticSeverity::Information:
      return "i";
    case DiagnosticSeverity::Hint:
      return "★";
    case DiagnosticSeverity::Other:
      break;
  }
  return "•";
}

void replace_backslashes(std::string& s) {
  for (char& c : s)
    if (c == '\\') c = '/';
}

// root is taken by value because its backslashes are rewritten below.
FileDiagnostics file_diagnostics(const FileDiagnosticsInput& file, std::string root) {
  constexpr std::string_view kFile = "file://";
  constexpr std::string_view kRight = "_verado_fs_right:";
  const std::string_view uri = file.uri;
  FileDiagnostics out;
  std::string path;
  if (uri.starts_with(kFile)) {
    path = uri.substr(kFile.size());
    out.scheme_label = "(file://)";
  } else if (uri.starts_with(kRight)) {
    path = uri.substr(kRight.size());
    out.scheme_label = "(verado_fs_right)";
  } else {
    path = uri;
    // For another scheme the path keeps the entire uri and only the label is cut at the first
    // colon: "untitled:Notes" gives the label "(untitled)" and the path "untitled:Notes".
    out.scheme_label = "(" + std::string(uri.substr(0, uri.find(':'))) + ")";
  }
  // Both sides must use the same separator before they are compared, or a root written with
  // backslashes would never match a path written with slashes.
  replace_backslashes(path);
  replace_backslashes(root);
  // The "/" after root makes the match end at a directory boundary. With root "/repo",
  // "/repo/src/a.cpp" becomes "src/a.cpp", while "/repo2/a.cpp" stays whole.
  out.display_path = path.size() > root.size() && path.starts_with(root + "/") ? path.substr(root.size() + 1) : path;
  for (const Diagnostic& diag : file.diagnostics) {
    std::string l = std::string(severity_glyph(diag.severity)) + " [Line " + std::to_string(diag.line + 1) + ":" +
                    std::to_string(diag.column + 1) + "] " + diag.message;
    if (diag.bracket_note) l += " [" + *diag.bracket_note + "]";
    if (diag.paren_note) l += " (" + *diag.paren_note + ")";
    out.lines.push_back(std::move(l));
  }
  return out;
}

d::Status task_status(const AttachmentRenderInput& in, const a::BackgroundTaskStatus& t) {
  // The teammate row needs all three: the task type, the flag and a name. If one is missing the
  // task gets the ordinary row with its description. The name test also guards the dereference
  // below.
  if (t.task_type == "in_process_teammate" && t.is_teammate && t.teammate_name) {
    return d::Status{TeammateStatusRow{in.bullet, *t.teammate_name,
                                       t.status == "completed" ? "shut down gracefully" : t.status, t.teammate_color}};
  }
  // Reworded for reading; a status that isn't listed passes through as it is. This wording doesn't
  // apply to teammate rows, which replace only "completed".
  std::string status = t.status == "killed"      ? "stopped"
                       : t.status == "running"   ? "still running in background"
                       : t.status == "completed" ? "completed in background"
                                                 : t.status;
  return d::Status{TaskStatusRow{in.bullet, t.description, std::move(status)}};
}

// The contents are copied only in transcript mode; otherwise each entry carries just its path and
// name.
d::MemoryRecall memory_recall(const AttachmentRenderInput& in, const a::RecalledMemories& m) {
  d::MemoryRecall out;
  for (const MemoryEntry& e : m.memories) {
    out.memories.push_back(
        RecalledMemory{e.path, file_name(e.path), in.is_transcript_mode ? std::optional(e.content) : std::nullopt});
  }
  out.count = m.memories.size();
  out.noun = out.count == 1 ? "memory" : "memories";
  // collapsed and expanded are not opposites: in verbose mode outside the transcript both are
  // true, and the entries still have no content.
  out.collapsed = !in.is_transcript_mode;
  out.expanded = in.verbose || in.is_transcript_mode;
  out.add_margin = in.add_margin;
  return out;
}

// A truncated read marks its count as a lower bound: 120 lines read "120+ lines".
std::string read_summary_text(const FileReadSummary& s) {
  return std::visit(
      protocol::Overloaded{
          [](const ReadNotebookCells& c) { return std::to_string(c.cells) + " cells"; },
          [](const ReadUnchanged&) { return std::string("unchanged"); },
          [](const ReadLines& l) { return std::to_string(l.lines) + (l.truncated ? "+" : "") + " lines"; },
          [](const ReadOther& o) { return o.text; },
      },
      s);
}

}  // namespace

// Keeps the order and number of the skills, so names line up with the entries by index.
std::vector<std::string> skill_display_names(const std::vector<SkillEntry>& skills) {
  std::vector<std::string> out;
  for (const SkillEntry& s : skills) out.push_back(s.qualifier ? s.name + " [" + *s.qualifier + "]" : s.name);
  return out;
}

std::string with_dot_prefix(std::string_view text) { return " ·" + std::string(text); }

// The variant returned tells the caller which form was chosen: counts when not verbose, a list of
// files when verbose.
std::optional<DiagnosticsSummary> summarize_diagnostics(const std::vector<FileDiagnosticsInput>& files, bool verbose,
                                                        std::string_view root) {
  if (files.empty()) return std::nullopt;
  if (!verbose) {
    std::uint64_t issues = 0;
    // A file without diagnostics adds no issues but still counts as a file, so two files with
    // three issues in one of them give 3 issues and 2 files.
    for (const auto& f : files) issues += f.diagnostics.size();
    return DiagnosticsCounts{issues == 1 ? "issue" : "issues", files.size() == 1 ? "file" : "files", issues,
                             files.size()};
  }
  std::vector<FileDiagnostics> out;
  for (const auto& f : files) out.push_back(file_diagnostics(f, std::string(root)));
  return out;
}

// std::visit needs a handler for every alternative and one common return type. A new attachment
// kind therefore won't compile until it is handled here, and a handler that returns a bare record
// such as Hidden must name AttachmentDisplay as its return type.
AttachmentDisplay render_attachment(const AttachmentRenderInput& in) {
  return std::visit(
      protocol::Overloaded{
          [&](const a::DirectoryListing& x) { return line("Listed directory " + x.path + in.path_separator); },
          [](const a::FileRead& x) { return line("Read " + x.path + " (" + read_summary_text(x.summary) + ")"); },
          [](const a::FileReference& x) { return line("Referenced file " + x.path); },
          [](const a::PdfReference& x) {
            return line("Referenced PDF " + x.path + " (" + std::to_string(x.pages) + " pages)");
          },
          [](const a::SelectedLines& x) {
            // A range given backwards still counts its lines rather than wrapping round.
            const std::uint64_t n = x.last_line >= x.first_line ? x.last_line - x.first_line + 1 : 0;
            return line("⧉ Selected " + std::to_string(n) + " lines from " + x.path + " in " + x.ide_name);
          },
          [](const a::LoadedFile& x) { return line("Loaded " + x.path); },
          [&](const a::RecalledMemories& x) -> AttachmentDisplay { return memory_recall(in, x); },
          [](const a::SkillsLoaded& x) {
            return line("Loaded " + counted(x.count, "skill", "skills") + " from " + x.source);
          },
          [](const a::SkillsAvailable& x) -> AttachmentDisplay {
            if (x.hidden) return d::Hidden{};
            return line(counted(x.count, "skill", "skills") + " available");
          },
          [](const a::RelevantSkills& x) -> AttachmentDisplay {
            // The hint below calls front(), which relies on this early return for an empty list.
            if (!x.visible || x.skills.empty()) return d::Hidden{};
            std::string names;
            for (const std::string& n : skill_display_names(x.skills)) names += (names.empty() ? "" : ", ") + n;
            std::string hint;
            // The hint appears only while feedback is offered and not yet given, and it names the
            // first skill's qualifier alone, however many skills are listed. The text passed on
            // starts with a blank, so it reads " · /skill-feedback ..." after the names.
            if (x.offer_feedback && !x.feedback_given && x.skills.front().qualifier)
              hint = with_dot_prefix(" /skill-feedback " + *x.skills.front().qualifier +
                                     " 1=wrong 2=noisy 3=good [comment]");
            return line(std::to_string(x.skills.size()) + " relevant " + (x.skills.size() == 1 ? "skill" : "skills") +
                        ": " + names + hint);
          },
          [](const a::AgentTypesAvailable& x) -> AttachmentDisplay {
            if (x.hidden || x.agent_types.empty()) return d::Hidden{};
            return line(std::to_string(x.agent_types.size()) + " agent " +
                        (x.agent_types.size() == 1 ? "type" : "types") + " available");
          },
          [&](const a::PromptImages& x) -> AttachmentDisplay {
            return d::ImageRefs{x.text, x.image_numbers, in.add_margin};
          },
          [](const a::PlanFileReference& x) { return line("Plan file referenced (" + x.path + ")"); },
          [](const a::SkillsRestored& x) -> AttachmentDisplay {
            if (x.names.empty()) return d::Hidden{};
            std::string names;
            for (const std::string& n : x.names) names += (names.empty() ? "" : ", ") + n;
            return line("Skills restored (" + names + ")");
          },
          [&](const a::IdeDiagnostics& x) -> AttachmentDisplay {
            auto summary = summarize_diagnostics(x.files, in.verbose, x.root);
            // No summary means there were no files; files without any issues still produce one.
            if (!summary) return d::Hidden{};
            return d::Diagnostics{std::move(*summary)};
          },
          [](const a::McpResource& x) { return line("Read MCP resource " + x.uri + " from " + x.server); },
          [](const a::NotShown&) -> AttachmentDisplay { return d::Hidden{}; },
          [&](const a::AsyncHookCompleted& x) -> AttachmentDisplay {
            // Verbose shows every completed hook. Transcript mode alone leaves out SessionStart.
            const bool shown = in.verbose || (x.hook_name != "SessionStart" && in.is_transcript_mode);
            if (!shown) return d::Hidden{};
            return line("Async hook " + x.hook_name + " completed");
          },
          [](const a::HookBlockingError& x) -> AttachmentDisplay {
            // The same test opens the error, warning and stopped-continuation handlers below, so
            // all four stay silent for stop events.
            if (is_stop_event(x.event)) return d::Hidden{};
            d::Lines out{{AttachmentLine{x.label + " hook returned blocking error", true, LineTone::Error}}};
            // The hook's output gets a line of its own only if something is left after trimming.
            // Inner line breaks stay inside that one AttachmentLine.
            const std::string_view detail = text::trim(x.error_text);
            if (!detail.empty()) out.lines.push_back(AttachmentLine{std::string(detail), true, LineTone::Error});
            return out;
          },
          [](const a::HookError& x) -> AttachmentDisplay {
            if (is_stop_event(x.event)) return d::Hidden{};
            return line(x.label + " hook error", LineTone::Error);
          },
          [](const a::HookWarning& x) -> AttachmentDisplay {
            if (is_stop_event(x.event)) return d::Hidden{};
            return line(x.label + " hook warning");
          },
          [](const a::HookStoppedContinuation& x) -> AttachmentDisplay {
            if (is_stop_event(x.event)) return d::Hidden{};
            return line(x.label + " hook stopped continuation: " + x.reason, LineTone::Warning);
          },
          [](const a::SpeakerMessage& x) { return line(x.speaker + " says: " + x.message); },
          [](const a::HookPermissionDecision& x) {
            // Only the exact text "allow" reads as allowed; every other decision reads "Denied
            // by".
            return line((x.decision == "allow" ? "Allowed by " : "Denied by ") + x.label + " hook");
          },
          [&](const a::BackgroundTaskStatus& x) -> AttachmentDisplay { return task_status(in, x); },
          [](const a::TeammatesShutDown& x) {
            return line(counted(x.count, "teammate", "teammates") + " shut down gracefully");
          },
          [&](const a::TeammateMailbox& x) -> AttachmentDisplay {
            if (!x.visible) return d::Hidden{};
            auto entries = teammate_messages::mailbox_entries(x.messages, in.bullet, in.is_transcript_mode);
            // A visible mailbox may still yield no entries, and hiding it avoids an empty block.
            if (entries.empty()) return d::Hidden{};
            return d::TeammateMessages{std::move(entries)};
          },
      },
      in.attachment);
}

}  // namespace tavik::messages
