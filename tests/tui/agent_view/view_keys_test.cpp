// The Agent View's keys: the two-press stop and remove, answering a waiting job by number,
// typing a job's prompt, filtering from the input line, replies and Ctrl+C.
#include "tui/agent_view/view_keys.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tavik::tui::agent_view {
namespace {

using K = Action::Kind;
using term::KeyCode;
using term::KeyEvent;
namespace mods = term::mods;

AgentRow job(std::string id, RowGroup group) {
  AgentRow r;
  r.id = id;
  r.name = "name of " + id;
  r.group = group;
  r.cwd = "/w";
  return r;
}

// One job per group given, the cursor on the first job.
AgentView view_of(std::vector<AgentRow> rows) {
  AgentView view;
  view.rows = std::move(rows);
  sort_rows(view.rows, false);
  view.cursor = 1;
  sync_selection(view);
  return view;
}

Action type(AgentView& view, const std::string& text, Clock::time_point now) {
  Action last;
  for (char c : text) last = handle_key(view, KeyEvent::character(static_cast<char32_t>(c)), now);
  return last;
}

const Clock::time_point t0{};

TEST(AgentViewKeys, CtrlXStopsARunningJobAndASecondPressWithinTwoSecondsRemovesIt) {
  AgentView view = view_of({job("bg-run", RowGroup::Working)});
  const KeyEvent ctrl_x = KeyEvent::character(U'x', mods::kControl);
  Action first = handle_key(view, ctrl_x, t0);
  EXPECT_EQ(first.kind, K::StopJob);
  EXPECT_EQ(first.job_id, "bg-run");
  EXPECT_EQ(view.status_message, "press Ctrl+X again within 2s to remove bg-run");
  EXPECT_EQ(handle_key(view, ctrl_x, t0 + std::chrono::milliseconds(1999)).kind, K::RemoveJob);

  // Too late: the second press stops again and arms a new window.
  handle_key(view, ctrl_x, t0);
  EXPECT_EQ(handle_key(view, ctrl_x, t0 + std::chrono::milliseconds(2001)).kind, K::StopJob);
  EXPECT_EQ(handle_key(view, ctrl_x, t0 + std::chrono::milliseconds(2500)).kind, K::RemoveJob);
}

TEST(AgentViewKeys, AFinishedJobIsOnlyRemovedAfterAConfirmingPress) {
  for (RowGroup group : {RowGroup::Completed, RowGroup::Failed, RowGroup::Stopped}) {
    AgentView view = view_of({job("bg-done", group)});
    EXPECT_EQ(handle_key(view, KeyEvent::character(U'x', mods::kControl), t0).kind, K::None);
    EXPECT_EQ(view.status_message, "press remove again within 2s to remove bg-done");
    EXPECT_EQ(handle_key(view, KeyEvent::character(U'x', mods::kControl), t0 + std::chrono::seconds(1)).kind,
              K::RemoveJob);
  }
  // Delete arms and confirms the same way.
  AgentView view = view_of({job("bg-done", RowGroup::Completed)});
  EXPECT_EQ(handle_key(view, KeyEvent::key(KeyCode::Delete), t0).kind, K::None);
  EXPECT_EQ(handle_key(view, KeyEvent::key(KeyCode::Delete), t0).kind, K::RemoveJob);
}

TEST(AgentViewKeys, CtrlXOnAHeaderRemovesTheWholeGroupAfterConfirmation) {
  AgentView view = view_of({job("a", RowGroup::Failed), job("b", RowGroup::Failed), job("c", RowGroup::Working)});
  view.cursor = *header_index_of_group(view, RowGroup::Failed);
  sync_selection(view);
  EXPECT_EQ(handle_key(view, KeyEvent::character(U'x', mods::kControl), t0).kind, K::None);
  EXPECT_EQ(view.status_message, "press Ctrl+X again within 2s to remove 2 job(s) in Failed");
  Action a = handle_key(view, KeyEvent::character(U'x', mods::kControl), t0);
  EXPECT_EQ(a.kind, K::RemoveGroupJobs);
  EXPECT_EQ(a.text, "Failed");
  EXPECT_EQ(a.job_ids, (std::vector<std::string>{"a", "b"}));
}

// Grouped by folder, a group's removal takes the job rows whose folder is exactly its label
// (blank or missing folders make "in-process"), never the rows of in-process agents; a group of
// agents alone has nothing to remove.
TEST(AgentViewKeys, AFolderGroupRemovesOnlyItsOwnJobRows) {
  const auto row = [](std::string id, std::optional<std::string> cwd, RowKind kind = RowKind::JobBacked) {
    AgentRow r = job(std::move(id), RowGroup::Failed);
    r.cwd = std::move(cwd);
    r.kind = kind;
    return r;
  };
  struct Case {
    std::vector<AgentRow> rows;
    std::string group;
    std::vector<std::string> removed;  // empty: nothing to remove
  } cases[] = {
      {{row("none", std::nullopt), row("blank", "   "), row("agent", std::nullopt, RowKind::InProcess),
        row("w", "/w")},
       "in-process",
       {"none", "blank"}},
      {{row("spaced", " /w "), row("w", "/w"), row("agent", "/w", RowKind::InProcess)}, "/w", {"w"}},
      {{row("agent", std::nullopt, RowKind::InProcess), row("w", "/w")}, "in-process", {}},
  };
  for (const auto& c : cases) {
    AgentView view = view_of(c.rows);
    view.group_by_directory = true;
    const auto header = header_index_of_group(view, DirectoryKey{c.group});
    ASSERT_TRUE(header) << c.group;
    view.cursor = *header;
    sync_selection(view);
    EXPECT_EQ(handle_key(view, KeyEvent::character(U'x', mods::kControl), t0).kind, K::None);
    if (c.removed.empty()) {
      EXPECT_EQ(view.status_message, "no job-backed rows in Directory: " + c.group);
      EXPECT_EQ(handle_key(view, KeyEvent::character(U'x', mods::kControl), t0).kind, K::None);
      continue;
    }
    Action a = handle_key(view, KeyEvent::character(U'x', mods::kControl), t0);
    EXPECT_EQ(a.kind, K::RemoveGroupJobs) << c.group;
    auto got = a.job_ids;
    std::sort(got.begin(), got.end());
    auto want = c.removed;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.group;
  }
}

TEST(AgentViewKeys, ADigitAnswersAWaitingJobAndIsTypedOtherwise) {
  AgentView waiting = view_of({job("bg-ask", RowGroup::NeedsInput)});
  Action a = handle_key(waiting, KeyEvent::character(U'2'), t0);
  EXPECT_EQ(a.kind, K::AnswerJobPermission);
  EXPECT_EQ(a.job_id, "bg-ask");
  EXPECT_EQ(a.option_index, 1u);
  EXPECT_EQ(handle_key(waiting, KeyEvent::character(U'0'), t0).kind, K::None);
  EXPECT_TRUE(waiting.input.empty());

  AgentView working = view_of({job("bg-run", RowGroup::Working)});
  EXPECT_EQ(handle_key(working, KeyEvent::character(U'1'), t0).kind, K::None);
  EXPECT_EQ(working.input, "1");
}

// Opening the peek on a job nothing runs asks for a worker to open its session; a job that runs,
// waits on its worker or was stopped, an in-process agent and closing the panel ask for nothing.
TEST(AgentViewKeys, SpaceWarmsAJobNothingRunsWhenItOpensThePeek) {
  struct Case {
    const char* name;
    RowGroup group;
    RowActivity activity;
    RowKind kind;
    bool warms;
  } cases[] = {
      {"idle job", RowGroup::Idle, RowActivity::Inactive, RowKind::JobBacked, true},
      {"completed job", RowGroup::Completed, RowActivity::Inactive, RowKind::JobBacked, true},
      {"failed job", RowGroup::Failed, RowActivity::Inactive, RowKind::JobBacked, true},
      {"pinned job", RowGroup::Pinned, RowActivity::Inactive, RowKind::JobBacked, true},
      {"stopped job", RowGroup::Stopped, RowActivity::Inactive, RowKind::JobBacked, false},
      {"job with its worker", RowGroup::Idle, RowActivity::Waiting, RowKind::JobBacked, false},
      {"running job", RowGroup::Working, RowActivity::Active, RowKind::JobBacked, false},
      {"ended agent", RowGroup::Completed, RowActivity::Inactive, RowKind::InProcess, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentRow row = job("bg-peek", c.group);
    row.activity = c.activity;
    row.kind = c.kind;
    row.pinned = c.group == RowGroup::Pinned;
    AgentView view = view_of({row});
    const Action opened = handle_key(view, KeyEvent::character(U' '), t0);
    EXPECT_TRUE(view.peek_open);
    EXPECT_EQ(view.status_message, "peek panel shown");
    EXPECT_EQ(opened.kind, c.warms ? K::WarmPeek : K::None);
    EXPECT_EQ(opened.job_id, c.warms ? "bg-peek" : "");
    const Action closed = handle_key(view, KeyEvent::character(U' '), t0);
    EXPECT_FALSE(view.peek_open);
    EXPECT_EQ(closed.kind, K::None);
  }
}

TEST(AgentViewKeys, TypedTextIsAJobPromptAndArrowsStopMovingUntilTheLineIsEmpty) {
  AgentView view = view_of({job("a", RowGroup::Working), job("b", RowGroup::Idle)});
  type(view, "do it", t0);
  const std::size_t cursor = view.cursor;
  handle_key(view, KeyEvent::key(KeyCode::Down), t0);
  EXPECT_EQ(view.cursor, cursor);
  Action a = handle_key(view, KeyEvent::key(KeyCode::Enter), t0);
  EXPECT_EQ(a.kind, K::DispatchPrompt);
  EXPECT_EQ(a.text, "do it");
  EXPECT_TRUE(view.input.empty());
  handle_key(view, KeyEvent::key(KeyCode::Down), t0);
  EXPECT_NE(view.cursor, cursor);
  handle_key(view, KeyEvent::key(KeyCode::Up), t0);
  ASSERT_EQ(view.cursor, cursor);

  // Shift+Enter starts the job and attaches this interface to it.
  type(view, "  and attach  ", t0);
  Action attached = handle_key(view, KeyEvent::key(KeyCode::Enter, mods::kShift), t0);
  EXPECT_EQ(attached.kind, K::DispatchAndAttach);
  EXPECT_EQ(attached.text, "and attach");
  EXPECT_TRUE(view.input.empty());

  // A line of spaces is blank: Enter opens the selected row instead of starting a job.
  type(view, "   ", t0);
  EXPECT_EQ(handle_key(view, KeyEvent::key(KeyCode::Enter), t0).kind, K::AttachJob);
}

TEST(AgentViewKeys, FilterWordsTypedIntoTheLineFilterInsteadOfDispatching) {
  AgentView view = view_of({job("a", RowGroup::Failed), job("b", RowGroup::Working)});
  type(view, "s:failed", t0);
  EXPECT_EQ(handle_key(view, KeyEvent::key(KeyCode::Enter), t0).kind, K::ReloadRows);
  EXPECT_EQ(view.filter, "s:failed");
  EXPECT_EQ(view.status_message, "filter applied: s:failed");

  // "/" opens the filter input: the filter follows the typing, Esc keeps it.
  AgentView other = view_of({job("a", RowGroup::Failed)});
  EXPECT_EQ(type(other, "/s:w", t0).kind, K::ReloadRows);
  EXPECT_EQ(other.input_mode, InputMode::Filter);
  EXPECT_EQ(other.filter, "s:w");
  handle_key(other, KeyEvent::key(KeyCode::Esc), t0);
  EXPECT_EQ(other.input_mode, InputMode::Dispatch);
  EXPECT_EQ(other.filter, "s:w");
  EXPECT_EQ(other.status_message, "reply/rename cancelled");
}

TEST(AgentViewKeys, RepliesGoToTheSelectedJobAndABangRunsACommand) {
  AgentView view = view_of({job("bg-ask", RowGroup::NeedsInput)});
  view.rows[0].detail_lines = {"permission query 3: allow Bash?", "  1. Allow once (allow)"};
  handle_key(view, KeyEvent::character(U' '), t0);  // peek
  handle_key(view, KeyEvent::character(U'r'), t0);
  ASSERT_EQ(view.input_mode, InputMode::ReplyJob);
  handle_key(view, KeyEvent::key(KeyCode::Tab), t0);
  EXPECT_EQ(view.input, "yes \u2014 allow Bash?");
  view.input = "!  ls -la ";
  Action bash = handle_key(view, KeyEvent::key(KeyCode::Enter), t0);
  EXPECT_EQ(bash.kind, K::RunBashInJob);
  EXPECT_EQ(bash.job_id, "bg-ask");
  EXPECT_EQ(bash.text, "ls -la");

  handle_key(view, KeyEvent::character(U'r'), t0);
  type(view, "! ", t0);
  Action reply = handle_key(view, KeyEvent::key(KeyCode::Enter), t0);
  EXPECT_EQ(reply.kind, K::ReplyToJob);
  EXPECT_EQ(reply.text, "!");
}

// Ctrl+G asks for the editor with the line as it is (also an empty one, on the rows); what the
// editor leaves replaces the line exactly as read, its line end and blank rows included, and the
// mode stays.
TEST(AgentViewKeys, CtrlGHandsTheLineToTheEditorAndItsTextComesBackInTheSameMode) {
  AgentView view = view_of({job("a", RowGroup::Working)});
  Action empty = handle_key(view, KeyEvent::character(U'g', mods::kControl), t0);
  EXPECT_EQ(empty.kind, K::OpenExternalEditor);
  EXPECT_EQ(empty.text, "");
  type(view, "draft ", t0);
  Action typed = handle_key(view, KeyEvent::character(U'g', mods::kControl), t0);
  EXPECT_EQ(typed.kind, K::OpenExternalEditor);
  EXPECT_EQ(typed.text, "draft ");
  EXPECT_EQ(view.input, "draft ");

  struct Case {
    InputMode mode;
    std::string status;
  };
  for (const Case& c : {Case{InputMode::Dispatch, "edited dispatch input; Enter to submit"},
                        Case{InputMode::Filter, "edited filter input; Enter to apply"},
                        Case{InputMode::Rename, "edited rename input; Enter to submit"},
                        Case{InputMode::ReplyJob, "edited reply input; Enter to submit"},
                        Case{InputMode::ReplyAgent, "edited reply input; Enter to submit"}}) {
    AgentView v = view_of({job("a", RowGroup::Working)});
    v.input_mode = c.mode;
    v.input = "old";
    v.subagent_selection = 0;
    v.subagent_browser_open = true;
    take_edited_input(v, "from the editor\n");
    EXPECT_EQ(v.input, "from the editor\n") << c.status;
    EXPECT_EQ(v.input_cursor, v.input.size()) << c.status;
    EXPECT_EQ(v.input_mode, c.mode) << c.status;
    EXPECT_EQ(v.status_message, c.status);
    EXPECT_FALSE(v.subagent_selection) << c.status;
    EXPECT_FALSE(v.subagent_browser_open) << c.status;
  }

  // Nothing is taken off: line ends, blank rows and spaces stay where the editor left them.
  for (const std::string from_editor :
       {"fix it", "fix it\r\n", "fix it \n", "fix it\n\n  \n", "one\n\ntwo\n", "\n", ""}) {
    AgentView v = view_of({job("a", RowGroup::Working)});
    take_edited_input(v, from_editor);
    EXPECT_EQ(v.input, from_editor);
    EXPECT_EQ(v.input_cursor, v.input.size()) << from_editor;
  }
}

protocol::StoredPastedContent image(std::string data) {
  protocol::StoredPastedContent p;
  p.content = std::move(data);
  p.media_type = "image/png";
  return p;
}

// A pasted image stands in the line as its numbered marker; Enter sends the images the text still
// names (all of them when no text is left), Shift+Enter the same for the attached dispatch.
TEST(AgentViewKeys, PastedImagesGoWithTheDispatchThatNamesThem) {
  struct Case {
    std::string name;
    std::string text;  // what the line holds when it is sent ("" clears it)
    bool shift;
    K kind;
    std::vector<std::uint32_t> sent;
  };
  for (const Case& c : {Case{"markers 1 and 3", "look at [Image #1] and [Image #3]", false, K::DispatchPromptWithImages, {1, 3}},
                        Case{"no marker left", "look at nothing", false, K::DispatchPrompt, {}},
                        Case{"no text left", "", false, K::DispatchPromptWithImages, {1, 2, 3}},
                        Case{"a marker is read for its number", "[Image #01] and [Image #0003]", false,
                             K::DispatchPromptWithImages, {1, 3}},
                        Case{"no digits, no closing bracket, past 32 bits", "[Image #] [Image #2 [Image #4294967298]",
                             false, K::DispatchPrompt, {}},
                        Case{"attached", "[Image #2] what is this", true, K::DispatchAndAttachWithImages, {2}}}) {
    AgentView view = view_of({job("a", RowGroup::Working)});
    for (const char* data : {"one", "two", "three"}) insert_paste_into_dispatch_input(view, image(data));
    EXPECT_EQ(view.input, "[Image #1][Image #2][Image #3]") << c.name;
    EXPECT_EQ(view.status_message, "pasted image into dispatch input") << c.name;
    view.input = c.text;
    view.input_cursor = view.input.size();
    Action a = handle_key(view, KeyEvent::key(KeyCode::Enter, c.shift ? mods::kShift : mods::kNone), t0);
    EXPECT_EQ(a.kind, c.kind) << c.name;
    std::vector<std::uint32_t> sent;
    for (const auto& i : a.images) sent.push_back(i.id);
    EXPECT_EQ(sent, c.sent) << c.name;
    for (const auto& i : a.images) {
      EXPECT_EQ(i.type, "image") << c.name;
      EXPECT_EQ(i.filename, "Pasted image") << c.name;
    }
    // The line starts over: the next image is number 1 again.
    EXPECT_TRUE(view.input_images.empty()) << c.name;
    insert_paste_into_dispatch_input(view, image("four"));
    EXPECT_EQ(view.input, "[Image #1]") << c.name;
  }

  // Pasted into a reply, the image starts a new dispatch line that keeps the text.
  AgentView view = view_of({job("a", RowGroup::Working)});
  view.input_mode = InputMode::ReplyJob;
  view.input_target = "a";
  view.input = "see ";
  view.input_cursor = view.input.size();
  insert_paste_into_dispatch_input(view, image("x"));
  EXPECT_EQ(view.input_mode, InputMode::Dispatch);
  EXPECT_TRUE(view.input_target.empty());
  EXPECT_EQ(view.input, "see [Image #1]");
  EXPECT_EQ(view.status_message, "pasted image into new dispatch input");

  // The marker is no pull request number: a row that names "#1" is not selected instead.
  AgentRow pr = job("b", RowGroup::ReadyForReview);
  pr.name = "fix #1";
  AgentView with_pr = view_of({pr});
  insert_paste_into_dispatch_input(with_pr, image("y"));
  EXPECT_EQ(handle_key(with_pr, KeyEvent::key(KeyCode::Enter), t0).kind, K::DispatchPromptWithImages);

  // With every marker deleted no image goes with the line, so it is read as a line without any:
  // a pull request number selects its row, a filter query filters; neither is sent as a job.
  struct Unnamed {
    std::string text;
    K kind;
    std::string status;
  };
  for (const Unnamed& u : {Unnamed{"#1", K::None, "selected existing PR #1: fix #1"},
                           Unnamed{"s:working", K::ReloadRows, "filter applied: s:working"}}) {
    AgentView v = view_of({pr});
    insert_paste_into_dispatch_input(v, image("z"));
    v.input = u.text;
    v.input_cursor = v.input.size();
    EXPECT_EQ(handle_key(v, KeyEvent::key(KeyCode::Enter), t0).kind, u.kind) << u.text;
    EXPECT_EQ(v.status_message.value_or(""), u.status) << u.text;
    EXPECT_TRUE(v.input.empty()) << u.text;
    EXPECT_TRUE(v.input_images.empty()) << u.text;
  }
}

// Ctrl+C twice and Esc on an empty line leave the view one and the same way (the runner hands a
// session with a conversation to a job); Right alone goes back to the session as it was.
TEST(AgentViewKeys, CtrlCTwiceWithinTwoSecondsLeavesTheView) {
  AgentView view = view_of({});
  const KeyEvent ctrl_c = KeyEvent::character(U'c', mods::kControl);
  EXPECT_EQ(handle_key(view, ctrl_c, t0).kind, K::None);
  EXPECT_EQ(view.status_message, "press Ctrl+C again within 2s to exit Agent View");
  EXPECT_EQ(handle_key(view, ctrl_c, t0 + std::chrono::seconds(3)).kind, K::None);
  EXPECT_EQ(handle_key(view, ctrl_c, t0 + std::chrono::seconds(4)).kind, K::CloseView);
  AgentView other = view_of({});
  EXPECT_EQ(handle_key(other, KeyEvent::key(KeyCode::Esc), t0).kind, K::CloseView);
  EXPECT_EQ(handle_key(other, KeyEvent::key(KeyCode::Right), t0).kind, K::ReturnToSession);

  // With text in the line Ctrl+C only clears it.
  type(view, "abc", t0);
  EXPECT_EQ(handle_key(view, ctrl_c, t0).kind, K::None);
  EXPECT_TRUE(view.input.empty());
  EXPECT_EQ(view.status_message, "input cleared");
}

// A line holding only a pasted image is not empty: Esc and Ctrl+C drop the image and keep the view,
// and only the next press closes or arms the exit.
TEST(AgentViewKeys, EscAndCtrlCFirstDropAPastedImage) {
  const KeyEvent keys[] = {KeyEvent::key(KeyCode::Esc), KeyEvent::character(U'c', mods::kControl)};
  for (const KeyEvent& key : keys) {
    AgentView view = view_of({});
    insert_paste_into_dispatch_input(view, image("one"));
    view.input.clear();  // the marker deleted, the image still held
    view.input_cursor = 0;
    EXPECT_EQ(handle_key(view, key, t0).kind, K::None);
    EXPECT_TRUE(view.input_images.empty());
    EXPECT_EQ(view.next_image_number, 1u);
    EXPECT_EQ(view.status_message, "input cleared");
  }
}

// On the rows, Space, "/", "?" and "R" do their job whatever modifiers are held (only Ctrl+R is
// rename); on a line with text the same chords type nothing.
TEST(AgentViewKeys, RowKeysTakeAnyModifiers) {
  const struct {
    const char* name;
    term::Modifiers held;
  } chords[] = {{"none", mods::kNone},  {"Shift", mods::kShift}, {"Alt", mods::kAlt},
                {"Ctrl", mods::kControl}, {"Alt+Ctrl", mods::kAlt | mods::kControl},
                {"Super", mods::kSuper}, {"Meta", mods::kMeta}};
  for (const auto& chord : chords) {
    SCOPED_TRACE(chord.name);
    AgentView view = view_of({job("bg-one", RowGroup::Failed)});
    handle_key(view, KeyEvent::character(U' ', chord.held), t0);
    EXPECT_TRUE(view.peek_open);
    EXPECT_EQ(view.status_message, "peek panel shown");
    handle_key(view, KeyEvent::character(U' ', chord.held), t0);
    EXPECT_FALSE(view.peek_open);
    EXPECT_EQ(view.status_message, "peek panel hidden");

    handle_key(view, KeyEvent::character(U'?', chord.held), t0);
    EXPECT_TRUE(view.status_message && view.status_message->starts_with("keys: "));

    const Action respawn = handle_key(view, KeyEvent::character(U'R', chord.held), t0);
    if (chord.held & mods::kControl) {
      EXPECT_EQ(view.input_mode, InputMode::Rename);
      view.input_mode = InputMode::Dispatch;
      view.input.clear();
      view.input_cursor = 0;
    } else {
      EXPECT_EQ(respawn.kind, K::RespawnJob);
      EXPECT_EQ(respawn.job_id, "bg-one");
    }

    EXPECT_EQ(handle_key(view, KeyEvent::character(U'/', chord.held), t0).kind, K::ReloadRows);
    EXPECT_EQ(view.input_mode, InputMode::Filter);

    AgentView typing = view_of({job("bg-one", RowGroup::Failed)});
    type(typing, "fix", t0);
    handle_key(typing, KeyEvent::character(U' ', chord.held), t0);
    EXPECT_FALSE(typing.peek_open);
    const bool types = (chord.held & ~mods::kShift) == 0;
    EXPECT_EQ(typing.input, types ? "fix " : "fix");
  }
}

TEST(AgentViewKeys, AQuestionMarkOnAnEmptyLineShowsTheKeysAndIsTypedOtherwise) {
  AgentView view = view_of({job("bg-run", RowGroup::Working)});
  EXPECT_EQ(handle_key(view, KeyEvent::character(U'?'), t0).kind, K::None);
  EXPECT_EQ(view.status_message,
            "keys: \u2191/\u2193 move \u00b7 Enter attach/open \u00b7 \u2192 return \u00b7 Space peek \u00b7 d dispatch "
            "\u00b7 r reply \u00b7 Ctrl+S group \u00b7 Ctrl+T pin \u00b7 Ctrl+R rename \u00b7 Ctrl+X stop/rm \u00b7 ? help");
  type(view, "why", t0);
  handle_key(view, KeyEvent::character(U'?'), t0);
  EXPECT_EQ(view.input, "why?");
}

}  // namespace
}  // namespace tavik::tui::agent_view
