#include "tui/update/apply_update.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "protocol/compaction_rows.hpp"
#include "protocol/debug_text.hpp"
#include "protocol/tool_hook_times.hpp"
#include "tui/render/transcript_lines.hpp"
#include "tui/scan/written_file.hpp"
#include "tui/screen/system_lines.hpp"
#include "tui/state/user_text.hpp"

namespace tavik::tui::update {
namespace {

constexpr std::string_view kTarget = "tavik::tui::update";
constexpr std::string_view kStream = "stream_dbg";

constexpr std::array<std::string_view, 8> kSilentTools{"TaskGet",    "TaskList",   "TaskStop",   "TodoWrite",
                                                       "TaskCreate", "TaskUpdate", "ToolSearch", "AskUserQuestion"};

// The line a finished compaction leaves. An engine that says whether anything changed gets a
// compaction that changed nothing told as it was: a conversation too short to compact was not
// "reduced" to its own length (a no-op reported as a compaction). A /compact that did nothing says
// so; an automatic one that changed nothing leaves no line, as nothing happened.
std::optional<std::string> compaction_notice(const protocol::CompactingDone& done) {
  const std::string mode = done.used_model ? "model-based summarisation" : "truncation";
  const std::string after = std::to_string(done.messages_after);
  const auto outcome = done.meta ? protocol::compaction_rows::outcome_of(*done.meta) : std::nullopt;
  if (outcome && !outcome->changed) {
    if (!outcome->manual) return std::nullopt;
    return "Manual compact: nothing was compacted; the conversation is too short to summarise (" + after +
           " messages).";
  }
  return "Context was automatically compacted via " + mode + ". History reduced to " + after + " messages.";
}

void flush(App& app) {
  state::apply_stream_event(app.transcript, FlushSealed{app::now_timestamp(), app::flush_policy(app)});
}

std::string_view title_word(std::string_view title) {
  const auto end = title.find_first_of(": ");
  return end == std::string_view::npos ? title : title.substr(0, end);
}

std::string_view kind_name(protocol::ToolKind kind) {
  switch (kind) {
    case protocol::ToolKind::Read:
      return "Read";
    case protocol::ToolKind::Edit:
      return "Edit";
    case protocol::ToolKind::Delete:
      return "Delete";
    case protocol::ToolKind::Move:
      return "Move";
    case protocol::ToolKind::Search:
      return "Search";
    case protocol::ToolKind::Execute:
      return "Bash";
    case protocol::ToolKind::Think:
      return "Think";
    case protocol::ToolKind::Fetch:
      return "Fetch";
    case protocol::ToolKind::Other:
      break;
  }
  return "";
}

bool non_empty_object(const std::optional<json::Value>& v) { return v && v->is_object() && !v->empty(); }

bool is_workflow_title(std::string_view t) {
  for (std::string_view w : {std::string_view("Workflow"), std::string_view("RunWorkflow")}) {
    if (t == w) return true;
    if (t.size() > w.size() && t.starts_with(w) && (t[w.size()] == ' ' || t[w.size()] == ':')) return true;
  }
  return false;
}

// Which rule named the call: the kind (for an empty title), a skill, or an agent by its title.
enum class NameRule { Other, EmptyTitle, Skill, AgentTitle };

std::pair<std::string, NameRule> name_with_rule(std::string_view title, protocol::ToolKind kind,
                                                const std::optional<json::Value>& input) {
  const bool other = kind == protocol::ToolKind::Other;
  if (title.empty()) return {other ? "Tool" : std::string(kind_name(kind)), NameRule::EmptyTitle};
  if (title.front() == '/') return {"Skill", NameRule::Skill};
  if (other && (title == "Agent" || title.starts_with("Agent:"))) return {"Agent", NameRule::AgentTitle};
  if (other && non_empty_object(input)) {
    const auto& in = *input;
    if (in.contains("subagent_type") || in.contains("subagentType") ||
        (in.contains("prompt") && in.contains("description")))
      return {"Agent", NameRule::Other};
  }
  if (is_workflow_title(title)) return {"Workflow", NameRule::Other};
  if (other) return {std::string(title), NameRule::Other};
  return {std::string(kind_name(kind)), NameRule::Other};
}

std::optional<json::Value> clean_async_launch_output(std::string_view name, std::optional<json::Value> output) {
  if (name != "Agent" || !output || !output->is_object()) return output;
  auto status = output->find("status");
  if (status != output->end() && status->is_string() && status->get<std::string>() == "async_launched") {
    output->erase("tool_call_count");
    output->erase("toolCallCount");
  }
  return output;
}

void record_async_launch(App& app, const std::string& call_id, const std::optional<json::Value>& output) {
  if (!output || !output->is_object()) return;
  auto status = output->find("status");
  if (status == output->end() || !status->is_string() || status->get<std::string>() != "async_launched") return;
  AsyncLaunch launch = app::async_launch_ids(*output);
  if (launch.task_id || launch.agent_id) app.async_launched_calls[call_id] = std::move(launch);
}

// While an ultraplan run executes its plan under the plan-fidelity contract, a search or an
// exploring sub-agent means the plan is being explored again; the run's panel counts them. A
// search is known by its title's leading word too: its display name is the kind's ("Search"), so
// going by the name alone no search would ever be counted and the count would stay at 0.
bool explores_again(std::string_view name, std::string_view word, bool title_kept,
                    const std::optional<json::Value>& input) {
  if (name == "Glob" || name == "Grep" || word == "Glob" || word == "Grep") return true;
  if (name != "Agent" || !title_kept || !input || !input->is_object() || input->empty()) return false;
  auto type = input->find("subagent_type");
  if (type == input->end()) type = input->find("subagentType");
  if (type == input->end() || !type->is_string()) return false;
  return text::ascii_lower(type->get<std::string>()) == "explore";
}

void count_exploration(App& app, std::string_view name, std::string_view word, bool title_kept,
                       const std::optional<json::Value>& input) {
  if (!app.ultraplan || app.ultraplan->phase != ultraplan::Phase::Executing) return;
  if (!app.ultraplan->policy || !app.ultraplan->policy->plan_fidelity) return;
  if (!explores_again(name, word, title_kept, input)) return;
  if (app.ultraplan->exploration_calls < std::numeric_limits<std::uint32_t>::max()) ++app.ultraplan->exploration_calls;
}

void apply_tool_call(App& app, const std::string& session_id, protocol::ToolCall call) {
  const std::string_view word = title_word(call.title);
  for (auto silent : kSilentTools) {
    if (word == silent) {
      app.hidden_tool_calls.emplace(call.tool_call_id, HiddenToolCall{std::string(silent)});
      return;
    }
  }
  if (call.title == "ExitPlanMode" || call.title == "EnterPlanMode") {
    app.pending_mode_switches[call.tool_call_id] =
        call.title == "ExitPlanMode" ? permissions::PermissionMode::Default : permissions::PermissionMode::Plan;
    // The plan the user is asked to approve stays in the transcript with its call.
    if (call.title == "EnterPlanMode") {
      app.hidden_tool_calls.emplace(call.tool_call_id, HiddenToolCall{call.title});
      return;
    }
  }
  auto [name, rule] = name_with_rule(call.title, call.kind, call.raw_input);
  std::optional<std::string> title = call.title;
  if (!call.raw_input && rule != NameRule::Other) title.reset();
  count_exploration(app, name, word, title.has_value(), call.raw_input);
  auto output = clean_async_launch_output(name, std::move(call.raw_output));
  record_async_launch(app, call.tool_call_id, output);
  log::info(kStream, "tui: ToolCall (StartToolUse)",
            {{"sess", session_id},
             {"call_id", call.tool_call_id},
             {"tool", name},
             {"status", std::string(protocol::kToolCallStatus.wire_name(call.status))}});
  ToolSegment tool;
  tool.id = std::move(call.tool_call_id);
  tool.name = std::move(name);
  tool.title = std::move(title);
  tool.content = std::move(call.content);
  tool.locations = std::move(call.locations);
  tool.raw_input = std::move(call.raw_input);
  tool.raw_output = std::move(output);
  tool.status = call.status;
  tool.kind = call.kind;
  tool.started_at_ms = app::now_ms();
  state::apply_stream_event(app.transcript, tui::ToolCall{std::move(tool)});
  flush(app);
}

// The text a failed call's content gives the model, its text parts one after another.
std::string failure_text(const std::optional<std::vector<protocol::ToolCallContent>>& content) {
  std::string text;
  if (!content) return text;
  for (const auto& part : *content) {
    const auto* regular = part.get_if<protocol::RegularContent>();
    const auto* t = regular ? regular->content.get_if<protocol::acp::TextContent>() : nullptr;
    if (!t) continue;
    if (!text.empty()) text += "\n";
    text += t->text;
  }
  return text;
}

// A call of the answer still runs: one with a live row, or one kept out of sight (whose failure
// would join the rows waiting for it). Outside a turn nothing is left to wait for.
bool a_call_runs(const App& app) {
  const bool live = std::any_of(app.transcript.segments.begin(), app.transcript.segments.end(), [](const StreamSegment& s) {
    const auto* tool = std::get_if<ToolSegment>(&s);
    return tool && is_running(tool->status);
  });
  if (live || !app.busy) return live;
  return std::any_of(app.hidden_tool_calls.begin(), app.hidden_tool_calls.end(),
                     [](const auto& call) { return call.second.running; });
}

bool is_result_row(const Message& m) {
  const auto* user = m.get_if<protocol::UserMessage>();
  return user && user->uuid.starts_with("result-") && !user->message.content.empty() &&
         std::all_of(user->message.content.begin(), user->message.content.end(),
                     [](const protocol::UserContentBlock& b) { return b.is<protocol::UserToolResultBlock>(); });
}

// Seals what the turn has shown so far, and with it the result rows that waited for it.
void seal_before(App& app, const std::string& row_id) {
  if (app.transcript.segments.empty() && app.transcript.held.empty()) return;
  const std::string now = app::now_timestamp();
  state::apply_stream_event(app.transcript, tui::ThinkingEnd{});
  state::apply_stream_event(app.transcript, Commit{"before-" + row_id, now});
}

// A failure is shown to the user as it happens, a hidden call's too: dropped, the user would never
// learn that the model's step failed. A call the transcript keeps out of sight has no row its
// error could stand under: the error gets
// a result row, the tool's result as the model read it, below the answer that made the call and
// below that answer's other calls, which a continued session draws above its stored results.
// While one of those still runs, the row waits for it, and the failures of the same answer join
// it: the stored session keeps an answer's results in one row, and draws them so.
void show_hidden_failure(App& app, const std::string& id, HiddenToolCall& call,
                         std::optional<std::vector<protocol::ToolCallContent>> content) {
  if (std::exchange(call.failure_shown, true)) return;
  protocol::UserToolResultBlock result;
  result.tool_use_id = id;
  result.content = protocol::ToolResultContent(failure_text(content));
  result.is_error = true;
  result.tool_name = call.name;
  app.transcript_follow = true;
  auto& held = app.transcript.held;
  if (!held.empty() && is_result_row(held.back())) {
    held.back().get_if<protocol::UserMessage>()->message.content.push_back(protocol::UserContentBlock(std::move(result)));
  } else {
    protocol::UserMessage row;
    row.uuid = "result-" + id;
    row.timestamp = app::now_timestamp();
    row.message.content.push_back(protocol::UserContentBlock(std::move(result)));
    state::apply_stream_event(app.transcript, HoldEntry{protocol::Message(std::move(row))});
  }
  if (!a_call_runs(app)) seal_before(app, *entry_id(held.front()));
}

void apply_tool_call_update(App& app, const std::string& session_id, protocol::ToolCallUpdate update) {
  if (update.status == protocol::ToolCallStatus::Completed) {
    // A file the agent just wrote can be mentioned at once, not only after the next start's scan.
    if (update.raw_output)
      if (auto written = scan::written_workspace_file(*update.raw_output, app.cwd))
        app.file_index.apply_batch({std::move(*written)});
    auto pending = app.pending_mode_switches.find(update.tool_call_id);
    if (pending != app.pending_mode_switches.end()) {
      const auto mode = pending->second;
      app.pending_mode_switches.erase(pending);
      app::set_permission_mode(app, mode);
    }
  }
  // The times of the hooks run before a call are not shown; an update that carries only them
  // changes nothing on screen.
  if (update.meta && protocol::tool_hook_times::from_meta(*update.meta) && !update.status && !update.title &&
      !update.content && !update.locations && !update.raw_output) {
    flush(app);
    return;
  }
  if (auto hidden = app.hidden_tool_calls.find(update.tool_call_id); hidden != app.hidden_tool_calls.end()) {
    const bool failed = update.status == protocol::ToolCallStatus::Failed;
    if (failed || update.status == protocol::ToolCallStatus::Completed) hidden->second.running = false;
    if (failed) {
      show_hidden_failure(app, hidden->first, hidden->second, std::move(update.content));
    } else if (!app.transcript.held.empty() && !a_call_runs(app)) {
      seal_before(app, *entry_id(app.transcript.held.front()));
    }
    return;
  }
  log::info(
      kStream, "tui: ToolCallUpdate",
      {{"sess", session_id},
       {"call_id", update.tool_call_id},
       {"status", update.status ? std::string(protocol::kToolCallStatus.wire_name(*update.status)) : std::string()}});
  auto output = clean_async_launch_output("Agent", std::move(update.raw_output));
  record_async_launch(app, update.tool_call_id, output);
  state::apply_stream_event(app.transcript, tui::ToolCallUpdate{std::move(update.tool_call_id), std::move(update.title),
                                                                std::move(update.content), std::move(update.locations),
                                                                std::move(output), update.status});
  flush(app);
  if (!app.transcript.held.empty() && !a_call_runs(app)) seal_before(app, *entry_id(app.transcript.held.front()));
}

void apply_queued_user_message(App& app, protocol::QueuedUserMessage message) {
  // The running turn took it: it no longer waits, and Up cannot take it back. The echo is the
  // interface's word that the engine took the prompt from the shared queue (the queue keeps no
  // set of taken ids for it to read), so the interface's copy leaves here; left in place, the
  // line above the composer would still offer a prompt the model already has.
  app::remove_queued_prompt(app, message.uuid);
  if (state::find_entry(app.transcript, message.uuid)) return;
  const std::string now = app::now_timestamp();
  state::apply_stream_event(app.transcript, tui::ThinkingEnd{});
  state::apply_stream_event(app.transcript, FlushSealed{now, FlushPolicy::DrainClosedStable});
  // What the turn has shown so far must stand above the echoed message: a trailing text that the
  // flush keeps live is sealed too, unless a tool call still runs (its later updates need it live).
  const bool tool_running =
      std::any_of(app.transcript.segments.begin(), app.transcript.segments.end(), [](const StreamSegment& s) {
        const auto* tool = std::get_if<ToolSegment>(&s);
        return tool && is_running(tool->status);
      });
  if (!tool_running && !app.transcript.segments.empty()) {
    state::apply_stream_event(app.transcript, Commit{"q-" + message.uuid, now});
  }
  protocol::UserMessage row;
  for (auto& block : message.content) {
    if (auto* t = block.get_if<protocol::acp::TextContent>()) {
      row.message.content.push_back(protocol::UserContentBlock(protocol::UserTextBlock{std::move(t->text)}));
    } else if (auto* image = block.get_if<protocol::acp::ImageContent>()) {
      json::Value source = {{"type", "base64"}, {"media_type", image->mime_type}, {"data", image->data}};
      if (image->uri) source["uri"] = *image->uri;
      row.message.content.push_back(protocol::UserContentBlock(protocol::UserImageBlock{std::move(source)}));
    }
  }
  if (row.message.content.empty()) return;
  row.uuid = std::move(message.uuid);
  row.timestamp = now;
  row.image_paste_ids = std::move(message.image_paste_ids);
  // The user's answers to a question the model asked are no prompt of the user's: rewind must not
  // offer them as a point to go back to, just as it does not once the session is resumed from its
  // stored rows. The record carries no flag for that; its fixed uuid prefix tells.
  if (row.uuid.starts_with(protocol::kAskUserQuestionAnswerUuidPrefix)) row.is_visible_in_transcript_only = true;
  state::apply_stream_event(app.transcript, PushEntry{protocol::Message(std::move(row))});
  app.transcript_follow = true;
}

// The options carry the session's permission mode, which a tool may have moved (ExitPlanMode back
// to default, after the user picked another mode in its question): the footer and the next
// question go by the mode the engine applies, never by the one last picked here.
void follow_permission_mode(App& app) {
  for (const auto& option : app.config_options) {
    if (option.id != "permissions") continue;
    const auto mode = permissions::permission_mode_from_name(option.current_value);
    if (mode && *mode != app.permission_mode) app::set_permission_mode(app, *mode);
    return;
  }
}

// The engine started the conversation afresh: what the Agent View built belongs to the old one,
// and an ultraplan run goes on as the execution of its plan.
void apply_context_reset(App& app, const protocol::ContextReset& reset) {
  state::reset(app.transcript);
  state::clear_segments(app.transcript.segments);
  if (app::leave_agent_views(app)) app.composer_placeholder = std::string(kMainPlaceholder);
  app.async_launched_calls.clear();
  cache::reset_render_cache(app.render_cache);
  ++app.transcript_clear_count;
  app.transcript_follow = true;
  if (app.ultraplan) {
    app.ultraplan->phase = ultraplan::Phase::Executing;
    if (app.ultraplan->policy) app.ultraplan->policy->phase = "executing";
  }
  if (reset.plan) {
    protocol::UserMessage row;
    row.uuid = "u-plan-" + std::to_string(app::now_ms());
    row.timestamp = app::now_timestamp();
    row.message.content.push_back(
        protocol::UserContentBlock(protocol::UserTextBlock{"Implement the following plan:\n\n" + *reset.plan}));
    row.plan_content = *reset.plan;
    state::apply_stream_event(app.transcript, PushEntry{protocol::Message(std::move(row))});
  }
}

bool is_visible(protocol::SessionUpdateKind kind) {
  return static_cast<int>(kind) <= static_cast<int>(protocol::SessionUpdateKind::ToolCallUpdate);
}

}  // namespace

std::string tool_display_name(std::string_view title, protocol::ToolKind kind,
                              const std::optional<json::Value>& input) {
  return name_with_rule(title, kind, input).first;
}

void apply_session_update(App& app, protocol::SessionUpdateParams params) {
  auto& update = params.update;
  const std::string& sid = params.session_id;
  if (app.prompt_withdrawn && is_visible(update.kind())) {
    log::debug(kTarget, "tavik-cli: suppressing late visible update after withdrawn prompt", {{"session_id", sid}});
    state::clear_segments(app.transcript.segments);
    return;
  }
  if (auto* chunk = update.get_if<protocol::AgentMessageChunk>()) {
    if (const auto* t = chunk->content.get_if<protocol::acp::TextContent>()) {
      if (t->text.empty()) {
        log::trace(kTarget, "tavik-cli: skipping zero-length assistant text chunk", {{"session_id", sid}});
        return;
      }
      state::apply_stream_event(app.transcript, TextDelta{t->text});
      flush(app);
      if (log::enabled(log::Level::Info, kStream)) {
        const std::optional<std::string> shown = streaming::strip_system_reminders(app.transcript.segments);
        log::info(kStream, "tui: append streaming text",
                  {{"sess", sid},
                   {"delta_len", std::to_string(t->text.size())},
                   {"overlay_blocks", std::to_string(app.transcript.segments.size())},
                   {"overlay_total_text", std::to_string(shown ? shown->size() : 0)}});
      }
    } else {
      const char* dropped = chunk->content.get_if<protocol::acp::ImageContent>()
                                ? "tavik-cli: dropping AgentMessageChunk(image) (S4+ not yet wired)"
                            : chunk->content.get_if<protocol::acp::AudioContent>()
                                ? "tavik-cli: dropping AgentMessageChunk(audio) (S4+ not yet wired)"
                            : chunk->content.get_if<protocol::acp::ResourceContent>()
                                ? "tavik-cli: dropping AgentMessageChunk(resource) (S4+ not yet wired)"
                                : "tavik-cli: dropping AgentMessageChunk(resource_link) (S4+ not yet wired)";
      log::debug(kTarget, dropped, {{"session_id", sid}});
    }
  } else if (auto* queued = update.get_if<protocol::QueuedUserMessage>()) {
    apply_queued_user_message(app, std::move(*queued));
  } else if (auto* delta = update.get_if<protocol::ThinkingDelta>()) {
    state::apply_stream_event(app.transcript, tui::ThinkingDelta{std::move(delta->text)});
    flush(app);
  } else if (update.get_if<protocol::ThinkingEnd>()) {
    state::apply_stream_event(app.transcript, tui::ThinkingEnd{});
    // The engine says so as every block of an answer but a thought begins: a text before it is a
    // block of its own, and the next text starts its own row, as the stored answer shows it.
    // Left open, the next block's first word would run on from this one's last.
    state::apply_stream_event(app.transcript, CloseText{});
    flush(app);
  } else if (auto* call = update.get_if<protocol::ToolCall>()) {
    apply_tool_call(app, sid, std::move(*call));
  } else if (auto* call_update = update.get_if<protocol::ToolCallUpdate>()) {
    apply_tool_call_update(app, sid, std::move(*call_update));
  } else if (update.get_if<protocol::CompactingStarted>()) {
    if (!app.spinner_verb_before_compaction) app.spinner_verb_before_compaction = app.spinner_verb;
    app.spinner_verb = "Compacting";
  } else if (auto* done = update.get_if<protocol::CompactingDone>()) {
    app.spinner_verb = app.spinner_verb_before_compaction.value_or("Thinking");
    app.spinner_verb_before_compaction.reset();
    // Only the notice: the stored boundary and summary rows are drawn when a continued session
    // reads them back from the file.
    // A line of the interface's own, as a command's output is, under the "compact" label.
    if (auto said = compaction_notice(*done))
      screen::inline_commit_cursor::push_system_message(app.transcript, "compact", *said);
    app.transcript_follow = true;
  } else if (auto* plan = update.get_if<protocol::Plan>()) {
    log::debug(kTarget, "tavik-cli: received Plan session update",
               {{"session_id", sid}, {"entry_count", std::to_string(plan->entries.size())}});
    app.plan_entries = std::move(plan->entries);
  } else if (auto* commands = update.get_if<protocol::SlashCommands>()) {
    log::info(kTarget, "tavik-cli: received slash commands for picker",
              {{"session_id", sid}, {"command_count", std::to_string(commands->commands.size())}});
    app.slash_commands = std::move(commands->commands);
  } else if (auto* options = update.get_if<protocol::ConfigOptionUpdate>()) {
    log::debug(kTarget, "tavik-cli: received ConfigOptionUpdate session update",
               {{"session_id", sid}, {"option_count", std::to_string(options->config_options.size())}});
    app.config_options = std::move(options->config_options);
    follow_permission_mode(app);
  } else if (auto* reset = update.get_if<protocol::ContextReset>()) {
    apply_context_reset(app, *reset);
  } else if (auto* info = update.get_if<protocol::SessionInfoUpdate>()) {
    log::debug(kTarget, "tavik-cli: received SessionInfoUpdate session update",
               {{"session_id", sid}, {"title", protocol::to_debug_text(info->title)}});
    if (info->title) app.session_title = std::move(info->title);
  } else if (auto* usage = update.get_if<protocol::TokenUsage>()) {
    app.current_output_tokens = usage->output_tokens;
    if (usage->input_tokens != 0) app.last_turn_usage.input_tokens = usage->input_tokens;
    if (usage->output_tokens != 0) app.last_turn_usage.output_tokens = usage->output_tokens;
    // These are running figures of the request under way, several per request: the session
    // totals come from the session's record instead, and the turn's end sets the last turn's
    // counts from its outcome.
  }
}

std::size_t drain_pending_updates(App& app, async::Receiver<protocol::SessionUpdateParams>& updates) {
  std::size_t drained = 0;
  while (auto record = updates.try_recv()) {
    apply_session_update(app, std::move(*record));
    ++drained;
  }
  if (updates.is_closed()) {
    log::debug("tavik::tui::runner::render::updates",
               "tavik-cli: session update channel disconnected; no more updates");
  } else if (drained > 0) {
    log::debug(kStream, "tui: drain_pending_updates done",
               {{"drained", std::to_string(drained)},
                {"overlay_blocks", std::to_string(app.transcript.segments.size())},
                {"transcript_rows", std::to_string(app.transcript.entries.size())},
                {"pending_perm", app.permission_modal ? "true" : "false"}});
  }
  return drained;
}

void settle_withdrawn_prompt(App& app, async::Receiver<protocol::SessionUpdateParams>& updates) {
  if (!app.prompt_withdrawn) return;
  drain_pending_updates(app, updates);
  state::clear_segments(app.transcript.segments);
  app.prompt_withdrawn = false;
}

}  // namespace tavik::tui::update
