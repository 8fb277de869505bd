#include "engine/executor/turn_executor.hpp"

#include "engine-core/query/request_traces.hpp"

#include "engine/executor/history_replay.hpp"
#include "engine/executor/turn_thinking.hpp"

#include <malloc.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "engine/executor/permission_replay.hpp"
#include "engine/executor/skill_invocations.hpp"
#include "engine-core/query/content_helpers.hpp"
#include "engine-core/context/context_commands.hpp"
#include "engine/executor/transcript_messages.hpp"
#include "session/paths.hpp"
#include "engine/executor/query_events.hpp"
#include "engine/executor/turn_ending.hpp"
#include "engine/executor/turn_record.hpp"
#include "engine-core/permission/front_end_request.hpp"
#include "coordinator/report_files.hpp"
#include "coordinator/task_notification.hpp"
#include "engine-core/permission/turn_broker.hpp"
#include "engine/executor/session_controls.hpp"
#include "engine/executor/session_hooks.hpp"
#include "engine-core/prompt/prompt_files_read.hpp"
#include "engine-core/prompt/request.hpp"
#include "engine-core/prompt/teammate_mailbox.hpp"
#include "engine/executor/teammate_entry.hpp"
#include "memory/memory_dirs.hpp"
#include "engine-core/prompt/tool_projection.hpp"
#include "engine-core/prompt/web_search_runner.hpp"
#include "engine-core/query/run_loop.hpp"
#include "engine-core/query/transcript.hpp"
#include "engine-core/title/session_title.hpp"
#include "engine-core/title/session_title_text.hpp"
#include "permissions/permission_mode.hpp"
#include "platform/async/abort_on_exit.hpp"
#include "platform/log/log.hpp"
#include "platform/text/join.hpp"
#include "platform/text/text.hpp"
#include "tool/filter_rules.hpp"

namespace tavik::engine {
namespace {

using session::PromptExecutorError;
using session::PromptTurnOutcome;
using session::TurnStopReason;

constexpr std::string_view kTarget = "tavik_engine::query::executor";

// The batch's answer is recorded first: the turn follows the query's events a step behind it.
async::Task<void> settle_transcript_of(std::shared_ptr<executor::RecordedAnswers> recorded, std::uint64_t answers,
                                       std::shared_ptr<session::TranscriptWriter> writer) {
  co_await recorded->wait_for(answers);
  co_await writer->settle();
}

bool model_visible(const api::ContentBlock& block) {
  const auto* text = std::get_if<api::block::Text>(&block);
  return text == nullptr || !text::trim(text->text).empty();
}

// The request's own word, else the executor's switch as it stands at the turn's start.
bool coordinator_mode_of(const session::PromptTurnRequest& request, const TurnExecutorOptions& options) {
  return request.coordinator_mode.value_or(options.coordinator_switch != nullptr && options.coordinator_switch->load());
}

}  // namespace

namespace executor {

// Only the loop thread reads or changes it.
struct LoadLeftovers {
  std::map<std::string, std::shared_ptr<const void>, std::less<>> held;

  // Drops the session's when it is still `mine` (a later load of the session brings its own).
  void let_go(std::string_view session_id, const std::weak_ptr<const void>& mine) {
    auto it = held.find(session_id);
    if (it != held.end() && it->second == mine.lock()) held.erase(it);
  }
};

}  // namespace executor

namespace {

async::Task<void> let_go_of_leftovers_after(std::shared_ptr<executor::LoadLeftovers> leftovers, std::string session_id,
                                            std::weak_ptr<const void> mine, async::JoinHandle<void> converting,
                                            std::chrono::milliseconds kept) {
  co_await converting.join();
  co_await async::sleep(kept);
  leftovers->let_go(session_id, mine);
}

}  // namespace

TurnExecutor::TurnExecutor(TurnExecutorOptions options)
    : options_(std::move(options)), load_leftovers_(std::make_shared<executor::LoadLeftovers>()) {
  if (options_.environment) detected_environment_ = options_.environment;
}

async::Task<session::PromptTurnOutcome> TurnExecutor::execute(session::PromptTurnRequest request) {
  // A permission replay reruns calls of a prompt already submitted: no new prompt, no new stop.
  if (!options_.hooks || !request.permission_denials.empty()) co_return co_await run_turn(std::move(request));
  const std::filesystem::path cwd = request.cwd;
  const std::string session_id = request.session_id;
  executor::PromptSubmission submitted;
  if (!request.prompt_hooks_ran) {
    submitted = co_await executor::run_prompt_submit_hooks(*options_.hooks, session_title::prompt_text(request.prompt),
                                                           cwd, session_id);
  }
  if (submitted.blocked) {
    co_return PromptTurnOutcome::error(
        PromptExecutorError::failed("the prompt was blocked by a UserPromptSubmit hook: " + *submitted.blocked));
  }
  if (options_.session_start_texts) {
    for (auto& text : options_.session_start_texts->take(session_id))
      request.prompt.push_back(protocol::acp::ContentBlock::text(std::move(text)));
  }
  for (auto& text : submitted.added_context)
    request.prompt.push_back(protocol::acp::ContentBlock::text(std::move(text)));
  session::PromptTurnRequest continuation = request;
  PromptTurnOutcome outcome = co_await run_turn(std::move(request));
  for (int continued = 0;; ++continued) {
    std::optional<std::string> stop_reason;
    const auto* reason = std::get_if<TurnStopReason>(&outcome.value);
    if (reason) {
      stop_reason = std::string(session::stop_reason_wire_text(*reason));
    } else if (std::get<PromptExecutorError>(outcome.value).kind == PromptExecutorError::Kind::Cancelled) {
      if (continuation.front_end_runs_interrupt_stop_hooks) break;
      stop_reason = "cancelled";
    }
    auto go_on = co_await executor::run_stop_hooks(*options_.hooks, std::move(stop_reason), cwd, session_id);
    if (!go_on) break;
    // Only a turn the model ended itself goes on; a cancel, a failure or a limit stands.
    if (!reason || *reason != TurnStopReason::EndTurn) {
      log::info(kTarget, "a Stop hook asked the turn to go on; the turn had not ended normally", {{"reason", *go_on}});
      break;
    }
    if (continued == executor::kMaxStopHookContinuations) {
      log::warn(kTarget, "Stop hooks keep asking the turn to go on; the prompt ends here",
                {{"continuations", std::to_string(continued)}, {"reason", *go_on}});
      break;
    }
    continuation.prompt = {protocol::acp::ContentBlock::text(executor::stop_hook_feedback(*go_on))};
    continuation.message_id = "u-internal-stop-hook-" + session_id + "-" + executor::now_nanos_text();
    // The prompt's turn goes on: its usage is what every part of it asked of the model.
    const session::UsageTotals before = outcome.usage;
    outcome = co_await run_turn(continuation);
    session::accumulate_usage(outcome.usage, before);
  }
  co_return outcome;
}

async::Task<std::optional<PromptEnvironment>> TurnExecutor::environment() {
  if (!detected_environment_) detected_environment_ = co_await detect_prompt_environment(options_.model_name);
  co_return detected_environment_;
}

namespace executor {

// The prompt as the model reads it, and what kind of turn it makes.
struct TurnInput {
  std::vector<api::ContentBlock> content;
  // A permission replay reruns denied calls; its user message only names them.
  bool permission_replay = false;
  // Nothing the model would read: the turn continues the saved user message.
  bool resume_only = false;
  // The prompt is only skills to run; its text is their label.
  bool skill_only = false;
  std::string user_message_uuid;
};

// The tool filter the turn starts with (what the provider cannot run) and the one in force
// (the request's tool policy on top).
struct TurnFilters {
  std::optional<tool::ToolFilter> base;
  std::optional<tool::ToolFilter> effective;
  // Left out of the offer by the run's policy alone: a call of one goes to the policy's check.
  std::vector<std::string> policy_hidden;
};

}  // namespace executor

namespace {

executor::TurnInput read_prompt(const executor::TurnRecord& turn) {
  executor::TurnInput input;
  input.permission_replay = !turn.request.permission_denials.empty();
  if (input.permission_replay) {
    input.content.push_back(api::block::Text{executor::permission_replay_text(turn.request.permission_denials)});
  } else if (turn.request.prompt.empty() && !turn.request.skill_invocations.empty()) {
    input.skill_only = true;
    input.content.push_back(api::block::Text{transcript::skill_invocation_label(turn.request.skill_invocations)});
  } else {
    input.content = transcript::prompt_blocks_to_model(turn.request.prompt);
  }
  // A queued message that no earlier turn took runs as a prompt of its own: under its uuid, with
  // what the model was meant to read (taken as it is, the model would read the queue's marker and
  // the message twice).
  std::optional<std::string> queued_uuid;
  if (!input.permission_replay) {
    api::ModelMessage as_message{api::ModelRole::User, std::move(input.content)};
    queued_uuid = transcript::queued_input_uuid(as_message);
    input.content = queued_uuid ? transcript::queued_model_view(as_message).content : std::move(as_message.content);
  }
  input.resume_only = !input.skill_only && std::none_of(input.content.begin(), input.content.end(), model_visible);
  input.user_message_uuid = turn.request.message_id ? *turn.request.message_id
                            : queued_uuid           ? *queued_uuid
                                                    : "u-user-" + turn.session_id() + "-" + executor::now_nanos_text();
  return input;
}

// A resume goes on from a saved user message the model has not answered yet; a tail of tool
// results would need the model's own call first, and without a stored entry there is nothing
// to hang the turn's entries under.
bool can_resume(const executor::LoadedConversation& history, const executor::TurnRecord& turn) {
  if (history.empty() || history.back().role != api::ModelRole::User || !turn.last_entry_uuid) return false;
  const auto& tail = history.back().content;
  return std::none_of(tail.begin(), tail.end(),
                      [](const api::ContentBlock& b) { return std::holds_alternative<api::block::ToolResult>(b); });
}

// The turn's first entries, each chained to the one before: the skills it ran, the durable
// runtime context it wrote into the conversation (when the conversation still holds it), and the
// prompt. A resume writes none: its entries hang under the saved tail.
void write_opening_entries(executor::TurnRecord& turn, const executor::TurnInput& input,
                           const executor::SkillInvocationRun& skills,
                           const std::optional<api::ModelMessage>& durable_message,
                           const std::vector<api::ModelMessage>& messages) {
  if (input.resume_only) return;
  const std::string& sid = turn.session_id();
  if (!skills.empty()) {
    turn.persist_labelled("assistant", "a-skill-" + sid + "-" + executor::now_nanos_text(),
                 executor::skill_assistant_entry_value(skills),
                 "skill invocation assistant");
    turn.persist_labelled("user", "u-skill-toolres-" + sid + "-" + executor::now_nanos_text(),
                 executor::tool_result_batch_value(skills.results),
                 "skill invocation tool_result");
  }
  if (durable_message) {
    auto context = prompt::runtime_context_of(*durable_message);
    if (context && content::has_runtime_context(context, messages)) {
      turn.persist_labelled("user", "u-runtime-context-" + sid + "-" + executor::now_nanos_text(),
                   transcript::user_message_entry(executor::blocks_to_content_value(durable_message->content), true,
                                                  true, false),
                   "durable runtime context");
    }
  }
  const bool meta = input.permission_replay ||
                    (input.user_message_uuid.size() >= 11 && input.user_message_uuid.starts_with("u-internal-"));
  json::Value value =
      transcript::user_message_entry(executor::blocks_to_content_value(input.content), meta, false, false);
  if (input.permission_replay)
    value["permissionReplay"] = executor::permission_replay_json(turn.request.permission_denials);
  // The numbers the prompt's images were pasted under: a continued session labels each image as
  // the user saw it typed ("[Image #3]"), not by its place in the message, as the stored rows of
  // queued input already do.
  if (!turn.request.image_paste_ids.empty()) value["imagePasteIds"] = turn.request.image_paste_ids;
  // The prompt as it was typed, when the entry holds more or other text than that: a command's
  // expansion, or the context a hook added after it. Without it a continued session would show
  // that text as what the user typed.
  if (const auto& shown = turn.request.display_text; shown && !input.permission_replay && !input.skill_only) {
    std::size_t texts = 0;
    bool same = false;
    for (const auto& block : input.content)
      if (const auto* t = std::get_if<api::block::Text>(&block)) {
        ++texts;
        same = t->text == *shown;
      }
    if (texts != 1 || !same) value["displayText"] = *shown;
  }
  turn.persist_labelled("user", input.user_message_uuid, std::move(value), "user prompt");
}

}  // namespace

std::shared_ptr<api::PruneState> TurnExecutor::session_prune_state(const std::string& session_id) {
  auto client = session_clients_.client_for(session_id, options_.model_client);
  return client ? client->prune_state() : nullptr;
}

// A prompt that is one of the context commands (/compact, /prune) is answered here: it only
// changes the session's pruning records, which the next model request acts on. Editors are
// offered these commands; sent on, the model would read the command as a request of its own.
std::optional<std::string> TurnExecutor::context_command_reply(const executor::TurnRecord& turn) const {
  const auto& prompt = turn.request.prompt;
  if (prompt.size() != 1) return std::nullopt;
  const auto* text = prompt.front().get_if<protocol::acp::TextContent>();
  if (!text) return std::nullopt;
  auto prune = turn.client->prune_state();
  if (!prune) return std::nullopt;
  return context_prune::run_context_command(*prune, text->text);
}

// The session's conversation from its conversation cache, which converts only the entries added
// since the last turn; the first turn of a loaded session converts them all, on the blocking pool.
// The reading starts here and goes on while the turn assembles the rest of its request.
TurnExecutor::HistoryRead TurnExecutor::start_history(executor::TurnRecord& turn) const {
  if (!options_.sessions) return {};
  session::TranscriptHandle entries = options_.sessions->transcript(turn.session_id());
  auto cache = executor::conversation_cache(*options_.sessions, turn.session_id());
  if (!entries || entries->empty() || !cache) return {};
  turn.last_entry_uuid = entries->back().uuid();
  return {cache, async::spawn(async::blocking([cache, entries] { return cache->conversation(*entries); }))};
}

namespace {

// A session just loaded and converted whole on several threads, let go of stretch by stretch:
// the allocator keeps what those threads freed until told to hand it back. That is done beside
// the turn, not before its request; it holds the allocator while it walks what was freed, so it
// is left out where only the latest entries were converted whole (the others, read for their
// shape, free little).
constexpr std::size_t kTrimAfter = 4096;

}  // namespace

// The client is yet to send the session's first prompt: its conversation is converted meanwhile,
// which for a long session is most of what that prompt would otherwise wait for. A turn that
// starts before it is done waits for it in the cache and reads only what was added since.
void TurnExecutor::session_loaded(std::string_view session_id, std::shared_ptr<const void> scratch) {
  if (!options_.sessions) return;
  session::TranscriptHandle entries = options_.sessions->transcript(session_id);
  auto cache = executor::conversation_cache(*options_.sessions, session_id);
  if (!entries || entries->empty() || !cache) return;
  async::JoinHandle<void> converting =
      async::spawn(async::blocking([cache = std::move(cache), entries = std::move(entries)] {
        std::size_t read_whole = 0;
        cache->conversation(*entries, &read_whole);
        if (read_whole >= kTrimAfter) ::malloc_trim(0);
      }));
  if (!scratch) return;
  std::weak_ptr<const void> mine = scratch;
  load_leftovers_->held.insert_or_assign(std::string(session_id), std::move(scratch));
  async::spawn(let_go_of_leftovers_after(load_leftovers_, std::string(session_id), std::move(mine),
                                         std::move(converting), options_.load_leftovers_kept));
}

async::Task<executor::ReplayConversation> TurnExecutor::load_history(const executor::TurnRecord& turn,
                                                                     HistoryRead read) const {
  static const executor::ReplayConversation kNone = std::make_shared<const executor::LoadedConversation>();
  if (!read.reading.valid()) co_return kNone;
  executor::ReplayConversation history = (co_await read.reading.join()).get();
  if (read.cache->entries_read_whole() >= kTrimAfter) async::spawn(async::blocking([] { ::malloc_trim(0); }));
  if (!history->empty()) {
    log::info(kTarget, "tavik-engine loaded transcript for replay",
              {{"session_id", turn.session_id()}, {"loaded_entries", std::to_string(history->size())}});
  }
  co_return history;
}

// Names an untitled session in the background; the turn neither waits nor learns the outcome.
// A permission replay brings no new prompt to name it by.
void TurnExecutor::name_session(const executor::TurnRecord& turn, const executor::LoadedConversation& history,
                                const executor::TurnInput& input) const {
  if (input.resume_only || input.permission_replay) return;
  const std::string& session_id = turn.session_id();
  auto current_title = options_.sessions ? session_title::registry_title(*options_.sessions, session_id) : std::nullopt;
  if (current_title && !text::is_blank(*current_title)) return;
  // The job takes only the end of the history that the title model is shown: a loaded session
  // starts untitled, and copying its whole conversation would cost as much as converting it.
  session_title::spawn_session_title(session_title::SessionTitleJob{
      options_.title_model, options_.sessions_root, turn.request.cwd, session_id, history.size(),
      session_title::conversation_text(history.recent, history.earlier.title_text),
      session_title::prompt_text(turn.request.prompt),
      std::move(current_title), turn.client, options_.sessions, turn.request.publisher});
}

executor::TurnFilters TurnExecutor::turn_filters(const executor::TurnRecord& turn, bool mcp_client) const {
  executor::TurnFilters filters;
  // A tool is offered only where the turn has what it needs: WebSearch a provider that runs it,
  // Mcp an MCP client, PowerShell its program. A session's turn is the top of its conversation:
  // it has no coordinator to escalate to (tool_context sets no escalation client), so
  // EscalateQuestion could only fail here; its background workers ask it, and it answers them
  // with ResolveEscalation, which it keeps.
  filters.base =
      executor::session_turn_tool_filter(options_.tool_filter, options_.model_client->uses_chatgpt_backend(), mcp_client);
  filters.effective = filters.base;
  // A run's policy (an ultraplan phase's, or an ultrawork turn's workflow controller) offers the
  // model only the tools it allows: a tool it would deny at every call could only fail if offered.
  // Its call-by-call check stays behind that.
  if (const auto& request_policy = turn.request.tool_policy) {
    tool::ToolFilter policy;
    if (const auto& run = request_policy->ultraplan) {
      policy = tool::filter::allow_only(run->allowed_tools);
      policy.denied.insert(run->denied_tools.begin(), run->denied_tools.end());
    } else {
      policy = tool::filter::allow_only(request_policy->allowed_tools);
    }
    filters.effective = filters.effective ? tool::filter::intersect_tool_filters(*filters.effective, policy) : policy;
  }
  // A turn run as an agent type keeps to the agent's tools, also after a context reset.
  if (const auto& agent = turn.request.agent_tools) {
    tool::ToolFilter agent_filter;
    if (agent->allowed) agent_filter = tool::filter::allow_only(*agent->allowed);
    agent_filter.denied.insert(agent->denied.begin(), agent->denied.end());
    filters.base = tool::filter::merge_agent_tool_filter(filters.base, agent_filter);
    filters.effective = tool::filter::merge_agent_tool_filter(filters.effective, agent_filter);
  }
  // A call of a tool only the run's policy keeps out of the offer is the policy's to judge: an
  // enforcing one refuses it with its reason, an observing one logs it and lets it run.
  const auto& policy = turn.request.tool_policy;
  if (policy && policy->ultraplan && filters.base && filters.effective) {
    for (const auto& tool : options_.tools->tools()) {
      if (!tool->is_enabled()) continue;
      const std::vector<std::string_view> aliases = tool->aliases();
      if (tool::filter::allows_tool(*filters.base, tool->name(), aliases) &&
          !tool::filter::allows_tool(*filters.effective, tool->name(), aliases)) {
        filters.policy_hidden.push_back(tool->name());
      }
    }
  }
  return filters;
}

// A turn limited by a tool list offers exactly the tools it names: nothing to search for. A turn
// under an ultraplan policy may search the tools its policy allows, with its direct ones loaded.
bool TurnExecutor::defers_tools(const executor::TurnRecord& turn) {
  const auto& policy = turn.request.tool_policy;
  return tool_projection::tool_search_enabled() && (!policy || policy->ultraplan);
}

tool_projection::LoadedTools TurnExecutor::direct_tools(const executor::TurnRecord& turn) {
  const auto& policy = turn.request.tool_policy;
  if (!policy || !policy->ultraplan) return {};
  return tool_projection::LoadedTools(policy->allowed_tools.begin(), policy->allowed_tools.end());
}

async::Task<QueryParams> TurnExecutor::query_params(const executor::TurnRecord& turn,
                                                    const executor::TurnFilters& filters,
                                                    const executor::TurnMcpTools& mcp_tools,
                                                    tool_projection::TurnToolSet tool_set,
                                                    git_context::WorkspaceGit git) {
  prompt::SessionPromptRequest prompt_request;
  prompt_request.configured_system_prompt = options_.system_prompt_override;
  prompt_request.turn_system_prompt = turn.request.agent_system_prompt;
  prompt_request.registry = options_.tools.get();
  prompt_request.use_worktree = options_.use_worktree;
  prompt_request.coordinator_mode = turn.coordinator_mode;
  prompt_request.cache = &prompt_cache_;
  prompt_request.environment = co_await environment();
  prompt_request.cwd = turn.request.cwd;
  prompt_request.deferral = defers_tools(turn);
  prompt_request.stable_base = prompt::stable_base_system();
  const bool stable_base = prompt_request.stable_base;
  std::vector<std::uint8_t> cache_lookups;
  prompt_request.cache_hit_log = &cache_lookups;
  prompt_request.session_id = turn.session_id();
  prompt_request.mcp_tools = &mcp_tools.listings;
  prompt_request.services = options_.prompt_services.get();
  prompt_request.git = std::move(git);
  std::optional<std::filesystem::path> images_root;
  if (options_.generated_images_root) images_root = options_.generated_images_root(turn.request.cwd);
  prompt_request.image_generation = images_root.has_value();
  prompt_request.generated_images_dir = images_root;
  const tool::ToolFilter* filter_ptr = filters.effective ? &*filters.effective : nullptr;
  // The system prompt names the same tools: projected once, on the pool, for both. (Without a
  // filter the prompt's projection falls back to the environment's deferred names: it makes its own.)
  if (filter_ptr) prompt_request.tool_names = prompt::tool_set_names(tool_set);
  prompt::SessionPrompt system_prompt =
      co_await prompt::build_session_prompt(std::move(prompt_request), filter_ptr, nullptr);
  request_traces::trace_base_prompt_cache(stable_base, cache_lookups);

  QueryParams params;
  params.request.model = options_.model_name;
  if (options_.system_prompt_cell) options_.system_prompt_cell->store(system_prompt.system_text.value_or(""));
  params.request.system = std::move(system_prompt.system_text);
  params.request.tools = std::move(tool_set.definitions);
  // The turn sections lead every request. The workspace sections (git status, worker
  // capabilities) change more often, so they sit behind the conversation: a provider that carries
  // context with each request gets them rendered onto the tail of every request, one that does not
  // gets them written into the conversation once, and again only when they change.
  params.request.leading_runtime_context = std::move(system_prompt.turn_sections);
  params.request.durable_runtime_context = std::move(system_prompt.workspace_sections);
  executor::apply_thinking_settings(params.request, turn.request.thinking, options_.max_output_tokens,
                                    options_.thinking);
  params.max_iterations = options_.iteration_limit;
  params.stream_replay_window = options_.stream_replay_window;
  params.answer_token_reserve = params.request.max_tokens;
  params.compaction.primary = options_.primary_compactor;
  params.compaction.secondary = options_.secondary_compactor;
  params.compaction.standing_instructions = options_.compact_instructions;
  params.compaction.options.transcript_path =
      session::transcript_path(options_.sessions_root, turn.request.cwd, turn.session_id()).string();
  if (images_root) {
    params.image_generation = true;
    params.generated_images_dir = *images_root / turn.session_id();
    params.request.image_generation = api::ImageGenerationOptions{};
  }
  params.tool_filter = filters.effective;
  params.base_tool_filter = filters.base;
  params.policy_hidden_tools = filters.policy_hidden;
  params.hooks = options_.hooks;
  params.skill_state = options_.skill_state;
  params.mcp_tools = mcp_tools.refs;
  params.mcp_tool_listings = std::make_shared<const std::vector<tool_projection::McpToolListing>>(mcp_tools.listings);
  params.defer_tools = defers_tools(turn);
  params.direct_tools = direct_tools(turn);
  co_return params;
}

async::Task<permissions::SharedPermissionBroker> TurnExecutor::permission_broker(executor::TurnRecord& turn) {
  const std::string session_id = turn.session_id();
  // The session's mode, read at each question: the client may change it while the turn runs.
  permissions::PermissionModeReader mode;
  if (options_.sessions) {
    mode = [sessions = options_.sessions, session_id]() {
      auto name = sessions->permission_mode(session_id);
      if (!name) return permissions::PermissionMode::Default;
      return permissions::permission_mode_from_name(*name).value_or(permissions::PermissionMode::Default);
    };
  }
  // The project's stored rules.
  permissions::SharedPolicyStore policy;
  if (options_.policies) policy = co_await options_.policies->for_project(turn.request.cwd);
  permissions::SharedPermissionBroker innermost = options_.fallback_broker;
  if (turn.request.permission_asker) {
    // The editor collected the answer, so an "allow always" is the editor's to remember: the
    // call runs and no rule is stored here, neither in the policy store nor in the project's
    // shared settings file.
    permissions::SharedClientPermissionAsker asker =
        executor::notifying_asker(turn.request.permission_asker, options_.hooks, turn.request.cwd);
    innermost = std::make_shared<permissions::ClientPermissionBroker>(session_id, std::move(asker), mode);
  } else if (options_.channel_broker) {
    // The front end drains the engine broker's inbox; this turn's copy relays through the turn.
    turn.channel_broker = options_.channel_broker->per_turn_copy(session_id);
    innermost = turn.channel_broker;
  }
  // The stored rules stand in front of the broker that would ask.
  permissions::SharedPermissionBroker broker = permissions::build_turn_broker(
      {std::move(innermost), std::move(policy), std::move(mode), nullptr});
  // The PermissionRequest hooks stand in front of every other broker of the turn.
  if (options_.hooks && broker) broker = options_.hooks->wrap_permission_broker(std::move(broker));
  co_return broker;
}

tool::ToolContext TurnExecutor::tool_context(executor::TurnRecord& turn, const executor::TurnFilters& filters,
                                             permissions::SharedPermissionBroker broker,
                                             tool_projection::SharedCatalogue catalogue,
                                             mcp::SharedMcpClient mcp_client,
                                             tool::SharedListedMcpTools listed_mcp_tools) {
  executor::TurnToolContextInputs inputs;
  inputs.cwd = turn.request.cwd;
  inputs.session_id = turn.session_id();
  inputs.additional_directories = std::move(turn.request.additional_directories);
  inputs.worker_report_files = std::move(turn.request.worker_report_files);
  // A coordinator reads what its finished workers reported (its Read is held to those files).
  if (options_.task_registry) {
    for (auto& file : coordinator::worker_report_files(*options_.task_registry)) {
      inputs.worker_report_files.push_back(std::move(file));
    }
  }
  inputs.coordinator_mode = turn.coordinator_mode;
  inputs.services = &options_.tool_services;
  inputs.permission_broker = std::move(broker);
  if (turn.request.tool_policy) {
    inputs.tool_policy = tool::ToolPolicy{turn.request.tool_policy->name, turn.request.tool_policy->allowed_tools,
                                          turn.request.tool_policy->ultraplan};
  }
  inputs.tool_filter = filters.effective;
  inputs.deferred_catalogue = std::move(catalogue);
  inputs.loaded_tools = session_loaded_tools_.for_session(turn.session_id());
  if (options_.model_client->uses_chatgpt_backend()) {
    inputs.web_search = std::make_shared<NativeWebSearchRunner>(options_.model_name, turn.client);
  }
  inputs.interrupt = turn.request.interrupt;
  if (options_.sessions) {
    inputs.session_mode = [sessions = options_.sessions, session_id = turn.session_id()]() {
      return sessions->permission_mode(session_id).value_or("default");
    };
  }
  inputs.mcp_client = std::move(mcp_client);
  inputs.listed_mcp_tools = std::move(listed_mcp_tools);
  return executor::build_turn_tool_context(std::move(inputs));
}

// The denied calls run here and end the turn; the model is not asked.
async::Task<PromptTurnOutcome> TurnExecutor::replay_denied_calls(executor::TurnRecord& turn,
                                                                 permissions::SharedPermissionBroker broker,
                                                                 tool::ToolContext context,
                                                                 const std::vector<api::ModelMessage>& conversation) {
  const std::string& session_id = turn.session_id();
  executor::PermissionReplayInputs replay{options_.tools,     options_.hooks,         std::move(broker),
                                          std::move(context), session_id,             turn.request.publisher,
                                          &conversation};
  executor::PermissionReplayRun run = co_await executor::run_permission_replay(
      std::move(replay), std::move(turn.request.permission_denials));
  if (run.error) co_return PromptTurnOutcome::error(std::move(*run.error));
  turn.pending = std::move(run.results);
  turn.flush_batch("u-toolres-permission-replay-" + session_id + "-" + executor::now_nanos_text(),
                   "tavik-engine failed to persist permission replay tool_result batch");
  if (!turn.hand_over_entries()) {
    log::warn(kTarget, "tavik-engine: session not found when pushing permission replay transcript entries",
              {{"session_id", session_id}});
  }
  co_return PromptTurnOutcome::finished(TurnStopReason::EndTurn);
}

// The system-reminder notes between the requests of a prompt; none without a session registry.
SharedTurnSessionControl TurnExecutor::attachment_control(const executor::TurnRecord& turn,
                                                          const QueryParams& params) const {
  if (!options_.sessions) return nullptr;
  std::vector<std::string> tool_names;
  for (const auto& tool : params.request.tools) tool_names.push_back(tool.name);
  return std::make_shared<executor::TurnAttachmentControl>(executor::TurnAttachmentSources{
      turn.session_id(), options_.sessions,
      std::dynamic_pointer_cast<skills::SkillRegistry>(options_.tool_services.skill_registry),
      executor::has_task_tools(tool_names), teammate_mailbox::current_team_name(), memory::config_dir()});
}

// Plan-mode bookkeeping in the session's record; none without a session registry.
SharedTurnSessionControl TurnExecutor::session_plan_control(const executor::TurnRecord& turn) const {
  if (!options_.sessions) return nullptr;
  return std::make_shared<executor::SessionPlanControl>(turn.session_id(), options_.sessions);
}

// What the front end queues for the session while this turn runs.
SharedTurnSessionControl TurnExecutor::queued_input_control(const executor::TurnRecord& turn) const {
  if (!turn.request.queued_input) return nullptr;
  return std::make_shared<executor::QueuedInputControl>(turn.request.queued_input);
}

// The prompts the cron scheduler fires while the turn runs.
SharedTurnSessionControl TurnExecutor::cron_prompt_control() const {
  if (!options_.cron_prompts) return nullptr;
  return std::make_shared<QueuedTextControl>(options_.cron_prompts);
}

async::Task<session::PromptTurnOutcome> TurnExecutor::run_turn(session::PromptTurnRequest request) {
  // A front end wired without them would have the turn use what is not there.
  if (!options_.model_client || !options_.tools) {
    co_return PromptTurnOutcome::error(PromptExecutorError::misconfigured("the engine has no model client or tools"));
  }
  executor::TurnRecord turn{options_.sessions_root, options_.sessions, std::move(request)};
  // Read once: a switch flipped while the turn runs would otherwise give its system prompt one
  // mode and its tools the other.
  turn.coordinator_mode = coordinator_mode_of(turn.request, options_);
  // Once the turn is over, what the session's load left to free goes (see session_loaded).
  struct LetGoOfLeftovers {
    executor::LoadLeftovers& leftovers;
    const std::string& session_id;
    ~LetGoOfLeftovers() {
      if (auto it = leftovers.held.find(session_id); it != leftovers.held.end()) leftovers.held.erase(it);
    }
  } let_go_of_leftovers{*load_leftovers_, turn.session_id()};
  turn.client = session_clients_.client_for(turn.session_id(), options_.model_client);
  turn.config_options = options_.config_options;
  if (auto reply = context_command_reply(turn)) {
    co_await turn.publish(
        protocol::SessionUpdate(protocol::AgentMessageChunk{protocol::acp::ContentBlock::text(*reply)}));
    co_return PromptTurnOutcome::finished(TurnStopReason::EndTurn);
  }

  // The conversation is read while git is asked, the MCP servers are resolved and the request's
  // prompt is assembled, which need nothing of it: a long session just loaded takes a while to
  // read. It is started first: spawned work starts in order once the turn first waits, and
  // starting git's queries keeps the loop busy for a while. A resume waits for it before all
  // that, as it may be refused for what the conversation ends with.
  HistoryRead history_read = start_history(turn);
  // Git is the slowest thing the prompt asks: start it now, so its answers are in while the
  // transcript loads and the MCP servers are resolved. The snapshot is left out when a configured
  // system prompt replaces the assembled one; the repository root is needed either way.
  async::JoinHandle<git_context::WorkspaceGit> workspace_git =
      async::spawn(git_context::probe_workspace(turn.request.cwd, !options_.system_prompt_override.has_value(),
                                                &work_tree_hints_, &stable_git_answers_, &git_queries_));
  // A turn that ends before the prompt is assembled stops the queries it no longer needs.
  async::AbortOnExit abort_unless_joined{{workspace_git.abort_handle()}};

  executor::TurnInput input = read_prompt(turn);
  executor::ReplayConversation history;
  if (input.resume_only) {
    history = co_await load_history(turn, std::move(history_read));
    if (!can_resume(*history, turn)) {
      co_return PromptTurnOutcome::error(
          PromptExecutorError::failed("resume-only prompt requires a saved user message to continue"));
    }
  }

  // The session's own MCP servers (kept across its turns), then the executor's.
  auto resolved_mcp = co_await session_mcp_.resolve(turn.session_id(), turn.request.mcp_servers, options_.mcp_client);
  if (auto* error = std::get_if<PromptExecutorError>(&resolved_mcp)) {
    co_return PromptTurnOutcome::error(std::move(*error));
  }
  mcp::SharedMcpClient turn_mcp = std::get<mcp::SharedMcpClient>(std::move(resolved_mcp));
  const executor::TurnMcpTools mcp_tools =
      turn_mcp ? co_await executor::list_turn_mcp_tools(*turn_mcp) : executor::TurnMcpTools{};

  const executor::TurnFilters filters = turn_filters(turn, turn_mcp != nullptr);
  // The tools are projected on the pool while git answers. The task reads `tool_inputs` when it
  // starts; a turn that ends before then stops it first.
  tool_projection::TurnToolSetInputs tool_inputs{*options_.tools};
  tool_inputs.deferral = defers_tools(turn);
  const tool_projection::LoadedTools direct = direct_tools(turn);
  if (!direct.empty()) tool_inputs.loaded = &direct;
  tool_inputs.filter = filters.effective ? &*filters.effective : nullptr;
  tool_inputs.mcp_tools = &mcp_tools.listings;
  async::JoinHandle<tool_projection::TurnToolSet> projecting = async::spawn(prompt::turn_tool_set_on_pool(tool_inputs));
  async::AbortOnExit abort_unless_projected{{projecting.abort_handle()}};
  git_context::WorkspaceGit git = (co_await workspace_git.join()).get();
  // What the prompt showed of the instruction files counts as read for the file tools. Read on
  // the blocking pool (it reads every instruction file again, and sessions that start their turns
  // together would each hold the loop thread for that in turn), while the prompt is assembled.
  async::JoinHandle<tool::ReadStateTable> reading_files =
      async::spawn(async::blocking([cwd = turn.request.cwd, repository_root = git.repository_root] {
        tool::ReadStateTable read_state;
        prompt::mark_prompt_files_read(read_state, cwd, repository_root);
        return read_state;
      }));
  tool_projection::TurnToolSet tool_set = (co_await projecting.join()).get();
  tool_projection::SharedCatalogue catalogue = tool_set.catalogue;
  QueryParams params = co_await query_params(turn, filters, mcp_tools, std::move(tool_set), std::move(git));
  if (!history) history = co_await load_history(turn, std::move(history_read));
  name_session(turn, *history, input);
  params.messages = executor::replay_loaded_history(
      *history, {turn.session_id(), options_.model_name, params.request.max_tokens, params.request.system,
                 turn.client->prune_state()});
  history.reset();  // the cache extends its list in place at the next turn when nobody holds it
  params.file_read_state = (co_await reading_files.join()).get();
  params.turn_broker = co_await permission_broker(turn);
  params.session_control = fold_session_controls({std::move(params.session_control), attachment_control(turn, params),
                                                  session_plan_control(turn), queued_input_control(turn),
                                                  cron_prompt_control()});
  tool::ToolContext context =
      tool_context(turn, filters, params.turn_broker, std::move(catalogue), std::move(turn_mcp), mcp_tools.listed);
  const std::shared_ptr<tool::UltraplanRunState> ultraplan_state = executor::attach_ultraplan_state(
      ultraplan_states_, options_.sessions_root, turn.request.cwd, turn.session_id(), context);

  // Background agents that ended since the last prompt, then the questions background workers
  // wait on: the model reads of them first.
  std::vector<std::string> notified_tasks;
  std::vector<std::string> notified_escalations;
  if (!input.resume_only && !input.permission_replay) {
    // A prompt that is itself the notices (the interface sends them while idle) carries them
    // already; each is still marked delivered with this turn.
    auto carried = [&](const std::string& text) {
      for (const auto& block : input.content) {
        const auto* t = std::get_if<api::block::Text>(&block);
        if (t && t->text.find(text) != std::string::npos) return true;
      }
      return false;
    };
    std::vector<std::string> missing;
    if (options_.task_registry) {
      for (auto& n : coordinator::render_task_notifications(*options_.task_registry)) {
        notified_tasks.push_back(n.task_id);
        if (!carried(n.text)) missing.push_back(std::move(n.text));
      }
    }
    if (options_.escalations) {
      for (auto& [id, text] : options_.escalations->pending_messages()) {
        notified_escalations.push_back(id);
        if (!carried(text)) missing.push_back(std::move(text));
      }
    }
    if (!missing.empty()) input.content.insert(input.content.begin(), api::block::Text{text::join(missing, "\n\n")});
  }
  if (!input.resume_only) params.messages.push_back(api::ModelMessage{api::ModelRole::User, input.content});
  // The skills' calls and results go just in front of the prompt, before what arrived beside it.
  executor::SkillInvocationRun skills;
  if (!turn.request.skill_invocations.empty()) {
    skills = co_await executor::run_skill_invocations(
        {options_.tools, options_.hooks, params.turn_broker, context, turn.session_id(), turn.request.publisher},
        turn.request.skill_invocations);
    executor::insert_skill_messages(params.messages, skills);
  }
  // Scheduled prompts that fired while no turn ran go with this turn's prompt.
  std::vector<api::ModelMessage> scheduled;
  if (auto cron = cron_prompt_control()) {
    scheduled = cron->pending_messages(0);
    for (const auto& message : scheduled) params.messages.push_back(message);
  }
  // What the lead's teammates sent while no turn ran goes with this prompt too, not only with the
  // requests that follow a tool call. Over the editor protocol nothing reads the lead's inbox
  // between turns, and a turn whose model calls no tool makes no further request: taken only
  // there, a teammate's report would wait unread through every such turn, its lead never told.
  std::vector<api::ModelMessage> teammate_mail;
  if (auto team = teammate_mailbox::current_team_name(); team && !input.resume_only) {
    if (auto dir = memory::config_dir()) {
      attachments::AttachmentInput mail;
      mail.teammate_messages = teammate_mailbox::drain_unread(*dir, *team, "team-lead");
      teammate_mail = attachments::teammate_messages(mail).messages;
      for (const auto& message : teammate_mail) params.messages.push_back(message);
    }
  }
  // A provider that does not carry the workspace context with each request gets it written into
  // the conversation, where it stays for the turns after.
  std::optional<api::ModelMessage> durable_message;
  if (!options_.model_client->request_scoped_transient_context()) {
    durable_message = prompt::append_durable_context(params.messages, params.request.durable_runtime_context);
  }
  write_opening_entries(turn, input, skills, durable_message, params.messages);
  // The queue gave them up: unless the session keeps them, the next turn's request no longer
  // holds them, and a notice of removed tasks is forgotten with the tasks already gone.
  for (const auto& message : scheduled) {
    json::Value entry = transcript::user_message_entry(executor::blocks_to_content_value(message.content), true, false, false);
    entry["iteration"] = 0;
    turn.persist("user", turn.uuid("u-attach-", true), std::move(entry),
                 "tavik-engine failed to persist scheduled prompt");
  }
  // Written after the prompt, where the model reads them.
  for (const auto& message : teammate_mail) co_await executor::record_teammate_messages(turn, message, 0);
  // The prompt is on the device before a tool acts on it (a hook is handed the transcript's
  // path); the model request need not wait for the flush, which runs on the blocking pool while
  // the request goes out.
  if (input.permission_replay) {
    co_await turn.settle_transcript();
    PromptTurnOutcome replayed = co_await replay_denied_calls(turn, params.turn_broker, std::move(context), params.messages);
    co_await turn.settle_transcript();
    replayed.usage = turn.usage;
    co_return replayed;
  }
  params.before_tools = [recorded = turn.recorded_answers, writer = turn.writer()](std::uint64_t answers) {
    return settle_transcript_of(recorded, answers, writer);
  };

  QueryEventReceiver events =
      run_loop::spawn_query(options_.tools, turn.client, std::move(params), std::move(context), turn.request.interrupt);
  executor::QueryEnd end = co_await executor::follow_query(turn, events);
  PromptTurnOutcome outcome = executor::end_turn(turn, std::move(end), *turn.client);
  outcome.usage = turn.usage;
  if (!turn.request.withdrawn.is_raised() && session::delivered_what_it_carried(outcome)) {
    if (!notified_tasks.empty()) options_.task_registry->mark_tasks_notified(notified_tasks);
    if (!notified_escalations.empty()) options_.escalations->mark_escalations_notified(notified_escalations);
  }
  // The reply says the turn is over: everything it wrote is on the device by then.
  co_await turn.settle_transcript();
  if (turn.request.withdrawn.is_raised()) co_await executor::drop_withdrawn_entries(turn);
  // A cancelled or failed turn leaves the stored run as it was.
  const auto* stop = std::get_if<TurnStopReason>(&outcome.value);
  if (ultraplan_state && stop && *stop != TurnStopReason::Cancelled) {
    executor::persist_ultraplan_state(options_.sessions_root, turn.request.cwd, *ultraplan_state);
  }
  co_return outcome;
}

}  // namespace tavik::engine
