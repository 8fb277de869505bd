/*
 * Places task text on a terminal buffer one row at a time, keeping nothing between calls.
 * render_background_tasks clears and frames the area, then passes control to render_list or, when
 * the dialog has a detail id, to render_details, which picks a view by the task's kind. The
 * dialog's rows and the snapshots are separate lists joined by id through find_task, so a row may
 * have no snapshot. The drawing functions share one convention: `row` is the next free row and
 * `bottom` the first row past the panel. The hint line goes on the panel's last row after the body
 * is drawn.
 */
#include "tui/agent_view/tasks_panel.hpp"

#include <algorithm>
#include <string>

#include "platform/text/control_escape.hpp"
#include "platform/text/text.hpp"
#include "term/block.hpp"
#include "tui/agent_view/task_detail.hpp"
#include "tui/agent_view/task_rows.hpp"
#include "tui/render/theme.hpp"
#include "tui/render/workflow_details_view.hpp"
#include "tui/screen/text_width.hpp"

namespace tavik::tui::agent_view {
namespace {

namespace co = coordinator;
using screen::Role;

using render::details::RowWriter;

// Linear search by id, null when no snapshot has it. The result points into `tasks`, so it holds
// only while that vector is left unchanged.
const co::TaskSnapshot* find_task(const std::vector<co::TaskSnapshot>& tasks, std::string_view id) {
  // The loop variable has to stay a reference: the address of a copy would dangle as soon as the
  // function returned.
  for (const auto& t : tasks)
    if (t.id == id) return &t;
  return nullptr;
}

// Fixed tag for the list rows. The switch has no default label, so a compiler that checks enum
// switches can point out a status added later; until then such a status reads as pending.
std::string_view state_tag(co::TaskStatus status) {
  switch (status) {
    case co::TaskStatus::Pending: return "[pending]";
    case co::TaskStatus::Running: return "[running]";
    case co::TaskStatus::Completed: return "[done]";
    case co::TaskStatus::Failed: return "[error]";
    case co::TaskStatus::Killed: return "[stopped]";
  }
  return "[pending]";
}

// Killed is worded here so that the details say "stopped" just as the list's "[stopped]" tag does;
// the other statuses take the coordinator's own word.
std::string_view panel_status_word(co::TaskStatus status) {
  return status == co::TaskStatus::Killed ? std::string_view("stopped") : co::task_status_text(status);
}

term::Style status_style(co::TaskStatus status, const screen::Palette& p) {
  switch (status) {
    case co::TaskStatus::Completed: return p.style(Role::Success);
    case co::TaskStatus::Failed: return p.style(Role::Error);
    case co::TaskStatus::Killed: return p.style(Role::Warning);
    case co::TaskStatus::Pending:
    case co::TaskStatus::Running: return p.style(Role::Inactive);
  }
  return p.style(Role::Inactive);
}

// Milliseconds from the start to the end, or to `now_ms` while the task has no end. Started at
// 5000 and ended at 8200 gives 3200. With a start of 5000 and a clock reading 4990 the result is
// 0, because the unsigned subtraction would otherwise wrap to an enormous run time.
std::uint64_t run_time(const co::TaskSnapshot& task, std::uint64_t now_ms) {
  const std::uint64_t end = task.ended_at_ms.value_or(now_ms);
  return end > task.started_at_ms ? end - task.started_at_ms : 0;
}

// The title is one row: a line break the model put in a description is a space there, or the words
// on either side of it would run together.
std::string one_row(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The '\r' of a "\r\n" pair is dropped and its '\n' becomes the space, so "a\r\nb" gives "a b"
    // with one space. A '\r' on its own is turned into a space below, and two line feeds in a row
    // give two spaces.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i] == '\n' || text[i] == '\r' ? ' ' : text[i];
  }
  return out;
}

// Columns left for a text once `less` of them are set aside: width 80 and 12 give 68. A panel no
// wider than `less` gives 0; without the test, 10 - 12 would be a negative int and become a huge
// size_t, so nothing would be truncated.
std::size_t budget(term::Rect inner, std::uint16_t less) {
  return inner.width > less ? static_cast<std::size_t>(inner.width - less) : 0;
}

// Title for the kinds drawn by render_other_details. A shell command or local agent would get the
// general title at the end, but render_details sends those two to their own views.
std::string title_of(const co::TaskSnapshot& task) {
  switch (task.kind) {
    case co::TaskKind::RemoteAgent:
      // The kind and the payload are separate, so the payload is checked too: a remote task
      // carrying another payload still gets the plain remote title. If both flags are set, the
      // ultraplan title wins.
      if (const auto* remote = std::get_if<co::RemoteAgentTaskDetail>(&task.detail)) {
        if (remote->is_ultraplan) return "Ultraplan details";
        if (remote->is_ultrareview) return "Ultrareview details";
      }
      return "Remote session details";
    case co::TaskKind::InProcessTeammate: return "Teammate details";
    case co::TaskKind::LocalWorkflow: return "Workflow details";
    case co::TaskKind::MonitorMcp: return "MCP monitor details";
    case co::TaskKind::Dream: return "Memory consolidation";
    case co::TaskKind::LocalBash:
    case co::TaskKind::LocalAgent: break;
  }
  return "Task details";
}

// Gives "1 session", "2 sessions" and "0 sessions". It only appends an "s", so `word` must be a
// singular whose plural is formed that way.
std::string counted(std::uint64_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

// The rows of the kinds without a view of their own: title, status and run time, label, then
// what the kind's payload tells.
std::uint16_t render_other_details(term::Buffer& buf, term::Rect inner, std::uint16_t row, std::uint16_t bottom,
                                   const co::TaskSnapshot& task, std::uint64_t now_ms, const screen::Palette& p) {
  const term::Style text = p.style(Role::Text);
  const term::Style inactive = p.style(Role::Inactive);
  // Draws one row and moves down. `row` is captured by reference, so once it reaches `bottom` each
  // later call does nothing, and the code below can list its rows without checking the space
  // before each one.
  auto line = [&](auto&& draw) {
    if (row >= bottom) return;
    RowWriter w(buf, inner, row);
    draw(w);
    ++row;
  };
  line([&](RowWriter& w) { w.put(" " + title_of(task), text.bold()); });
  line([&](RowWriter& w) {
    w.put(" Status: ", inactive)
        .put(panel_status_word(task.status), status_style(task.status, p))
        .put(" \u00b7 ", inactive)
        .put(format_elapsed(run_time(task, now_ms)), text);
  });
  line([&](RowWriter& w) { w.put(" " + task_row_label(task), text); });
  // The branch is chosen by the payload held in the variant, not by `task.kind`. A payload that
  // matches none of the branches leaves just the three common rows above.
  if (const auto* remote = std::get_if<co::RemoteAgentTaskDetail>(&task.detail)) {
    line([&](RowWriter& w) { w.put(" Session: ", inactive).put(remote->session_id, text); });
    // A remote session without a review has no review row at all, rather than one with zero
    // counts.
    if (const auto& review = remote->review) {
      line([&](RowWriter& w) {
        w.put(" Review: " + review->stage + " \u00b7 " + std::to_string(review->found) + " found \u00b7 " +
                  std::to_string(review->verified) + " verified \u00b7 " + std::to_string(review->refuted) +
                  " refuted",
              inactive);
      });
    }
  } else if (const auto* mate = std::get_if<co::TeammateTaskDetail>(&task.detail)) {
    line([&](RowWriter& w) { w.put(" Team: ", inactive).put(mate->team_name, text); });
    line([&](RowWriter& w) { w.put(" Prompt:", text.bold()); });
    // The text may take several rows, so the returned row has to be stored back in `row`, the
    // variable that `line` and the final return use.
    row = render_wrapped_text(buf, inner, row, bottom, mate->prompt, text);
  } else if (auto flow = render::details::workflow_task_details(task)) {
    render::details::render_details_view(buf, inner, row, bottom, *flow, text, inactive,
                                         theme::palette(theme::current_theme()));
  } else if (const auto* monitor = std::get_if<co::MonitorMcpTaskDetail>(&task.detail)) {
    line([&](RowWriter& w) { w.put(" Server: ", inactive).put(monitor->server, text); });
  } else if (const auto* dream = std::get_if<co::DreamTaskDetail>(&task.detail)) {
    line([&](RowWriter& w) {
      w.put(" Phase: ", inactive)
          .put(std::string(dream->consolidating ? "updating" : "starting") + " \u00b7 reviewing " +
                   counted(dream->sessions, "session") + " \u00b7 " + std::to_string(dream->files.size()) +
                   " files touched",
               text);
    });
  }
  return row;
}

void render_list(const BackgroundTasksDialog& d, const std::vector<co::TaskSnapshot>& tasks, term::Buffer& buf,
                 term::Rect inner, std::uint16_t first, std::uint16_t bottom, const screen::Palette& p) {
  const term::Style text = p.style(Role::Text);
  const term::Style inactive = p.style(Role::Inactive);
  const term::Style chosen = p.style(Role::Accent).bold().reversed();
  // The last two rows stay free: one blank, one for the hints.
  const std::uint16_t last = bottom >= 2 ? static_cast<std::uint16_t>(bottom - 2) : 0;
  std::uint16_t row = first;
  if (d.rows.empty()) {
    if (row < last) RowWriter(buf, inner, row).put(" (no background tasks \u2014 the registry is empty)", inactive);
    return;
  }
  // `i` and `row` advance together in the loop header, so the `continue` below for a row without a
  // snapshot still moves on to the next screen row.
  for (std::size_t i = 0; i < d.rows.size() && row < last; ++i, ++row) {
    const TaskRow& entry = d.rows[i];
    const bool selected = i == d.selected;
    RowWriter w(buf, inner, row);
    // The marker takes two columns whether or not the row is selected, which keeps the tags
    // aligned while the selection moves.
    w.put(" ", text).put(selected ? "> " : "  ", selected ? chosen : text);
    w.put(std::string(state_tag(entry.status)) + " ", inactive);
    w.put(entry.label, selected ? chosen : text);
    const co::TaskSnapshot* task = find_task(tasks, entry.id);
    // The main agent's row has no task behind it, and a listed task may be gone from the
    // snapshots. Such a row keeps the tag and label stored in the dialog and only lacks the
    // activity.
    if (!task) continue;
    if (auto activity = task_activity_line(*task)) {
      const term::Style style = selected ? chosen : inactive;
      w.put(" - ", style).put(screen::text_width::truncate_end(*activity, budget(inner, 8)), style);
    }
  }
}

// Needs `d.detail_id` to be set, since it is dereferenced without a check; render_background_tasks
// calls this only in that case. The activity row comes from the dialog's current row, while the
// details below come from the task that `detail_id` names.
void render_details(const BackgroundTasksDialog& d, const std::vector<co::TaskSnapshot>& tasks, term::Buffer& buf,
                    term::Rect inner, std::uint16_t first, std::uint16_t bottom, const screen::Palette& p,
                    std::uint64_t now_ms) {
  const term::Style text = p.style(Role::Text);
  const term::Style inactive = p.style(Role::Inactive);
  std::uint16_t row = first;
  const TaskRow* entry = current_row(d);
  if (entry) {
    if (const co::TaskSnapshot* task = find_task(tasks, entry->id)) {
      // An activity takes a row only if there is one to show and room for it. `row` moves on only
      // then, so the details start directly below it, or at `first` when there is none.
      if (auto activity = task_activity_line(*task); activity && row < bottom) {
        RowWriter(buf, inner, row).put(" Activity: ", inactive).put(
            screen::text_width::truncate_end(*activity, budget(inner, 12)), text);
        ++row;
      }
    }
  }
  // The main agent has no task of its own: its details say what it is and what Enter does,
  // not that a task named "__leader__" no longer exists.
  if (*d.detail_id == kLeaderRowId) {
    if (row < bottom) RowWriter(buf, inner, row++).put(" Main session", text.bold());
    if (row < bottom) RowWriter(buf, inner, row).put(" \u21b5 return to its conversation", inactive);
    return;
  }
  const co::TaskSnapshot* task = find_task(tasks, *d.detail_id);
  // The id is held by the dialog and the task by the snapshots, so the task can disappear while
  // its details are open. The panel then names the missing id instead of failing.
  if (!task) {
    if (row < bottom) RowWriter(buf, inner, row).put(" (task " + *d.detail_id + " no longer exists)", inactive);
    return;
  }
  // The views return the next free row, but it isn't needed here: nothing follows the details, and
  // the hint line is placed from `bottom`.
  switch (task->kind) {
    case co::TaskKind::LocalBash: render_shell_details(buf, inner, row, bottom, *task, now_ms, p); return;
    case co::TaskKind::LocalAgent: render_agent_details(buf, inner, row, bottom, *task, now_ms, p); return;
    default: render_other_details(buf, inner, row, bottom, *task, now_ms, p); return;
  }
}

// The arrows are named whenever there is a row to select (a lone row just stays selected).
// Enter and f only where they do something on the row in question: on an empty list Enter has
// nothing to show, in the details it shows only what can be brought forward, and f acts from the
// list alone (the inline interface cannot bring a teammate forward). An empty list has nothing to
// select either, so it offers only the way out. x is named by what it does to the row: a task
// still in the foreground goes to the background, one already there is stopped.
std::string hint_line(const BackgroundTasksDialog& d) {
  std::string out;
  // Each hint is added with a separator in front, so the conditions below needn't know whether
  // another hint came before.
  const auto add = [&](std::string_view hint) { out += " \u00b7 " + std::string(hint); };
  if (!d.rows.empty()) add("\u2191\u2193 select");
  if (enter_shows(d)) add("\u21b5 view");
  if (const TaskRow* entry = current_row(d)) {
    const bool running = entry->status == co::TaskStatus::Running;
    if (!d.detail_id && running && entry->group == TaskGroup::Teammates && d.can_foreground) add("f foreground");
    // x_key_word decides both whether x does anything for this row and what it is called; an empty
    // word means that no hint is shown.
    if (const std::string_view x = x_key_word(entry); !x.empty()) add("x " + std::string(x));
  }
  add("\u2190 close");
  // Cuts off the first separator. "close" is added unconditionally, so there is always one to cut.
  // The length is taken from the separator itself because it counts bytes: in UTF-8 the dot takes
  // two, making four bytes for three columns. An empty list gives just the close hint after one
  // space.
  return " " + out.substr(std::string_view(" \u00b7 ").size());
}

}  // namespace

std::uint16_t render_shell_details(term::Buffer& buf, term::Rect inner, std::uint16_t row, std::uint16_t bottom,
                                   const co::TaskSnapshot& task, std::uint64_t now_ms, const screen::Palette& p) {
  // With any payload but a shell command's nothing is drawn and `row` comes back unchanged.
  const auto* shell = std::get_if<co::LocalBashTaskDetail>(&task.detail);
  if (!shell) return row;
  const term::Style text = p.style(Role::Text);
  const term::Style inactive = p.style(Role::Inactive);
  // render_shell_detail decides the wording from plain values; the code after it only adds styles
  // and positions. The command shown is the task's description, with its format characters escaped
  // so that hidden ones become visible.
  ShellDetailInput input;
  input.ended_at_ms = task.ended_at_ms;
  input.command = text::escape_format_characters(task.description);
  input.exit_code = shell->exit_code;
  input.started_at_ms = task.started_at_ms;
  input.now_ms = now_ms;
  input.status = task.status;
  const ShellDetailView view = render_shell_detail(input);
  auto line = [&](auto&& draw) {
    if (row >= bottom) return;
    RowWriter w(buf, inner, row);
    draw(w);
    ++row;
  };
  line([&](RowWriter& w) { w.put(" " + view.title, text.bold()); });
  line([&](RowWriter& w) {
    // The colour follows the outcome word by exact comparison. If render_shell_detail used other
    // words for success or error, the status would quietly fall back to the inactive style.
    const term::Style tone = view.outcome_word == "success" ? p.style(Role::Success)
                             : view.outcome_word == "error" ? p.style(Role::Error)
                                                            : inactive;
    w.put(" Status: ", inactive).put(view.status_word, tone);
    if (view.exit_code_text) w.put(*view.exit_code_text, inactive);
  });
  line([&](RowWriter& w) { w.put(" Runtime: ", inactive).put(format_elapsed(view.elapsed_ms), text); });
  line([&](RowWriter& w) { w.put(" " + view.command_label + " ", inactive).put(view.command_text, text); });
  // Leaves a blank row, but only where there is one, so `row` doesn't go past `bottom`.
  if (row < bottom) ++row;
  line([&](RowWriter& w) { w.put(" Output:", text.bold()); });
  // The command's result holds its whole output once it ends; until then (and for a command
  // stopped before it ended) the task has what it printed so far. The last row is the hint line's.
  const auto stdout_of = [](const std::optional<json::Value>& source) -> const json::Value* {
    // Yields null unless the source is an object whose "stdout" is a string, so other JSON shapes
    // count as no output. The pointer refers into the task's own JSON, which is why the source is
    // taken by reference and not copied.
    if (!source || !source->is_object()) return nullptr;
    auto it = source->find("stdout");
    return it != source->end() && it->is_string() ? &*it : nullptr;
  };
  // The final result is preferred, and the metadata replaces it only when the result has no stdout
  // or an empty one. With "" in the result and "building" in the metadata, "building" is shown. If
  // the metadata has no stdout string either, an empty result stays chosen and counts as output.
  const json::Value* out = stdout_of(task.result);
  if (const json::Value* printed = stdout_of(task.metadata);
      printed && (!out || out->get_ref<const std::string&>().empty()))
    out = printed;
  const std::uint16_t last = bottom > 0 ? static_cast<std::uint16_t>(bottom - 1) : 0;
  if (!out) {
    if (row < last) RowWriter(buf, inner, row++).put("  (no output yet)", inactive);
    return row;
  }
  const std::vector<std::string> lines = output_tail(out->get_ref<const std::string&>());
  for (const auto& l : lines) {
    if (row >= last) break;
    RowWriter(buf, inner, row++).put("  " + l, text);
  }
  // Reached with a row to spare only if the loop drew the whole tail, so the count equals the
  // lines on screen. With `row` at 15 and `last` at 20, four lines leave row 19 for the count;
  // five fill the space and the count is left out.
  if (row < last) RowWriter(buf, inner, row++).put("  Showing " + std::to_string(lines.size()) + " lines", inactive);
  return row;
}

std::uint16_t render_agent_details(term::Buffer& buf, term::Rect inner, std::uint16_t row, std::uint16_t bottom,
                                   const co::TaskSnapshot& task, std::uint64_t now_ms, const screen::Palette& p) {
  // As in the shell view, a payload of another type draws nothing and returns `row` as it came.
  const auto* agent = std::get_if<co::AgentTaskDetail>(&task.detail);
  if (!agent) return row;
  const term::Style text = p.style(Role::Text);
  const term::Style inactive = p.style(Role::Inactive);
  AgentDetailInput input;
  input.total_tokens = agent_token_total(task);
  input.tool_use_count = agent_tool_call_total(task);
  // What the model wrote (its type, description, prompt, progress) shows hidden characters as escapes.
  input.agent_type = text::escape_format_characters(agent->agent_type);
  input.description = text::escape_format_characters(task.description);
  input.runtime = format_elapsed(run_time(task, now_ms));
  input.prompt = text::escape_format_characters(agent->prompt);
  // An absent error or summary leaves its input field unset instead of empty; the view's own
  // optional fields then decide below whether those sections appear.
  if (task.error) input.error = text::escape_format_characters(*task.error);
  if (task.summary) input.recent_output = text::escape_format_characters(*task.summary);
  input.status = task.status;
  const AgentDetailView view = render_agent_detail(input);
  auto line = [&](auto&& draw) {
    if (row >= bottom) return;
    RowWriter w(buf, inner, row);
    draw(w);
    ++row;
  };
  line([&](RowWriter& w) { w.put(" " + one_row(view.heading), text.bold()); });
  line([&](RowWriter& w) {
    w.put(" ", text);
    // Without a prefix the row starts with the run time. A tone other than completed, failed or
    // killed takes the Info colour.
    if (view.status_prefix) {
      const Role tone = view.status_tone == StatusTone::Completed ? Role::Success
                        : view.status_tone == StatusTone::Failed  ? Role::Error
                        : view.status_tone == StatusTone::Killed  ? Role::Warning
                                                                  : Role::Info;
      w.put(*view.status_prefix, p.style(tone));
    }
    w.put(view.runtime, inactive);
    if (view.tokens_text) w.put(*view.tokens_text, inactive);
    if (view.tools_text) w.put(*view.tools_text, inactive);
  });
  if (auto activity = task_activity_line(task)) {
    line([&](RowWriter& w) {
      w.put(" Activity: ", inactive).put(screen::text_width::truncate_end(*activity, budget(inner, 12)), text);
    });
  }
  if (row < bottom) ++row;
  // `view.plan` holds the text to show in both cases; `plan_untagged` only chooses the heading
  // above it.
  line([&](RowWriter& w) { w.put(view.plan_untagged ? " Prompt:" : " Plan:", text.bold()); });
  row = render_wrapped_text(buf, inner, row, bottom, view.plan, text);
  // The optional sections build on the row returned by the wrapped text before them. Each has its
  // own blank row, so leaving one out leaves no gap.
  if (view.error) {
    if (row < bottom) ++row;
    line([&](RowWriter& w) { w.put(" Error:", p.style(Role::Error).bold()); });
    row = render_wrapped_text(buf, inner, row, bottom, *view.error, p.style(Role::Error));
  }
  if (view.recent_output) {
    if (row < bottom) ++row;
    line([&](RowWriter& w) { w.put(" Recent output:", text.bold()); });
    row = render_wrapped_text(buf, inner, row, bottom, *view.recent_output, inactive);
  }
  return row;
}

void render_background_tasks(const BackgroundTasksDialog& d, const std::vector<co::TaskSnapshot>& tasks,
                             term::Buffer& buf, term::Rect area, const screen::Palette& p, std::uint64_t now_ms) {
  // Clears what was drawn in this area before, since the rows below write only their own text and
  // would leave older cells visible between them.
  buf.reset_area(area);
  term::Block frame = term::Block::bordered()
                          .border_type(term::BorderType::Plain)
                          .border_style(p.style(Role::Subtle))
                          .title(term::Line({term::Span(" Background tasks ", term::Style{}.bold())}));
  frame.render(area, buf);
  const term::Rect inner = frame.inner(area);
  // Besides having nothing to draw on, an empty interior at the top of the screen would make
  // `bottom - 1` wrap around when the hint line is placed.
  if (inner.is_empty()) return;
  // One past the last interior row: y 1 and height 10 give 11, so the usable rows are 1 to 10.
  const std::uint16_t bottom = static_cast<std::uint16_t>(inner.y + inner.height);
  const term::Style inactive = p.style(Role::Inactive);
  const std::string counts = running_tasks_label(tasks);
  RowWriter(buf, inner, inner.y).put(" " + (counts.empty() ? std::string("no running tasks") : counts), inactive);
  // Leaves a blank row under the header. On a short panel this can lie beyond `bottom`: with y 4
  // and height 1, `first` is 6 and `bottom` 5. The drawing functions therefore test the row before
  // they write.
  const std::uint16_t first = static_cast<std::uint16_t>(inner.y + 2);
  if (d.detail_id) {
    render_details(d, tasks, buf, inner, first, bottom, p, now_ms);
  } else {
    render_list(d, tasks, buf, inner, first, bottom, p);
  }
  // Drawn last: on a short panel it may cover the details' last row.
  RowWriter(buf, inner, static_cast<std::uint16_t>(bottom - 1)).put(hint_line(d), inactive);
}

}  // namespace tavik::tui::agent_view
