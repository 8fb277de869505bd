/*
 * Turns the state of an ultraplan run into the panel's styled lines and draws them under a rule.
 * The caller passes the task snapshots through run_agents, which filters and sorts them and has
 * agent_row make each row; those rows then go to the drawing, height and phase functions.
 * widget_lines is the one place the content is put together: render_widget draws its result and
 * widget_height counts it, so the two agree on the rows. The strip's current step and shown_phase
 * both come from current_step, so they can't disagree about where the run stands.
 */
#include "tui/runner/ultraplan/widget.hpp"

#include <algorithm>
#include <array>

#include "platform/text/text.hpp"
#include "term/paragraph.hpp"

namespace tavik::tui::runner::ultraplan_cmd {
namespace {

using coordinator::TaskKind;
using coordinator::TaskStatus;
using screen::Role;

// Indexed by the step numbers that phase_step and current_step return, and parallel to kPhases in
// shown_phase. Reordering the names means changing all of these, as well as the "/7" in
// strip_text.
constexpr std::array<const char*, 7> kSteps = {"Plan mode", "Orchestrate", "Research", "Review",
                                               "Synthesize", "Approval",    "Execute"};

// Takes the enumerator's number as its step, so the first seven phases must stay declared in the
// order of kSteps. Any higher number is clamped to 6, which keeps the result a valid index.
std::size_t phase_step(ultraplan::Phase phase) {
  const auto index = static_cast<std::size_t>(phase);
  return std::min<std::size_t>(index, 6);
}

bool reviewing_plan(const App& app) {
  return app.permission_modal && app.permission_modal->view.kind == input::ModalKind::PlanReview;
}

// Needs `started` no later than `now`, since the unsigned difference would wrap; widget_lines
// checks that first. Parts of a second are dropped and there is no hour unit: 59999 ms gives
// "59s", 60000 gives "1m 0s" and 3725000 gives "62m 5s".
std::string elapsed_text(std::uint64_t started, std::uint64_t now) {
  const std::uint64_t d = now - started;
  if (d <= 59999) return std::to_string((d / 1000) % 60) + "s";
  return std::to_string(d / 60000) + "m " + std::to_string((d / 1000) % 60) + "s";
}

// Missing metadata, metadata that is not an object, an absent key and a value that is not a string
// all give nullopt, so callers needn't tell them apart. The type is tested before the value is
// read as a string.
std::optional<std::string> metadata_string(const coordinator::TaskSnapshot& task, const char* key) {
  if (!task.metadata || !task.metadata->is_object()) return std::nullopt;
  auto it = task.metadata->find(key);
  if (it == task.metadata->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool active(TaskStatus status) { return status == TaskStatus::Pending || status == TaskStatus::Running; }

// The first pending or running agent and, outside execution, the next two; with none of them the
// first agent outside execution.
std::vector<const AgentRow*> visible_agents(const std::vector<AgentRow>& agents, bool executing) {
  std::vector<const AgentRow*> shown;
  const std::size_t limit = executing ? 1 : 3;
  for (const auto& a : agents) {
    if (active(a.status) && shown.size() < limit) shown.push_back(&a);
  }
  // Only reached when no agent is active: the oldest row then stands in, so the panel still names
  // an agent between two steps. During execution the list stays empty instead.
  if (shown.empty() && !executing && !agents.empty()) shown.push_back(&agents.front());
  return shown;
}

// Outside execution the first four entries are listed whatever their status. During execution it
// is the first two not yet completed, or the last entry once all are done. The pointers refer into
// app.plan_entries, so they hold only while that list is unchanged.
std::vector<const protocol::PlanEntry*> visible_entries(const App& app, bool executing) {
  std::vector<const protocol::PlanEntry*> shown;
  if (!executing) {
    for (std::size_t i = 0; i < app.plan_entries.size() && i < 4; ++i) shown.push_back(&app.plan_entries[i]);
    return shown;
  }
  for (const auto& e : app.plan_entries) {
    if (e.status != protocol::PlanEntryStatus::Completed && shown.size() < 2) shown.push_back(&e);
  }
  if (shown.empty() && !app.plan_entries.empty()) shown.push_back(&app.plan_entries.back());
  return shown;
}

// Tests the evidence from the latest step back to the earliest, and the first match wins: with
// plan entries and a research row both present the answer is 4, not 2. Rows count whatever their
// status, so a finished reviewer still holds the step at 3. The caller must have checked that
// app.ultraplan is set.
std::size_t current_step(const App& app, const std::vector<AgentRow>& agents) {
  const ActiveUltraplan& run = *app.ultraplan;
  if (run.phase == ultraplan::Phase::Executing) return 6;
  if (reviewing_plan(app)) return 5;
  if (!app.plan_entries.empty()) return 4;
  auto any_role = [&](AgentRow::Role role) {
    return std::any_of(agents.begin(), agents.end(), [role](const AgentRow& a) { return a.role == role; });
  };
  if (any_role(AgentRow::Role::Review)) return 3;
  if (any_role(AgentRow::Role::Research)) return 2;
  return phase_step(run.phase);
}

// Every step before the current one is ticked: the strip shows how far the run has come.
std::string strip_text(std::size_t current, std::uint32_t round, bool executing, std::uint16_t width) {
  std::string suffix;
  if (!executing && round >= 2) suffix = " \u21ba\u00d7" + std::to_string(round - 1);
  auto glyph = [&](std::size_t i) {
    if (i == current) return "\u25cf";
    return i < current ? "\u2713" : "\u25cb";
  };
  std::string full;
  for (std::size_t i = 0; i < kSteps.size(); ++i) {
    if (i > 0) full += "  ";
    full += std::string(glyph(i)) + " ";
    full += kSteps[i];
  }
  full += suffix;
  // The full strip is 85 characters without a suffix, so a width of 84 already takes the short
  // form. For step 2 that is seven glyphs without gaps, then "Research (3/7)". The short form is
  // not measured again.
  if (text::scalar_count(full) <= width) return full;
  std::string compact;
  for (std::size_t i = 0; i < kSteps.size(); ++i) compact += glyph(i);
  return compact + " " + kSteps[current] + " (" + std::to_string(current + 1) + "/7)" + suffix;
}

const char* role_text(AgentRow::Role role) {
  switch (role) {
    case AgentRow::Role::Supervisor: return "supervisor";
    case AgentRow::Role::Research: return "research";
    case AgentRow::Role::Review: return "review";
  }
  // Reached only by a value outside the three enumerators; the switch has no default case.
  return "research";
}

}  // namespace

ultraplan::Phase shown_phase(const App& app, const std::vector<AgentRow>& agents) {
  // The phase for each step of kSteps, in the same order.
  static constexpr std::array<ultraplan::Phase, 7> kPhases = {
      ultraplan::Phase::PlanModeActive, ultraplan::Phase::Orchestrating,        ultraplan::Phase::Researching,
      ultraplan::Phase::Reviewing,      ultraplan::Phase::Synthesizing,         ultraplan::Phase::AwaitingPlanApproval,
      ultraplan::Phase::Executing};
  // Without a run there is nothing to dereference in current_step, so this test has to come first.
  if (!app.ultraplan) return ultraplan::Phase::PlanModeActive;
  const std::size_t step = current_step(app, agents);
  // The recorded phase stands for its own step (a finished run's phase has no step).
  if (step == phase_step(app.ultraplan->phase)) return app.ultraplan->phase;
  // What the panel sees outranks the record here: a run recorded as Orchestrating that has a
  // research row, but no reviewer, plan entry or open review, is reported as Researching.
  return kPhases[step];
}

AgentRow agent_row(const coordinator::TaskSnapshot& task) {
  AgentRow row;
  row.status = task.status;
  // What the task is for, and the latest it reported.
  row.name = task.description;
  row.detail = task.summary;
  // Lowered so that "Reviewer" and "reviewer" name the same role. A missing or unknown value
  // matches none of the three names and falls through to the guess from the task's texts.
  const std::string role = text::ascii_lower(metadata_string(task, "ultraplan_role").value_or(""));
  if (role == "reviewer") {
    row.role = AgentRow::Role::Review;
  } else if (role == "researcher") {
    row.role = AgentRow::Role::Research;
  } else if (role == "supervisor") {
    row.role = AgentRow::Role::Supervisor;
  } else {
    // What the task says of itself: a teammate's name is no word of its work.
    std::string texts = task.description + " " + task.summary.value_or("");
    // Only agent tasks carry a type and a prompt; for other kinds the description and summary
    // alone are searched.
    if (const auto* agent = std::get_if<coordinator::AgentTaskDetail>(&task.detail))
      texts += " " + agent->agent_type + " " + agent->prompt;
    texts = text::ascii_lower(texts);
    // Matched as substrings of the lowered text, so "review" also covers "reviewer" and
    // "reviewing". "verification" needs its own entry because it does not contain "verify".
    static constexpr std::array<const char*, 4> kReviewWords = {"review", "verify", "verification", "\u8bc4\u5ba1"};
    const bool reviews = std::any_of(kReviewWords.begin(), kReviewWords.end(),
                                     [&](const char* word) { return texts.find(word) != std::string::npos; });
    // The words are tried before the kind, so a remote agent asked to verify something is a
    // reviewer, not a supervisor. run_agents never passes a LocalWorkflow on, so that test matters
    // only to other callers of agent_row.
    row.role = reviews                                                            ? AgentRow::Role::Review
               : task.kind == TaskKind::RemoteAgent || task.kind == TaskKind::LocalWorkflow ? AgentRow::Role::Supervisor
                                                                                  : AgentRow::Role::Research;
  }
  return row;
}

std::vector<AgentRow> run_agents(const ActiveUltraplan& run, const std::vector<coordinator::TaskSnapshot>& tasks) {
  std::vector<const coordinator::TaskSnapshot*> kept;
  // The second's grace, kept from wrapping below zero: a start of 5000 gives 4000, and a start of
  // 800 gives 0.
  const std::uint64_t since = run.started_at_ms > 1000 ? run.started_at_ms - 1000 : 0;
  for (const auto& task : tasks) {
    if (task.kind != TaskKind::LocalAgent && task.kind != TaskKind::RemoteAgent &&
        task.kind != TaskKind::InProcessTeammate)
      continue;
    if (!run.run_id.empty()) {
      // A task without the key yields an empty optional, which is unequal to any id, so it is left
      // out. With a run id, neither start time nor status plays a part.
      if (metadata_string(task, "ultraplan_id") != run.run_id) continue;
    } else if (run.started_at_ms != 0 && task.started_at_ms < since && !active(task.status)) {
      continue;
    }
    kept.push_back(&task);
  }
  // The registry lists its tasks in no order (a hash table's, which changes as tasks come and
  // go); taken as given, the rows would jump and the agents shown would change from one frame to
  // the next. The panel keeps them in the order they started.
  std::stable_sort(kept.begin(), kept.end(), [](const auto* a, const auto* b) {
    // The id settles equal start times; without it, two agents started in the same millisecond
    // could swap places between frames.
    return a->started_at_ms != b->started_at_ms ? a->started_at_ms < b->started_at_ms : a->id < b->id;
  });
  std::vector<AgentRow> rows;
  rows.reserve(kept.size());
  for (const auto* task : kept) rows.push_back(agent_row(*task));
  return rows;
}

std::vector<term::Line> widget_lines(const App& app, const std::vector<AgentRow>& agents, std::uint64_t now_ms,
                                     std::uint16_t width, const screen::Palette& p) {
  std::vector<term::Line> lines;
  if (!app.ultraplan) return lines;
  const ActiveUltraplan& run = *app.ultraplan;
  // Read from the recorded phase alone. current_step tests the same phase first, so the strip
  // stands at "Execute" whenever the execution layout is used.
  const bool executing = run.phase == ultraplan::Phase::Executing;
  const term::Style accent = p.style(Role::Amber);
  const term::Style muted = p.style(Role::Subtle);
  // A recorded round of 0 is shown as R1.
  const std::uint32_t round = std::max<std::uint32_t>(run.round, 1);

  term::Line title;
  title.push(term::Span("Ultraplan", accent.bold()));
  std::string rest = " \u00b7 " + run.task + " \u00b7 R" + std::to_string(round);
  // Leaves the time out when no start is recorded or when the start lies after `now_ms`, where the
  // subtraction in elapsed_text would wrap.
  if (run.started_at_ms != 0 && run.started_at_ms <= now_ms) rest += " \u00b7 " + elapsed_text(run.started_at_ms, now_ms);
  title.push(term::Span(std::move(rest)));
  lines.push_back(std::move(title));

  if (!executing) {
    const bool plan_mode = app.permission_mode == permissions::PermissionMode::Plan;
    lines.push_back(term::Line(term::Span(plan_mode ? "Plan Mode: active" : "Plan Mode: inactive",
                                          plan_mode ? accent : muted)));
    if (run.last_verdict) {
      const auto& v = *run.last_verdict;
      std::string review =
          v.source == ultraplan::VerdictSource::PlanHunter
              ? "attack lenses -> " + std::to_string(v.blocking_gaps) + " confirmed"
              : std::string(text::trim(v.verdict)) + " \u00b7 " + std::to_string(v.blocking_gaps) +
                    (v.blocking_gaps == 1 ? " blocking gap" : " blocking gaps");
      term::Line line;
      line.push(term::Span("Review: ", muted));
      line.push(term::Span(std::move(review)));
      lines.push_back(std::move(line));
    }
    if (run.last_coverage) {
      const auto& c = *run.last_coverage;
      std::string coverage = std::to_string(c.covered.size()) + "/" + std::to_string(c.covered.size() + c.missing.size());
      if (!c.missing.empty()) {
        coverage += " \u00b7 missing";
        for (std::size_t i = 0; i < c.missing.size() && i < 3; ++i) coverage += " " + c.missing[i];
        if (c.missing.size() > 3) coverage += " +" + std::to_string(c.missing.size() - 3);
      }
      term::Line line;
      line.push(term::Span("Coverage: ", muted));
      line.push(term::Span(std::move(coverage)));
      lines.push_back(std::move(line));
    }
  } else if (run.exploration_calls > 0) {
    // During execution this warning takes the place of the plan mode, review and coverage rows,
    // and appears only once a call has been counted.
    term::Line line;
    line.push(term::Span("Warning: ", accent));
    line.push(term::Span("Plan fidelity warning: " + std::to_string(run.exploration_calls) +
                         " broad re-exploration tool use(s); declare DEVIATION if continuing."));
    lines.push_back(std::move(line));
  }

  lines.push_back(term::Line(term::Span(strip_text(current_step(app, agents), round, executing, width))));

  if (reviewing_plan(app)) {
    const auto& view = app.permission_modal->view;
    std::optional<std::string> action;
    // The bounds test must come before the index, since the option list may be empty. This row
    // follows the highlighted option, while the CEO label below is looked for among all options,
    // whichever is selected.
    if (view.selected < view.options.size() && view.options[view.selected].id == "reject_once") {
      action = "Awaiting feedback -> folding into requirements";
    } else if (std::any_of(view.options.begin(), view.options.end(),
                           [](const auto& o) { return o.label == "Yes, continue with CEO mode"; })) {
      action = "Yes, continue with CEO mode";
    }
    if (action) {
      term::Line line;
      line.push(term::Span("Action: ", muted));
      line.push(term::Span(std::move(*action), accent));
      lines.push_back(std::move(line));
    }
  }
  for (const AgentRow* a : visible_agents(agents, executing)) {
    std::string row = std::string(role_text(a->role)) + " [" + std::string(coordinator::task_status_text(a->status)) +
                      "] " + a->name;
    if (a->detail) row += " \u2014 " + *a->detail;
    lines.push_back(term::Line(term::Span(std::move(row))));
  }
  const auto entries = visible_entries(app, executing);
  for (const auto* e : entries) {
    // Any status other than Completed or InProgress gets the empty box.
    const char* glyph = e->status == protocol::PlanEntryStatus::Completed    ? "\u2611 "
                        : e->status == protocol::PlanEntryStatus::InProgress ? "\u25d0 "
                                                                             : "\u2610 ";
    lines.push_back(term::Line(term::Span(glyph + e->content)));
  }
  // Repeats the limits of visible_entries, two during execution and four otherwise, so they must
  // change together. Outside execution, six entries give four rows and "(+2 more)".
  const std::size_t keep = executing ? 2 : 4;
  if (app.plan_entries.size() > keep)
    lines.push_back(term::Line(term::Span("(+" + std::to_string(app.plan_entries.size() - keep) + " more)")));
  return lines;
}

std::uint16_t widget_height(const App& app, const std::vector<AgentRow>& agents, std::uint16_t max_rows,
                            std::uint64_t now_ms) {
  if (max_rows == 0 || !app.ultraplan) return 0;
  // Width and palette don't affect the count, because both forms of the strip are one line; any
  // values would do here. Each line counts as one row, however long it is.
  const auto lines = widget_lines(app, agents, now_ms, 0xFFFF, screen::Palette::for_theme(0));
  // The extra row is the rule. A run in execution with no warning, agents or entries has a title
  // and a strip, which makes 3. A smaller `max_rows` still wins over that minimum.
  const auto wanted = static_cast<std::uint16_t>(std::max<std::size_t>(lines.size() + 1, 3));
  return std::min(wanted, max_rows);
}

void render_widget(term::Buffer& buf, term::Rect area, const App& app, const std::vector<AgentRow>& agents,
                   std::uint64_t now_ms, const screen::Palette& palette) {
  if (area.is_empty() || !app.ultraplan) return;
  std::string rule;
  for (std::uint16_t i = 0; i < area.width; ++i) rule += "\u2500";
  buf.set_string(area.x, area.y, rule, term::Style{});
  // One row holds only the rule. Returning here also keeps the body's height below from being
  // zero.
  if (area.height < 2) return;
  const term::Rect body{area.x, static_cast<std::uint16_t>(area.y + 1), area.width,
                        static_cast<std::uint16_t>(area.height - 1)};
  term::Paragraph(term::Text(widget_lines(app, agents, now_ms, area.width, palette))).render(body, buf);
}

}  // namespace tavik::tui::runner::ultraplan_cmd
