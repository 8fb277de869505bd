/*
 * Follows transcript attachments from stored JSON to terminal rows. attachment_from_record reads a
 * stored row into a typed attachment or gives nothing, render_attachment turns the attachment and
 * the view flags into a display, and render_attachment_rows draws that display with a set of
 * styles. Most tests check one of these steps alone, with input built by hand; the last one runs
 * several stored rows through all three. Whether something is shown is settled in the middle step,
 * where a Hidden display stands for no rows.
 */
#include "messages/attachment.hpp"

#include <gtest/gtest.h>

#include "messages/attachment_record.hpp"
#include "messages/attachment_rows.hpp"
#include "support/messages/row_spans.hpp"
#include "support/term/line_text.hpp"

namespace tavik::messages {
namespace {

namespace a = attachment;
namespace d = attachment_display;

// Both flags default to false, which is the plain view. The attachment is taken by value and moved
// on, so a caller can pass a shared object such as a table entry and use it again afterwards.
AttachmentRenderInput input(TranscriptAttachment at, bool verbose = false, bool transcript = false) {
  AttachmentRenderInput in;
  in.attachment = std::move(at);
  in.verbose = verbose;
  in.is_transcript_mode = transcript;
  return in;
}

// The texts and tones of a `Lines` display; "<hidden>" for a hidden one, "<other>" for the rest.
std::vector<std::pair<std::string, LineTone>> lines_of(const AttachmentDisplay& display) {
  // Each marker is a list with one entry, so a hidden display or one of another type cannot be
  // mistaken for a Lines display that happens to be empty.
  if (std::holds_alternative<d::Hidden>(display)) return {{"<hidden>", LineTone::Normal}};
  const auto* l = std::get_if<d::Lines>(&display);
  if (!l) return {{"<other>", LineTone::Normal}};
  std::vector<std::pair<std::string, LineTone>> out;
  for (const AttachmentLine& x : l->lines) {
    // Every line in the tables below is expected to be dim, errors and warnings included. Checking
    // it here keeps the flag out of each expected row.
    EXPECT_TRUE(x.dim) << x.text;
    out.emplace_back(x.text, x.tone);
  }
  return out;
}

// Pins the exact wording of the kinds that give short lines. Selected lines are counted with both
// ends included: 7 to 7 is 7 - 7 + 1 = 1, and 9 to 7 gives 0 instead of wrapping below zero. The
// noun stays "lines" even for 1, unlike skills, agent types and teammates, which have a singular.
TEST(AttachmentRows, OneLineKindsTheirWordsTonesAndWhenTheyHide) {
  constexpr auto N = LineTone::Normal;
  constexpr auto E = LineTone::Error;
  constexpr auto W = LineTone::Warning;
  using Lines = std::vector<std::pair<std::string, LineTone>>;
  struct Case {
    const char* name;
    // Carries the view flags as well as the attachment, so one table can show the same hook
    // completion in the plain, verbose and transcript views.
    AttachmentRenderInput in;
    Lines want;
  };
  // Lists with no entries are hidden, but a count of 0 loaded skills is still reported. The
  // feedback hint names q1, the one id present, and goes away once feedback was given. An async
  // hook shows in the transcript, except SessionStart, which needs verbose. Hook errors at Stop
  // and SubagentStop are hidden by exact event name, so "stop" still shows. The detail of a
  // blocking error is trimmed and gets its own line unless nothing is left. Any decision other
  // than "allow" reads as denied.
  const Case cases[] = {
      {"directory", input(a::DirectoryListing{"src"}), {{"Listed directory src/", N}}},
      {"directory typed with its separator", input(a::DirectoryListing{"src/"}), {{"Listed directory src//", N}}},
      {"read lines, truncated", input(a::FileRead{"a.rs", ReadLines{120, true}}), {{"Read a.rs (120+ lines)", N}}},
      {"read lines", input(a::FileRead{"a.rs", ReadLines{120, false}}), {{"Read a.rs (120 lines)", N}}},
      {"read notebook", input(a::FileRead{"n.ipynb", ReadNotebookCells{4}}), {{"Read n.ipynb (4 cells)", N}}},
      {"read unchanged", input(a::FileRead{"a", ReadUnchanged{}}), {{"Read a (unchanged)", N}}},
      {"read other", input(a::FileRead{"a", ReadOther{"image"}}), {{"Read a (image)", N}}},
      {"file reference", input(a::FileReference{"a"}), {{"Referenced file a", N}}},
      {"pdf", input(a::PdfReference{"p.pdf", 3}), {{"Referenced PDF p.pdf (3 pages)", N}}},
      {"one selected line still says lines",
       input(a::SelectedLines{"a.rs", "Code", 7, 7}),
       {{"⧉ Selected 1 lines from a.rs in Code", N}}},
      {"selection given backwards",
       input(a::SelectedLines{"a.rs", "Code", 9, 7}),
       {{"⧉ Selected 0 lines from a.rs in Code", N}}},
      {"loaded", input(a::LoadedFile{"TAVIK.md"}), {{"Loaded TAVIK.md", N}}},
      {"one skill", input(a::SkillsLoaded{"project", 1}), {{"Loaded 1 skill from project", N}}},
      {"no skills", input(a::SkillsLoaded{"project", 0}), {{"Loaded 0 skills from project", N}}},
      {"skills available", input(a::SkillsAvailable{2, false}), {{"2 skills available", N}}},
      {"skills available hidden", input(a::SkillsAvailable{2, true}), {{"<hidden>", N}}},
      {"relevant skills with feedback",
       input(a::RelevantSkills{{{"a", std::string("q1")}, {"b", std::nullopt}}, true, true, false}),
       {{"2 relevant skills: a [q1], b · /skill-feedback q1 1=wrong 2=noisy 3=good [comment]", N}}},
      {"relevant skill, feedback given",
       input(a::RelevantSkills{{{"a", std::string("q1")}}, true, true, true}),
       {{"1 relevant skill: a [q1]", N}}},
      {"relevant skills not visible",
       input(a::RelevantSkills{{{"a", std::nullopt}}, false, false, false}),
       {{"<hidden>", N}}},
      {"relevant skills none", input(a::RelevantSkills{{}, true, false, false}), {{"<hidden>", N}}},
      {"one agent type", input(a::AgentTypesAvailable{{"x"}, false}), {{"1 agent type available", N}}},
      {"agent types empty", input(a::AgentTypesAvailable{{}, false}), {{"<hidden>", N}}},
      {"plan file", input(a::PlanFileReference{"plan.md"}), {{"Plan file referenced (plan.md)", N}}},
      {"skills restored", input(a::SkillsRestored{{"a", "b"}}), {{"Skills restored (a, b)", N}}},
      {"skills restored none", input(a::SkillsRestored{}), {{"<hidden>", N}}},
      {"no diagnostics", input(a::IdeDiagnostics{{}, "/p"}), {{"<hidden>", N}}},
      {"mcp resource", input(a::McpResource{"res://x", "docs"}), {{"Read MCP resource res://x from docs", N}}},
      {"model-only kind", input(a::NotShown{}), {{"<hidden>", N}}},
      {"async hook, plain view", input(a::AsyncHookCompleted{"lint"}), {{"<hidden>", N}}},
      {"async hook, transcript", input(a::AsyncHookCompleted{"lint"}, false, true), {{"Async hook lint completed", N}}},
      {"async session start, transcript", input(a::AsyncHookCompleted{"SessionStart"}, false, true), {{"<hidden>", N}}},
      {"async session start, verbose",
       input(a::AsyncHookCompleted{"SessionStart"}, true),
       {{"Async hook SessionStart completed", N}}},
      {"blocking error, blank detail",
       input(a::HookBlockingError{"PreToolUse", "PreToolUse:Bash", "   "}),
       {{"PreToolUse:Bash hook returned blocking error", E}}},
      {"blocking error with detail",
       input(a::HookBlockingError{"PreToolUse", "PreToolUse:Bash", "  boom \n"}),
       {{"PreToolUse:Bash hook returned blocking error", E}, {"boom", E}}},
      {"blocking error at Stop", input(a::HookBlockingError{"Stop", "Stop", "x"}), {{"<hidden>", N}}},
      {"hook error at Stop", input(a::HookError{"Stop", "Stop"}), {{"<hidden>", N}}},
      {"hook error at SubagentStop", input(a::HookError{"SubagentStop", "x"}), {{"<hidden>", N}}},
      {"event names are matched exactly", input(a::HookError{"stop", "stop"}), {{"stop hook error", E}}},
      {"hook warning",
       input(a::HookWarning{"PostToolUse", "PostToolUse:Edit"}),
       {{"PostToolUse:Edit hook warning", N}}},
      {"stopped continuation",
       input(a::HookStoppedContinuation{"PostToolUse", "P", "tests fail"}),
       {{"P hook stopped continuation: tests fail", W}}},
      {"speaker", input(a::SpeakerMessage{"lead", "hi"}), {{"lead says: hi", N}}},
      {"permission allow",
       input(a::HookPermissionDecision{"allow", "PreToolUse"}),
       {{"Allowed by PreToolUse hook", N}}},
      {"permission Allow is not allow",
       input(a::HookPermissionDecision{"Allow", "PreToolUse"}),
       {{"Denied by PreToolUse hook", N}}},
      {"one teammate shut down", input(a::TeammatesShutDown{1}), {{"1 teammate shut down gracefully", N}}},
  };
  for (const Case& c : cases) EXPECT_EQ(lines_of(render_attachment(c.in)), c.want) << c.name;
}

// Recalled memories give a MemoryRecall even when there are none, where an empty skill list is
// hidden. The display keeps separate flags for the collapsed header and the expanded list, and
// both can be set together.
TEST(AttachmentRows, RecalledMemoriesByViewMode) {
  const a::RecalledMemories two{{{"/home/u/.tavik/memory/style.md", "tabs"}, {"C:\\m\\notes.md", "n"}}};
  struct Case {
    const char* name;
    TranscriptAttachment at;
    bool verbose, transcript;
    std::uint64_t count;
    const char* noun;
    // The expected flags follow from the two inputs: collapsed is set unless in the transcript,
    // expanded is set in verbose or transcript, and content is kept in the transcript only.
    // Verbose therefore has the header with its hint and the names, but no texts.
    bool collapsed, expanded, content;
  };
  const Case cases[] = {
      {"none", a::RecalledMemories{}, false, false, 0, "memories", true, false, false},
      {"one", a::RecalledMemories{{{"/m/a.md", "x"}}}, false, false, 1, "memory", true, false, false},
      {"verbose", two, true, false, 2, "memories", true, true, false},
      {"transcript", two, false, true, 2, "memories", false, true, true},
  };
  for (const Case& c : cases) {
    const auto r = render_attachment(input(c.at, c.verbose, c.transcript));
    const auto* m = std::get_if<d::MemoryRecall>(&r);
    // get_if gives null when the display is another alternative, so the test has to stop here
    // before m is read.
    ASSERT_NE(m, nullptr) << c.name;
    EXPECT_EQ(m->count, c.count) << c.name;
    EXPECT_EQ(m->noun, c.noun) << c.name;
    EXPECT_EQ(m->collapsed, c.collapsed) << c.name;
    EXPECT_EQ(m->expanded, c.expanded) << c.name;
    EXPECT_EQ(m->header_indent, 2) << c.name;
    EXPECT_EQ(m->item_indent, 5) << c.name;
    // With no memories this loop checks nothing, so the "none" case rests on the count, the noun
    // and the flags.
    for (const auto& mem : m->memories) EXPECT_EQ(mem.content.has_value(), c.content) << c.name;
  }
  // The display is a temporary, so the alternative is taken out by value; a reference into it
  // would dangle after this statement.
  const auto r = std::get<d::MemoryRecall>(render_attachment(input(two, false, true)));
  EXPECT_EQ(r.memories[0].name, "style.md");
  EXPECT_EQ(r.memories[1].name, "notes.md");  // either separator ends a component
  EXPECT_EQ(r.memories[0].content, std::optional<std::string>("tabs"));
  // Neither path ends in a usable name, so the whole path serves as the name and the row is not
  // left blank.
  const auto odd = std::get<d::MemoryRecall>(render_attachment(input(a::RecalledMemories{{{"/", ""}, {"a/..", ""}}})));
  EXPECT_EQ(odd.memories[0].name, "/");
  EXPECT_EQ(odd.memories[1].name, "a/..");
}

TEST(AttachmentRows, DiagnosticsCountedOrListedPerFile) {
  // Each entry covers another form of URI: a file below the root, a file with a drive letter and
  // no diagnostics, another scheme, a prefix with a leading underscore, and a name without any
  // colon. Between them the diagnostics use all five severity signs checked below.
  const std::vector<FileDiagnosticsInput> files = {
      {"file:///home/u/proj/src/a.rs", {{"shadowed", std::nullopt, std::nullopt, 0, 4, DiagnosticSeverity::Warning}}},
      {"file:///C:/proj/a.rs", {}},
      {"untitled:Untitled-1",
       {{"bad", std::string("E1"), std::string("rustc"), 9, 0, DiagnosticSeverity::Error},
        {"h", std::nullopt, std::nullopt, 1, 1, DiagnosticSeverity::Hint}}},
      {"_verado_fs_right:C:\\proj\\b.rs", {{"i", std::nullopt, std::nullopt, 0, 0, DiagnosticSeverity::Information}}},
      {"plain", {{"o", std::nullopt, std::nullopt, 0, 0, DiagnosticSeverity::Other}}},
  };
  const auto counts = summarize_diagnostics(files, false, "/home/u/proj");
  ASSERT_TRUE(counts);
  const auto& c = std::get<DiagnosticsCounts>(*counts);
  // The issues are 1 + 0 + 2 + 1 + 1 = 5. The second file has none but still counts as a file, so
  // both totals are 5.
  EXPECT_EQ(std::make_tuple(c.issues, c.issue_noun, c.files, c.file_noun),
            std::make_tuple(std::uint64_t(5), std::string("issues"), std::uint64_t(5), std::string("files")));
  const auto one = std::get<DiagnosticsCounts>(*summarize_diagnostics({files[0]}, false, ""));
  EXPECT_EQ(std::make_pair(one.issue_noun, one.file_noun), std::make_pair(std::string("issue"), std::string("file")));

  const auto per_file = std::get<std::vector<FileDiagnostics>>(*summarize_diagnostics(files, true, "/home/u/proj"));
  ASSERT_EQ(per_file.size(), 5u);
  // The root and the slash after it are taken off, so /home/u/proj/src/a.rs becomes src/a.rs. A
  // path outside the root is shown in full.
  EXPECT_EQ(per_file[0].display_path, "src/a.rs");
  EXPECT_EQ(per_file[0].scheme_label, "(file://)");
  EXPECT_EQ(per_file[0].lines, std::vector<std::string>{"⚠ [Line 1:5] shadowed"});
  EXPECT_EQ(per_file[1].display_path, "/C:/proj/a.rs");
  EXPECT_EQ(per_file[2].display_path, "untitled:Untitled-1");
  // The label is the part before the first colon, and the display path keeps the whole URI for
  // this scheme. Only file URIs have the slashes in their label.
  EXPECT_EQ(per_file[2].scheme_label, "(untitled)");
  // The code goes in square brackets and the source in round ones, and each is left out with its
  // brackets when absent, as in the hint line.
  EXPECT_EQ(per_file[2].lines, (std::vector<std::string>{"× [Line 10:1] bad [E1] (rustc)", "★ [Line 2:2] h"}));
  // The leading underscore is dropped from the label. The path loses the prefix as well, and its
  // backslashes become slashes.
  EXPECT_EQ(per_file[3].scheme_label, "(verado_fs_right)");
  EXPECT_EQ(per_file[3].display_path, "C:/proj/b.rs");
  EXPECT_EQ(per_file[3].lines, std::vector<std::string>{"i [Line 1:1] i"});
  // Without a colon the whole URI becomes the label.
  EXPECT_EQ(per_file[4].scheme_label, "(plain)");
  EXPECT_EQ(per_file[4].lines, std::vector<std::string>{"• [Line 1:1] o"});
  // A root given with backslashes matches a path written with slashes.
  const auto win = std::get<std::vector<FileDiagnostics>>(*summarize_diagnostics({files[3]}, true, "C:\\proj"));
  EXPECT_EQ(win[0].display_path, "b.rs");
  // No files gives no summary at all instead of zero counts, whatever the verbose flag. An
  // IdeDiagnostics attachment without files is hidden accordingly.
  EXPECT_FALSE(summarize_diagnostics({}, true, "/"));
}

// Background tasks and teammates share one attachment type but draw as different rows with
// different words for the same status: "completed" is "completed in background" for a task and
// "shut down gracefully" for a teammate.
TEST(AttachmentRows, BackgroundTaskAndTeammateStatus) {
  struct Case {
    const char* name;
    a::BackgroundTaskStatus task;
    // Says which of the two row types to expect. The last case has the teammate type and flag but
    // no name, and falls back to a task row, as a teammate row has to print a name.
    bool teammate;
    std::string status_text;
  };
  // For tasks, "running", "killed" and "completed" are reworded, and another status such as
  // "failed" passes through unchanged.
  const Case cases[] = {
      {"running task",
       {"local_bash", "running", "build", std::nullopt, std::nullopt, false},
       false,
       "still running in background"},
      {"killed task", {"local_bash", "killed", "build", std::nullopt, std::nullopt, false}, false, "stopped"},
      {"completed task",
       {"local_bash", "completed", "build", std::nullopt, std::nullopt, false},
       false,
       "completed in background"},
      {"other status kept", {"local_bash", "failed", "build", std::nullopt, std::nullopt, false}, false, "failed"},
      {"teammate running",
       {"in_process_teammate", "running", "d", std::string("dev"), std::nullopt, true},
       true,
       "running"},
      {"teammate completed",
       {"in_process_teammate", "completed", "d", std::string("dev"), std::string("red"), true},
       true,
       "shut down gracefully"},
      {"teammate without a name is a task",
       {"in_process_teammate", "running", "d", std::nullopt, std::nullopt, true},
       false,
       "still running in background"},
  };
  for (const Case& c : cases) {
    const auto r = render_attachment(input(c.task));
    // row refers into r, so r needs a name and must live as long as the checks below. If the row
    // holds the other type, std::get throws and the test fails there.
    const auto& row = std::get<d::Status>(r).row;
    if (c.teammate) {
      const auto& t = std::get<TeammateStatusRow>(row);
      EXPECT_EQ(t.status_text, c.status_text) << c.name;
      EXPECT_EQ(t.name, "dev") << c.name;
      EXPECT_EQ(t.bullet, "●") << c.name;
      // The colour is passed on as given: "red" in one case, and still absent in the other.
      EXPECT_EQ(t.color, c.task.teammate_color) << c.name;
    } else {
      const auto& t = std::get<TaskStatusRow>(row);
      EXPECT_EQ(t.status_text, c.status_text) << c.name;
      EXPECT_EQ(t.description, c.task.description) << c.name;
    }
  }
}

// Draws displays built by hand, so wording chosen in render_attachment plays no part. It also
// reaches combinations that function is not shown to give above, such as lines that are not dim or
// diagnostics counts of zero.
TEST(AttachmentRows, EachDisplayDrawsItsRowsInItsSlots) {
  const RowStyles s = tavik::testing::distinct_row_styles();
  // The brackets belong to this hint; the one after API errors is drawn without them.
  const std::string hint = "(Ctrl+O to expand)";
  struct Case {
    const char* name;
    AttachmentDisplay display;
    std::vector<std::pair<std::string, term::Style>> want;
  };
  // An Error or Warning tone picks its own slot even when the line is dim; a Normal line is dim or
  // plain by its flag. In MemoryRecall the two flags after the count are collapsed and expanded:
  // the first adds the hint to the header, the second lists the names. The indents 2 and 5 do not
  // appear in the row text. A line feed inside a text does not split its row. The plan response
  // has no approval member and is drawn as a rejection, with its feedback and the request to
  // revise.
  const Case cases[] = {
      {"hidden", d::Hidden{}, {}},
      {"tones",
       d::Lines{{{"e", true, LineTone::Error},
                 {"w", true, LineTone::Warning},
                 {"m", true, LineTone::Normal},
                 {"b", false, LineTone::Normal}}},
       {{"e", s.error}, {"w", s.warning}, {"m", s.dim}, {"b", s.plain}}},
      {"a line with line feeds stays one row", d::Lines{{{"a\nb", false, LineTone::Normal}}}, {{"a\nb", s.plain}}},
      {"collapsed memories",
       d::MemoryRecall{{{"p", "a.md", std::nullopt}}, "memory", 1, true, false, false, 2, 5},
       {{"Recalled 1 memory " + hint, s.dim}}},
      {"expanded memories: the name, then its text after a colon",
       d::MemoryRecall{{{"p", "a.md", std::string("x\ny")}, {"q", "b.md", std::nullopt}}, "memories", 2, false, true,
                       false, 2, 5},
       {{"Recalled 2 memories", s.dim}, {"a.md: x\ny", s.dim}, {"b.md", s.dim}}},
      {"collapsed and expanded at once", d::MemoryRecall{{{"p", "a.md", std::nullopt}}, "memory", 1, true, true, false, 2, 5},
       {{"Recalled 1 memory " + hint, s.dim}, {"a.md", s.dim}}},
      {"images",
       d::ImageRefs{"look", {1, 3}, false},
       {{"look", s.plain}, {"[image #1]", s.dim}, {"[image #3]", s.dim}}},
      {"counts", d::Diagnostics{DiagnosticsCounts{"issue", "file", 1, 1}}, {{"1 issue across 1 file", s.warning}}},
      {"counts at zero are still a warning", d::Diagnostics{DiagnosticsCounts{"issues", "files", 0, 0}},
       {{"0 issues across 0 files", s.warning}}},
      {"per file",
       d::Diagnostics{std::vector<FileDiagnostics>{{"a.rs", "(file://)", {"× [Line 1:1] x"}}}},
       {{"a.rs (file://):", s.dim}, {"× [Line 1:1] x", s.plain}}},
      {"task", d::Status{TaskStatusRow{"●", "build", "stopped"}}, {{"● Task \"build\" stopped", s.dim}}},
      {"teammate",
       d::Status{TeammateStatusRow{"●", "dev", "running", std::nullopt}},
       {{"● Teammate @dev running", s.dim}}},
      {"inbox: an assignment, then a rejected plan with its feedback",
       d::TeammateMessages{teammate_messages::mailbox_entries(
           {{"lead", R"({"type":"task_assignment","taskId":"7","subject":"docs","assignedBy":"lead"})", std::nullopt,
             std::nullopt},
            {"lead", R"({"type":"plan_approval_response","feedback":"smaller"})", std::nullopt, std::nullopt}},
           "●", false)},
       {{"● Task assigned: #7 - docs (from lead)", s.plain},
        {"✗ Plan Rejected by lead", s.error},
        {"Feedback: smaller", s.plain},
        {"Please revise your plan based on the feedback and call ExitPlanMode again.", s.dim}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, term::Style>> got;
    for (const auto& l : render_attachment_rows(c.display, s)) {
      // Each row must be a single span, and the check has to stop the test because spans[0] is not
      // bounds checked.
      ASSERT_EQ(l.spans.size(), 1u) << c.name;
      got.emplace_back(l.spans[0].content, l.spans[0].style);
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// An inbox is hidden for three separate reasons: it is marked not visible, its messages give no
// entries, or it has none. The first holds even when a task is waiting.
TEST(AttachmentRows, ATeammateInboxShowsItsEntriesOrNothing) {
  using teammate_messages::MailboxMessage;
  // An idle notification gives no entry, so an inbox with nothing else counts as empty.
  const MailboxMessage idle{"amy", R"({"type":"idle_notification"})", std::nullopt, std::nullopt};
  // There is no assignedBy here, so the row below names the sender instead: "from amy".
  const MailboxMessage task{"amy", R"({"type":"task_assignment","taskId":"4","subject":"tests"})", std::nullopt,
                            std::nullopt};
  EXPECT_TRUE(std::holds_alternative<d::Hidden>(render_attachment(input(a::TeammateMailbox{{task}, false}))));
  EXPECT_TRUE(std::holds_alternative<d::Hidden>(render_attachment(input(a::TeammateMailbox{{idle}, true}))));
  EXPECT_TRUE(std::holds_alternative<d::Hidden>(render_attachment(input(a::TeammateMailbox{{}, true}))));
  const auto shown = render_attachment(input(a::TeammateMailbox{{idle, task}, true}));
  ASSERT_TRUE(std::holds_alternative<d::TeammateMessages>(shown));
  // Two messages go in and one entry comes out, as the idle one is dropped before drawing. A
  // single entry is enough to show the inbox.
  EXPECT_EQ(std::get<d::TeammateMessages>(shown).messages.size(), 1u);
  // Only texts are compared, so default styles will do.
  EXPECT_EQ(testing::line_texts(render_attachment_rows(shown, RowStyles{})),
            (std::vector<std::string>{"● Task assigned: #4 - tests (from amy)"}));
}

// A transcript's stored attachment row read back into the kind it describes.
TEST(AttachmentRecords, StoredRowsReadIntoTheirKinds) {
  // The display path is preferred over the stored path. The record below has no displayPath and
  // falls back to path, so a listing needs at least one of them.
  const auto dir = attachment_from_record(
      json::Value{{"type", "directory"}, {"path", "/w/lib"}, {"displayPath", "lib"}, {"content", "a"}});
  ASSERT_TRUE(dir);
  EXPECT_EQ(std::get<a::DirectoryListing>(*dir).path, "lib");
  const auto bare = attachment_from_record(json::Value{{"type", "directory"}, {"path", "/w/lib"}});
  ASSERT_TRUE(bare);
  EXPECT_EQ(std::get<a::DirectoryListing>(*bare).path, "/w/lib");

  // A message needs both a sender and a text: the one from bob, the one without a sender and the
  // number 7 are skipped without losing the rest. A colour of the wrong type costs only the
  // colour, so the message from cy stays.
  const auto mail = attachment_from_record(json::parse(R"({"type":"teammate_mailbox","messages":[
      {"from":"amy","text":"hi","color":"red","summary":"greeting","timestamp":"t"},
      {"from":"bob"}, {"text":"no sender"}, 7, {"from":"cy","text":"yo","color":3}]})")
                                               .value());
  ASSERT_TRUE(mail);
  const auto& box = std::get<a::TeammateMailbox>(*mail);
  // The record does not mention visibility, so an inbox is visible unless it says false, as the
  // next record does.
  EXPECT_TRUE(box.visible);
  EXPECT_EQ(box.messages,
            (std::vector<teammate_messages::MailboxMessage>{{"amy", "hi", std::string("red"), std::string("greeting")},
                                                            {"cy", "yo", std::nullopt, std::nullopt}}));
  const auto hidden =
      attachment_from_record(json::parse(R"({"type":"teammate_mailbox","messages":[],"visible":false})").value());
  ASSERT_TRUE(hidden);
  EXPECT_FALSE(std::get<a::TeammateMailbox>(*hidden).visible);

  // Every text here is valid JSON, so value() succeeds and the refusal comes from the reader: a
  // required member is missing or has the wrong type, the type is absent or not one it reads, or
  // the document is no object.
  for (const char* text : {R"({"type":"directory"})", R"({"type":"teammate_mailbox","messages":{}})",
                           R"({"type":"hook_success"})", R"({"path":"x"})", R"("directory")", "null"}) {
    EXPECT_FALSE(attachment_from_record(json::parse(text).value())) << text;
  }
}

// The kinds a stored row can hold beside listings and inboxes, read into what the transcript
// shows; members of the wrong type are left out rather than shown as blanks.
TEST(AttachmentRecords, MemoriesImagesDiagnosticsAndTaskStatusRead) {
  // value() unwraps the parse result, so a slip in the JSON of a test shows up there and is not
  // taken for a record the reader refused.
  const auto read = [](const char* text) { return attachment_from_record(json::parse(text).value()); };

  // The path is required and the content is not: the second memory is kept with an empty text,
  // while the entry without a path and the number 3 are dropped, leaving two.
  const auto memories = read(R"({"type":"recalled_memories","memories":[
      {"path":"/m/prefs.md","content":"tabs"},{"path":"/m/empty.md"},{"content":"no path"},3]})");
  ASSERT_TRUE(memories);
  const auto& recalled = std::get<a::RecalledMemories>(*memories).memories;
  ASSERT_EQ(recalled.size(), 2u);
  EXPECT_EQ(recalled[0].path, "/m/prefs.md");
  EXPECT_EQ(recalled[0].content, "tabs");
  EXPECT_EQ(recalled[1].content, "");

  // Image numbers are unsigned, so -2 is dropped, and so is "3" because it is a string. The rest
  // keep their order: 1, 4.
  const auto images = read(R"({"type":"prompt_images","text":"compare","imageNumbers":[1,-2,"3",4]})");
  ASSERT_TRUE(images);
  EXPECT_EQ(std::get<a::PromptImages>(*images).text, "compare");
  EXPECT_EQ(std::get<a::PromptImages>(*images).image_numbers, (std::vector<std::uint64_t>{1, 4}));

  // Bad members are handled by what depends on them. A line of -1 or a missing column becomes 0
  // and an unknown severity becomes the general one, so "odd" is still shown. A diagnostic without
  // a message or a file without a URI is left out.
  const auto diagnostics = read(R"({"type":"ide_diagnostics","root":"/w","files":[
      {"uri":"file:///w/a.rs","diagnostics":[
        {"message":"unused","line":2,"column":4,"severity":"warning","code":"W1","source":"lint"},
        {"message":"odd","line":-1,"severity":"loud"},{"line":1}]},
      {"diagnostics":[{"message":"no uri"}]}]})");
  ASSERT_TRUE(diagnostics);
  const auto& ide = std::get<a::IdeDiagnostics>(*diagnostics);
  EXPECT_EQ(ide.root, "/w");
  ASSERT_EQ(ide.files.size(), 1u);
  ASSERT_EQ(ide.files[0].diagnostics.size(), 2u);
  // Read back through the verbose display, every member lands in its place in the line.
  const auto shown = render_attachment(input(*diagnostics, /*verbose*/ true));
  EXPECT_EQ(testing::line_texts(render_attachment_rows(shown, RowStyles{})),
            (std::vector<std::string>{"a.rs (file://):", "⚠ [Line 3:5] unused [W1] (lint)", "• [Line 1:1] odd"}));

  // The stored "killed" is kept as it is and becomes "stopped" only in render_attachment.
  const auto task = read(R"({"type":"task_status","taskType":"local_bash","status":"killed","description":"serve"})");
  ASSERT_TRUE(task);
  EXPECT_EQ(testing::line_texts(render_attachment_rows(render_attachment(input(*task)), RowStyles{})),
            (std::vector<std::string>{"● Task \"serve\" stopped"}));
  // No description is given and the record is still read, since a teammate row shows the name and
  // the status only.
  const auto teammate = read(R"({"type":"task_status","taskType":"in_process_teammate","status":"completed",
      "teammateName":"amy","teammateColor":"red","isTeammate":true})");
  ASSERT_TRUE(teammate);
  EXPECT_EQ(std::get<a::BackgroundTaskStatus>(*teammate).teammate_color, "red");
  EXPECT_EQ(testing::line_texts(render_attachment_rows(render_attachment(input(*teammate)), RowStyles{})),
            (std::vector<std::string>{"● Teammate @amy shut down gracefully"}));

  // The numbers are required for prompt images and a text status for a task. Without them the
  // whole record is refused, unlike the optional members above, which are just left out.
  for (const char* text : {R"({"type":"prompt_images","text":"x"})", R"({"type":"task_status","description":"x"})",
                           R"({"type":"task_status","status":3})"}) {
    EXPECT_FALSE(read(text)) << text;
  }
}

}  // namespace
}  // namespace tavik::messages
