// The ultraplan run's status panel: which lines it draws for a run's state, the step its phase
// strip marks, the agents it lists from the session's tasks, and the rows it asks for.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tui/runner/ultraplan/widget.hpp"

namespace tavik::tui::runner::ultraplan_cmd {
namespace {

using coordinator::TaskKind;
using coordinator::TaskSnapshot;
using coordinator::TaskStatus;

// Checks the panel mainly as plain text, with a few cases drawn into a real buffer. Tasks pass
// through run_agents to become AgentRows, and those rows, the App and a clock value feed the line,
// height and drawing functions; most tests hand in ready-made rows, so the task conversion is
// tested by itself. Time is an argument, which makes elapsed times exact. Other times are offsets
// in milliseconds from kStart, which must stay large enough for kStart - 5000 not to wrap below
// zero.
constexpr std::uint64_t kStart = 1'700'000'000'000;

// The round keeps its default, which the panel shows as R1. The permission mode is set apart from
// the phase because the "Plan Mode" line follows the mode, as a later test shows by changing the
// mode alone.
App run_app(ultraplan::Phase phase = ultraplan::Phase::PlanModeActive) {
  App app;
  ActiveUltraplan run;
  run.run_id = "ultraplan-1";
  run.task = "tidy the parser";
  run.started_at_ms = kStart;
  run.phase = phase;
  app.ultraplan = run;
  app.permission_mode = permissions::PermissionMode::Plan;
  return app;
}

// Joins the spans of each line and drops their styling, so tests compare words only. The default
// width of 200 leaves room for the long phase strip; a test of the compact form has to pass a
// smaller one.
std::vector<std::string> texts(const App& app, const std::vector<AgentRow>& agents = {},
                               std::uint64_t now = kStart, std::uint16_t width = 200) {
  std::vector<std::string> out;
  for (const auto& line : widget_lines(app, agents, now, width, screen::Palette::for_theme(0))) {
    std::string text;
    for (const auto& span : line.spans) text += span.content;
    out.push_back(std::move(text));
  }
  return out;
}

// The order of the options matters to callers: index 0 clears the context, 1 is the CEO hand-off
// and 2 is the rejection. Tests select and erase options by these positions.
void open_plan_review(App& app, std::size_t selected) {
  PermissionModal modal;
  modal.view.kind = input::ModalKind::PlanReview;
  modal.view.options = {{"yes_clear_context", "Yes, clear context"},
                        {"yes_continue_ceo", "Yes, continue with CEO mode"},
                        {"reject_once", "No, keep planning"}};
  modal.view.selected = selected;
  app.permission_modal = std::move(modal);
}

// Steps are numbered from 1, so statuses[0] becomes "step 1" and the expected lines can be matched
// to the list by position.
std::vector<protocol::PlanEntry> entries(std::vector<protocol::PlanEntryStatus> statuses) {
  std::vector<protocol::PlanEntry> out;
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    out.push_back({"step " + std::to_string(i + 1), protocol::PlanEntryPriority::Medium, statuses[i]});
  }
  return out;
}

// Makes a row with no detail text. A test that wants the part after the dash builds its AgentRow
// in full.
AgentRow agent(std::string name, AgentRow::Role role, TaskStatus status) {
  return AgentRow{std::move(name), std::nullopt, role, status};
}

// The detail variant is left at its default, so a test that needs a prompt, an agent type or a
// teammate name fills it in afterwards.
TaskSnapshot task(std::string id, TaskKind kind, std::uint64_t started, json::Value metadata,
                  std::string description = "look around", TaskStatus status = TaskStatus::Running) {
  TaskSnapshot t;
  t.id = std::move(id);
  t.kind = kind;
  t.status = status;
  t.description = std::move(description);
  t.started_at_ms = started;
  t.metadata = std::move(metadata);
  return t;
}

TEST(UltraplanWidget, NoRunNoPanelAndAFreshRunShowsFourRows) {
  App none;
  EXPECT_EQ(widget_height(none, {}, 40, kStart), 0);
  EXPECT_TRUE(texts(none).empty());
  // With no run the drawing must leave the area untouched, without even the rule, so the top row
  // stays 20 blanks.
  term::Buffer untouched(term::Rect{0, 0, 20, 4});
  render_widget(untouched, untouched.area(), none, {}, kStart, screen::Palette::for_theme(0));
  EXPECT_EQ(untouched.row_text(0), std::string(20, ' '));

  const App app = run_app();
  // Four rows are the three text lines plus the rule above them. The third argument is the cap on
  // rows, and 40 is too high to matter here.
  EXPECT_EQ(widget_height(app, {}, 40, kStart), 4);
  EXPECT_EQ(widget_height(app, {}, 2, kStart), 2);  // the cap wins over the floor of 3
  EXPECT_EQ(widget_height(app, {}, 0, kStart), 0);
  EXPECT_EQ(texts(app), (std::vector<std::string>{
                            "Ultraplan \u00b7 tidy the parser \u00b7 R1 \u00b7 0s",
                            "Plan Mode: active",
                            "\u25cf Plan mode  \u25cb Orchestrate  \u25cb Research  \u25cb Review  \u25cb Synthesize  "
                            "\u25cb Approval  \u25cb Execute",
                        }));
  // Drawn: a rule on the top row, the lines under it.
  term::Buffer buf(term::Rect{0, 0, 30, 4});
  render_widget(buf, buf.area(), app, {}, kStart, screen::Palette::for_theme(0));
  // The rule character takes several bytes in UTF-8, so the expected row is built by repeating a
  // string; the count constructor of std::string repeats a single char.
  EXPECT_EQ(buf.row_text(0), [] {
    std::string rule;
    for (int i = 0; i < 30; ++i) rule += "\u2500";
    return rule;
  }());
  EXPECT_TRUE(buf.row_text(1).starts_with("Ultraplan \u00b7 tidy the parser")) << buf.row_text(1);
  // The row text covers the full width: 17 characters are followed by 13 blanks to fill 30
  // columns.
  EXPECT_EQ(buf.row_text(2), "Plan Mode: active             ");
  // A narrow strip falls back to its compact form.
  EXPECT_EQ(texts(app, {}, kStart, 30)[2], "\u25cf\u25cb\u25cb\u25cb\u25cb\u25cb\u25cb Plan mode (1/7)");
}

// Which step the strip marks: an open plan review outranks plan entries, which outrank the
// agents' roles, which outrank the stored phase; executing is always the last step. The steps
// before it are ticked as the run went through them: it orchestrates only with a supervisor at
// work. The phase the strip marks is the one the run records.
TEST(UltraplanWidget, TheStripMarksTheStepTheRunIsIn) {
  // The strip is compared by its beginning, so a case spells it out only as far as it needs to.
  // The field shown checks the same choice as a phase value, without the drawing.
  struct Case {
    const char* name;
    ultraplan::Phase phase;
    std::vector<AgentRow> agents;
    bool plan_entries;
    bool review_open;
    std::string strip_start;
    ultraplan::Phase shown;
  };
  const auto research = agent("scan", AgentRow::Role::Research, TaskStatus::Running);
  const auto review = agent("check", AgentRow::Role::Review, TaskStatus::Running);
  const auto supervisor = agent("lead", AgentRow::Role::Supervisor, TaskStatus::Running);
  using P = ultraplan::Phase;
  // Several cases store PlanModeActive, so a later mark there must come from agents, entries or
  // the review. With two agents at work the step further along wins: supervisor and researcher
  // give Research, researcher and reviewer give Review. The last two cases carry the same
  // reviewer, entry and open review, and differ only in the stored phase, which moves the mark
  // from Approval to Execute.
  const std::vector<Case> cases = {
      {"plan mode", P::PlanModeActive, {}, false, false, "\u25cf Plan mode  \u25cb Orchestrate  \u25cb",
       P::PlanModeActive},
      {"stored phase", P::Orchestrating, {}, false, false, "\u2713 Plan mode  \u25cf Orchestrate  \u25cb",
       P::Orchestrating},
      {"stored research", P::Researching, {}, false, false, "\u2713 Plan mode  \u2713 Orchestrate  \u25cf Research",
       P::Researching},
      {"a researcher", P::PlanModeActive, {research}, false, false,
       "\u2713 Plan mode  \u2713 Orchestrate  \u25cf Research  \u25cb", P::Researching},
      {"a supervisor, then a researcher", P::PlanModeActive, {supervisor, research}, false, false,
       "\u2713 Plan mode  \u2713 Orchestrate  \u25cf Research  \u25cb", P::Researching},
      {"a reviewer", P::PlanModeActive, {research, review}, false, false,
       "\u2713 Plan mode  \u2713 Orchestrate  \u2713 Research  \u25cf Review  \u25cb", P::Reviewing},
      {"plan entries", P::PlanModeActive, {review}, true, false,
       "\u2713 Plan mode  \u2713 Orchestrate  \u2713 Research  \u2713 Review  \u25cf Synthesize  \u25cb",
       P::Synthesizing},
      {"plan review", P::PlanModeActive, {review}, true, true,
       "\u2713 Plan mode  \u2713 Orchestrate  \u2713 Research  \u2713 Review  \u2713 Synthesize  \u25cf Approval",
       P::AwaitingPlanApproval},
      {"executing", P::Executing, {review}, true, true,
       "\u2713 Plan mode  \u2713 Orchestrate  \u2713 Research  \u2713 Review  \u2713 Synthesize  \u2713 Approval  "
       "\u25cf Execute",
       P::Executing},
  };
  for (const auto& c : cases) {
    App app = run_app(c.phase);
    // A single entry that is still pending is enough to move the mark to Synthesize.
    if (c.plan_entries) app.plan_entries = entries({protocol::PlanEntryStatus::Pending});
    if (c.review_open) open_plan_review(app, 0);
    const auto lines = texts(app, c.agents);
    // The strip has no fixed line number, since other lines come and go with the run's state; an
    // executing run, for one, has no "Plan Mode" line. So every line is searched.
    const bool found = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(c.strip_start); });
    EXPECT_TRUE(found) << c.name << ": " << ::testing::PrintToString(lines);
    EXPECT_EQ(shown_phase(app, c.agents), c.shown) << c.name;
  }
}

TEST(UltraplanWidget, ElapsedVerdictCoverageRoundAndAction) {
  struct Elapsed {
    std::uint64_t after;
    const char* text;
  };
  // Elapsed time is cut down to whole seconds, so 59,999 ms reads 59s and not 60s. Minutes are not
  // folded into hours: 75 minutes stay "75m 0s".
  for (const auto& e : std::vector<Elapsed>{{59'999, "59s"}, {60'000, "1m 0s"}, {75 * 60'000, "75m 0s"}}) {
    EXPECT_TRUE(texts(run_app(), {}, kStart + e.after)[0].ends_with(std::string(" \u00b7 ") + e.text)) << e.text;
  }
  // A clock behind the run's start shows no elapsed time.
  EXPECT_EQ(texts(run_app(), {}, kStart - 5)[0], "Ultraplan \u00b7 tidy the parser \u00b7 R1");

  App app = run_app();
  app.ultraplan->round = 3;
  // The blanks around the verdict must be trimmed, and a count of 1 takes the singular "gap".
  app.ultraplan->last_verdict = ultraplan::VerdictRecord{3, "  needs work ", 1, ultraplan::VerdictSource::Agent};
  // Three covered and five missing make 3/8. Only three missing ids are named, and the other two
  // are folded into "+2".
  app.ultraplan->last_coverage = ultraplan::PlanCoverage{{"R1", "R2", "R3"}, {"R4", "R5", "R6", "R7", "R8"}, {}};
  auto lines = texts(app);
  EXPECT_TRUE(lines[0].find("\u00b7 R3 \u00b7") != std::string::npos) << lines[0];
  EXPECT_EQ(lines[2], "Review: needs work \u00b7 1 blocking gap");
  EXPECT_EQ(lines[3], "Coverage: 3/8 \u00b7 missing R4 R5 R6 +2");
  // The strip's tail counts repeats, not rounds: round 3 means two returns to the loop, hence the
  // 2.
  EXPECT_TRUE(lines[4].ends_with("\u25cb Execute \u21ba\u00d72")) << lines[4];

  // Rounds are shown from 1 up, so a 0 must still read R1.
  app.ultraplan->round = 0;
  // For a PlanHunter record the verdict text "x" does not appear; the line is worded by source and
  // gives the gap count as confirmed findings.
  app.ultraplan->last_verdict = ultraplan::VerdictRecord{1, "x", 2, ultraplan::VerdictSource::PlanHunter};
  // With nothing missing, the total equals the covered count and the list of missing ids is left
  // off.
  app.ultraplan->last_coverage = ultraplan::PlanCoverage{{"R1", "R2", "R3"}, {}, {}};
  app.permission_mode = permissions::PermissionMode::Default;
  lines = texts(app);
  EXPECT_TRUE(lines[0].find("\u00b7 R1 \u00b7") != std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "Plan Mode: inactive");
  EXPECT_EQ(lines[2], "Review: attack lenses -> 2 confirmed");
  EXPECT_EQ(lines[3], "Coverage: 3/3");

  // The open review's action: the CEO hand-off on offer, or the rejection being written.
  open_plan_review(app, 0);
  // The first option is selected, yet the line names the CEO one: it is enough that the option is
  // on offer.
  EXPECT_EQ(texts(app).back(), "Action: Yes, continue with CEO mode");
  // Moving the selection to the rejection outranks the CEO option, which is still in the list.
  app.permission_modal->view.selected = 2;
  EXPECT_EQ(texts(app).back(), "Action: Awaiting feedback -> folding into requirements");
  // Erasing the CEO option moves the rejection to index 1. The selection goes back to 0 so that it
  // stays in range and off the rejection, leaving nothing to announce.
  app.permission_modal->view.options.erase(app.permission_modal->view.options.begin() + 1);
  app.permission_modal->view.selected = 0;
  EXPECT_FALSE(texts(app).back().starts_with("Action:")) << texts(app).back();
}

TEST(UltraplanWidget, AgentsAndPlanEntriesShownWhilePlanningAndWhileExecuting) {
  // Four of the five agents are busy, since Pending counts as busy along with Running. The
  // finished one comes first in the list to show that it is passed over, not merely cut off at the
  // end.
  const std::vector<AgentRow> agents = {
      agent("done one", AgentRow::Role::Research, TaskStatus::Completed),
      agent("a", AgentRow::Role::Research, TaskStatus::Running),
      AgentRow{"b", std::string("Explore"), AgentRow::Role::Review, TaskStatus::Pending},
      agent("c", AgentRow::Role::Supervisor, TaskStatus::Running),
      agent("d", AgentRow::Role::Research, TaskStatus::Running),
  };
  App app = run_app();
  app.plan_entries = entries({protocol::PlanEntryStatus::Completed, protocol::PlanEntryStatus::InProgress,
                              protocol::PlanEntryStatus::Pending, protocol::PlanEntryStatus::Pending,
                              protocol::PlanEntryStatus::Pending, protocol::PlanEntryStatus::Pending});
  auto lines = texts(app, agents);
  // While planning, the panel has room for three busy agents, so "d" is dropped without a note. Of
  // the six entries the first four are listed, done or not, and the remaining two become "(+2
  // more)".
  const std::vector<std::string> planning_tail = {
      "research [running] a", "review [pending] b \u2014 Explore", "supervisor [running] c",
      "\u2611 step 1",        "\u25d0 step 2",                   "\u2610 step 3",
      "\u2610 step 4",        "(+2 more)"};
  ASSERT_GE(lines.size(), planning_tail.size());
  EXPECT_EQ(std::vector<std::string>(lines.end() - planning_tail.size(), lines.end()), planning_tail);
  // The extra row is the rule on top; without it the last line would have no room.
  EXPECT_EQ(widget_height(app, agents, 40, kStart), lines.size() + 1);

  app.ultraplan->phase = ultraplan::Phase::Executing;
  app.ultraplan->exploration_calls = 2;
  // This verdict is set to show that it stays hidden: the full comparison below has neither a
  // review line nor a "Plan Mode" line once the run executes.
  app.ultraplan->last_verdict = ultraplan::VerdictRecord{1, "ok", 0, ultraplan::VerdictSource::Agent};
  lines = texts(app, agents);
  // Execution narrows the panel to one busy agent and two entries, starting at the one in
  // progress. The count covers every entry not listed, so six less two gives 4, with the finished
  // step 1 among them.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Ultraplan \u00b7 tidy the parser \u00b7 R1 \u00b7 0s",
                       "Warning: Plan fidelity warning: 2 broad re-exploration tool use(s); declare DEVIATION if "
                       "continuing.",
                       "\u2713 Plan mode  \u2713 Orchestrate  \u2713 Research  \u2713 Review  \u2713 Synthesize  "
                       "\u2713 Approval  \u25cf Execute",
                       "research [running] a", "\u25d0 step 2", "\u2610 step 3", "(+4 more)"}));

  // Nobody busy: the first agent while planning, none while executing; every entry done: the last.
  const std::vector<AgentRow> idle = {agent("x", AgentRow::Role::Research, TaskStatus::Completed),
                                      agent("y", AgentRow::Role::Review, TaskStatus::Failed)};
  app.plan_entries = entries({protocol::PlanEntryStatus::Completed, protocol::PlanEntryStatus::Completed});
  lines = texts(app, idle);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 1, lines.end()), std::vector<std::string>{"\u2611 step 2"});
  app.ultraplan->phase = ultraplan::Phase::Synthesizing;
  lines = texts(app, idle);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "research [completed] x"), lines.end()) << ::testing::PrintToString(lines);
  // The fallback to an idle agent shows one row only, so the second agent must not appear.
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "review [failed] y"), lines.end());
}

// The run's agents come from the session's tasks: only agent kinds, only the run's own (or, for a
// run without an id, those of its time), in the order they started, with their roles.
TEST(UltraplanWidget, TheRunsAgentsComeFromTheTasksWithTheirRoles) {
  // This metadata ties a task to the run without giving a role, so the role must come from the
  // task's kind or its texts.
  const json::Value mine = {{"ultraplan_id", "ultraplan-1"}};
  auto with_role = [](const char* role) { return json::Value{{"ultraplan_id", "ultraplan-1"}, {"ultraplan_role", role}}; };
  // The list is out of order on purpose: "late" starts at +20 but stands before "early" at +10. A
  // role word counts in any letter case but not with blanks around it, so " Reviewer " falls back
  // to its text and ends as Research. A valid role beats the text: "Check everything" stays
  // Research. The remote agent, given no role, becomes a Supervisor. The last four are left out,
  // two for their kind and two for lacking this run's id.
  std::vector<TaskSnapshot> tasks = {
      task("late", TaskKind::LocalAgent, kStart + 20, with_role(" Reviewer ")),  // not a role word: the text rules
      task("later", TaskKind::LocalAgent, kStart + 21, with_role("REVIEWER")),
      task("early", TaskKind::LocalAgent, kStart + 10, with_role("researcher"), "Check everything"),
      task("boss", TaskKind::LocalAgent, kStart + 30, with_role("SUPERVISOR")),
      task("verify", TaskKind::LocalAgent, kStart + 40, mine, "Verify the header parser"),
      task("cn", TaskKind::LocalAgent, kStart + 41, mine, "\u8bc4\u5ba1 the plan"),
      task("remote", TaskKind::RemoteAgent, kStart + 50, mine, "Cloud run"),
      task("plain", TaskKind::LocalAgent, kStart + 60, mine, "Map the code"),
      task("asked to check", TaskKind::LocalAgent, kStart + 61, mine, "Second look"),
      task("reported", TaskKind::LocalAgent, kStart + 62, mine, "Third look"),
      task("mate", TaskKind::InProcessTeammate, kStart + 63, mine, "Draft the tests"),
      task("unnamed", TaskKind::LocalAgent, kStart + 64, mine, ""),
      task("shell", TaskKind::LocalBash, kStart + 5, mine),
      task("flow", TaskKind::LocalWorkflow, kStart + 6, mine),
      task("other run", TaskKind::LocalAgent, kStart + 7, json::Value{{"ultraplan_id", "ultraplan-2"}}),
      task("no metadata", TaskKind::LocalAgent, kStart + 8, json::Value()),
  };
  // The agent type must leave the row alone: its second field stays empty and its role Research.
  // std::get throws if the variant holds another alternative, so this relies on the default detail
  // being an AgentTaskDetail.
  std::get<coordinator::AgentTaskDetail>(tasks[7].detail).agent_type = "Explore";
  // The agent's prompt and its latest output speak for it too.
  std::get<coordinator::AgentTaskDetail>(tasks[8].detail).prompt = "Please VERIFY the plan";
  // The summary does two things: it becomes the row's second field, and its word "review" makes
  // the role Review although the description says nothing of the kind.
  tasks[9].summary = "review of step 2 done";
  // A teammate goes by its task's description too, not by its name in the team.
  tasks[10].detail = coordinator::TeammateTaskDetail{.agent_name = "bob"};
  const App app = run_app();
  const auto rows = run_agents(*app.ultraplan, tasks);
  using R = AgentRow::Role;
  // Rows carry the task's description and not its id, so three read "look around" and can be told
  // apart only by role and order. A task with an empty description still gets a row.
  EXPECT_EQ(rows, (std::vector<AgentRow>{
                      {"Check everything", std::nullopt, R::Research, TaskStatus::Running},
                      {"look around", std::nullopt, R::Research, TaskStatus::Running},
                      {"look around", std::nullopt, R::Review, TaskStatus::Running},
                      {"look around", std::nullopt, R::Supervisor, TaskStatus::Running},
                      {"Verify the header parser", std::nullopt, R::Review, TaskStatus::Running},
                      {"\u8bc4\u5ba1 the plan", std::nullopt, R::Review, TaskStatus::Running},
                      {"Cloud run", std::nullopt, R::Supervisor, TaskStatus::Running},
                      {"Map the code", std::nullopt, R::Research, TaskStatus::Running},
                      {"Second look", std::nullopt, R::Review, TaskStatus::Running},
                      {"Third look", std::string("review of step 2 done"), R::Review, TaskStatus::Running},
                      {"Draft the tests", std::nullopt, R::Research, TaskStatus::Running},
                      {"", std::nullopt, R::Research, TaskStatus::Running},
                  }));

  // Without a run id: the tasks since a second before the run, and any still busy.
  ActiveUltraplan anonymous = *app.ultraplan;
  // Clearing the id switches the choice from metadata to time, which is why the tasks below have
  // no metadata at all.
  anonymous.run_id.clear();
  // The cutoff lies at kStart - 1000. The finished task at -900 is inside it, the finished one at
  // -5000 is not, and the running one at -5000 is kept because it is still busy.
  const std::vector<TaskSnapshot> timed = {
      task("old done", TaskKind::LocalAgent, kStart - 5000, json::Value(), "old", TaskStatus::Completed),
      task("old busy", TaskKind::LocalAgent, kStart - 5000, json::Value(), "busy", TaskStatus::Running),
      task("just before", TaskKind::LocalAgent, kStart - 900, json::Value(), "grace", TaskStatus::Completed),
  };
  std::vector<std::string> names;
  for (const auto& row : run_agents(anonymous, timed)) names.push_back(row.name);
  // "busy" comes first because the order by start time holds here too, and -5000 is before -900.
  EXPECT_EQ(names, (std::vector<std::string>{"busy", "grace"}));
}

}  // namespace
}  // namespace tavik::tui::runner::ultraplan_cmd
