// The Agent View's rows of the session's in-process agents: which tasks are listed, their group,
// status line, facts and label; that they stand beside the jobs whatever the directory filter;
// and what the keys do on them (open the conversation or the peek, stop, reply, and a word for
// what only a job can do).
#include "tui/agent_view/task_rows.hpp"

#include "tui/agent_view/session_rows.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "platform/text/text.hpp"
#include "support/temp_dir.hpp"
#include "tui/agent_view/job_rows.hpp"
#include "tui/agent_view/view_keys.hpp"
#include "tui/agent_view/view_render.hpp"

namespace tavik::tui::agent_view {
namespace {

namespace co = coordinator;
using K = Action::Kind;
using term::KeyCode;
using term::KeyEvent;
namespace mods = term::mods;

co::TaskSnapshot teammate(std::string id, co::TaskStatus status, std::function<void(co::TeammateTaskDetail&)> change = {}) {
  co::TaskSnapshot t;
  t.id = std::move(id);
  t.kind = co::TaskKind::InProcessTeammate;
  t.status = status;
  t.description = "@bob";
  t.started_at_ms = 1000;
  co::TeammateTaskDetail d;
  d.agent_name = "bob";
  d.team_name = "crew";
  d.prompt = "Greet the lead.";
  if (change) change(d);
  t.detail = d;
  return t;
}

co::TaskSnapshot agent(std::string id, co::TaskStatus status, std::string description) {
  co::TaskSnapshot t;
  t.id = std::move(id);
  t.kind = co::TaskKind::LocalAgent;
  t.status = status;
  t.description = std::move(description);
  co::AgentTaskDetail d;
  d.agent_type = "general-purpose";
  t.detail = d;
  return t;
}

TEST(AgentViewTaskRows, RowsFollowTheTaskKindAndState) {
  struct Case {
    const char* name;
    co::TaskSnapshot task;
    std::optional<RowGroup> group;  // none: not listed
    std::string status_line;
    std::string label;
  };
  co::TaskSnapshot finished = agent("a2", co::TaskStatus::Completed, "survey");
  co::TaskSnapshot told = finished;
  told.notified = true;
  co::TaskSnapshot shell;
  shell.kind = co::TaskKind::LocalBash;
  shell.detail = co::LocalBashTaskDetail{};
  co::TaskSnapshot flow;
  flow.kind = co::TaskKind::LocalWorkflow;
  flow.status = co::TaskStatus::Running;
  flow.description = "build";
  co::WorkflowTaskDetail flow_detail;
  flow_detail.name = "build-all";
  flow_detail.agent_count = 1;
  flow.detail = flow_detail;
  const Case cases[] = {
      {"teammate working", teammate("t1", co::TaskStatus::Running), RowGroup::Working, "in_process_teammate \u00b7 running",
       "@bob: Greet the lead."},
      {"teammate idle", teammate("t1", co::TaskStatus::Running, [](auto& d) { d.idle = true; }), RowGroup::Idle,
       "in_process_teammate \u00b7 running", "@bob: Greet the lead."},
      {"idle but ended goes by its status", teammate("t1", co::TaskStatus::Killed, [](auto& d) { d.idle = true; }),
       RowGroup::Stopped, "in_process_teammate \u00b7 killed", "@bob: Greet the lead."},
      {"waiting for plan approval", teammate("t1", co::TaskStatus::Running, [](auto& d) { d.awaiting_plan_approval = true; }),
       RowGroup::NeedsInput, "in_process_teammate \u00b7 running", "@bob: Greet the lead."},
      {"sub-agent pending", agent("a1", co::TaskStatus::Pending, "survey"), RowGroup::Working, "local_agent \u00b7 pending",
       "survey (pending)"},
      {"sub-agent done, unread", finished, RowGroup::Completed, "local_agent \u00b7 completed", "survey (done, unread)"},
      {"sub-agent done, told", told, RowGroup::Completed, "local_agent \u00b7 completed", "survey (done)"},
      {"sub-agent failed", agent("a3", co::TaskStatus::Failed, "survey"), RowGroup::Failed, "local_agent \u00b7 failed",
       "survey (failed)"},
      {"long description cut to 40", agent("a4", co::TaskStatus::Running, std::string(41, 'x')), RowGroup::Working,
       "local_agent \u00b7 running", std::string(39, 'x') + "\u2026 (running)"},
      {"40 characters kept whole", agent("a5", co::TaskStatus::Running, std::string(40, 'y')), RowGroup::Working,
       "local_agent \u00b7 running", std::string(40, 'y') + " (running)"},
      {"workflow with one agent", flow, RowGroup::Working, "local_workflow \u00b7 running", "build-all (1 agent)"},
      {"shell tasks are not listed", shell, std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    const auto row = build_task_row(c.task);
    ASSERT_EQ(row.has_value(), c.group.has_value()) << c.name;
    if (!row) continue;
    EXPECT_EQ(row->group, *c.group) << c.name;
    EXPECT_EQ(row->status_line, c.status_line) << c.name;
    EXPECT_EQ(row->kind, RowKind::InProcess) << c.name;
    EXPECT_EQ(row->detail_lines.back(), "label: " + c.label) << c.name;
    EXPECT_EQ(row->activity, co::is_terminal(c.task.status) ? RowActivity::Inactive : RowActivity::Active) << c.name;
  }
  // A teammate is named by its name; a description that is not "@..." is its label's text.
  co::TaskSnapshot described = teammate("t2", co::TaskStatus::Running);
  described.description = "";
  described.summary = "said hello";
  described.error = "none yet";
  const AgentRow row = *build_task_row(described);
  EXPECT_EQ(row.name, "bob");
  EXPECT_EQ(row.detail_lines,
            (std::vector<std::string>{"title: ", "progress: said hello", "error: none yet", "label: @bob: "}));
  EXPECT_EQ(row.sort_order, 1000);

  // A plan waiting for the lead lists the answers its digits give, between its facts and its label,
  // and carries the plan they answer; the choices and the plan leave with the wait.
  co::TaskSnapshot planning = teammate("t3", co::TaskStatus::Running, [](auto& d) {
    d.awaiting_plan_approval = true;
    d.pending_plan = "1. Cache.\n2. Cap it.";
  });
  planning.summary = "wrote the plan";
  EXPECT_EQ(build_task_row(planning)->detail_lines,
            (std::vector<std::string>{"title: @bob", "progress: wrote the plan", "1. approve plan",
                                      "2. reject / request changes", "label: @bob: Greet the lead."}));
  EXPECT_EQ(build_task_row(planning)->plan, "1. Cache.\n2. Cap it.");
  std::get<co::TeammateTaskDetail>(planning.detail).awaiting_plan_approval = false;
  EXPECT_EQ(build_task_row(planning)->detail_lines,
            (std::vector<std::string>{"title: @bob", "progress: wrote the plan", "label: @bob: Greet the lead."}));
  EXPECT_EQ(build_task_row(planning)->plan, std::nullopt);
}

// A workflow's peek is its row's facts and detail lines like any other row's; its run, logs and
// phase table are the background tasks' details, not the peek's.
// A description is the model's text: in the Background tasks list, the peek and the footer, what
// hides or reorders characters shows as an escape.
TEST(AgentViewTaskRows, HiddenCharactersInAnAgentsWordsShowAsEscapes) {
  co::TaskSnapshot task = agent("a1", co::TaskStatus::Running, "find \u202ecallers");
  task.summary = "read gnp\u200b.exe";
  EXPECT_EQ(task_row_label(task).find("\u202e"), std::string::npos) << task_row_label(task);
  EXPECT_NE(task_row_label(task).find("find \\u202ecallers"), std::string::npos) << task_row_label(task);
  const auto row = build_task_row(task);
  ASSERT_TRUE(row);
  for (const auto& line : row->detail_lines) {
    EXPECT_EQ(line.find("\u202e"), std::string::npos) << line;
    EXPECT_EQ(line.find("\u200b"), std::string::npos) << line;
  }
  const auto footer = collect_session_rows({task}, true);
  ASSERT_EQ(footer.size(), 2u);
  EXPECT_EQ(footer[1].label, "read gnp\\u200b.exe (running)");
}

TEST(AgentViewTaskRows, AWorkflowsPeekEndsWithItsLabel) {
  co::WorkflowTaskDetail flow;
  flow.name = "nightly";
  flow.run_id = "r7";
  flow.agent_count = 1;
  flow.total_tokens = 1200;
  flow.output_path = "/runs/r7";
  flow.script_path = "  ";
  flow.progress = {{1, json::Value{{"type", "agent"}, {"index", 1}, {"label", "scan"}, {"state", "start"}}},
                   {2, json::Value{{"type", "phase"}, {"title", std::string(30, 'P')}, {"state", "completed"}}},
                   {3, json::Value{{"type", "log"}, {"message", "half way"}}},
                   {4, json::Value{{"type", "agent"}, {"index", 1}, {"label", "scan"}, {"state", "completed"},
                                   {"durationMs", 1450}, {"toolCalls", 2}}},
                   {5, json::Value{{"type", "bogus"}}}};
  co::TaskSnapshot task;
  task.kind = co::TaskKind::LocalWorkflow;
  task.status = co::TaskStatus::Running;
  task.description = "nightly";
  task.summary = "  ";
  task.detail = flow;
  AgentView view;
  view.rows = {*build_task_row(task)};
  view.peek_open = true;
  view.cursor = 1;
  term::Buffer buf(term::Rect{0, 0, 160, 30});
  std::optional<term::Position> cursor;
  render(view, buf, buf.area(), {}, cursor);
  // The peek's inner column starts where its first line does.
  std::optional<term::Position> origin;
  for (std::uint16_t y = 0; y < 30 && !origin; ++y) {
    const std::string row = buf.row_text(y);
    if (const std::size_t at = row.find("source: Task"); at != std::string::npos)
      origin = term::Position{std::uint16_t(text::display_width(std::string_view(row).substr(0, at))), y};
  }
  ASSERT_TRUE(origin);
  auto peek_row = [&](std::uint16_t y) {
    std::string out;
    for (std::uint16_t x = origin->x; x < 158; ++x) out += buf.at(x, y).symbol;
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
  };
  // source, state, name, title, progress (the blank summary), label, and nothing after.
  EXPECT_EQ(peek_row(origin->y + 2), "name: nightly");
  EXPECT_TRUE(peek_row(origin->y + 5).starts_with("label: ")) << peek_row(origin->y + 5);
  EXPECT_EQ(peek_row(std::uint16_t(origin->y + 6)), "");
  for (std::uint16_t y = 0; y < 30; ++y) EXPECT_EQ(buf.row_text(y).find("Workflow: nightly"), std::string::npos) << y;
}

TEST(AgentViewTaskRows, InProcessRowsStandBesideTheJobsAndKeepTheCursor) {
  testing::TempDir dir;
  co::TaskSnapshot bob = teammate("t1", co::TaskStatus::Running);
  co::TaskSnapshot amy = teammate("t2", co::TaskStatus::Running, [](auto& d) { d.agent_name = "amy"; });
  amy.started_at_ms = 2000;
  // A directory filter narrows the jobs only: the session's agents are listed anyway.
  AgentView view = open_view(dir.path(), {}, {bob, amy}, std::string("/elsewhere"), false);
  ASSERT_EQ(view.rows.size(), 2u);
  EXPECT_EQ(view.rows[0].name, "amy");  // started later, listed first
  select_next_row(view);
  ASSERT_EQ(selected_data_row(view)->name, "bob");
  bob.started_at_ms = 3000;
  reload_rows(view, dir.path(), {}, {bob, amy});
  EXPECT_EQ(view.rows[0].name, "bob");
  EXPECT_EQ(selected_data_row(view)->name, "bob");
  // The filter reads them as it reads jobs.
  EXPECT_EQ(collect_rows(dir.path(), {}, {bob, amy}, "a:amy").size(), 1u);
}

TEST(AgentViewTaskRows, KeysOnAnInProcessRow) {
  const Clock::time_point t0{};
  auto view_of = [](co::TaskSnapshot task) {
    AgentView view;
    view.rows = {*build_task_row(task)};
    view.cursor = 1;
    sync_selection(view);
    return view;
  };
  {
    // Enter asks for the agent's conversation, changing nothing in the view itself.
    AgentView view = view_of(teammate("t1", co::TaskStatus::Running));
    const Action open = handle_key(view, KeyEvent::key(KeyCode::Enter), t0);
    EXPECT_EQ(open.kind, K::OpenAgent);
    EXPECT_EQ(open.job_id, "t1");
    EXPECT_FALSE(view.peek_open);
    // Space opens the row into the peek panel; nothing is attached.
    EXPECT_EQ(handle_key(view, KeyEvent::character(U' '), t0).kind, K::None);
    EXPECT_TRUE(view.peek_open);
    EXPECT_EQ(view.status_message, "peek panel shown");
    // r replies to it: the text goes to the agent.
    handle_key(view, KeyEvent::character(U'r'), t0);
    ASSERT_EQ(view.input_mode, InputMode::ReplyAgent);
    for (char c : std::string("hi bob")) handle_key(view, KeyEvent::character(static_cast<char32_t>(c)), t0);
    const Action reply = handle_key(view, KeyEvent::key(KeyCode::Enter), t0);
    EXPECT_EQ(reply.kind, K::ReplyToAgent);
    EXPECT_EQ(reply.job_id, "t1");
    EXPECT_EQ(reply.text, "hi bob");
    // A reply that starts with "!" and names a command runs it; "!" alone is a plain reply.
    struct Bang {
      std::string typed;
      K kind;
      std::string text;
    };
    for (const Bang& b : {Bang{"!  git status ", K::RunBashInAgent, "git status"}, Bang{"!  ", K::ReplyToAgent, "!"}}) {
      handle_key(view, KeyEvent::character(U'r'), t0);
      ASSERT_EQ(view.input_mode, InputMode::ReplyAgent);
      view.input = b.typed;
      const Action sent = handle_key(view, KeyEvent::key(KeyCode::Enter), t0);
      EXPECT_EQ(sent.kind, b.kind) << b.typed;
      EXPECT_EQ(sent.job_id, "t1") << b.typed;
      EXPECT_EQ(sent.text, b.text) << b.typed;
    }
  }
  struct Refused {
    KeyEvent key;
    std::string said;
  };
  const Refused refused[] = {
      {KeyEvent::key(KeyCode::Up, mods::kShift), "reorder is only implemented for job-backed rows"},
      {KeyEvent::character(U'R'), "respawn is only implemented for job-backed rows"},
      {KeyEvent::character(U'r', mods::kControl), "rename is only implemented for job-backed rows"},
      {KeyEvent::character(U't', mods::kControl), "pin is only implemented for job-backed rows"},
      {KeyEvent::key(KeyCode::Delete), "remove is only implemented for job-backed rows"},
      {KeyEvent::character(U'x', mods::kControl), "stop is only implemented for job-backed rows"},
  };
  for (const Refused& r : refused) {
    AgentView view = view_of(teammate("t1", co::TaskStatus::Running, [](auto& d) { d.awaiting_plan_approval = true; }));
    view.status_message.reset();
    EXPECT_EQ(handle_key(view, r.key, t0).kind, K::None) << r.said;
    EXPECT_EQ(view.status_message.value_or(""), r.said);
  }
  // A plan waiting for approval is answered by number: 1 approves, any other digit asks for changes.
  for (char32_t digit : {U'1', U'2', U'9'}) {
    AgentView view = view_of(teammate("t1", co::TaskStatus::Running, [](auto& d) { d.awaiting_plan_approval = true; }));
    const Action answer = handle_key(view, KeyEvent::character(digit), t0);
    EXPECT_EQ(answer.kind, K::AnswerAgentOption);
    EXPECT_EQ(answer.job_id, "t1");
    EXPECT_EQ(answer.option_index, static_cast<std::size_t>(digit - U'1'));
    EXPECT_TRUE(view.input.empty());
  }
  {
    // Without a plan to answer, a digit is typed.
    AgentView view = view_of(teammate("t1", co::TaskStatus::Running));
    EXPECT_EQ(handle_key(view, KeyEvent::character(U'1'), t0).kind, K::None);
    EXPECT_EQ(view.input, "1");
  }
  // An agent that has ended is neither stopped nor removed either; r still opens the reply, whose
  // send the runner refuses.
  AgentView ended = view_of(teammate("t1", co::TaskStatus::Completed));
  EXPECT_EQ(handle_key(ended, KeyEvent::character(U'x', mods::kControl), t0).kind, K::None);
  EXPECT_EQ(ended.status_message, "stop is only implemented for job-backed rows");
  ended.peek_open = true;
  handle_key(ended, KeyEvent::character(U'r'), t0);
  EXPECT_EQ(ended.input_mode, InputMode::ReplyAgent);
  EXPECT_EQ(ended.input_target, "t1");
  EXPECT_EQ(ended.status_message, "reply to selected in-process agent (`/interrupt <text>` to redirect)");
}

}  // namespace
}  // namespace tavik::tui::agent_view
