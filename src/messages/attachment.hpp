/*
 * Defines the data on both sides of render_attachment: the attachment kinds with their parts, and
 * the display records they turn into. A caller puts one TranscriptAttachment into an
 * AttachmentRenderInput together with the display flags and gets back an AttachmentDisplay, whose
 * active alternative tells the drawing code what to draw. The types are plain aggregates that own
 * their strings, so a display stays valid after its input is gone.
 */
#pragma once
// What an attachment of the transcript (a fact the agent added to a turn on its own: a file it
// read, a listed directory, recalled memories, hook outcomes, IDE diagnostics, a background
// task's state) shows as: nothing, a few terse one-line texts with a tone, or one of the richer
// records the attachment node draws. Pure: the words are decided here, the drawing elsewhere.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "messages/node_styles.hpp"
#include "messages/teammate_messages.hpp"
#include "term/text.hpp"

namespace tavik::messages {

// ---- The attachment --------------------------------------------------------------------------------

struct ReadNotebookCells {
  std::uint64_t cells = 0;
};
struct ReadUnchanged {};
struct ReadLines {
  std::uint64_t lines = 0;
  // Puts a "+" after the count, as in "200+ lines".
  bool truncated = false;
};
// Shown word for word between the parentheses of the "Read ..." line.
struct ReadOther {
  std::string text;
};
using FileReadSummary = std::variant<ReadNotebookCells, ReadUnchanged, ReadLines, ReadOther>;

// Each value maps to one glyph in the verbose list; Other takes the general bullet.
enum class DiagnosticSeverity : std::uint8_t { Error, Warning, Information, Hint, Other };

struct Diagnostic {
  std::string message;
  // Both notes follow the message when present, first this one in square brackets, then paren_note
  // in round ones: "unused variable [lint] (W1)".
  std::optional<std::string> bracket_note;
  std::optional<std::string> paren_note;
  std::uint64_t line = 0;    // 0-based
  std::uint64_t column = 0;  // 0-based
  DiagnosticSeverity severity = DiagnosticSeverity::Error;
};
struct FileDiagnosticsInput {
  // Its beginning decides the scheme label, and for the two recognised prefixes it is cut off to
  // give the path.
  std::string uri;
  std::vector<Diagnostic> diagnostics;
};

struct MemoryEntry {
  std::string path;
  std::string content;
};
struct SkillEntry {
  std::string name;
  // Shown in brackets after the name; the first skill's qualifier is also the argument of the
  // feedback hint.
  std::optional<std::string> qualifier;
};

namespace attachment {
struct DirectoryListing {
  std::string path;
};
struct FileRead {
  std::string path;
  FileReadSummary summary;
};
struct FileReference {
  std::string path;
};
struct PdfReference {
  std::string path;
  std::uint64_t pages = 0;
};
struct SelectedLines {
  std::string path;
  std::string ide_name;
  // An inclusive range. If last_line is smaller than first_line the count shown is 0.
  std::uint64_t first_line = 0;
  std::uint64_t last_line = 0;
};
struct LoadedFile {
  std::string path;
};
struct RecalledMemories {
  std::vector<MemoryEntry> memories;
};
struct SkillsLoaded {
  std::string source;
  std::uint64_t count = 0;
};
struct SkillsAvailable {
  std::uint64_t count = 0;
  // Suppresses the line whatever the count; a count of 0 alone doesn't.
  bool hidden = false;
};
// Shown only if visible is set and there is at least one skill; the two feedback flags affect the
// hint at the end of the line and nothing else.
struct RelevantSkills {
  std::vector<SkillEntry> skills;
  bool visible = true;
  bool offer_feedback = false;
  bool feedback_given = false;
};
struct AgentTypesAvailable {
  // Only the number of entries is shown, not the names.
  std::vector<std::string> agent_types;
  bool hidden = false;
};
struct PromptImages {
  std::string text;
  std::vector<std::uint64_t> image_numbers;
};
struct PlanFileReference {
  std::string path;
};
struct SkillsRestored {
  std::vector<std::string> names;
};
struct IdeDiagnostics {
  std::vector<FileDiagnosticsInput> files;
  // Removed from the front of the paths in the verbose list; the plain counts don't use it.
  std::string root;
};
struct McpResource {
  std::string uri;
  std::string server;
};
// Kinds the transcript keeps for the model only.
struct NotShown {};
struct AsyncHookCompleted {
  std::string hook_name;
};
struct HookBlockingError {
  // "Stop" and "SubagentStop" hide the attachment, here and in the other hook kinds that have an
  // event; any other value only lets it show and isn't printed.
  std::string event;
  std::string label;
  std::string error_text;
};
struct HookError {
  std::string event;
  std::string label;
};
struct HookWarning {
  std::string event;
  std::string label;
};
struct HookStoppedContinuation {
  std::string event;
  std::string label;
  std::string reason;
};
struct SpeakerMessage {
  std::string speaker;
  std::string message;
};
struct HookPermissionDecision {
  std::string decision;
  std::string label;
};
// Drawn as a teammate only if task_type is "in_process_teammate", is_teammate is set and
// teammate_name has a value. The description is then left out, and otherwise the teammate's name
// and color are.
struct BackgroundTaskStatus {
  std::string task_type;
  std::string status;
  std::string description;
  std::optional<std::string> teammate_name;
  std::optional<std::string> teammate_color;
  bool is_teammate = false;
};
struct TeammatesShutDown {
  std::uint64_t count = 0;
};
// What a teammate's inbox delivered, as one attachment.
struct TeammateMailbox {
  std::vector<teammate_messages::MailboxMessage> messages;
  // Checked before the messages are looked at, so false hides the mailbox even when it is full.
  bool visible = true;
};
}  // namespace attachment

using TranscriptAttachment = std::variant<
    attachment::DirectoryListing, attachment::FileRead, attachment::FileReference, attachment::PdfReference,
    attachment::SelectedLines, attachment::LoadedFile, attachment::RecalledMemories, attachment::SkillsLoaded,
    attachment::SkillsAvailable, attachment::RelevantSkills, attachment::AgentTypesAvailable, attachment::PromptImages,
    attachment::PlanFileReference, attachment::SkillsRestored, attachment::IdeDiagnostics, attachment::McpResource,
    attachment::NotShown, attachment::AsyncHookCompleted, attachment::HookBlockingError, attachment::HookError,
    attachment::HookWarning, attachment::HookStoppedContinuation, attachment::SpeakerMessage,
    attachment::HookPermissionDecision, attachment::BackgroundTaskStatus, attachment::TeammatesShutDown,
    attachment::TeammateMailbox>;

struct AttachmentRenderInput {
  std::string bullet = "●";
  // Appended to the path of a listed directory and used nowhere else in the rendering.
  std::string path_separator = "/";
  TranscriptAttachment attachment;
  bool add_margin = false;
  // Lists diagnostics one by one instead of counting them, expands recalled memories and shows
  // every completed async hook.
  bool verbose = false;
  // Adds the contents of recalled memories, shows completed async hooks other than SessionStart,
  // and is passed on when teammate mail is prepared.
  bool is_transcript_mode = false;
};

// ---- What it shows as ------------------------------------------------------------------------------

enum class LineTone : std::uint8_t { Error, Warning, Normal };

// Built with positional braces, as are several records below, so reordering the fields would break
// those places or silently swap values of the same type.
struct AttachmentLine {
  std::string text;
  bool dim = true;
  LineTone tone = LineTone::Normal;
  friend bool operator==(const AttachmentLine&, const AttachmentLine&) = default;
};

struct RecalledMemory {
  std::string path;
  std::string name;
  // Empty outside transcript mode, which is different from a memory whose content is an empty
  // string.
  std::optional<std::string> content;
  friend bool operator==(const RecalledMemory&, const RecalledMemory&) = default;
};

// The nouns already agree with the numbers, so the drawing code can join them as they are: 1 with
// "issue", 0 or 2 with "issues".
struct DiagnosticsCounts {
  std::string issue_noun;
  std::string file_noun;
  std::uint64_t issues = 0;
  std::uint64_t files = 0;
};
struct FileDiagnostics {
  std::string display_path;
  std::string scheme_label;
  std::vector<std::string> lines;
};
using DiagnosticsSummary = std::variant<DiagnosticsCounts, std::vector<FileDiagnostics>>;

struct TaskStatusRow {
  std::string bullet;
  // The task's own description, unchanged; only the status is reworded.
  std::string description;
  std::string status_text;
};
struct TeammateStatusRow {
  std::string bullet;
  std::string name;
  std::string status_text;
  // Copied from the attachment and left unset when the teammate has no color.
  std::optional<std::string> color;
};
using StatusRow = std::variant<TaskStatusRow, TeammateStatusRow>;

namespace attachment_display {
struct Hidden {};
struct Lines {
  std::vector<AttachmentLine> lines;
};
struct MemoryRecall {
  std::vector<RecalledMemory> memories;
  std::string noun;
  // The number of memories, kept equal to memories.size() by the code that fills the record; noun
  // is chosen from it.
  std::uint64_t count = 0;
  // Set whenever transcript mode is off, even if expanded is also set by the verbose flag, so a
  // reader of this record has to consider both.
  bool collapsed = false;
  bool expanded = false;
  bool add_margin = false;
  // render_attachment leaves both indents at these defaults.
  std::uint8_t header_indent = 2;
  std::uint8_t item_indent = 5;
};
struct ImageRefs {
  std::string text;
  std::vector<std::uint64_t> image_numbers;
  // Passed through from the input, as it is for MemoryRecall; the other records carry no margin
  // flag.
  bool add_margin = false;
};
struct Diagnostics {
  DiagnosticsSummary summary;
};
struct Status {
  StatusRow row;
};
struct TeammateMessages {
  std::vector<teammate_messages::MailboxMessageDisplay> messages;
};
}  // namespace attachment_display

using AttachmentDisplay =
    std::variant<attachment_display::Hidden, attachment_display::Lines, attachment_display::MemoryRecall,
                 attachment_display::ImageRefs, attachment_display::Diagnostics, attachment_display::Status,
                 attachment_display::TeammateMessages>;

// Gives exactly one display for any attachment, with Hidden standing for nothing to draw. A
// PdfReference with path "a.pdf" and 3 pages gives one dim line, "Referenced PDF a.pdf (3 pages)".
AttachmentDisplay render_attachment(const AttachmentRenderInput& input);


// None without files; the issue and file counts unless verbose; else every diagnostic per file.
std::optional<DiagnosticsSummary> summarize_diagnostics(const std::vector<FileDiagnosticsInput>& files, bool verbose,
                                                        std::string_view root);
// "name", or "name [qualifier]".
std::vector<std::string> skill_display_names(const std::vector<SkillEntry>& skills);
// " ·" followed by the text.
std::string with_dot_prefix(std::string_view text);

}  // namespace tavik::messages
