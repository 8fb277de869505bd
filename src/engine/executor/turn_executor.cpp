#include "engine/executor/turn_executor.hpp"

#include <chrono>
#include <utility>
#include <vector>

#include "acp/store/transcript_file.hpp"
#include "engine/executor/ask_user_answers.hpp"
#include "engine/executor/client_asker.hpp"
#include "engine/executor/finished_calls.hpp"
#include "engine/executor/permission_replay.hpp"
#include "engine/executor/transcript_messages.hpp"
#include "engine/executor/turn_updates.hpp"
#include "engine/permission/allow_always.hpp"
#include "engine/permission/front_end_request.hpp"
#include "engine/permission/turn_broker.hpp"
#include "engine/prompt/tool_projection.hpp"
#include "engine/query/run_loop.hpp"
#include "engine/query/stream.hpp"
#include "engine/query/transcript.hpp"
#include "engine/title/session_title.hpp"
#include "permissions/permission_mode.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace tavik::engine {
namespace {

namespace storage = acp::session_storage;
using acp::PromptExecutorError;
using acp::PromptTurnOutcome;
using acp::TurnStopReason;

constexpr std::string_view kTarget = "tavik_engine::query::executor";
constexpr std::string_view kInterruptionText = "[Request interrupted by user]";
// The outcome of a turn whose query task went away without its final event. Waiting for one
// would keep the session's prompt slot taken for good.
constexpr std::string_view kQueryVanished =
    "the query stopped without reporting how the turn ended; send the prompt again to continue";

std::string now_nanos_text() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return std::to_string(nanos < 0 ? 0 : static_cast<unsigned long long>(nanos));
}

json::Value usage_to_json(const api::RawUsage& usage) {
  return json::Value{{"cache_creation_input_tokens", usage.cache_creation_input_tokens},
                     {"cache_read_input_tokens", usage.cache_read_input_tokens},
                     {"input_tokens", usage.input_tokens},
                     {"output_tokens", usage.output_tokens},
                     {"prompt_cache_hit_tokens", usage.prompt_cache_hit_tokens},
                     {"prompt_cache_miss_tokens", usage.prompt_cache_miss_tokens}};
}

bool model_visible(const api::ContentBlock& block) {
  const auto* text = std::get_if<api::block::Text>(&block);
  return text == nullptr || !text::trim(text->text).empty();
}

}  // namespace

// Everything one turn keeps between its phases.
struct TurnExecutor::Turn {
  Turn(const TurnExecutorOptions& o, acp::PromptTurnRequest r) : options(o), request(std::move(r)) {}

  const TurnExecutorOptions& options;
  acp::PromptTurnRequest request;

  std::optional<std::string> last_entry_uuid;
  std::vector<storage::TranscriptEntry> written_entries;
  executor::PendingToolResults pending;
  std::uint64_t assistant_message_count = 0;
  std::uint64_t iteration = 0;
  stream::StreamPublishState stream_state;
  executor::ToolCallPublishState tool_calls;

  // Appends one entry and moves the chain on to it. A failed append is logged; the entry still
  // joins the chain and the turn's list, so the chain never breaks.
  void persist(std::string kind, std::string uuid, json::Value value, std::string_view warning) {
    storage::TranscriptEntry entry = storage::TranscriptEntry::make(std::move(kind), std::move(value));
    entry.uuid = uuid;
    entry.parent_uuid = last_entry_uuid;
    auto appended = storage::append_transcript_entry(options.sessions_root, request.cwd, request.session_id, entry);
    if (appended) {
      written_entries.push_back(std::move(appended).value());
    } else {
      log::warn(kTarget, warning,
                {{"error", appended.error().message()}, {"session_id", request.session_id},
                 {"iteration", std::to_string(iteration)}});
      written_entries.push_back(storage::encode_transcript_line(entry).entry);
    }
    last_entry_uuid = std::move(uuid);
  }

  // Writes the tool results received since the last batch as one user entry.
  void flush_batch(std::string uuid, std::string_view warning) {
    if (pending.blocks.empty()) return;
    auto batch = std::exchange(pending, {});
    persist("user", std::move(uuid), executor::tool_result_batch_value(batch), warning);
  }

  std::string uuid(std::string_view prefix, bool with_iteration) const {
    std::string id(prefix);
    id += request.session_id;
    id += '-';
    if (with_iteration) {
      id += std::to_string(iteration);
      id += '-';
    }
    id += now_nanos_text();
    return id;
  }

  // Hands the turn's entries to the session's in-memory record, so the next turn chains onto
  // the last of them. False when the registry does not know the session.
  bool hand_over_entries() {
    if (written_entries.empty() || !options.sessions) return true;
    return options.sessions->append_transcript_entries(request.session_id, std::exchange(written_entries, {}));
  }

  async::Task<void> publish(protocol::SessionUpdate update) {
    if (request.publisher) co_await request.publisher->publish_update(request.session_id, std::move(update));
  }
};

TurnExecutor::TurnExecutor(TurnExecutorOptions options) : options_(std::move(options)) {
  if (options_.environment) detected_environment_ = options_.environment;
}

async::Task<acp::PromptTurnOutcome> TurnExecutor::execute(acp::PromptTurnRequest request) {
  return run_turn(std::move(request));
}

async::Task<std::optional<PromptEnvironment>> TurnExecutor::environment() {
  if (!detected_environment_) detected_environment_ = co_await detect_prompt_environment(options_.model_name);
  co_return detected_environment_;
}

async::Task<acp::PromptTurnOutcome> TurnExecutor::run_turn(acp::PromptTurnRequest request) {
  if (!options_.model_client || !options_.tools) {
    co_return PromptTurnOutcome::error(PromptExecutorError::misconfigured("the engine has no model client or tools"));
  }
  Turn turn{options_, std::move(request)};
  const std::string& session_id = turn.request.session_id;

  // ---- Preparation ----
  std::vector<api::ModelMessage> history;
  if (options_.sessions) {
    // Read in place: copying a long session's transcript out of the registry would cost as much
    // as loading it, at every turn.
    options_.sessions->read_transcript_entries(session_id, [&](const auto& entries) {
      history = executor::transcript_to_api_messages(entries);
      if (!entries.empty()) turn.last_entry_uuid = entries.back().uuid;
    });
    if (!history.empty()) {
      log::info(kTarget, "tavik-engine loaded transcript for replay",
                {{"session_id", session_id}, {"loaded_entries", std::to_string(history.size())}});
    }
  }

  // A permission replay reruns denied calls; its user message only names them.
  const bool permission_replay = !turn.request.permission_denials.empty();
  std::vector<api::ContentBlock> turn_content;
  if (permission_replay) {
    turn_content.push_back(api::block::Text{executor::permission_replay_text(turn.request.permission_denials)});
  } else {
    turn_content = transcript::prompt_blocks_to_model(turn.request.prompt);
  }
  const bool resume_only = std::none_of(turn_content.begin(), turn_content.end(), model_visible);
  const std::string user_message_uuid =
      turn.request.message_id ? *turn.request.message_id : "u-user-" + session_id + "-" + now_nanos_text();
  const bool coordinator_mode = turn.request.coordinator_mode.value_or(
      options_.coordinator_switch != nullptr && options_.coordinator_switch->load());
  if (resume_only && (history.empty() || history.back().role != api::ModelRole::User)) {
    co_return PromptTurnOutcome::error(
        PromptExecutorError::failed("resume-only prompt requires a saved user message to continue"));
  }
  if (!resume_only && !permission_replay) {
    // Names an untitled session in the background; the turn neither waits nor learns the outcome.
    // A permission replay brings no new prompt to name it by.
    session_title::spawn_session_title(session_title::SessionTitleJob{
        options_.title_model, options_.sessions_root, turn.request.cwd, session_id, history,
        session_title::prompt_text(turn.request.prompt),
        options_.sessions ? session_title::registry_title(*options_.sessions, session_id) : std::nullopt,
        options_.model_client, options_.sessions, turn.request.publisher});
  }

  // WebSearch is offered only where the provider can run it.
  std::optional<tool::ToolFilter> turn_filter;
  if (!options_.model_client->uses_chatgpt_backend()) {
    turn_filter.emplace();
    turn_filter->denied.insert("WebSearch");
  }
  std::optional<tool::ToolFilter> effective_filter = turn_filter;
  if (turn.request.tool_policy) {
    tool::ToolFilter policy = tool::filter::allow_only(turn.request.tool_policy->allowed_tools);
    if (effective_filter) policy.denied.insert(effective_filter->denied.begin(), effective_filter->denied.end());
    effective_filter = std::move(policy);
  }

  // ---- System prompt and tool set ----
  prompt::SessionPromptRequest prompt_request;
  prompt_request.configured_system_prompt = options_.system_prompt_override;
  prompt_request.registry = options_.tools.get();
  prompt_request.use_worktree = options_.use_worktree;
  prompt_request.cache = &prompt_cache_;
  prompt_request.environment = co_await environment();
  prompt_request.cwd = turn.request.cwd;
  prompt_request.deferral = tool_projection::tool_search_enabled();
  prompt_request.stable_base = prompt::stable_base_system();
  prompt_request.session_id = session_id;
  prompt_request.services = options_.prompt_services.get();
  const bool deferral = prompt_request.deferral;
  const tool::ToolFilter* filter_ptr = effective_filter ? &*effective_filter : nullptr;
  prompt::SessionPrompt system_prompt = co_await prompt::build_session_prompt(std::move(prompt_request), filter_ptr, nullptr);

  tool_projection::TurnToolSetInputs tool_inputs{*options_.tools};
  tool_inputs.deferral = deferral;
  tool_inputs.filter = filter_ptr;
  tool_projection::TurnToolSet tool_set = tool_projection::turn_tool_set(tool_inputs);

  QueryParams params;
  params.request.model = options_.model_name;
  params.request.system = std::move(system_prompt.system_text);
  params.request.tools = std::move(tool_set.definitions);
  std::vector<std::string> sections;
  if (system_prompt.turn_sections) sections.push_back(std::move(*system_prompt.turn_sections));
  if (system_prompt.workspace_sections) sections.push_back(std::move(*system_prompt.workspace_sections));
  params.request.leading_runtime_context = prompt::join_sections(sections);
  params.request.max_tokens = options_.max_output_tokens;
  params.request.thinking = options_.thinking;
  params.max_iterations = options_.iteration_limit;
  params.answer_token_reserve = options_.max_output_tokens;
  params.tool_filter = effective_filter;
  params.base_tool_filter = turn_filter;
  params.hooks = options_.hooks;
  params.messages = std::move(history);

  // ---- Permission broker and tool context ----
  // The session's mode, read at each question: the client may change it while the turn runs.
  permissions::PermissionModeReader mode;
  if (options_.sessions) {
    mode = [sessions = options_.sessions, session_id]() {
      auto session = sessions->lookup_session(session_id);
      if (!session) return permissions::PermissionMode::Default;
      return permissions::permission_mode_from_name(session->permission_mode)
          .value_or(permissions::PermissionMode::Default);
    };
  }
  // The project's stored rules; the client's "allow always" answers join them.
  permissions::SharedPolicyStore policy;
  if (options_.policies) policy = co_await options_.policies->for_project(turn.request.cwd);
  permissions::SharedPermissionBroker innermost = options_.fallback_broker;
  if (turn.request.permission_requester) {
    permissions::SharedClientPermissionAsker asker = executor::requester_asker(*turn.request.permission_requester);
    if (policy) asker = permissions::allow_always::remembering_asker(std::move(asker), policy, turn.request.cwd);
    innermost = std::make_shared<permissions::ClientPermissionBroker>(session_id, std::move(asker), mode);
  }
  // The stored rules stand in front of the broker that would ask.
  permissions::SharedPermissionBroker broker =
      permissions::build_turn_broker({std::move(innermost), std::move(policy), std::move(mode), nullptr});
  // The PermissionRequest hooks stand in front of every other broker of the turn.
  if (options_.hooks && broker) broker = options_.hooks->wrap_permission_broker(std::move(broker));
  params.turn_broker = broker;

  executor::TurnToolContextInputs context_inputs;
  context_inputs.cwd = turn.request.cwd;
  context_inputs.session_id = session_id;
  context_inputs.additional_directories = std::move(turn.request.additional_directories);
  context_inputs.worker_report_files = std::move(turn.request.worker_report_files);
  context_inputs.coordinator_mode = coordinator_mode;
  context_inputs.services = &options_.tool_services;
  context_inputs.permission_broker = broker;
  if (turn.request.tool_policy) {
    context_inputs.tool_policy = tool::ToolPolicy{turn.request.tool_policy->name, turn.request.tool_policy->allowed_tools};
  }
  context_inputs.tool_filter = effective_filter;
  context_inputs.deferred_catalogue = tool_set.catalogue;
  context_inputs.interrupt = turn.request.interrupt;
  tool::ToolContext context = executor::build_turn_tool_context(std::move(context_inputs));

  // ---- Opening entry ----
  if (!resume_only) {
    const bool meta = permission_replay || (user_message_uuid.size() >= 11 && user_message_uuid.starts_with("u-internal-"));
    json::Value value =
        transcript::user_message_entry(executor::blocks_to_content_value(turn_content), meta, false, false);
    if (permission_replay) value["permissionReplay"] = executor::permission_replay_json(turn.request.permission_denials);
    turn.persist("user", user_message_uuid, std::move(value), "tavik-engine failed to persist user prompt");
    params.messages.push_back(api::ModelMessage{api::ModelRole::User, std::move(turn_content)});
  }

  // ---- Permission replay: the denied calls run here and end the turn; the model is not asked ----
  if (permission_replay) {
    executor::PermissionReplayInputs replay{options_.tools, options_.hooks, broker, context, session_id,
                                            turn.request.publisher};
    executor::PermissionReplayRun run = co_await executor::run_permission_replay(
        std::move(replay), std::move(turn.request.permission_denials), turn.tool_calls);
    if (run.error) co_return PromptTurnOutcome::error(std::move(*run.error));
    turn.pending = std::move(run.results);
    turn.flush_batch("u-toolres-permission-replay-" + session_id + "-" + now_nanos_text(),
                     "tavik-engine failed to persist permission replay tool_result batch");
    if (!turn.hand_over_entries()) {
      log::warn(kTarget, "tavik-engine: session not found when pushing permission replay transcript entries",
                {{"session_id", session_id}});
    }
    co_return PromptTurnOutcome::finished(TurnStopReason::EndTurn);
  }

  // ---- Query and its events ----
  QueryEventReceiver events = run_loop::spawn_query(options_.tools, options_.model_client, std::move(params),
                                                    std::move(context), turn.request.interrupt);
  std::optional<api::StopReason> final_stop;
  bool iteration_limit = false;
  enum class Ending { Finished, Cancelled, Failed, Vanished } ending = Ending::Vanished;
  std::string error_text;

  while (true) {
    std::optional<QueryEvent> next = co_await events.recv();
    if (!next) break;
    QueryEvent& event = *next;
    if (auto* chunk = std::get_if<query_event::StreamChunk>(&event)) {
      executor::note_stream_event(turn.tool_calls, chunk->event);
      co_await stream::publish_stream_events(session_id, turn.stream_state, turn.request.publisher, chunk->event);
    } else if (auto* answer = std::get_if<query_event::AssistantResponse>(&event)) {
      turn.iteration = answer->iteration_index;
      turn.flush_batch(turn.uuid("u-toolres-", true), "tavik-engine failed to persist tool_result batch");
      ++turn.assistant_message_count;
      const auto& response = answer->response;
      json::Value message{{"content", api::content_blocks_to_json(response.content)},
                          {"role", "assistant"},
                          {"stop_reason", response.stop_reason ? json::Value(std::string(response.stop_reason->wire_text()))
                                                               : json::Value(nullptr)},
                          {"usage", usage_to_json(response.usage)}};
      turn.persist("assistant", turn.uuid("a-assistant-", true),
                   json::Value{{"iteration", answer->iteration_index}, {"message", std::move(message)}},
                   "tavik-engine failed to persist assistant message to transcript");
    } else if (std::holds_alternative<query_event::ToolStarted>(event) ||
               std::holds_alternative<query_event::ToolProgress>(event)) {
      co_await executor::publish_tool_event(session_id, turn.tool_calls, turn.request.publisher, event);
    } else if (auto* result = std::get_if<query_event::ToolResult>(&event)) {
      co_await executor::publish_tool_event(session_id, turn.tool_calls, turn.request.publisher, event);
      // The user's answers are kept for people reading the transcript, ahead of the batch that
      // holds the call's result; the model reads the result only.
      if (auto answers = executor::ask_user_question_answer(result->tool_name, result->outcome)) {
        std::string uuid = "u-ask-user-question-" + session_id + "-" + result->tool_use_id + "-" + now_nanos_text();
        turn.persist("user", uuid, transcript::user_message_entry(*answers, false, false, true),
                     "tavik-engine failed to persist transcript entry");
        co_await turn.publish(protocol::SessionUpdate(protocol::QueuedUserMessage{
            std::move(uuid), {protocol::acp::ContentBlock::text(*answers)}, std::nullopt}));
      }
      executor::add_finished_call(turn.pending, result->tool_use_id, result->tool_name, result->outcome);
    } else if (std::holds_alternative<query_event::IterationLimitReached>(event)) {
      iteration_limit = true;
    } else if (auto* appended = std::get_if<query_event::MessageAppended>(&event)) {
      turn.iteration = appended->iteration;
      turn.flush_batch(turn.uuid("u-toolres-attach-", true),
                       "tavik-engine failed to persist tool_result batch before attachment injection");
      turn.persist("user", turn.uuid("u-attach-", true),
                   transcript::user_message_entry(executor::blocks_to_content_value(appended->message.content), true,
                                                  false, false),
                   "tavik-engine failed to persist attachment injection");
    } else if (auto* reset = std::get_if<query_event::ContextReset>(&event)) {
      co_await turn.publish(protocol::SessionUpdate(protocol::ContextReset{reset->plan}));
    } else if (auto* started = std::get_if<query_event::CompactionStarted>(&event)) {
      co_await turn.publish(protocol::SessionUpdate(protocol::CompactingStarted{started->messages}));
    } else if (auto* done = std::get_if<query_event::CompactionFinished>(&event)) {
      co_await turn.publish(protocol::SessionUpdate(protocol::CompactingDone{done->messages, done->summarised}));
    } else if (auto* question = std::get_if<query_event::PermissionRequest>(&event)) {
      // This turn asks its front end through its own broker; a question arriving here has nobody
      // to answer it, and waiting would stall the tool call for good.
      log::warn(kTarget, "tavik-engine: permission question without a front end to ask; withdrawn",
                {{"session_id", session_id}, {"tool", question->query.tool}});
      question->query.responder.send(permissions::PermissionResponse::cancel());
    } else if (std::holds_alternative<query_event::Interrupted>(event)) {
      ending = Ending::Cancelled;
      break;
    } else if (auto* failure = std::get_if<query_event::Error>(&event)) {
      ending = Ending::Failed;
      error_text = failure->message;
      break;
    } else if (auto* completed = std::get_if<query_event::Completed>(&event)) {
      const auto& usage = completed->usage;
      // The stream has usually reported these counts already; only a change is worth a line.
      if (usage.input_tokens != turn.stream_state.input_tokens || usage.output_tokens != turn.stream_state.output_tokens) {
        co_await stream::publish_token_usage(turn.request.publisher, session_id, usage.input_tokens,
                                             usage.output_tokens);
      }
      final_stop = completed->stop_reason;
      iteration_limit = iteration_limit || completed->iteration_limit_reached;
      ending = Ending::Finished;
      break;
    }
  }
  // No further event of this query is taken; later sends are dropped with the channel.
  events.close();

  switch (ending) {
    case Ending::Cancelled: {
      turn.flush_batch(turn.uuid("u-toolres-cancel-", false), "tavik-engine failed to persist tool_result batch on cancel");
      // The note follows the results it interrupted (it is their child, not their sibling), so
      // the branch a reload selects keeps the real tool results.
      turn.persist("user", turn.uuid("u-interrupt-", false),
                   json::Value{{"isMeta", true}, {"message", {{"content", kInterruptionText}, {"role", "user"}}}},
                   "tavik-engine failed to persist interruption message");
      turn.hand_over_entries();
      options_.model_client->invalidate_previous_response();
      co_return PromptTurnOutcome::error(PromptExecutorError::cancelled());
    }
    case Ending::Failed:
      turn.flush_batch(turn.uuid("u-toolres-error-", false), "tavik-engine failed to persist tool_result batch on error");
      turn.hand_over_entries();
      co_return PromptTurnOutcome::error(PromptExecutorError::failed(std::move(error_text)));
    case Ending::Vanished:
      log::warn(kTarget, "tavik-engine: query event stream closed without a final event", {{"session_id", session_id}});
      turn.flush_batch(turn.uuid("u-toolres-final-", false), "tavik-engine failed to persist trailing tool_result batch");
      turn.hand_over_entries();
      co_return PromptTurnOutcome::error(PromptExecutorError::failed(std::string(kQueryVanished)));
    case Ending::Finished:
      break;
  }

  turn.flush_batch(turn.uuid("u-toolres-final-", false), "tavik-engine failed to persist trailing tool_result batch");
  if (!turn.hand_over_entries()) {
    log::warn(kTarget, "tavik-engine: session not found when pushing transcript entries", {{"session_id", session_id}});
  }
  if (iteration_limit) co_return PromptTurnOutcome::finished(TurnStopReason::MaxTurnRequests);
  if (!final_stop && turn.assistant_message_count == 0) {
    co_return PromptTurnOutcome::error(
        PromptExecutorError::failed("model stream ended without producing any assistant message"));
  }
  if (final_stop && final_stop->kind() == api::StopReason::Kind::MaxTokens) {
    co_return PromptTurnOutcome::finished(TurnStopReason::MaxTokens);
  }
  if (final_stop && final_stop->kind() == api::StopReason::Kind::Refusal) {
    co_return PromptTurnOutcome::finished(TurnStopReason::Refusal);
  }
  co_return PromptTurnOutcome::finished(TurnStopReason::EndTurn);
}

}  // namespace tavik::engine
