// The Background tasks dialog: the labels and sections of the session's tasks, how the dialog
// opens and follows the registry, what its keys ask for, the texts of the detail views and the
// panel as drawn.
#include "tui/agent_view/tasks_dialog.hpp"

#include <gtest/gtest.h>

#include "tui/agent_view/buffer_text.hpp"

#include <functional>

#include "tui/agent_view/task_detail.hpp"
#include "tui/agent_view/tasks_panel.hpp"

namespace tavik::tui::agent_view {
namespace {

namespace co = coordinator;
using term::KeyCode;
using term::KeyEvent;
using Effect = TasksDialogKeyResult::Effect;

// Builds the snapshot the tests below start from. The texts derive from the id, so an expected
// string can be read off the call: id "b1" gives the description "b1 work" and, for a shell, the
// command "make b1". The start time defaults to 1000 ms; tests that care about row order pass
// their own, since newer tasks sort first within a section. The background flag is left alone,
// which the x key tests rely on to mean a foreground task.
co::TaskSnapshot task(std::string id, co::TaskKind kind, co::TaskStatus status, std::uint64_t started = 1000) {
  co::TaskSnapshot t;
  t.id = std::move(id);
  t.kind = kind;
  t.status = status;
  t.description = t.id + " work";
  t.started_at_ms = started;
  // The detail has to be the alternative that belongs to the kind: several tests reach into it
  // with std::get, which throws std::bad_variant_access when another alternative is held. A new
  // kind needs its own case here, as there is no default to fall back on.
  switch (kind) {
    case co::TaskKind::LocalBash: {
      co::LocalBashTaskDetail d;
      // Differs from the description on purpose of the label tests: "make b2" against "b2 work"
      // shows which of the two a label was built from.
      d.command = "make " + t.id;
      t.detail = d;
      break;
    }
    case co::TaskKind::LocalAgent: {
      co::AgentTaskDetail d;
      d.agent_type = "Explore";
      d.prompt = "look around";
      t.detail = d;
      break;
    }
    case co::TaskKind::RemoteAgent: {
      co::RemoteAgentTaskDetail d;
      d.session_id = "sess-1";
      d.title = "review PR";
      t.detail = d;
      break;
    }
    case co::TaskKind::InProcessTeammate: {
      co::TeammateTaskDetail d;
      d.agent_name = "bob";
      d.team_name = "crew";
      d.prompt = "Greet the lead.";
      t.detail = d;
      break;
    }
    case co::TaskKind::LocalWorkflow: {
      co::WorkflowTaskDetail d;
      d.name = "nightly";
      t.detail = d;
      break;
    }
    case co::TaskKind::MonitorMcp: t.detail = co::MonitorMcpTaskDetail{"files", "log"}; break;
    case co::TaskKind::Dream: t.detail = co::DreamTaskDetail{}; break;
  }
  return t;
}

// Reduces rows to their ids in drawing order, so that one comparison checks both which rows exist
// and where they stand.
std::vector<std::string> ids(const std::vector<TaskRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

TEST(TaskLabels, EveryKindIsLabelledByItsOwnWords) {
  // Takes the snapshot by value, applies the change to that copy and hands it back, which lets a
  // table entry adjust a single field within one expression.
  auto with = [](co::TaskSnapshot t, std::function<void(co::TaskSnapshot&)> change) {
    change(t);
    return t;
  };
  // A remote agent flagged as a review run. Its title is still "review PR", so the expected labels
  // also show that the flag takes the place of the title.
  auto review = [&](co::TaskStatus status) {
    return with(task("r2", co::TaskKind::RemoteAgent, status),
                [](auto& t) { std::get<co::RemoteAgentTaskDetail>(t.detail).is_ultrareview = true; });
  };
  struct Case {
    const char* name;
    co::TaskSnapshot task;
    std::string label;
  };
  // The shell cases pin how statuses fold together: Pending reads as running, Killed as stopped,
  // Failed as error. A finished shell says "done" while a finished monitor says "done, unread". A
  // remote agent puts its state after a dot instead of in parentheses, and with an empty title the
  // label starts directly with the separator. For review runs just Completed and Failed have words
  // of their own; the other three statuses share "setting up", as these snapshots carry no review
  // progress.
  const Case cases[] = {
      {"running shell: its command", task("b1", co::TaskKind::LocalBash, co::TaskStatus::Running), "make b1 (running)"},
      {"pending shell counts as running", task("b1", co::TaskKind::LocalBash, co::TaskStatus::Pending),
       "make b1 (running)"},
      {"killed shell", task("b1", co::TaskKind::LocalBash, co::TaskStatus::Killed), "make b1 (stopped)"},
      {"failed shell", task("b1", co::TaskKind::LocalBash, co::TaskStatus::Failed), "make b1 (error)"},
      {"finished shell, never an unread mark", task("b1", co::TaskKind::LocalBash, co::TaskStatus::Completed),
       "make b1 (done)"},
      {"shell named by its description",
       with(task("b2", co::TaskKind::LocalBash, co::TaskStatus::Running),
            [](auto& t) { std::get<co::LocalBashTaskDetail>(t.detail).show_description = true; }),
       "b2 work (running)"},
      {"remote agent running", task("r1", co::TaskKind::RemoteAgent, co::TaskStatus::Running),
       "review PR \u00b7 running\u2026"},
      {"remote agent done", task("r1", co::TaskKind::RemoteAgent, co::TaskStatus::Completed), "review PR \u00b7 done"},
      {"remote agent failed", task("r1", co::TaskKind::RemoteAgent, co::TaskStatus::Failed), "review PR \u00b7 error"},
      {"remote agent without a title names none",
       with(task("r3", co::TaskKind::RemoteAgent, co::TaskStatus::Running),
            [](auto& t) { std::get<co::RemoteAgentTaskDetail>(t.detail).title.clear(); }),
       " \u00b7 running\u2026"},
      {"review run ready", review(co::TaskStatus::Completed), "ultrareview ready \u00b7 Shift+\u2193 to view"},
      {"review run failed", review(co::TaskStatus::Failed), "ultrareview \u00b7 error"},
      {"review run pending", review(co::TaskStatus::Pending), "ultrareview \u00b7 setting up"},
      {"review run running", review(co::TaskStatus::Running), "ultrareview \u00b7 setting up"},
      {"review run stopped", review(co::TaskStatus::Killed), "ultrareview \u00b7 setting up"},
      {"monitor done, unread", task("m1", co::TaskKind::MonitorMcp, co::TaskStatus::Completed),
       "m1 work (done, unread)"},
      {"memory run starting counts sessions",
       with(task("d1", co::TaskKind::Dream, co::TaskStatus::Running),
            [](auto& t) {
              // No files and no consolidating flag: the label says "starting" and counts sessions.
              // One session also checks the singular form.
              co::DreamTaskDetail d;
              d.sessions = 1;
              t.detail = d;
            }),
       "d1 work \u00b7 starting \u00b7 1 session (running)"},
      {"memory run updating counts files",
       with(task("d1", co::TaskKind::Dream, co::TaskStatus::Running),
            [](auto& t) {
              // Both counts are filled in, 2 files and 4 sessions, and the files win once the run
              // is consolidating: the label reads "2 files", not "4 sessions".
              co::DreamTaskDetail d;
              d.files = {{"a.md", 1}, {"b.md", 2}};
              d.sessions = 4;
              d.consolidating = true;
              t.detail = d;
            }),
       "d1 work \u00b7 updating \u00b7 2 files (running)"},
      {"memory run updating no file yet counts sessions",
       with(task("d1", co::TaskKind::Dream, co::TaskStatus::Running),
            [](auto& t) {
              // Consolidating with an empty file list falls back to the session count, so the
              // label never reads "0 files" here.
              co::DreamTaskDetail d;
              d.sessions = 3;
              d.consolidating = true;
              t.detail = d;
            }),
       "d1 work \u00b7 updating \u00b7 3 sessions (running)"},
  };
  // The case name is streamed into the failure text because the loop would otherwise report the
  // same line for whichever entry broke.
  for (const Case& c : cases) EXPECT_EQ(task_row_label(c.task), c.label) << c.name;
}

TEST(TaskLabels, ElapsedTimesReadAsMinutesOrHours) {
  // Zero stands for no time at all and gets dashes, whereas 999 ms is a real time that rounds down
  // to 00:00. Hours appear from 3'600'000 ms on, without a leading zero. They don't roll over into
  // days: 90'061'000 ms is 90'061 s, that is 25 h, 1 min and 1 s, hence "25:01:01".
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "--:--"},          {999, "00:00"},         {59'999, "00:59"},          {61'000, "01:01"},
      {3'599'999, "59:59"}, {3'600'000, "1:00:00"}, {90'061'000, "25:01:01"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(format_elapsed(ms), text) << ms;
}

TEST(TaskList, SectionsComeTeamFirstAndRunningNewestFirstWithin) {
  // The order is shuffled against the expected one so that sorting has work to do. The teammate
  // has to stay last, because the pop_back further down removes it to get a list without a team.
  std::vector<co::TaskSnapshot> tasks = {
      task("b-old-run", co::TaskKind::LocalBash, co::TaskStatus::Running, 100),
      task("b-new-done", co::TaskKind::LocalBash, co::TaskStatus::Completed, 900),
      task("b-mid-done", co::TaskKind::LocalBash, co::TaskStatus::Completed, 500),
      task("dream", co::TaskKind::Dream, co::TaskStatus::Running),
      task("flow", co::TaskKind::LocalWorkflow, co::TaskStatus::Running),
      task("main", co::TaskKind::LocalAgent, co::TaskStatus::Running),
      task("helper", co::TaskKind::LocalAgent, co::TaskStatus::Running),
      task("remote", co::TaskKind::RemoteAgent, co::TaskStatus::Running),
      task("monitor", co::TaskKind::MonitorMcp, co::TaskStatus::Running),
      task("mate", co::TaskKind::InProcessTeammate, co::TaskStatus::Running),
  };
  // Naming "main" as the main agent takes that task out of the ordinary agent rows: "helper" is
  // listed and "main" is not. Among the shells the running one comes first although it started at
  // 100, before the finished ones from 900 and 500, so status is compared before start time.
  const TaskListSections s = build_task_list(collect_task_rows(tasks, std::string("main")), "main");
  EXPECT_EQ(ids(s.all), (std::vector<std::string>{"__leader__", "mate", "b-old-run", "b-new-done", "b-mid-done", "monitor",
                                                  "remote", "helper", "flow", "dream"}));
  EXPECT_EQ(s.team.front().label, "@main");
  EXPECT_EQ(s.team.front().group, TaskGroup::MainAgent);
  // The dialog's own rows: a "Main agent" row in front when the main agent is a task.
  const auto rows = build_task_list_rows(collect_task_rows(tasks, std::string("main")), true);
  // Compares the whole row, not just its id. The lead's row is made up by the list builder and
  // carries its own fixed id, "__leader__", which the key handling recognises.
  EXPECT_EQ(rows.front(), (TaskRow{"__leader__", "Main agent", 0, co::TaskStatus::Running, TaskGroup::MainAgent}));
  // Without teammates there is no lead row; without tasks no row at all.
  tasks.pop_back();
  // Here no main agent is named, so the task "main" counts as an ordinary agent, and with the
  // teammate gone the team section has nothing to show.
  EXPECT_TRUE(build_task_list(collect_task_rows(tasks, std::nullopt), "main").team.empty());
  EXPECT_TRUE(build_task_list(collect_task_rows({}, std::nullopt), "main").all.empty());
}

TEST(TaskList, RunningWorkIsCountedByKind) {
  // The arguments are teammates, shells and other agents, in that order. A zero leaves out its
  // part together with the separator, and each part picks singular or plural by its own number.
  EXPECT_EQ(active_counts_label(1, 0, 2), "1 agent \u00b7 2 active agents");
  EXPECT_EQ(active_counts_label(2, 1, 0), "2 agents \u00b7 1 active shell");
  EXPECT_EQ(active_counts_label(0, 0, 0), "");
  // Traced by kind: the teammate gives "1 agent", the shell and the monitor add up to "2 active
  // shells", and the workflow gives "1 active agent". The local agent would make that two, but it
  // is still pending.
  const std::vector<co::TaskSnapshot> tasks = {
      task("m1", co::TaskKind::InProcessTeammate, co::TaskStatus::Running),
      task("b1", co::TaskKind::LocalBash, co::TaskStatus::Running),
      task("mon", co::TaskKind::MonitorMcp, co::TaskStatus::Running),
      task("f1", co::TaskKind::LocalWorkflow, co::TaskStatus::Running),
      task("a1", co::TaskKind::LocalAgent, co::TaskStatus::Pending),  // not running: not counted
      task("d1", co::TaskKind::Dream, co::TaskStatus::Running),         // never counted
  };
  EXPECT_EQ(running_tasks_label(tasks), "1 agent \u00b7 2 active shells \u00b7 1 active agent");
}

TEST(TasksDialog, OpensOnTheListOrStraightOnOneTasksDetails) {
  const auto one = std::vector{task("b1", co::TaskKind::LocalBash, co::TaskStatus::Running)};
  // The later start puts b2 in row 0 and b1 in row 1. That is why preselecting b1 below expects
  // index 1, which tells a real lookup from an index left at 0.
  const auto two = std::vector{task("b1", co::TaskKind::LocalBash, co::TaskStatus::Running, 1),
                               task("b2", co::TaskKind::LocalBash, co::TaskStatus::Running, 2)};
  struct Case {
    const char* name;
    std::vector<co::TaskSnapshot> tasks;
    std::optional<std::string> preselect, main;
    std::optional<std::string> detail;
    std::size_t selected;
  };
  // Details open straight away for a preselected id or for a lone task. An id that matches no row
  // is still kept as the detail shown, with the highlight on row 0, so the panel can say that the
  // task is gone. Naming a main agent keeps the list open even though there is one task.
  const Case cases[] = {
      {"the only task opens in its details", one, std::nullopt, std::nullopt, "b1", 0},
      {"two tasks open on the list", two, std::nullopt, std::nullopt, std::nullopt, 0},
      {"a preselected task opens in its details", two, "b1", std::nullopt, "b1", 1},
      {"an unknown preselect still opens its details", two, "gone", std::nullopt, "gone", 0},
      {"a main agent keeps the list", one, std::nullopt, "b9", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    const BackgroundTasksDialog d = open_background_tasks_dialog(c.tasks, c.preselect, c.main);
    EXPECT_EQ(d.detail_id, c.detail) << c.name;
    EXPECT_EQ(d.selected, c.selected) << c.name;
    // The dialog remembers how it was opened because Esc depends on it: from details it opened on,
    // Esc closes the dialog; from details reached through the list, it goes back to the list.
    EXPECT_EQ(d.opened_on_detail, c.detail.has_value()) << c.name;
  }
}

// The highlight is an index into rows that a refresh replaces, so it has to be worked out again
// from the task's id. This walks one dialog through growth, removal, an open detail view and an
// empty registry; each step builds on the state the previous one left.
TEST(TasksDialog, ARefreshKeepsTheHighlightOnItsTask) {
  std::vector<co::TaskSnapshot> tasks = {task("b1", co::TaskKind::LocalBash, co::TaskStatus::Running, 1),
                                         task("b2", co::TaskKind::LocalBash, co::TaskStatus::Running, 2),
                                         task("b3", co::TaskKind::LocalBash, co::TaskStatus::Running, 3)};
  BackgroundTasksDialog d = open_background_tasks_dialog(tasks, std::nullopt, std::nullopt);
  ASSERT_EQ(ids(d.rows), (std::vector<std::string>{"b3", "b2", "b1"}));
  d.selected = 1;  // b2
  // Newest first, b4 enters at row 0 and the rows become b4, b3, b2, b1. The highlight has to go
  // from 1 to 2 to stay on b2.
  tasks.push_back(task("b4", co::TaskKind::LocalBash, co::TaskStatus::Running, 4));
  refresh_rows(d, tasks);
  EXPECT_EQ(d.rows[d.selected].id, "b2") << "a new task above moved it down";
  // Gone: the index stays, lowered into the shorter list.
  d.selected = 3;  // b1
  // The first element is b1, the highlighted task. Three rows remain, so index 3 would point past
  // the end and is lowered to 2.
  tasks.erase(tasks.begin());
  refresh_rows(d, tasks);
  EXPECT_EQ(d.selected, 2u);
  // In the details the highlight follows the task shown, not the index.
  d.detail_id = "b4";
  // Index 2 is b2 while the details show b4. After the refresh the highlight must be on b4 in row
  // 0, so that Up and Down continue from the task on screen.
  d.selected = 2;
  refresh_rows(d, tasks);
  EXPECT_EQ(d.rows[d.selected].id, "b4");
  // With no rows there is no last index to lower to. The highlight must become 0 and not the
  // result of subtracting one from a size of zero. The detail id is still set at this point.
  refresh_rows(d, {});
  EXPECT_EQ(d.selected, 0u);
}

TEST(TasksDialog, KeysMoveOpenBackgroundAndBringAgentsToTheFront) {
  // The start times 5 down to 1 fix the order within the sections, since the cases below address
  // rows by number. The set holds a running and a finished teammate, a running and a finished
  // agent and a running shell, to tell apart what f, x and Enter do by kind and by status.
  const std::vector<co::TaskSnapshot> tasks = {
      task("mate", co::TaskKind::InProcessTeammate, co::TaskStatus::Running, 5),
      task("done-mate", co::TaskKind::InProcessTeammate, co::TaskStatus::Completed, 4),
      task("shell", co::TaskKind::LocalBash, co::TaskStatus::Running, 3),
      task("agent", co::TaskKind::LocalAgent, co::TaskStatus::Running, 2),
      task("old", co::TaskKind::LocalAgent, co::TaskStatus::Completed, 1),
  };
  // Rows: __leader__ (@main), mate, done-mate, shell, agent, old.
  const auto opened = open_background_tasks_dialog(tasks, std::nullopt, std::nullopt);
  // An assertion that stops the test: with other rows, the indices in the table would point at the
  // wrong tasks and each failure after this would mislead.
  ASSERT_EQ(ids(opened.rows), (std::vector<std::string>{"__leader__", "mate", "done-mate", "shell", "agent", "old"}));
  const KeyEvent x = KeyEvent::character(U'x'), big_x = KeyEvent::character(U'X'), f = KeyEvent::character(U'f');
  const KeyEvent up = KeyEvent::key(KeyCode::Up), down = KeyEvent::key(KeyCode::Down);
  const KeyEvent enter = KeyEvent::key(KeyCode::Enter), esc = KeyEvent::key(KeyCode::Esc);
  const KeyEvent left = KeyEvent::key(KeyCode::Left);
  // The state before the key, the key, and the state after it. A result lists the effect asked of
  // the caller, the id it concerns and whether the dialog closes; an empty result means the key
  // asked for nothing and the dialog stays open.
  struct Case {
    const char* name;
    std::size_t selected;
    std::optional<std::string> detail;
    KeyEvent key;
    TasksDialogKeyResult result;
    std::size_t selected_after;
    std::optional<std::string> detail_after;
  };
  // Moves and detail changes happen inside the dialog, so such cases expect an empty result and a
  // changed state. Effects are merely requested: x on the shell returns Background with the id
  // "shell" and leaves the highlight and the view as they were. Walking in the details moves both
  // values together, for example from row 3 "shell" to row 4 "agent". The same key can differ by
  // view: f on a running teammate works in the list and does nothing in its details.
  const Case cases[] = {
      {"down moves", 0, std::nullopt, down, {}, 1, std::nullopt},
      {"up stops at the first row", 0, std::nullopt, up, {}, 0, std::nullopt},
      {"down stops at the last row", 5, std::nullopt, down, {}, 5, std::nullopt},
      {"enter opens the details", 3, std::nullopt, enter, {}, 3, "shell"},
      {"enter on the lead returns to the main session", 0, std::nullopt, enter, {Effect::ReturnToMain, "", true}, 0,
       std::nullopt},
      {"esc closes", 2, std::nullopt, esc, {Effect::None, "", true}, 2, std::nullopt},
      {"left closes", 2, std::nullopt, left, {Effect::None, "", true}, 2, std::nullopt},
      {"x moves a running shell to the background and stays open", 3, std::nullopt, x, {Effect::Background, "shell", false},
       3, std::nullopt},
      {"X as well", 4, std::nullopt, big_x, {Effect::Background, "agent", false}, 4, std::nullopt},
      {"x on a finished task does nothing", 5, std::nullopt, x, {}, 5, std::nullopt},
      {"x on the lead does nothing", 0, std::nullopt, x, {}, 0, std::nullopt},
      {"f brings a running teammate to the front", 1, std::nullopt, f, {Effect::Foreground, "mate", true}, 1,
       std::nullopt},
      {"f on a finished teammate does nothing", 2, std::nullopt, f, {}, 2, std::nullopt},
      {"f on a local agent does nothing", 4, std::nullopt, f, {}, 4, std::nullopt},
      {"f on the lead returns to the main session", 0, std::nullopt, f, {Effect::ReturnToMain, "", true}, 0,
       std::nullopt},
      {"a letter it has no use for", 3, std::nullopt, KeyEvent::character(U'q'), {}, 3, std::nullopt},
      {"details: down walks to the next task's details", 3, "shell", down, {}, 4, "agent"},
      {"details: up walks back", 3, "shell", up, {}, 2, "done-mate"},
      {"details: enter on a local agent brings it to the front", 4, "agent", enter, {Effect::Foreground, "agent", true},
       4, "agent"},
      {"details: enter on a finished agent asks the same (the attach refuses it)", 5, "old", enter,
       {Effect::Foreground, "old", true}, 5, "old"},
      {"details: enter on a shell does nothing", 3, "shell", enter, {}, 3, "shell"},
      {"details: enter on the lead returns", 0, "__leader__", enter, {Effect::ReturnToMain, "", true}, 0,
       "__leader__"},
      {"details: esc goes back to the list", 3, "shell", esc, {}, 3, std::nullopt},
      {"details: x moves the task shown to the background", 3, "shell", x, {Effect::Background, "shell", false}, 3,
       "shell"},
      {"details: x on the lead does nothing", 0, "__leader__", x, {}, 0, "__leader__"},
      {"details: f does nothing, not even on a running teammate", 1, "mate", f, {}, 1, "mate"},
      {"details: enter on a running teammate does nothing", 1, "mate", enter, {}, 1, "mate"},
      {"details: f on a finished teammate does nothing", 2, "done-mate", f, {}, 2, "done-mate"},
  };
  for (const Case& c : cases) {
    // A fresh copy for every case, because the key handler changes the dialog it is given and a
    // moved highlight would leak into the next case.
    BackgroundTasksDialog d = opened;
    d.selected = c.selected;
    d.detail_id = c.detail;
    EXPECT_EQ(handle_tasks_dialog_key(d, c.key), c.result) << c.name;
    EXPECT_EQ(d.selected, c.selected_after) << c.name;
    EXPECT_EQ(d.detail_id, c.detail_after) << c.name;
  }
  // A release changes nothing.
  BackgroundTasksDialog d = opened;
  // Terminals that report key releases send one after the press. If it counted as well, a single
  // Down would move two rows. The copied Down event would move the highlight to 1 if the release
  // were taken for a press.
  KeyEvent released = down;
  released.kind = term::KeyKind::Release;
  EXPECT_EQ(handle_tasks_dialog_key(d, released), TasksDialogKeyResult{});
  EXPECT_EQ(d.selected, 0u);
  // Inline, no agent's conversation can take the main one's place: f on a teammate asks for
  // nothing, Enter in a local agent's details still closes the dialog (the attach refuses it), and
  // f on the lead returns to the main session.
  struct InlineCase {
    const char* name;
    std::size_t selected;
    std::optional<std::string> detail;
    KeyEvent key;
    TasksDialogKeyResult result;
  };
  const InlineCase inline_cases[] = {
      {"f on a running teammate", 1, std::nullopt, f, {}},
      {"enter in a local agent's details", 4, "agent", enter, {Effect::Foreground, "agent", true}},
      {"enter in a finished local agent's details", 5, "old", enter, {Effect::Foreground, "old", true}},
      {"f on the lead", 0, std::nullopt, f, {Effect::ReturnToMain, "", true}},
      {"x still moves to the background", 3, std::nullopt, x, {Effect::Background, "shell", false}},
  };
  for (const InlineCase& c : inline_cases) {
    BackgroundTasksDialog d = opened;
    // This flag is the sole difference from the first table. It turns off f on a running teammate,
    // but leaves x, f on the lead and Enter in an agent's details as they were.
    d.can_foreground = false;
    d.selected = c.selected;
    d.detail_id = c.detail;
    EXPECT_EQ(handle_tasks_dialog_key(d, c.key), c.result) << "inline: " << c.name;
  }
  // Esc in the details a dialog opened on its only task closes it.
  BackgroundTasksDialog single = open_background_tasks_dialog({tasks[2]}, std::nullopt, std::nullopt);
  // Index 2 is the shell. As the lone task it opened in its details, so there is no list to return
  // to; the same Esc on "shell" in the table above clears the detail and keeps the dialog open.
  EXPECT_EQ(handle_tasks_dialog_key(single, esc), (TasksDialogKeyResult{Effect::None, "", true}));
}

// x on a running task: one still in the foreground goes to the background, one already there is
// stopped; the hint line names which, and a finished task offers neither.
TEST(TasksDialog, XMovesAForegroundTaskToTheBackgroundAndStopsABackgroundOne) {
  std::vector<co::TaskSnapshot> tasks = {task("front", co::TaskKind::LocalBash, co::TaskStatus::Running, 3),
                                         task("back", co::TaskKind::LocalBash, co::TaskStatus::Running, 2),
                                         task("ended", co::TaskKind::LocalBash, co::TaskStatus::Completed, 1)};
  // Set before the dialog is opened: the key handler receives just the dialog and the key, not the
  // tasks, so it goes by what the dialog took over from them.
  tasks[1].background = true;
  // The finished task is in the background too, so if x offers nothing for it, that is due to its
  // status and not to the flag.
  tasks[2].background = true;
  const auto opened = open_background_tasks_dialog(tasks, std::nullopt, std::nullopt);
  ASSERT_EQ(ids(opened.rows), (std::vector<std::string>{"front", "back", "ended"}));
  const KeyEvent x = KeyEvent::character(U'x');
  // Pairs what the key does with what the hint line promises, so that the two can't drift apart
  // unnoticed.
  struct Case {
    const char* name;
    std::size_t selected;
    std::optional<std::string> detail;
    TasksDialogKeyResult result;
    std::string hint;  // what the hint line says x does, or "" for no x at all
  };
  const Case cases[] = {
      {"list: a foreground task goes to the background", 0, std::nullopt, {Effect::Background, "front", false},
       "x background"},
      {"list: a background task is stopped", 1, std::nullopt, {Effect::Stop, "back", false}, "x stop"},
      {"list: a finished one offers nothing", 2, std::nullopt, {}, ""},
      {"details: a foreground task goes to the background", 0, "front", {Effect::Background, "front", false},
       "x background"},
      {"details: a background task is stopped", 1, "back", {Effect::Stop, "back", false}, "x stop"},
  };
  const screen::Palette p = screen::Palette::for_theme(0);
  for (const Case& c : cases) {
    BackgroundTasksDialog d = opened;
    d.selected = c.selected;
    d.detail_id = c.detail;
    // With 16 rows the hints are on row 14, one above the last. The panel is wide enough at 70
    // columns for the whole hint line to be searched.
    term::Buffer buf(term::Rect{0, 0, 70, 16});
    render_background_tasks(d, tasks, buf, buf.area(), p, 5000);
    const std::string hint = testing::line_text(buf, 14);
    // An empty hint means no x at all, so the search is for the key itself and not for one of its
    // two texts.
    if (c.hint.empty()) {
      EXPECT_EQ(hint.find("x "), std::string::npos) << c.name << "\n" << testing::screen_text(buf);
    } else {
      // The separators on both sides are part of the search: the hint has to stand as an item of
      // its own between two others, not merely as letters somewhere in the line.
      EXPECT_NE(hint.find(" \u00b7 " + c.hint + " \u00b7 "), std::string::npos)
          << c.name << "\n" << testing::screen_text(buf);
    }
    // Pressed after drawing, on the same dialog, so the hint was read from the very state the key
    // then acts on.
    EXPECT_EQ(handle_tasks_dialog_key(d, x), c.result) << c.name;
  }
}

// Checks the decision function below the key handler directly. It takes the open detail id, the
// highlighted row or null, and the key's meaning, and it changes nothing itself.
TEST(TasksDialog, ListKeyActionsNeedARowAndNothingHappensInTheDetails) {
  using K = ListKeyAction::Kind;
  const TaskRow running{"b1", "", 0, co::TaskStatus::Running, TaskGroup::Shells};
  // Pending is not running here: x does nothing for this row, although a pending shell's label
  // says "(running)".
  const TaskRow pending{"b2", "", 0, co::TaskStatus::Pending, TaskGroup::Shells};
  const TaskRow lead{"__leader__", "Main agent", 0, co::TaskStatus::Running, TaskGroup::MainAgent};
  // Left empty, which stands for the list being shown. A filled id, as in the second check, means
  // the details are open and turns the list's own keys off.
  const std::optional<std::string> list;
  // Closing needs no row, so it works on an empty list. Opening does need one, and the last check
  // pins that a null row gives Nothing instead of being read.
  EXPECT_EQ(list_key_action(list, nullptr, ListKey::Dismiss).kind, K::Close);
  EXPECT_EQ(list_key_action(std::string("b1"), &running, ListKey::Background).kind, K::Nothing);
  EXPECT_EQ(list_key_action(list, &running, ListKey::Background), (ListKeyAction{K::Background, "b1"}));
  EXPECT_EQ(list_key_action(list, &pending, ListKey::Background).kind, K::Nothing);
  EXPECT_EQ(list_key_action(list, &lead, ListKey::Background).kind, K::Nothing);
  EXPECT_EQ(list_key_action(list, &lead, ListKey::Open).kind, K::ReturnToMain);
  EXPECT_EQ(list_key_action(list, &lead, ListKey::Foreground).kind, K::ReturnToMain);
  EXPECT_EQ(list_key_action(list, nullptr, ListKey::Open).kind, K::Nothing);
}

TEST(TaskDetails, AShellsStatusCommandAndOutputTail) {
  ShellDetailInput in;
  // One character over the limit. The cut keeps 279 and adds the ellipsis, so the result is again
  // 280 characters long; the 280 character command further down comes through whole.
  in.command = std::string(281, 'c');
  in.started_at_ms = 5000;
  in.now_ms = 4000;  // started "in the future": no negative run time
  in.status = co::TaskStatus::Killed;
  ShellDetailView v = render_shell_detail(in);
  EXPECT_EQ(v.title, "Shell details");
  // Two words for one status: the status word keeps "killed" apart, while the outcome word folds
  // it into "error". Pending later gives the outcome "background".
  EXPECT_EQ(v.status_word, "killed");
  EXPECT_EQ(v.outcome_word, "error");
  EXPECT_EQ(v.exit_code_text, std::nullopt);
  EXPECT_EQ(v.command_text, std::string(279, 'c') + "\u2026");
  EXPECT_EQ(v.elapsed_ms, 0u);
  in.command = std::string(280, 'c');
  // Zero is a valid exit code and has to be shown. The text depends on whether a code is present,
  // not on its being nonzero.
  in.exit_code = 0;
  // Once an end time is set it decides the run time: 6500 - 5000 gives 1500, although the clock
  // still says 4000.
  in.ended_at_ms = 6500;
  in.status = co::TaskStatus::Pending;
  v = render_shell_detail(in);
  EXPECT_EQ(v.command_text, in.command);
  EXPECT_EQ(v.exit_code_text, " (exit code: 0)");
  EXPECT_EQ(v.outcome_word, "background");
  EXPECT_EQ(v.elapsed_ms, 1500u);

  // The blank line in the middle and the empty piece after the last newline are both dropped.
  EXPECT_EQ(output_tail("a\n\nb\n"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(output_tail("").empty());
  std::string twelve;
  // The last line gets no newline, so the text splits into exactly twelve pieces and the last ten
  // are l3 to l12. With a newline added there are thirteen, the last one empty; ten from the end
  // then start at l4. The cut to ten therefore comes before empty lines are dropped.
  for (int i = 1; i <= 12; ++i) twelve += "l" + std::to_string(i) + (i < 12 ? "\n" : "");
  EXPECT_EQ(output_tail(twelve).size(), 10u);
  EXPECT_EQ(output_tail(twelve).front(), "l3");
  EXPECT_EQ(output_tail(twelve + "\n").front(), "l4") << "the empty last line counts as one of the ten";
}

TEST(TaskDetails, AnAgentsPlanStatusFiguresAndLatestOutput) {
  AgentDetailInput in;
  in.agent_type = "Explore";
  in.description = "map the code";
  in.runtime = "01:02";
  // The plan is what stands between the tags, with the surrounding blanks and line breaks trimmed;
  // "do it" and "now" outside the tags are not part of it.
  in.prompt = "do it <plan>\n  step one\n</plan> now";
  in.status = co::TaskStatus::Running;
  // Zero tokens count as not known yet and give no text at all, rather than "0 tokens".
  in.total_tokens = 0;
  in.tool_use_count = 1;
  // Exactly at the limit, so it is kept whole and gets no ellipsis.
  in.recent_output = std::string(600, 'o');
  AgentDetailView v = render_agent_detail(in);
  EXPECT_FALSE(v.plan_untagged);
  EXPECT_EQ(v.plan, "step one");
  EXPECT_EQ(v.heading, "Explore \u203a map the code");
  EXPECT_EQ(v.status_prefix, std::nullopt);
  EXPECT_EQ(v.tokens_text, std::nullopt);
  EXPECT_EQ(v.tools_text, " \u00b7 1 tool");
  EXPECT_EQ(v.recent_output, in.recent_output);
  // One character more, and the start is cut: the "x" goes, the last 600 characters stay and the
  // ellipsis is put in front. Output keeps its end because the newest part matters, where commands
  // and prompts keep their beginning.
  in.recent_output = "x" + std::string(600, 'o');
  EXPECT_EQ(render_agent_detail(in).recent_output, "\u2026" + std::string(600, 'o'));

  struct Case {
    const char* name;
    std::string prompt;
    std::string plan;
  };
  // Without a complete pair of tags the prompt itself is shown and marked as untagged. Up to 300
  // characters it is kept; at 301 the cut goes down to 297 plus the ellipsis, so the shortened
  // text is 298 characters long.
  const Case plans[] = {
      {"an opening tag without its end", "<plan> a", "<plan> a"},
      {"a long prompt cut", std::string(301, 'p'), std::string(297, 'p') + "\u2026"},
      {"a prompt of 300 characters kept", std::string(300, 'p'), std::string(300, 'p')},
  };
  for (const Case& c : plans) {
    in.prompt = c.prompt;
    v = render_agent_detail(in);
    EXPECT_TRUE(v.plan_untagged) << c.name;
    EXPECT_EQ(v.plan, c.plan) << c.name;
  }
  // A plan element of blanks holds no plan: the prompt stands in for it.
  in.prompt = "<plan>  </plan>";
  v = render_agent_detail(in);
  EXPECT_TRUE(v.plan_untagged);
  EXPECT_EQ(v.plan, "<plan>  </plan>");
  const std::pair<co::TaskStatus, const char*> prefixes[] = {{co::TaskStatus::Completed, "Completed \u00b7 "},
                                                             {co::TaskStatus::Failed, "Failed \u00b7 "},
                                                             {co::TaskStatus::Killed, "Stopped \u00b7 "},
                                                             {co::TaskStatus::Pending, "Stopped \u00b7 "}};
  // The error and the recent output stay set for every status in the loop, so their absence from a
  // view comes from the status alone: the error shows for Failed, and the output for none of these
  // four.
  in.error = "boom";
  in.total_tokens = 1200;
  for (const auto& [status, prefix] : prefixes) {
    in.status = status;
    v = render_agent_detail(in);
    EXPECT_EQ(v.status_prefix, prefix);
    EXPECT_EQ(v.recent_output, std::nullopt) << "only a running agent shows its latest output";
    EXPECT_EQ(v.error.has_value(), status == co::TaskStatus::Failed);
    EXPECT_EQ(v.tokens_text, " \u00b7 1200 tokens");
  }
}

// Agents report their figures in differing metadata shapes. The totals try these in turn and fall
// back to the task's own counters, separately for tokens and tools.
TEST(TaskDetails, TokenAndToolTotalsComeFromWhicheverShapeTheAgentReported) {
  co::TaskSnapshot t = task("a1", co::TaskKind::LocalAgent, co::TaskStatus::Running);
  // The task's own counters, 7 and 2, differ from the figures in the metadata cases, except where
  // the fallback is what the case expects.
  std::get<co::AgentTaskDetail>(t.detail).total_tokens = 7;
  std::get<co::AgentTaskDetail>(t.detail).tool_use_count = 2;
  struct Case {
    const char* name;
    std::optional<json::Value> metadata;
    std::uint64_t tokens, tools;
  };
  // In the second case total_tokens gives 1200 although usage would add up to 5 + 6 = 11. A usage
  // of 0 + 0 is taken as nothing reported, so the 7 stands. For tools the array's length counts; a
  // count of -1 is passed over and the one array entry is used, instead of the negative number
  // ending up in an unsigned total.
  const Case cases[] = {
      {"no metadata: the task's own counters", std::nullopt, 7, 2},
      {"total_tokens wins over usage",
       json::Value{{"total_tokens", 1200}, {"usage", {{"input_tokens", 5}, {"output_tokens", 6}}}}, 1200, 2},
      {"usage summed", json::Value{{"usage", {{"input_tokens", 5}, {"output_tokens", 6}}}}, 11, 2},
      {"zero usage falls back", json::Value{{"usage", {{"input_tokens", 0}, {"output_tokens", 0}}}}, 7, 2},
      {"tool_calls counted", json::Value{{"tool_calls", json::Value::array({1, 2, 3})}}, 7, 3},
      {"a negative count falls through to tool_calls",
       json::Value{{"tool_call_count", -1}, {"tool_calls", json::Value::array({1})}}, 7, 1},
  };
  for (const Case& c : cases) {
    // Replaces the metadata as a whole, including with none in the first case, so nothing carries
    // over between the cases.
    t.metadata = c.metadata;
    EXPECT_EQ(agent_token_total(t), c.tokens) << c.name;
    EXPECT_EQ(agent_tool_call_total(t), c.tools) << c.name;
  }
}

TEST(TaskDetails, TheActivityLineIsTheLastNonBlankLine) {
  co::TaskSnapshot t = task("a1", co::TaskKind::LocalAgent, co::TaskStatus::Running);
  // The helper sets no summary, and a summary of nothing but blanks counts the same: no activity
  // line, rather than an empty one.
  EXPECT_EQ(task_activity_line(t), std::nullopt);
  t.summary = "  \n ";
  EXPECT_EQ(task_activity_line(t), std::nullopt);
  // The blank lines at the end are skipped, and the indent and trailing blanks of the line found
  // are trimmed.
  t.summary = "first\n  reading src/a.cpp  \n\n";
  EXPECT_EQ(task_activity_line(t), "reading src/a.cpp");
  // Here the cut keeps 160 characters and adds three full stops on top, so the result is 163 long.
  // The detail texts use a single ellipsis character instead.
  t.summary = std::string(161, 'z');
  EXPECT_EQ(task_activity_line(t), std::string(160, 'z') + "...");
}

using testing::line_text;
using testing::screen_text;

TEST(TasksPanel, TheListShowsStateLabelAndActivityAndHintsWhatWorks) {
  // The start times don't decide the order here, as the shell's section comes before the agent's;
  // the shell is row 0 and the agent row 1.
  std::vector<co::TaskSnapshot> tasks = {task("shell", co::TaskKind::LocalBash, co::TaskStatus::Running, 2),
                                         task("agent", co::TaskKind::LocalAgent, co::TaskStatus::Running, 1)};
  // Two lines, of which the row must show the last one, "linking".
  tasks[0].summary = "compiling\nlinking";
  tasks[1].background = false;  // the model's turn waits for it
  const screen::Palette p = screen::Palette::for_theme(0);
  BackgroundTasksDialog d = open_background_tasks_dialog(tasks, std::nullopt, std::nullopt);
  // The smaller panel used throughout this test: the title is on row 0, the counts on row 1, the
  // first task on row 3 and the hints on row 8. The buffer is reused for every drawing, so text
  // left over from the previous one would make the checks for absent hints fail.
  term::Buffer buf(term::Rect{0, 0, 60, 10});
  render_background_tasks(d, tasks, buf, buf.area(), p, 5000);
  const std::string shown = screen_text(buf);
  EXPECT_NE(line_text(buf, 0).find(" Background tasks "), std::string::npos) << shown;
  EXPECT_NE(line_text(buf, 1).find(" 1 active shell \u00b7 1 active agent"), std::string::npos) << shown;
  EXPECT_NE(line_text(buf, 3).find(" > [running] make shell (running) - linking"), std::string::npos) << shown;
  EXPECT_NE(line_text(buf, 4).find("   [running] agent work (running)"), std::string::npos) << shown;
  EXPECT_NE(line_text(buf, 8).find(" \u2191\u2193 select \u00b7 \u21b5 view \u00b7 x background \u00b7 \u2190 close"),
            std::string::npos)
      << shown;
  // The agent its turn waits for is offered the same.
  d.selected = 1;
  render_background_tasks(d, tasks, buf, buf.area(), p, 5000);
  EXPECT_NE(line_text(buf, 8).find("x background"), std::string::npos) << screen_text(buf);
  // A finished task has nothing to move.
  tasks[0].status = co::TaskStatus::Completed;
  // Opened again after the status change, since the dialog keeps its own rows. The finished shell
  // is still at index 0: sections are ordered by kind first, and the agent comes in a later one.
  d = open_background_tasks_dialog(tasks, std::nullopt, std::nullopt);
  d.selected = 0;  // the finished shell
  render_background_tasks(d, tasks, buf, buf.area(), p, 5000);
  EXPECT_NE(line_text(buf, 8).find(" \u2191\u2193 select \u00b7 \u21b5 view \u00b7 \u2190 close"), std::string::npos)
      << screen_text(buf);

  // A running teammate is offered to the front, except inline, where it cannot be.
  const std::vector<co::TaskSnapshot> team = {task("mate", co::TaskKind::InProcessTeammate, co::TaskStatus::Running, 1)};
  // A single teammate still opens on the list, because the lead's row is added in front of it. The
  // highlight therefore has to be moved to row 1 to reach the teammate.
  BackgroundTasksDialog with_mate = open_background_tasks_dialog(team, std::nullopt, std::nullopt);
  ASSERT_EQ(ids(with_mate.rows), (std::vector<std::string>{"__leader__", "mate"}));
  with_mate.selected = 1;
  render_background_tasks(with_mate, team, buf, buf.area(), p, 5000);
  EXPECT_NE(line_text(buf, 8).find("f foreground"), std::string::npos) << screen_text(buf);
  // Its details offer neither f nor Enter, which do nothing there.
  with_mate.detail_id = "mate";
  render_background_tasks(with_mate, team, buf, buf.area(), p, 5000);
  EXPECT_NE(line_text(buf, 8).find(" \u2191\u2193 select \u00b7 x background \u00b7 \u2190 close"), std::string::npos)
      << screen_text(buf);
  with_mate.detail_id.reset();
  // Back on the list and inline: the f hint has to go, while x stays, matching what the two keys
  // do in that mode.
  with_mate.can_foreground = false;
  render_background_tasks(with_mate, team, buf, buf.area(), p, 5000);
  EXPECT_EQ(line_text(buf, 8).find("f foreground"), std::string::npos) << screen_text(buf);
  EXPECT_NE(line_text(buf, 8).find("x background"), std::string::npos) << screen_text(buf);

  // A lone task opens on its details; its row stays selected, and the arrows are still named.
  const std::vector<co::TaskSnapshot> lone = {task("shell", co::TaskKind::LocalBash, co::TaskStatus::Running, 1)};
  BackgroundTasksDialog one = open_background_tasks_dialog(lone, std::nullopt, std::nullopt);
  ASSERT_TRUE(one.detail_id);
  render_background_tasks(one, lone, buf, buf.area(), p, 5000);
  // Compares the position and not just the presence: another hint placed in front would shift it.
  // The number counts bytes, not columns, as the line is UTF-8 text.
  EXPECT_EQ(line_text(buf, 8).find(" \u2191\u2193 select \u00b7 x background \u00b7 \u2190 close"), 3u)
      << screen_text(buf);
  // Clearing the detail id is what switches to the list. "view" joins the hints there, as Enter
  // opens the shell's details from its row.
  one.detail_id.reset();
  render_background_tasks(one, lone, buf, buf.area(), p, 5000);
  EXPECT_EQ(line_text(buf, 8).find(" \u2191\u2193 select \u00b7 \u21b5 view \u00b7 x background \u00b7 \u2190 close"),
            3u)
      << screen_text(buf);

  // No tasks: the header and the empty-list line.
  BackgroundTasksDialog empty = open_background_tasks_dialog({}, std::nullopt, std::nullopt);
  render_background_tasks(empty, {}, buf, buf.area(), p, 5000);
  EXPECT_NE(line_text(buf, 1).find(" no running tasks"), std::string::npos) << screen_text(buf);
  EXPECT_NE(line_text(buf, 3).find(" (no background tasks \u2014 the registry is empty)"), std::string::npos)
      << screen_text(buf);
  // Nothing to select, and Enter has nothing to show: only the way out is offered.
  EXPECT_EQ(line_text(buf, 8).find(" \u2190 close"), 3u) << screen_text(buf);
  // The arrows are left out because there is no row to move between.
  EXPECT_EQ(line_text(buf, 8).find("select"), std::string::npos) << screen_text(buf);
}

// In a task's details Enter shows something only for the main session and for an agent that still
// runs (brought to the front); the hint line names it only there.
TEST(TasksPanel, TheDetailsOfferEnterOnlyWhereItShowsSomething) {
  const std::vector<co::TaskSnapshot> tasks = {
      task("shell", co::TaskKind::LocalBash, co::TaskStatus::Running, 3),
      task("agent", co::TaskKind::LocalAgent, co::TaskStatus::Running, 2),
      task("old", co::TaskKind::LocalAgent, co::TaskStatus::Completed, 1),
  };
  const screen::Palette p = screen::Palette::for_theme(0);
  const struct {
    const char* name;
    std::string detail;
    bool inline_mode;
    bool view;
  } cases[] = {
      {"a shell", "shell", false, false},       {"a running agent", "agent", false, true},
      {"a finished agent", "old", false, false}, {"a running agent, inline", "agent", true, false},
      {"the main session", "__leader__", false, true},
  };
  for (const auto& c : cases) {
    // Naming a main agent puts the lead's row into the list, which the "__leader__" case needs;
    // there is no teammate here that would bring it.
    BackgroundTasksDialog d = open_background_tasks_dialog(tasks, std::nullopt, std::string("main"));
    d.detail_id = c.detail;
    d.can_foreground = !c.inline_mode;
    term::Buffer buf(term::Rect{0, 0, 70, 16});
    render_background_tasks(d, tasks, buf, buf.area(), p, 5000);
    const std::string hint = line_text(buf, 14);
    // Both sides are booleans, so this fails when the hint is absent where it is due and also when
    // it shows where it is not.
    EXPECT_EQ(hint.find("\u21b5 view") != std::string::npos, c.view) << c.name << "\n" << screen_text(buf);
    const TasksDialogKeyResult enter = handle_tasks_dialog_key(d, KeyEvent::key(KeyCode::Enter));
    // Checked in one direction: where the hint is shown, Enter must close the dialog and ask for
    // something. The reverse doesn't hold, as Enter on a finished agent or inline still requests
    // Foreground without being advertised.
    if (c.view) {
      EXPECT_TRUE(enter.close) << c.name;
      EXPECT_NE(enter.effect, Effect::None) << c.name;
    }
  }
}

TEST(TasksPanel, DetailsByKindAndATaskThatIsGone) {
  co::TaskSnapshot shell = task("shell", co::TaskKind::LocalBash, co::TaskStatus::Completed, 1000);
  // The run time ends here and not at the drawing time: 62'000 - 1000 is 61 s, so "01:01", where
  // the clock of 90'000 would give "01:29".
  shell.ended_at_ms = 62'000;
  std::get<co::LocalBashTaskDetail>(shell.detail).exit_code = 0;
  // Output comes from the result's stdout. The newline at the end adds no third line to the count
  // shown.
  shell.result = json::Value{{"stdout", "one\ntwo\n"}};
  const screen::Palette p = screen::Palette::for_theme(0);
  term::Buffer buf(term::Rect{0, 0, 60, 16});
  BackgroundTasksDialog d = open_background_tasks_dialog({shell}, std::nullopt, std::nullopt);
  render_background_tasks(d, {shell}, buf, buf.area(), p, 90'000);
  std::string shown = screen_text(buf);
  for (const char* line : {" Shell details", " Status: completed (exit code: 0)", " Runtime: 01:01",
                           " Command: shell work", " Output:", "  one", "  two", "  Showing 2 lines"})
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;

  co::TaskSnapshot agent = task("agent", co::TaskKind::LocalAgent, co::TaskStatus::Failed, 1000);
  // 3000 - 1000 is 2 s, hence "00:02" in the heading below the title.
  agent.ended_at_ms = 3000;
  agent.error = "ran out of turns";
  d = open_background_tasks_dialog({agent}, std::nullopt, std::nullopt);
  render_background_tasks(d, {agent}, buf, buf.area(), p, 90'000);
  shown = screen_text(buf);
  for (const char* line : {" Explore \u203a agent work", " Failed \u00b7 00:02", " Prompt:", "  look around", " Error:",
                           "  ran out of turns"})
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;

  co::TaskSnapshot mate = task("mate", co::TaskKind::InProcessTeammate, co::TaskStatus::Running, 1000);
  d = open_background_tasks_dialog({mate}, std::nullopt, std::nullopt);
  // Set by hand, as a lone teammate opens on the list because of the lead's row. It has no end
  // time, so its run time goes by the clock: 61'000 - 1000 is one minute.
  d.detail_id = "mate";
  render_background_tasks(d, {mate}, buf, buf.area(), p, 61'000);
  shown = screen_text(buf);
  for (const char* line : {" Teammate details", " Status: running \u00b7 01:00", " @bob: mate work", " Team: crew",
                           " Prompt:", "  Greet the lead.", "x background"})
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;

  // A remote agent: its session, and for a review its progress under the title of its kind.
  co::TaskSnapshot remote = task("remote", co::TaskKind::RemoteAgent, co::TaskStatus::Running, 1000);
  d = open_background_tasks_dialog({remote}, std::string("remote"), std::nullopt);
  render_background_tasks(d, {remote}, buf, buf.area(), p, 61'000);
  shown = screen_text(buf);
  EXPECT_NE(shown.find(" Remote session details"), std::string::npos) << shown;
  EXPECT_NE(shown.find(" Session: sess-1"), std::string::npos) << shown;
  EXPECT_EQ(shown.find(" Review: "), std::string::npos) << shown;
  // A reference into the snapshot, so the changes below show in the next drawing, which receives a
  // new copy of it. The dialog isn't refreshed in between: the details are drawn from the tasks
  // passed in.
  auto& remote_detail = std::get<co::RemoteAgentTaskDetail>(remote.detail);
  remote_detail.is_ultrareview = true;
  // The three numbers are found, verified and refuted, in the order the review line prints them.
  remote_detail.review = co::RemoteReviewProgress{"verifying", 4, 2, 1};
  render_background_tasks(d, {remote}, buf, buf.area(), p, 61'000);
  shown = screen_text(buf);
  for (const char* line : {" Ultrareview details", " Session: sess-1",
                           " Review: verifying \u00b7 4 found \u00b7 2 verified \u00b7 1 refuted"})
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
  // Both flags are now set, and the plan title takes precedence over the review title.
  remote_detail.is_ultraplan = true;
  render_background_tasks(d, {remote}, buf, buf.area(), p, 61'000);
  EXPECT_NE(screen_text(buf).find(" Ultraplan details"), std::string::npos) << screen_text(buf);

  // The list isn't empty, but the preselected id matches nothing in it. The panel names that id
  // instead of showing some other task's details.
  d = open_background_tasks_dialog({mate}, std::string("gone"), std::nullopt);
  render_background_tasks(d, {mate}, buf, buf.area(), p, 61'000);
  EXPECT_NE(screen_text(buf).find(" (task gone no longer exists)"), std::string::npos) << screen_text(buf);
}

TEST(TasksPanel, AnAgentsTitleIsOneRowWithItsLineBreaksAsSpaces) {
  const screen::Palette p = screen::Palette::for_theme(0);
  struct Case {
    const char* description;
    const char* title;
  };
  // Each line break turns into one space, and "\r\n" counts as a single break, so it doesn't leave
  // two. Spaces already in the description are kept as they are: the three after "Check" survive,
  // so this is not a general squeezing of blanks.
  for (const Case& c : {Case{"Check   the\nfiles", " Explore \u203a Check   the files"},
                        Case{"two\r\nlines\rhere", " Explore \u203a two lines here"}}) {
    co::TaskSnapshot agent = task("agent", co::TaskKind::LocalAgent, co::TaskStatus::Running, 1000);
    agent.description = c.description;
    term::Buffer buf(term::Rect{0, 0, 60, 16});
    BackgroundTasksDialog d = open_background_tasks_dialog({agent}, std::nullopt, std::nullopt);
    render_background_tasks(d, {agent}, buf, buf.area(), p, 5000);
    const std::string shown = screen_text(buf);
    EXPECT_NE(shown.find(c.title), std::string::npos) << c.description << "\n" << shown;
  }
}

TEST(TasksPanel, WrappedTextKeepsItsLinesAndStopsAtTheBottom) {
  term::Buffer buf(term::Rect{0, 0, 10, 6});
  const term::Rect inner{0, 0, 10, 6};
  // In 10 columns the text starts at column 2 and leaves the last one free, which leaves 7
  // characters a row: "abcdefghij" becomes "abcdefg" and "hij". With the empty line and "xy" that
  // fills rows 0 to 3, and the result is 4, the next free row.
  EXPECT_EQ(render_wrapped_text(buf, inner, 0, 6, "abcdefghij\n\nxy", term::Style{}), 4);
  EXPECT_EQ(line_text(buf, 0), "  abcdefg ");
  EXPECT_EQ(line_text(buf, 1), "  hij     ");
  EXPECT_EQ(line_text(buf, 2), "          ");
  EXPECT_EQ(line_text(buf, 3), "  xy      ");
  // Starting on row 5 with the bottom at 6 there is room for one row. The second half is dropped,
  // and the result is 6, not 7, so a caller that goes on from it stays inside the area.
  EXPECT_EQ(render_wrapped_text(buf, inner, 5, 6, "abcdefghij", term::Style{}), 6);
}

}  // namespace
}  // namespace tavik::tui::agent_view
