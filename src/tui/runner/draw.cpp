#include "tui/runner/draw.hpp"

#include "tui/agent_view/queued_preview.hpp"

#include "tui/render/theme.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "messages/user_text.hpp"
#include "promptinput/placeholder.hpp"
#include "promptinput/prompt_surface.hpp"
#include "promptinput/render_prompt_input.hpp"
#include "term/paragraph.hpp"
#include "tui/input/composer_view.hpp"
#include "tui/agent_view/view_render.hpp"
#include "tui/input/help_overlay.hpp"
#include "tui/agent_view/agent_footer.hpp"
#include "tui/agent_view/tasks_panel.hpp"
#include "tui/onboarding/onboarding_render.hpp"
#include "tui/render/transcript_view_adapter.hpp"
#include "tui/runner/slash_catalogue.hpp"
#include "tui/runner/update_flow.hpp"
#include "tui/input/permission_modal_view.hpp"
#include "tui/runner/mention_flow.hpp"
#include "tui/runner/slash_flow.hpp"
#include "tui/screen/composer_box.hpp"
#include "tui/screen/frame.hpp"
#include "tui/runner/ultraplan/handoff.hpp"
#include "tui/runner/ultraplan/widget.hpp"
#include "tui/screen/inline_layout.hpp"
#include "tui/screen/inline_repaint.hpp"
#include "tui/screen/sizing.hpp"
#include "tui/screen/status_footer.hpp"
#include "tui/screen/terminal_output.hpp"
#include "platform/base/environment.hpp"

namespace tavik::tui::runner {

TranscriptRenderOptions transcript_render_options(const App& app) {
  TranscriptRenderOptions options;
  options.agent_usage = &app.agent_usage;
  options.agent_usage_generation = app.agent_usage_revision;
  if (app.permission_modal) options.permission_tool_use_id = app.permission_modal->request.tool_call_id;
  options.now_ms = app::now_ms();
  // The end of a resumed conversation is drawn as it is once the rows above it are in.
  options.content_above = app.transcript.above != nullptr && !app.attached_agent;
  return options;
}

TranscriptRenderOptions scrollback_render_options(const App& app) {
  TranscriptRenderOptions options = transcript_render_options(app);
  options.show_all_thinking = true;
  options.diff_flag = true;
  return options;
}

namespace {

TranscriptRenderOptions render_options(const App& app) { return transcript_render_options(app); }

// The frame's copy of the styles carries its clock, which a running call's bullet blinks by.
ThemeStyles frame_styles(const App& app, const FrameInputs& in) {
  ThemeStyles styles = app.styles;
  styles.clock_ms = in.now_ms;
  return styles;
}

// The live viewport keeps a running workflow's panel within the terminal's rows less 8 (at least
// 5), so a long run never pushes the composer off the screen; the scrollback gets whole panels.
TranscriptRenderOptions live_render_options(const App& app, std::uint16_t screen_rows) {
  TranscriptRenderOptions options = scrollback_render_options(app);
  options.live_panel_max_rows = std::max<std::uint16_t>(term::sat_sub(screen_rows, 8), 5);
  return options;
}

using screen::Palette;
using screen::Role;

std::optional<int> effort_index(std::optional<launch::EffortLevel> e) {
  if (!e) return std::nullopt;
  return static_cast<int>(*e);  // low 0, medium 1, high 2, xhigh 3
}

// `area_rows`: the rows the modal is drawn into; where only its height is wanted any value serves.
std::vector<term::Line> modal_lines(const PermissionModal& modal, std::uint16_t width, std::uint16_t screen_rows,
                                    std::uint16_t area_rows, const Palette& p) {
  return input::permission_modal_lines(modal.view, width, screen_rows, area_rows, p);
}

void paint_lines(term::Buffer& buf, term::Rect area, std::vector<term::Line> lines) {
  if (area.is_empty()) return;
  term::Paragraph(term::Text(std::move(lines))).render(area, buf);
}

// The modal scrolls with the transcript: the rows scrolled above the area are left out, so that a
// question taller than its rows shows its options and keys at the bottom, not its first rows
// again wherever the view stands.
void paint_modal(term::Buffer& buf, term::Rect area, std::vector<term::Line> lines, std::uint64_t skipped) {
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(skipped, lines.size())));
  paint_lines(buf, area, std::move(lines));
}

// The composer's placeholder while its text is empty: the queued-messages note while the user is
// new to queueing, else the hint of the moment, else the App's own placeholder.
std::optional<std::string> composer_placeholder(const App& app, bool turn_running, bool tasks_present,
                                                std::uint64_t now_ms, input::HintRotation& rotation) {
  std::optional<std::string> hint = input::rotate_hint(rotation, hint_for(app, turn_running, tasks_present), now_ms);
  if (!hint || hint->empty()) hint = app.composer_placeholder;
  // Only the user's own prompts count: Up takes back the last queued prompt, and a teammate's
  // message or a task notification waiting in the list cannot be taken back or edited, so the
  // reminder beside them alone would offer a key that does nothing.
  return promptinput::prompt_input_placeholder::empty_composer_hint(
      app.composer.text, hint, !app.queued_prompts.empty(), app.queued_prompt_total);
}

// The composer's view record. While an agent's conversation is shown, the placeholder says whom
// the composer's text goes to.
promptinput::prompt_input_placeholder::PlaceholderLine composer_line(const App& app, bool turn_running,
                                                                      bool tasks_present, std::uint64_t now_ms,
                                                                      std::size_t queued,
                                                                      input::HintRotation& rotation) {
  promptinput::prompt_input_placeholder::PlaceholderLineInput in;
  in.text = app.composer.text;
  if (app.attached_agent) {
    in.alternative_placeholder = app.composer_placeholder;
    in.prefer_alternative = true;
  } else {
    in.placeholder = composer_placeholder(app, turn_running, tasks_present, now_ms, rotation);
  }
  in.queued = queued;
  in.shell_mode = app.composer.mode == input::kBashMode;
  in.held = app.permission_modal.has_value();
  in.other_field = app.search_dialog_open();
  in.agent_foregrounded = app.attached_agent.has_value();
  return promptinput::prompt_input_placeholder::placeholder_line(in);
}

// The theme's colours of the composer's text, shared by every input line drawn like it.
promptinput::PromptInputStyles prompt_styles(const Palette& p) {
  promptinput::PromptInputStyles styles;
  styles.accent = p.color(Role::Accent);
  styles.secondary_text = p.color(Role::Inactive);
  styles.warning_text = p.style(Role::Warning);
  return styles;
}

// Draws the composer text through the composer view record: chips, slash commands and the
// placeholder styled, the cursor never inside a chip. The box hands over the text it shows (the
// shell-mode mark already taken off, as the record's text has it).
screen::PromptTextRenderer prompt_renderer(promptinput::prompt_input_placeholder::PlaceholderLine line,
                                           const Palette& p,
                                           const std::vector<protocol::SlashCommand>& catalogue) {
  const promptinput::PromptInputStyles styles = prompt_styles(p);
  return [line = std::move(line), styles, catalogue = &catalogue](term::Buffer& buf, term::Rect area, std::string_view text,
                                          std::size_t cursor) -> std::optional<term::Position> {
    input::PromptInputRecord record;
    record.text = std::string(text);
    record.cursor = std::min(cursor, text.size());
    record.focused = line.focused;
    record.agent_foregrounded = line.agent_foregrounded;
    if (text.empty()) record.placeholder = line.placeholder;
    if (auto slash = input::find_slash_command(text, *catalogue); slash && line.marks_commands) {
      (slash->special ? record.special_command_range : record.command_range) = slash->range;
    }
    const input::ComposerView view = input::build_prompt_view(record);
    promptinput::PromptInputView drawn = input::to_prompt_input_view(view, line.focused);
    const promptinput::PromptInputResult r = promptinput::render_prompt_input(drawn, view.cursor, area, buf, styles);
    if (!line.focused || !r.cursor) return std::nullopt;
    return term::Position{r.cursor->x, r.cursor->y};
  };
}

// What waits for the running turn, as shown: the prompts typed meanwhile and the teammates'
// messages (idle notices left out), then the notifications of background work that ended, a long
// run of them folded into one line. A teammate's message is listed by its row's text, its kind.
std::vector<std::string> visible_queue(const App& app) {
  namespace ph = promptinput::prompt_input_placeholder;
  constexpr std::string_view kPrompt = "prompt";
  std::vector<ph::QueuedMessage> queue;
  for (const std::string& prompt : app.queued_prompts) queue.push_back({std::string(kPrompt), prompt});
  // An approved plan's hand-off waits among them, in its place, listed by its prompt's first line;
  // its whole prompt is made only when it is sent, with the drift check of that moment.
  if (app.ultraplan_handoff) {
    const std::size_t at = std::min(app.ultraplan_handoff->queued_ahead, app.queued_prompts.size());
    queue.insert(queue.begin() + std::ptrdiff_t(at),
                 {std::string(kPrompt), std::string(ultraplan_cmd::handoff_heading(app.ultraplan_handoff->kind))});
  }
  for (const auto& message : app.queued_teammate_messages) queue.push_back({message.label, message.text});
  for (const std::string& notice : app.queued_notices) queue.push_back({std::string(ph::kTaskNotificationKind), notice});
  std::vector<std::string> texts;
  for (const ph::QueuedMessage& m : ph::render_placeholder(queue)) {
    if (m.kind == kPrompt) {
      texts.push_back(m.body.value_or(std::string()));
    } else if (m.kind != ph::kTaskNotificationKind) {
      texts.push_back(m.kind);
    } else if (auto shown = messages::user_text::parse_task_notification(m.body.value_or(std::string()), false)) {
      texts.push_back(shown->summary);
    } else {
      texts.push_back("Background task finished");
    }
  }
  return texts;
}

// The rows the waiting prompts and notices take above the composer: a header and one per entry
// (none when nothing waits), whatever the width.
std::size_t queued_preview_rows(const std::optional<promptinput::QueuedPreview>& preview) {
  return preview ? preview->rows.size() + 1 : 0;
}
std::size_t queued_preview_rows(const App& app) { return queued_preview_rows(agent_view::queued_preview(visible_queue(app), 0)); }

// The footer's share of the frame's status record.
screen::FooterStatus footer_status(const App& app, bool turn_running, std::uint64_t now_ms,
                                   std::optional<std::chrono::milliseconds> left_press_age) {
  screen::FooterStatus status;
  status.working_directory = app.cwd;
  // An archived goal is done with: only a goal still in play has its pill.
  if (app.goal && app.goal->state != hooks::goal::GoalState::Archived) {
    using G = hooks::goal::GoalState;
    status.goal_status = app.goal->state == G::Active   ? screen::GoalStatus::Active
                         : app.goal->state == G::Paused ? screen::GoalStatus::Paused
                                                        : screen::GoalStatus::Complete;
    status.goal_elapsed_ms = now_ms > app.goal->created_at_ms ? now_ms - app.goal->created_at_ms : 0;
  }
  std::optional<std::uint64_t> left_ms;
  if (left_press_age) {
    const auto age = static_cast<std::uint64_t>(std::max<std::int64_t>(left_press_age->count(), 0));
    left_ms = now_ms >= age ? now_ms - age : 0;
  }
  status.double_press_hint = input::double_press_hint(left_ms, app.last_ctrl_c_ms, now_ms);
  const std::uint64_t used = app.context_usage ? app.context_usage->used_tokens : 0;
  const input::ContextLeft left = input::context_left(used, app.context_usage ? app.context_usage->window_tokens : 0);
  status.compact_known = left.known;
  status.compact_percent_left = left.percent;
  const std::uint64_t idle = now_ms > app.last_activity_ms ? now_ms - app.last_activity_ms : 0;
  if (app.background_work_since_ms)
    status.background_elapsed_ms = now_ms > *app.background_work_since_ms ? now_ms - *app.background_work_since_ms : 0;
  const bool working = turn_running || app.work_keeps_active;
  if (app.last_activity_ms != 0) status.new_session_hint = input::long_idle_suggestion(idle, working, used);
  return status;
}

struct FrameParts {
  screen::ComposerBoxState composer;
  screen::PromptTextRenderer render_text;
  screen::FooterState footer;
  screen::FooterStatus footer_status;
  screen::Overlays overlays;
  std::vector<term::Line> modal;
  std::optional<promptinput::QueuedPreview> queued;  // none: no preview
};

// The composer's badge in the inline view, which has no header row to name the mode: coordinator
// mode, else an ultraplan run in progress, each on its banner colour. The full-screen frame names
// the mode in its header instead.
std::optional<screen::ComposerBadge> mode_badge(const App& app) {
  const auto colour = [](ThemeRole role) {
    return theme::parse_theme_color(theme::palette(theme::current_theme()).role(role));
  };
  if (app.coordinator_mode) return screen::ComposerBadge{" Coordinator Mode ", colour(ThemeRole::amber)};
  if (app.ultraplan) return screen::ComposerBadge{" Ultraplan Mode ", colour(ThemeRole::teal)};
  return std::nullopt;
}

// Every dialog and overlay that holds the composer's notification back while it is open.
screen::Overlays open_overlays(const App& app) {
  screen::Overlays o;
  o.agent_view = app.agent_view.has_value();
  o.agents_manager = app.agents_dialog.has_value();
  o.settings = app.settings_dialog.has_value();
  o.replace_goal = app.replace_goal_dialog.has_value();
  o.bridge = app.bridge_dialog.has_value();
  o.quick_open = app.quick_open.has_value();
  o.global_search = app.global_search.has_value();
  o.history_search = app.history_search.has_value();
  o.resume = app.resume_dialog.has_value();
  o.background_tasks = app.tasks_dialog.has_value();
  o.rewind = app.rewind_dialog.has_value();
  o.context = app.context_dialog.has_value();
  o.onboarding = app.onboarding.has_value();
  o.teams = app.teams_dialog.has_value();
  if (app.permission_modal) o.permission_modal = 1;
  return o;
}

// What shares out the inline viewport's rows. A permission question is answered over the
// conversation, so while one is open the Agent View keeps no rows: the question takes them.
screen::Overlays inline_overlays(const App& app) {
  screen::Overlays o = open_overlays(app);
  if (app.permission_modal) o.agent_view = false;
  return o;
}

FrameParts frame_parts(const App& app, const FrameInputs& in, DrawMemory& memory, std::uint16_t width,
                       const Palette& p) {
  FrameParts parts;
  const bool modal_open = app.permission_modal.has_value();
  screen::ComposerBoxState& c = parts.composer;
  c.text = app.composer.text;
  c.cursor = app.composer.cursor;
  c.mode_text = app.composer.mode;
  c.turn_in_flight = in.turn_running;
  c.spinner_verb = app.spinner_verb;
  c.argument_hint = argument_hint(app.slash_commands, app.composer.text);
  c.turn_tokens = app.current_output_tokens;
  if (app.retry_attempt != 0) c.retry = screen::RetryStatus{app.retry_attempt, app.retry_total, app.retry_error};
  for (const auto& n : app.notices) {
    const auto priority = static_cast<std::int16_t>(std::min<std::uint16_t>(n.priority, 0x7FFF));
    c.notifications.push_back(screen::Notification{n.id, n.text, priority, n.level});
  }
  if (modal_open) {
    parts.modal = modal_lines(*app.permission_modal, width, in.screen_rows, in.screen_rows, p);
    parts.overlays.permission_modal = static_cast<std::uint16_t>(std::min<std::size_t>(parts.modal.size(), 0xFFFF));
  }
  c.overlays = open_overlays(app);
  c.help = app.help_overlay;
  c.notifications_held = app.help_overlay;
  const std::vector<std::string> queue = visible_queue(app);
  const bool tasks_present = in.tasks && !in.tasks->list_task_snapshots().empty();
  auto line = composer_line(app, in.turn_running, tasks_present, in.now_ms, queue.size(), memory.hint_rotation);
  if (line.queue_shown) parts.queued = agent_view::queued_preview(queue, width);
  parts.render_text = prompt_renderer(std::move(line), p, app.slash_commands);
  parts.footer.mode = app.permission_mode;
  parts.footer.follow_bottom = app.transcript_follow;
  parts.footer.content_height = memory.scroll.content_height;
  parts.footer.queued_messages = queue.size();
  parts.footer.active_teammates = app.active_teammates;
  parts.footer.background_active = app.background_active;
  parts.footer.background_running = app.background_running;
  parts.footer.teams_dialog_open = app.teams_dialog.has_value();
  // The focused segment also marks its pill, so the focus shows where no agent has a row.
  parts.footer.focused_segment = app.footer_focus.value_or(screen::kFooterSegmentNone);
  parts.footer_status = footer_status(app, in.turn_running, in.now_ms, in.left_press_age);
  return parts;
}

// The App keeps the scroll position the keys move; the frame keeps the rest of the scroll state.
void scroll_from_app(const App& app, screen::ScrollState& scroll) {
  if (app.transcript_follow && !scroll.follow_bottom) {
    // Something brought the view back to the end behind the frame's back (a prompt sent, a key
    // typed): nothing below is unseen any more, and leaving the end again starts a new count.
    scroll.unseen_from.reset();
    scroll.height_when_left.reset();
  }
  scroll.follow_bottom = app.transcript_follow;
  if (!app.transcript_follow) scroll.scroll_offset = app.transcript_scroll_offset;
}

void scroll_to_app(App& app, screen::ScrollState& scroll) {
  const std::uint16_t shown = scroll.last_transcript_area ? scroll.last_transcript_area->height : 0;
  const std::uint64_t max_offset = scroll.content_height > shown ? scroll.content_height - shown : 0;
  scroll.scroll_offset = std::min(scroll.scroll_offset, max_offset);
  if (scroll.scroll_offset == max_offset && !scroll.follow_bottom) {
    // Back at the end (the transcript shrank under the view): nothing below is unseen any more.
    scroll.follow_bottom = true;
    scroll.unseen_from.reset();
  }
  app.transcript_follow = scroll.follow_bottom;
  app.transcript_scroll_offset = scroll.scroll_offset;
  app.transcript_scroll_total = scroll.content_height;
  app.transcript_rect = scroll.last_transcript_area;
}

// The replies that came in below the marker the view left at the bottom.
std::uint64_t unseen_count(const App& app, const screen::ScrollState& scroll) {
  const auto& entries = app::shown_transcript(app).entries;
  if (!scroll.unseen_from || *scroll.unseen_from >= entries.size()) return 0;
  std::vector<screen::UnseenItem> items;
  items.reserve(entries.size() - *scroll.unseen_from);
  for (std::size_t i = *scroll.unseen_from; i < entries.size(); ++i) {
    const auto* reply = entries[i].get_if<protocol::AssistantMessage>();
    if (!reply) {
      items.push_back(screen::UnseenItem::Other);
      continue;
    }
    // A reply of blanks only shows nothing new.
    const bool has_text = std::any_of(reply->message.content.begin(), reply->message.content.end(), [](const auto& b) {
      const auto* t = b.template get_if<protocol::AssistantTextBlock>();
      return t && !text::is_blank(t->text);
    });
    items.push_back(has_text ? screen::UnseenItem::Reply : screen::UnseenItem::EmptyReply);
  }
  return screen::unseen_replies(items).value_or(0);
}

std::vector<coordinator::TaskSnapshot> task_snapshots(const FrameInputs& in) {
  return in.tasks ? in.tasks->list_task_snapshots() : std::vector<coordinator::TaskSnapshot>{};
}

// The sessions the agent footer lists, kept in `memory` while nothing in the registry moved.
const std::vector<agent_view::SessionRow>& session_rows(const FrameInputs& in, DrawMemory& memory) {
  if (!in.tasks) {
    memory.session_rows.clear();
    memory.session_rows_read.reset();
    return memory.session_rows;
  }
  const std::pair<std::uint64_t, bool> read{in.tasks->version(), !in.turn_running};
  if (memory.session_rows_read != read) {
    memory.session_rows = agent_view::collect_session_rows(in.tasks->list_task_snapshots(), read.second);
    memory.session_rows_read = read;
  }
  return memory.session_rows;
}

std::uint16_t agent_footer_rows(const FrameInputs& in) {
  DrawMemory fresh;
  return agent_view::agent_rows_height(session_rows(in, in.memory ? *in.memory : fresh));
}

// The agent footer, unless the Background tasks dialog is drawn over it.
void paint_agent_footer(term::Buffer& buf, term::Rect r, const App& app, const FrameInputs& in, DrawMemory& memory,
                        const Palette& p) {
  if (app.tasks_dialog) return;
  agent_view::render_agent_footer(buf, r, session_rows(in, memory), app.selected_session_row, app.footer_focus == 0, p);
}

// The agents working for the active ultraplan run, from a fresh look at the session's tasks.
std::vector<ultraplan_cmd::AgentRow> ultraplan_agents(const App& app, const FrameInputs& in) {
  if (!app.ultraplan || !in.tasks) return {};
  return ultraplan_cmd::run_agents(*app.ultraplan, in.tasks->list_task_snapshots());
}

// Rows the run's panel asks for on a screen of `screen_rows` (the layouts cap it at a third).
std::uint16_t ultraplan_panel_rows(const App& app, const std::vector<ultraplan_cmd::AgentRow>& agents,
                                   const FrameInputs& in, std::uint16_t screen_rows) {
  return ultraplan_cmd::widget_height(app, agents, screen_rows, in.now_ms);
}

// The task panel's rows for this frame, from what the feed read last; the feed is made with the
// first frame that has a lasting memory.
void refresh_task_rows(DrawMemory& memory, const FrameInputs& in) {
  if (!memory.task_feed) memory.task_feed = std::make_shared<TaskPanelFeed>();
  auto panel = render::refresh_task_panel(memory.task_panel, memory.task_feed->rows(), in.now_ms);
  if (panel.reset_due) memory.task_feed->request_reset();
  memory.task_rows = std::move(panel.rows);
}

// Rows the task panel takes in an inline frame on a screen of `screen_rows`: measured from the
// rows the last frame took (none without a lasting memory).
std::uint16_t inline_task_panel_rows(const FrameInputs& in, std::uint16_t screen_rows, std::uint16_t width) {
  if (!in.memory) return 0;
  return render::task_panel_height(in.memory->task_rows, in.memory->task_panel, screen_rows, width, in.now_ms);
}

void draw_full_screen(term::Frame& frame, App& app, const FrameInputs& in, DrawMemory& memory, const Palette& p) {
  const term::Rect area = frame.area();
  // The Background tasks panel takes the whole frame, as the Agent View does; a permission
  // question of the session still shows with it.
  if (app.tasks_dialog && !app.permission_modal) {
    agent_view::render_background_tasks(*app.tasks_dialog, task_snapshots(in), frame.buffer(), area, p, in.now_ms);
    return;
  }
  TranscriptRenderOptions options = render_options(app);
  const ThemeStyles styles = frame_styles(app, in);
  TranscriptStateView view(app::shown_transcript(app), app.render_cache, styles, app.transcript_verbosity, options,
                           in.turn_running);
  FrameParts parts = frame_parts(app, in, memory, area.width, p);
  scroll_from_app(app, memory.scroll);

  screen::FrameInputs f;
  f.transcript = &view;
  f.scroll = &memory.scroll;
  f.selection = &memory.selection;
  f.composer = parts.composer;
  f.render_text = parts.render_text;
  f.overlays = parts.overlays;
  f.turn_active = in.turn_running;
  f.header.provider_name = app.provider.empty() ? "unknown" : app.provider;
  f.header.model_name = app.model.empty() ? "unknown" : app.model;
  f.header.turn_elapsed_ms = static_cast<std::uint64_t>(in.turn_elapsed.count());
  f.footer = parts.footer;
  f.footer_status = parts.footer_status;
  f.unseen_count = unseen_count(app, memory.scroll);
  f.coordinator_mode = app.coordinator_mode;
  f.ultraplan_planning = app.ultraplan && !ultraplan::is_finished(app.ultraplan->phase);
  f.effort_level = effort_index(app.effort_level);
  f.now_ms = in.now_ms;
  if (!parts.modal.empty()) {
    // Drawn again for the rows it got: a plan's scroll hint is judged against them.
    f.panels.permission_modal = [&app, &in, &p, width = area.width](term::Buffer& buf, term::Rect r,
                                                                      std::uint64_t skipped) {
      paint_modal(buf, r, modal_lines(*app.permission_modal, width, in.screen_rows, r.height, p), skipped);
    };
  }
  f.agent_footer_rows = agent_footer_rows(in);
  if (f.agent_footer_rows > 0) {
    f.panels.agent_footer = [&app, &in, &memory, &p](term::Buffer& buf, term::Rect r) {
      paint_agent_footer(buf, r, app, in, memory, p);
    };
  }
  std::vector<std::string> help;
  if (app.help_overlay) {
    help = input::help_lines(app.slash_commands, app.custom_commands, app.help_tab);
    const std::uint16_t footer_rows = term::sat_add(1, std::min<std::uint16_t>(f.agent_footer_rows, 4));
    f.panels.dialog = [&app, &help, footer_rows](term::Buffer& buf, term::Rect r) {
      input::render_help_overlay(help, app.help_scroll, buf, screen::landing::help_overlay_area(r, footer_rows),
                                 app.help_tab);
    };
  }
  // One dialog shows at a time, the first open one in this order: agents, settings, replace goal,
  // remote control, quick open, global search, history search, context, resume, rewind,
  // onboarding (the last one set here wins). The Background tasks panel takes the whole frame
  // before any of this.
  const auto dialog_rect = [](term::Rect r) { return screen::landing::centered_rect(r); };
  // A permission question keeps the wizard away: the question is answered first, over the session.
  if (app.onboarding && !app.permission_modal) {
    f.panels.dialog = [&app, dialog_rect](term::Buffer& buf, term::Rect r) {
      onboarding::render(*app.onboarding, dialog_rect(r), buf);
    };
  }
  if (app.rewind_dialog) {
    f.panels.dialog = [&app, dialog_rect](term::Buffer& buf, term::Rect r) {
      input::render_rewind_dialog(*app.rewind_dialog, buf, dialog_rect(r));
    };
  }
  if (app.resume_dialog) {
    f.panels.dialog = [&app](term::Buffer& buf, term::Rect r) {
      input::render_resume_dialog(*app.resume_dialog, buf, screen::landing::resume_dialog_area(r));
    };
  }
  if (app.context_dialog) {
    f.panels.dialog = [&app, dialog_rect](term::Buffer& buf, term::Rect r) {
      input::render_context_dialog(*app.context_dialog, buf, dialog_rect(r));
    };
  }
  if (app.history_search) {
    f.panels.dialog = [&app, &p, dialog_rect](term::Buffer& buf, term::Rect r) {
      input::render_history_search(*app.history_search, buf, dialog_rect(r), p);
    };
  }
  if (app.global_search) {
    f.panels.dialog = [&app, &p, dialog_rect](term::Buffer& buf, term::Rect r) {
      scan::render_global_search(*app.global_search, buf, dialog_rect(r), p);
    };
  }
  if (app.quick_open) {
    f.panels.dialog = [&app, &p, dialog_rect](term::Buffer& buf, term::Rect r) {
      scan::render_quick_open(*app.quick_open, buf, dialog_rect(r), p);
    };
  }
  if (app.bridge_dialog) {
    f.panels.dialog = [&app, dialog_rect](term::Buffer& buf, term::Rect r) {
      input::render_remote_control_dialog(*app.bridge_dialog, *app.bridge, buf, dialog_rect(r));
    };
  }
  if (app.replace_goal_dialog) {
    f.panels.dialog = [&app](term::Buffer& buf, term::Rect r) { input::render_replace_goal(*app.replace_goal_dialog, buf, r); };
  }
  if (app.settings_dialog) {
    f.panels.dialog = [&app, dialog_rect](term::Buffer& buf, term::Rect r) {
      const auto& d = *app.settings_dialog;
      input::render_settings_dialog(d.state, d.snapshot, d.options, buf, dialog_rect(r));
    };
  }
  if (app.agents_dialog) {
    f.panels.dialog = [&app, dialog_rect](term::Buffer& buf, term::Rect r) {
      input::render_agents_dialog(*app.agents_dialog, buf, dialog_rect(r));
    };
  }
  // A permission question waiting under the Background tasks panel is shown with the session;
  // the panel draws as a dialog over it until the question is answered.
  if (app.tasks_dialog) {
    f.panels.dialog = [&app, &in, &p](term::Buffer& buf, term::Rect r) {
      agent_view::render_background_tasks(*app.tasks_dialog, task_snapshots(in), buf,
                                          screen::landing::resume_dialog_area(r), p, in.now_ms);
    };
  }
  // The teams view stands in the composer's place, and like the replace-goal dialog it keeps the
  // landing screen away.
  f.overlays.replace_goal = app.replace_goal_dialog.has_value();
  f.overlays.teams = app.teams_dialog.has_value();
  if (app.teams_dialog) {
    f.teams_view_rows = input::teams_view_rows(*app.teams_dialog, area.width);
    f.panels.teams_view = [&app, &p](term::Buffer& buf, term::Rect r) {
      input::render_teams_dialog(*app.teams_dialog, buf, r, p);
    };
  }
  // The active ultraplan run's status panel.
  const std::vector<ultraplan_cmd::AgentRow> agents = ultraplan_agents(app, in);
  f.ultraplan_rows = ultraplan_cmd::widget_height(app, agents, area.height, in.now_ms);
  if (f.ultraplan_rows > 0) {
    f.panels.ultraplan = [&app, &in, &p, &agents](term::Buffer& buf, term::Rect r) {
      ultraplan_cmd::render_widget(buf, r, app, agents, in.now_ms, p);
    };
  }
  // The task panel, from the rows the feed read last (the feed only lives with a lasting memory).
  if (in.memory) {
    refresh_task_rows(memory, in);
    f.task_panel_rows = render::task_panel_height(memory.task_rows, memory.task_panel, area.height, area.width, in.now_ms);
    if (f.task_panel_rows > 0) {
      f.panels.task_panel = [&memory, &in, &p, height = area.height](term::Buffer& buf, term::Rect r) {
        paint_lines(buf, r, render::task_panel_lines(memory.task_rows, memory.task_panel, height, r.width, in.now_ms, p));
      };
    }
  }
  if (parts.queued) {
    // The preview's rows less its header: the frame adds one row for it.
    f.queued_preview_lines = static_cast<std::uint16_t>(std::min<std::size_t>(parts.queued->rows.size(), 0xFFFF));
    f.panels.queued_preview = [&parts, &p](term::Buffer& buf, term::Rect r) {
      agent_view::render_queued_preview(buf, r, parts.queued, p);
    };
  }
  if (app.slash_picker) {
    f.panels.popups = [&app, area, &p](term::Buffer& buf, term::Rect r) { render_slash_popup(buf, r, area, app, p); };
  } else if (app.mention_picker) {
    f.panels.popups = [&app, area, &p](term::Buffer& buf, term::Rect r) { render_mention_popup(buf, r, area, app, p); };
  }
  screen::FrameOutput out = screen::render_frame(frame.buffer(), area, f, p);
  memory.composer_text_area = out.composer_text_area.value_or(term::Rect{});
  if (out.copied) memory.copied = std::move(out.copied);
  scroll_to_app(app, memory.scroll);
  // The wizard answers every key, so no cursor blinks in the composer under it.
  if (out.cursor && !app.permission_modal && !app.onboarding_in_front()) frame.set_cursor_position(*out.cursor);
}

// The inline layout's inputs for a viewport of `area` on a screen of `screen_rows`, with the tail
// (entries from `committed` on plus the live output) measured at `measured` rows.
// Each frame's shares of the inline viewport, for the trace log only: built only when it is read.
void log_inline_layout(const screen::InlineLayout& layout, term::Rect area, std::uint64_t committed,
                       const TranscriptState& transcript) {
  constexpr std::string_view kInlineTarget = "tavik::tui::runner::render::inline";
  if (!log::enabled(log::Level::Trace, kInlineTarget)) return;
  const std::size_t rows = transcript.entries.size();
  const auto n = [](std::uint64_t v) { return std::to_string(v); };
  const auto flag = [](bool v) { return std::string(v ? "true" : "false"); };
  log::trace(kInlineTarget, "render_inline_frame_in_area: layout",
             {{"area_h", n(area.height)},
              {"area_w", n(area.width)},
              {"committed_rows", n(committed)},
              {"rows_len", n(rows)},
              {"live_rows", n(rows > committed ? rows - committed : 0)},
              {"overlay_blocks", n(transcript.segments.size())},
              {"has_live_inline_content", flag(layout.live_content)},
              {"has_inline_separator", flag(layout.separator)},
              {"measured_transcript_height", n(layout.measured)},
              {"desired_transcript_height", n(layout.desired)},
              {"compact_transcript_height", n(layout.compact)},
              {"layout_transcript_h", n(layout.transcript.height)},
              {"layout_prompt_h", n(layout.prompt.height)},
              {"layout_footer_h", n(layout.footer_area.height)},
              {"layout_switcher_h", n(layout.switcher.height)}});
}

screen::InlineLayoutInput layout_input(const App& app, const FrameInputs& in, term::Rect area,
                                       std::uint16_t screen_rows, std::uint64_t committed, std::uint64_t measured,
                                       const screen::Overlays& overlays, std::size_t queued_lines,
                                       std::uint16_t ultraplan_rows) {
  screen::InlineLayoutInput li;
  li.ultraplan_rows = ultraplan_rows;
  li.viewport = area;
  li.screen_height = screen_rows;
  li.finished = app.transcript.entries.size();
  li.committed = committed;
  li.live_segments = app.transcript.segments.size();
  li.turn_running = in.turn_running;
  li.measured_tail = measured;
  li.overlays = overlays;
  if (queued_lines > 0)
    li.queued_strip_rows = static_cast<std::uint16_t>(std::min<std::size_t>(queued_lines - 1, 0xFFFF));
  // An open dialog takes the composer's rows, raised to the dialog's height as the viewport's
  // sizing raises them, so the prompt block is as tall as the rows the viewport grew by.
  li.composer_rows =
      screen::landing::composer_height({app.composer.text, app.composer.cursor}, overlays, area.width, screen_rows);
  li.slash_candidates = slash_popup_rows(app);
  li.mention_candidates = mention_popup_rows(app);
  li.switcher_rows = agent_footer_rows(in);
  li.task_panel_rows = inline_task_panel_rows(in, screen_rows, area.width);
  return li;
}

// Rows of the inline tail: the finished entries from `committed` on, then the live output.
// The live output's leading gap stands for the scrollback only while finished entries remain in
// the tail; once every one is committed the separator row is that gap, and the viewport is sized
// that way: a second gap made the frame a row taller than its viewport, two blank rows under the
// prompt while a turn streams and, behind a question, a page up that pushed its last row off.
screen::TranscriptRender tail_request(const App& app, const FrameInputs& in, std::uint64_t committed) {
  screen::TranscriptRender tail;
  const std::size_t finished = app.transcript.entries.size();
  tail.first_row = static_cast<std::size_t>(std::min<std::uint64_t>(committed, finished));
  tail.rows_precede = tail.first_row > 0 && tail.first_row < finished;
  tail.turn_elapsed_ms = static_cast<std::uint64_t>(in.turn_elapsed.count());
  return tail;
}

// Whether the tail outgrows the rows the layout would leave it on the whole screen.
bool live_output_overflows(App& app, const FrameInputs& in, std::uint64_t committed, std::uint16_t width,
                           std::uint16_t screen_rows) {
  if (width == 0) return false;
  const std::uint16_t rows = std::max<std::uint16_t>(screen_rows, 1);
  TranscriptRenderOptions options = live_render_options(app, rows);
  const ThemeStyles styles = frame_styles(app, in);
  TranscriptStateView view(app.transcript, app.render_cache, styles, app.transcript_verbosity, options,
                           in.turn_running);
  const std::uint64_t measured =
      view.render(nullptr, term::Rect{0, 0, width, 0}, tail_request(app, in, committed)).total_rows;
  // The modal sits in the tail's rows; an open dialog takes the composer's.
  const screen::Overlays overlays = inline_overlays(app);
  const std::size_t queued = queued_preview_rows(app);
  const std::uint16_t panel = ultraplan_panel_rows(app, ultraplan_agents(app, in), in, rows);
  return screen::inline_layout::live_overflows(
      layout_input(app, in, term::Rect{0, 0, width, rows}, rows, committed, measured, overlays, queued, panel));
}

// The first open dialog, in this order, drawn into the inline prompt block: agents, settings,
// replace goal, remote control, quick open, global search, history search, resume, background
// tasks, rewind. False when none is open (or the block has no rows).
bool draw_inline_dialog(term::Buffer& buf, term::Rect area, App& app, const FrameInputs& in, const Palette& p) {
  if (area.is_empty()) return false;
  if (app.agents_dialog) {
    input::render_agents_dialog(*app.agents_dialog, buf, area);
  } else if (app.settings_dialog) {
    const auto& d = *app.settings_dialog;
    input::render_settings_dialog(d.state, d.snapshot, d.options, buf, area);
  } else if (app.replace_goal_dialog) {
    input::render_replace_goal(*app.replace_goal_dialog, buf, area);
  } else if (app.bridge_dialog) {
    input::render_remote_control_dialog(*app.bridge_dialog, *app.bridge, buf, area);
  } else if (app.quick_open) {
    scan::render_quick_open(*app.quick_open, buf, area, p);
  } else if (app.global_search) {
    scan::render_global_search(*app.global_search, buf, area, p);
  } else if (app.history_search) {
    input::render_history_search(*app.history_search, buf, area, p);
  } else if (app.resume_dialog) {
    input::render_resume_dialog(*app.resume_dialog, buf, area);
  } else if (app.tasks_dialog) {
    agent_view::render_background_tasks(*app.tasks_dialog, task_snapshots(in), buf, area, p, in.now_ms);
  } else if (app.rewind_dialog) {
    input::render_rewind_dialog(*app.rewind_dialog, buf, area);
  } else {
    return false;
  }
  return true;
}

// The tail's measures, kept where the scroll keys read them: the rows it holds, the rows it is
// shown in, and at its end the offset of its last screenful.
void record_inline_scroll(App& app, screen::ScrollState& scroll, term::Rect area, std::uint64_t total) {
  const std::uint64_t bottom = total > area.height ? total - area.height : 0;
  if (app.transcript_follow) app.transcript_scroll_offset = bottom;
  app.transcript_scroll_offset = std::min(app.transcript_scroll_offset, bottom);
  app.transcript_scroll_total = total;
  app.transcript_rect = area;
  scroll.follow_bottom = app.transcript_follow;
  scroll.scroll_offset = app.transcript_scroll_offset;
  scroll.content_height = total;
  scroll.last_transcript_area = area;
}

void forget_inline_scroll(App& app, screen::ScrollState& scroll) {
  if (!app.transcript_rect && app.transcript_follow) return;
  app.transcript_follow = true;
  app.transcript_scroll_offset = 0;
  app.transcript_scroll_total = 0;
  app.transcript_rect.reset();
  scroll.follow_bottom = true;
  scroll.scroll_offset = 0;
  scroll.content_height = 0;
  scroll.last_transcript_area.reset();
}

void draw_inline(term::Frame& frame, App& app, const FrameInputs& in, DrawMemory& memory, const Palette& p) {
  const term::Rect area = frame.area();
  term::Buffer& buf = frame.buffer();
  const std::uint16_t screen_rows = std::max<std::uint16_t>(std::max(in.screen_rows, area.height), 1);
  TranscriptRenderOptions options = live_render_options(app, screen_rows);
  const ThemeStyles styles = frame_styles(app, in);
  TranscriptStateView view(app.transcript, app.render_cache, styles, app.transcript_verbosity, options,
                           in.turn_running);
  FrameParts parts = frame_parts(app, in, memory, area.width, p);
  if (in.memory) refresh_task_rows(memory, in);

  // The finished entries up to `committed` went to the scrollback before this frame; the tail is
  // the rest of them (held back while a turn runs) and the live output.
  const std::uint64_t committed = std::min<std::uint64_t>(in.committed, app.transcript.entries.size());
  screen::TranscriptRender tail = tail_request(app, in, committed);
  tail.modal_height = parts.overlays.permission_modal.value_or(0);
  const std::uint64_t measured = view.render(nullptr, term::Rect{area.x, area.y, area.width, 0}, tail).total_rows;

  const std::vector<ultraplan_cmd::AgentRow> agents = ultraplan_agents(app, in);
  const std::uint16_t panel = ultraplan_panel_rows(app, agents, in, screen_rows);
  // The open dialog shares out the rows as well as the modal does (it takes the prompt block).
  screen::Overlays overlays = inline_overlays(app);
  overlays.permission_modal = parts.overlays.permission_modal;
  const screen::InlineLayout layout = screen::inline_layout::compute(
      layout_input(app, in, area, screen_rows, committed, measured, overlays, queued_preview_rows(parts.queued), panel));
  log_inline_layout(layout, area, in.committed, app.transcript);

  if (!layout.transcript.is_empty()) {
    term::Rect t = layout.transcript;
    if (layout.separator && t.height > 1)
      t = term::Rect{t.x, std::uint16_t(t.y + 1), t.width, std::uint16_t(t.height - 1)};
    // Stuck to the bottom of its rows, so the live output sits right above the composer.
    if (measured < t.height && !app.permission_modal) {
      t.y = std::uint16_t(t.y + (t.height - measured));
      t.height = std::uint16_t(measured);
    }
    // Behind a question the keys that scroll pass through to the tail, so it is drawn from the
    // row they moved it to once they left its end.
    if (app.permission_modal && !app.transcript_follow) tail.scroll = app.transcript_scroll_offset;
    const screen::TranscriptDrawn drawn = view.render(&buf, t, tail);
    if (app.permission_modal) {
      const std::uint16_t top = term::sat_add(t.y, drawn.end_row);
      if (top < t.bottom())
        paint_modal(buf, term::Rect{t.x, top, t.width, std::uint16_t(t.bottom() - top)},
                    modal_lines(*app.permission_modal, area.width, in.screen_rows, std::uint16_t(t.bottom() - top), p),
                    drawn.modal_rows_skipped);
      record_inline_scroll(app, memory.scroll, t, drawn.total_rows);
    }
  }
  // Outside a question the tail has no scroll of its own: it follows its end, and the next
  // question starts there too.
  if (!app.permission_modal) forget_inline_scroll(app, memory.scroll);
  term::Rect prompt = layout.prompt;
  if (app.agent_view && !app.permission_modal) {
    // The Agent View takes the prompt block, which leaves a row of the running turn above it.
    if (!prompt.is_empty()) {
      std::optional<term::Position> cursor;
      agent_view::render(*app.agent_view, buf, prompt, prompt_styles(p), cursor);
      if (cursor) frame.set_cursor_position(*cursor);
    }
    prompt = term::Rect{prompt.x, prompt.y, prompt.width, 0};
  }
  // An open dialog fills the prompt block in the composer's place; its keys are its own.
  if (draw_inline_dialog(buf, prompt, app, in, p)) prompt = term::Rect{prompt.x, prompt.y, prompt.width, 0};
  // The block from the top: the run's panel, the task list, the waiting prompts, the composer,
  // and right under the composer the rows of the command or @-mention list. The composer keeps
  // at least a row.
  const std::uint16_t composer_floor = std::max<std::uint16_t>(layout.composer, 1);
  const auto take = [&prompt](std::uint16_t rows) {
    const term::Rect part{prompt.x, prompt.y, prompt.width, rows};
    prompt = term::Rect{prompt.x, term::sat_add(prompt.y, rows), prompt.width, std::uint16_t(prompt.height - rows)};
    return part;
  };
  const std::uint16_t ultraplan_rows = std::min<std::uint16_t>(
      layout.ultraplan,
      term::sat_sub(prompt.height, term::sat_add(term::sat_add(layout.queued, layout.pickers), composer_floor)));
  if (ultraplan_rows > 0) ultraplan_cmd::render_widget(buf, take(ultraplan_rows), app, agents, in.now_ms, p);
  if (const std::uint16_t tasks = std::min(layout.tasks, prompt.height); tasks > 0) {
    paint_lines(buf, take(tasks),
                render::task_panel_lines(memory.task_rows, memory.task_panel, screen_rows, area.width, in.now_ms, p));
  }
  const std::uint16_t strip = std::min<std::uint16_t>(term::sat_sub(prompt.height, composer_floor), layout.queued);
  if (strip > 0) agent_view::render_queued_preview(buf, take(strip), parts.queued, p);
  const std::uint16_t picker_rows =
      std::min<std::uint16_t>(term::sat_sub(prompt.height, composer_floor), layout.pickers);
  // The list's box is drawn within the composer and its rows, so it opens downwards.
  const term::Rect with_pickers = prompt;
  prompt.height = std::uint16_t(prompt.height - picker_rows);
  if (!prompt.is_empty()) {
    screen::ComposerBoxResult box = screen::render_composer_box(
        buf, prompt, parts.composer, memory.selection, in.turn_running,
        static_cast<std::uint64_t>(in.turn_elapsed.count()), mode_badge(app), p, parts.render_text);
    if (box.cursor && !app.permission_modal) frame.set_cursor_position(*box.cursor);
    if (picker_rows > 0) {
      if (app.slash_picker) {
        render_slash_popup(buf, prompt, with_pickers, app, p);
      } else {
        render_mention_popup(buf, prompt, with_pickers, app, p);
      }
    }
  }
  if (!layout.footer_area.is_empty()) {
    screen::frame::render_status_footer(buf, layout.footer_area, parts.footer, parts.footer_status, 0, false, p);
  }
  if (!layout.switcher.is_empty()) paint_agent_footer(buf, layout.switcher, app, in, memory, p);
  // The help browser and the teams view go to the full screen between turns; opened while a
  // turn runs they stand over the viewport until it ends.
  if (app.help_overlay && !app.resume_dialog)
    input::render_help_overlay(input::help_lines(app.slash_commands, app.custom_commands, app.help_tab),
                               app.help_scroll, buf, screen::landing::resume_dialog_area(area), app.help_tab);
  if (app.teams_dialog) input::render_teams_dialog(*app.teams_dialog, buf, screen::landing::resume_dialog_area(area), p);
}

}  // namespace

void prepare_busy_status(App& app, bool turn_running, const api::RetryStatus& retry, std::uint64_t now_ms) {
  if (turn_running && !app.busy_last_frame) {
    const std::uint64_t subsec_nanos = (now_ms % 1000) * 1'000'000;
    app.spinner_verb = std::string(input::spinner_verb(subsec_nanos));
  }
  app.busy_last_frame = turn_running;
  app.retry_attempt = retry.retrying ? retry.attempt : 0;
  app.retry_total = retry.retrying ? retry.total : 0;
  if (retry.retrying) {
    app.retry_error = retry.error;
  } else {
    app.retry_error.clear();
  }
}

input::Hint hint_for(const App& app, bool turn_running, bool tasks_present) {
  input::HintConditions c;
  c.permission_modal_open = app.permission_modal.has_value();
  c.permission_mode = static_cast<std::uint8_t>(app.permission_mode);
  c.busy = turn_running;
  c.coordinator_or_tasks = app.coordinator_mode || tasks_present;
  c.agent_foregrounded = app.attached_agent.has_value();
  c.slash_picker_open = app.slash_picker.has_value();
  c.at_mention_picker_open = app.mention_picker.has_value();
  c.active_goal = app.goal && app.goal->state == hooks::goal::GoalState::Active;
  return input::choose_hint(c);
}

screen::BannerContext banner_context(const App& app) {
  screen::BannerContext b;
  b.provider = std::string(text::trim(app.provider));
  b.model = std::string(text::trim(app.model));
  b.directory = std::string(text::trim(app.cwd));
  b.fast = app.fast_mode;
  if (auto e = effort_index(app.effort_level)) b.effort_text = screen::effort_text(*e, app.thinking_label);
  return b;
}

void scroll_transcript(App& app, DrawMemory& memory, screen::ScrollAction action, term::Rect screen) {
  screen::ScrollState& scroll = memory.scroll;
  scroll_from_app(app, scroll);
  term::Rect area;
  if (scroll.last_transcript_area) {
    area = *scroll.last_transcript_area;
  } else {
    screen::layout_and_scroll::LayoutInputs estimate;
    estimate.composer_text = app.composer.text;
    estimate.cursor = app.composer.cursor;
    area = screen::layout_and_scroll::compute_layout(estimate, screen.width, screen.height);
  }
  screen::layout_and_scroll::apply_scroll_action(scroll, action, area);
  app.transcript_follow = scroll.follow_bottom;
  app.transcript_scroll_offset = scroll.scroll_offset;
}

void snap_to_bottom(App& app, DrawMemory& memory, term::Rect screen) {
  if (app.transcript_follow) return;
  scroll_transcript(app, memory, screen::ScrollAction::ScrollToBottom, screen);
  app.last_scroll_down_ms = 0;
}

void draw_frame(term::Frame& frame, App& app, const FrameInputs& inputs) {
  const term::Rect area = frame.area();
  if (area.width == 0 || area.height == 0) return;
  DrawMemory fresh;
  DrawMemory& memory = inputs.memory ? *inputs.memory : fresh;
  screen::refresh_marker(memory.scroll, app::shown_transcript(app).entries.size());
  // The theme picked at start-up (or later in the settings) colours the frame as it does the transcript.
  const Palette palette = Palette::for_theme(static_cast<int>(app.styles.theme));
  // Inline, the wizard in front takes the whole viewport (it borrows the full screen as soon as
  // no turn runs); on the full screen it is a dialog over the session.
  if (inputs.inline_viewport && app.onboarding_in_front()) {
    onboarding::render(*app.onboarding, area, frame.buffer());
    return;
  }
  // The Agent View takes the whole screen; a permission question of the session shows over the
  // conversation instead, where it is answered. Inline it takes the prompt block.
  if (app.agent_view && !app.permission_modal && !inputs.inline_viewport) {
    std::optional<term::Position> cursor;
    agent_view::render(*app.agent_view, frame.buffer(), area, prompt_styles(palette), cursor);
    // The first run's wizard stands over the view until it is closed; the view's input line has
    // no cursor while it does.
    if (app.onboarding_in_front()) {
      onboarding::render(*app.onboarding, screen::landing::centered_rect(area), frame.buffer());
      return;
    }
    if (cursor) frame.set_cursor_position(*cursor);
    return;
  }
  if (inputs.inline_viewport) {
    draw_inline(frame, app, inputs, memory, palette);
  } else {
    draw_full_screen(frame, app, inputs, memory, palette);
  }
}

std::uint16_t desired_inline_height(App& app, const FrameInputs& frame, std::uint64_t committed, std::uint16_t width,
                                    std::uint16_t rows, std::uint16_t previous) {
  TranscriptRenderOptions options = live_render_options(app, rows);
  const ThemeStyles styles = frame_styles(app, frame);
  TranscriptStateView view(app.transcript, app.render_cache, styles, app.transcript_verbosity, options,
                           frame.turn_running);
  screen::InlineChrome chrome;
  chrome.composer = {app.composer.text, app.composer.cursor};
  chrome.turn_in_flight = frame.turn_running;
  chrome.mention_candidates = mention_popup_rows(app);
  if (const std::uint16_t commands = slash_popup_rows(app)) chrome.command_popup_rows = term::sat_add(commands, 2);
  if (const std::size_t queued = queued_preview_rows(app); queued > 0) {
    chrome.queued_preview_lines = static_cast<std::uint16_t>(std::min<std::size_t>(queued - 1, 0xFFFF));
  }
  // The open dialogs size the viewport as much as the modal does (the replace-goal dialog, say,
  // raises the composer's rows and keeps the popups out).
  chrome.overlays = inline_overlays(app);
  chrome.overlays.permission_modal.reset();
  if (app.permission_modal) {
    const auto lines = modal_lines(*app.permission_modal, width, rows, rows, Palette::for_theme(0));
    chrome.overlays.permission_modal = static_cast<std::uint16_t>(std::min<std::size_t>(lines.size(), 0xFFFF));
  }
  chrome.ultraplan_rows = ultraplan_panel_rows(app, ultraplan_agents(app, frame), frame, rows);
  chrome.agent_footer_rows = agent_footer_rows(frame);
  chrome.task_panel_rows = inline_task_panel_rows(frame, rows, width);
  screen::InlineSizing sizing;
  sizing.committed_count = committed;
  sizing.turn_elapsed_ms = static_cast<std::uint64_t>(frame.turn_elapsed.count());
  sizing.width = width;
  sizing.rows = rows;
  sizing.previous_height = previous;
  return screen::landing::inline_viewport_height(view, chrome, sizing);
}

Status commit_finished_entries(term::Terminal& terminal, App& app, InlineCommitState& state, const FrameInputs* frame) {
  // The reset of a cleared conversation comes before the width check, and a fresh banner stands in
  // for the repaint: a repaint clears the terminal's scrollback and writes again only what the
  // transcript holds, which a clear has just emptied, so the earlier conversation would be wiped
  // from the scrollback where it is meant to stay.
  if (state.clear_count != app.transcript_clear_count) {
    // A cleared conversation starts a new scrollback record; what is on screen stays.
    state.clear_count = app.transcript_clear_count;
    state.cursor = screen::InlineCommitCursor{};
  }
  TranscriptRenderOptions options = scrollback_render_options(app);
  TranscriptStateView view(app.transcript, app.render_cache, app.styles, app.transcript_verbosity, options, false);
  const screen::BannerContext banner = banner_context(app);
  if (!state.banner_written) {
    state.banner_written = true;
    app.inline_banner_requested = false;
    if (Status st = screen::inline_banner::render_inline_banner(terminal, banner); !st) return st;
  } else if (app.inline_banner_requested) {
    // A fresh session starts on a clear screen: the viewport takes every row the banner leaves,
    // which scrolls the earlier conversation up into the scrollback, and the banner goes in above
    // it; the frame then shrinks the viewport to its content, keeping its top row.
    app.inline_banner_requested = false;
    Result<term::Size> size = terminal.backend().size();
    if (!size) return std::move(size).error();
    if (size->width > 0 && size->height > 0 && terminal.viewport().is_inline()) {
      const std::uint16_t rows = screen::inline_banner::banner_height(size->width, size->height);
      const std::uint16_t height = std::max<std::uint16_t>(term::sat_sub(size->height, rows), 1);
      if (Status st = terminal.set_viewport_height(height); !st) return st;
    }
    if (Status st = screen::inline_banner::render_inline_banner(terminal, banner); !st) return st;
  } else {
    const std::uint64_t max_rows =
        screen::terminal_output::repaint_max_rows(env::get("TAVIK_INLINE_RESIZE_REPAINT_MAX_ROWS"));
    Result<screen::WidthChange> change =
        screen::repaint_after_width_change(terminal, view, state.cursor, banner, max_rows);
    if (!change) return std::move(change).error();
    // Entries wrapped at the old width are measured again at the new one.
    if (*change != screen::WidthChange::None) cache::clear_render_cache(app.render_cache);
  }
  const bool sizing = frame && terminal.viewport().is_inline();
  Result<term::Size> screen_size = terminal.backend().size();
  if (!screen_size) return std::move(screen_size).error();
  const std::uint16_t width = screen_size->width;
  const std::uint16_t rows = screen_size->height;
  std::uint16_t current = terminal.viewport_area().height;
  std::uint64_t bound = app.transcript.entries.size();
  if (sizing) {
    // Output that no longer fits the screen is sealed so its finished parts can leave the
    // viewport; what a running turn holds back stays in the viewport until then.
    seal_overflowing_output(app, live_output_overflows(app, *frame, state.cursor.committed, width, rows), frame->turn);
    bound = inline_commit_bound(app, frame->turn);
  }

  // Before the commit: make room by giving up the rows the committed entries will fill.
  if (sizing) {
    if (auto pending = screen::inline_commit_cursor::pending_range(state.cursor, view, bound)) {
      const std::uint16_t after = desired_inline_height(app, *frame, bound, width, rows, current);
      if (after < current) {
        const std::uint16_t committing =
            screen::inline_commit_cursor::measure_batch_height(view, pending->start, pending->end, width);
        const std::uint16_t target = std::max<std::uint16_t>(after, term::sat_sub(current, committing));
        if (target < current) {
          if (Status st = terminal.shrink_viewport(target, false, committing); !st) return st;
          current = terminal.viewport_area().height;
        }
      }
    }
  }
  if (Status st = screen::inline_commit_cursor::flush_inline_commits(terminal, view, state.cursor, bound); !st) {
    return st;
  }
  // The flush reads the size afresh, so a width change that came after this frame's check would
  // be recorded without the repaint ever running, and the scrollback would keep rows wrapped at
  // the old width (and whatever the terminal's own reflow pushed up from the viewport). Rows go
  // out at the viewport's width: remembering that one makes the next frame see the change.
  if (state.cursor.terminal_size && terminal.viewport().is_inline()) {
    state.cursor.terminal_size->width = terminal.viewport_area().width;
  }
  if (!sizing) return ok_status();

  // After it: the height the frame's content wants; shrinking waits for the turn's end so the
  // viewport does not jump while output streams.
  const std::uint16_t wanted = desired_inline_height(app, *frame, state.cursor.committed, width, rows, current);
  if (wanted > current) {
    if (Status st = terminal.set_viewport_height(wanted); !st) return st;
  } else if (wanted < current && !frame->turn_running) {
    Status st = current < rows ? terminal.shrink_viewport(wanted, true, 0) : terminal.set_viewport_height(wanted);
    if (!st) return st;
  }
  state.cursor.applied_viewport_height = terminal.viewport_area().height;
  state.cursor.desired_viewport_height = wanted;
  return ok_status();
}

Status close_inline_view(term::Terminal& terminal, App& app, InlineCommitState& state, bool recommit) {
  // A window that keeps resizing would otherwise hold the exit forever; each round is a whole
  // repaint, so a few are plenty for a person dragging a window edge.
  constexpr int kRounds = 4;
  for (int round = 0;; ++round) {
    if (Status st = terminal.clear(); !st) {
      log::debug("tavik::tui::runner::run_blocking_entry", "tavik-cli: failed to clear inline prompt before resume hint",
                 {{"err", st.error().message()}});
      return ok_status();
    }
    if (!recommit || round == kRounds) break;
    // The rewrite only mends the wrapping: when it cannot be done, the exit goes on as after a
    // failed blanking, and the run ends as it would have.
    Result<term::Size> size = terminal.backend().size();
    if (!size) break;
    if (!state.cursor.terminal_size || state.cursor.terminal_size->width == size->width) break;
    // The commit repaints: screen and scrollback cleared, banner and entries written again.
    if (Status st = commit_finished_entries(terminal, app, state); !st) {
      log::debug("tavik::tui::runner::run_blocking_entry", "tavik-cli: failed to rewrite the scrollback at the new width",
                 {{"err", st.error().message()}});
      break;
    }
  }
  // Restoring steps below the viewport, which would leave its cleared rows blank above whatever
  // follows: what comes next (the full-screen view, or the resume hint and the shell's prompt)
  // starts on the cleared top row, where the clear left the cursor, right under the conversation.
  const term::Rect area = terminal.viewport_area();
  terminal.set_viewport_area(term::Rect{area.x, area.y, area.width, 0});
  return ok_status();
}

}  // namespace tavik::tui::runner
