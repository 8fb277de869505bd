#pragma once
// The engine interface: every front end runs prompt turns through `PromptExecutor`. `execute`
// takes one `PromptTurnRequest` and returns the operation that runs the whole turn: it publishes
// the turn's progress through the request's publisher, asks the user through the request's
// permission requester, watches the request's interrupt signal and ends with the turn's
// `PromptTurnOutcome`: a stop reason, or an executor error.
//
// `NoopPromptExecutor` ends every turn at once with `end_turn` and publishes nothing (a state
// without an engine). `UnavailablePromptExecutor` fails every turn with `Misconfigured` and the
// reason the engine could not be built (for example the missing model credentials), so a client
// learns what to fix instead of seeing an empty success.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "permissions/client_asker.hpp"
#include "session/publisher.hpp"
#include "platform/async/interrupt.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/json.hpp"
#include "protocol/content_block.hpp"
#include "types/ultraplan/policy.hpp"

namespace tavik::session {

// The tool policy a turn runs under: a list of the only tools offered, or an ultraplan policy
// which every call of the turn is checked against: a run's, named by the run's id, which ties the
// turn to the run's stored state, or the plain workflow controller's ("workflow_controller", the
// ultrawork prompt's), which belongs to no run. With an ultraplan policy `allowed_tools` holds
// the tools offered directly, never left to ToolSearch (which these policies refuse); the rest
// are offered as in any turn.
struct TurnToolPolicy {
  std::string name;
  std::vector<std::string> allowed_tools;
  std::shared_ptr<const ultraplan::RuntimePolicy> ultraplan;
};

// The policy of a workflow-orchestrated (ultrawork) turn: the workflow controller's, which lets
// Workflow, RunWorkflow, Read, Glob and Grep run and refuses the rest call by call with its
// reason, and offers the planning tools directly.
TurnToolPolicy workflow_controller_policy();

// A tool call the permission system denied in an earlier turn and the front end asks to run
// after all. `tool_input` is the call's input as JSON text.
struct PermissionDenial {
  std::string denial_id;
  std::string tool_use_id;
  std::string tool_name;
  std::string tool_input;
  std::string reason;
  std::optional<std::string> task_id;
  std::optional<std::string> conversation_id;
};

class QueuedInput;  // session/queued_input.hpp
using SharedQueuedInput = std::shared_ptr<QueuedInput>;

// A skill the prompt asks to run before the model is asked anything: the interactive interface
// fills these from a `/name args` prompt; the protocol server sends none, so there the model
// reads the typed text and calls the Skill tool itself.
struct SkillInvocation {
  std::string name;
  std::optional<std::string> args;
};

// How much the model may think and answer in one turn, as a front end chooses it; each value
// absent leaves the executor's own. A budget of 0 turns thinking off. The effort is 0 (low) to 3
// (xhigh); a larger value counts as 2 (high).
struct ThinkingSettings {
  std::optional<std::uint32_t> thinking_budget;
  std::optional<std::uint32_t> max_output_tokens;
  std::optional<std::uint8_t> reasoning_effort;

  friend bool operator==(const ThinkingSettings&, const ThinkingSettings&) = default;
};

struct PromptTurnRequest {
  std::string session_id;
  std::string cwd;
  std::vector<protocol::acp::ContentBlock> prompt;
  std::vector<json::Value> mcp_servers;  // the client's `mcpServers` entries, as validated
  async::InterruptSignal interrupt;
  // Raised ahead of `interrupt` when the front end takes the prompt back before anything of the
  // turn was shown: what went to the model beside the prompt (ended tasks' notices, workers'
  // questions) is then not counted as delivered, and the next prompt carries it again; and what
  // the turn wrote to the session's record (the prompt first) is taken out of it again.
  async::InterruptSignal withdrawn;
  SharedSessionUpdatePublisher publisher;                     // may be null
  permissions::SharedClientPermissionAsker permission_asker;  // null: nobody to ask
  std::optional<TurnToolPolicy> tool_policy;
  // A turn with denials reruns those calls without asking the model (the protocol server sends
  // none).
  std::vector<PermissionDenial> permission_denials;
  std::vector<SkillInvocation> skill_invocations;  // run in order, as Skill calls of the turn
  std::optional<std::string> message_id;           // the user entry's uuid; absent: a generated one
  // The numbers the prompt's pasted images had in the composer, one per image block in order;
  // the user entry keeps them so a continued session names the images as they were named.
  std::vector<std::uint32_t> image_paste_ids;
  // What the user typed, as the front end shows the prompt: a command that expands into a longer
  // prompt is sent as its expansion and shown as typed. The user entry keeps it when the text the
  // model reads differs, so a continued session shows the prompt as it was typed.
  std::optional<std::string> display_text;
  std::optional<bool> coordinator_mode;            // absent: the executor's switch decides
  // The front end ran the UserPromptSubmit hooks itself, on the prompt as it is sent, and applied
  // what they said: the executor does not run them a second time.
  bool prompt_hooks_ran = false;
  // The front end runs the Stop hooks of an interrupt itself, before it stops the turn (they may
  // keep it going): the executor runs none for a cancelled turn, so one interrupt is one Stop.
  bool front_end_runs_interrupt_stop_hooks = false;
  ThinkingSettings thinking;                       // the protocol server sends none
  // Moved onto the turn's tool context: further directories the tools may use, and the worker
  // report files a coordinator's Read may open.
  std::vector<std::string> additional_directories;
  std::vector<std::string> worker_report_files;
  // The session's queued input: the turn takes what waits there between its model requests and
  // records each message under its own uuid. Null: nothing is queued into this turn.
  SharedQueuedInput queued_input;
  // A turn run as an agent type (a background job started for one): the agent's instructions
  // stand in for the session's system prompt, and its tools narrow the turn's: only the allowed
  // ones when it lists any, never the denied ones.
  std::optional<std::string> agent_system_prompt;
  struct AgentTools {
    std::optional<std::vector<std::string>> allowed;
    std::vector<std::string> denied;
  };
  std::optional<AgentTools> agent_tools;
};

enum class TurnStopReason : std::uint8_t { EndTurn, MaxTokens, MaxTurnRequests, Refusal, Cancelled };

// "end_turn", "max_tokens", "max_turn_requests", "refusal", "cancelled".
std::string_view stop_reason_wire_text(TurnStopReason reason);

struct PromptExecutorError {
  enum class Kind : std::uint8_t { Cancelled, Failed, Misconfigured };
  Kind kind = Kind::Failed;
  std::string text;
  // A model request that failed: the provider's error as the interface shows it ("Prompt is too
  // long", "API Error: ..."). None for every other failure.
  std::optional<std::string> api_error;

  static PromptExecutorError cancelled() { return {Kind::Cancelled, {}, std::nullopt}; }
  static PromptExecutorError failed(std::string text) { return {Kind::Failed, std::move(text), std::nullopt}; }
  static PromptExecutorError misconfigured(std::string text) {
    return {Kind::Misconfigured, std::move(text), std::nullopt};
  }

  // "prompt turn was cancelled", "prompt executor failed: <text>",
  // "prompt executor misconfigured: <text>".
  std::string display() const;
};

// The provider's usage over model requests, each count summed once per finished request and held
// at the largest value: input and output tokens, and the tokens read from the prompt cache and
// written to it, in the two ways providers report them (cache read / cache creation, or cache
// hit / cache miss).
struct UsageTotals {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::uint32_t cache_read_input_tokens = 0;
  std::uint32_t prompt_cache_hit_tokens = 0;
  std::uint32_t cache_creation_input_tokens = 0;
  std::uint32_t prompt_cache_miss_tokens = 0;

  friend bool operator==(const UsageTotals&, const UsageTotals&) = default;
};
// Adds `more` to `total`, each count held at its largest value.
void accumulate_usage(UsageTotals& total, const UsageTotals& more);

struct PromptTurnOutcome {
  std::variant<TurnStopReason, PromptExecutorError> value = TurnStopReason::EndTurn;
  // Every model request of the turn added up (nothing for a turn that asked the model nothing).
  UsageTotals usage;

  static PromptTurnOutcome finished(TurnStopReason reason) { return {reason, {}}; }
  static PromptTurnOutcome error(PromptExecutorError error) { return {std::move(error), {}}; }
};

// Whether what a turn took to the model beside its prompt (ended tasks' notices, workers'
// questions) counts as delivered: a turn that came to a stop was read; one that ended in an
// error was not, and the next prompt carries it again. A turn the user stopped is among those:
// it may be stopped before its request reached the model, and a notice acknowledged then would
// be lost, never read. A prompt the front end withdrew delivered nothing either
// (`PromptTurnRequest::withdrawn`).
bool delivered_what_it_carried(const PromptTurnOutcome& outcome);

class PromptExecutor {
 public:
  virtual ~PromptExecutor() = default;
  virtual async::Task<PromptTurnOutcome> execute(PromptTurnRequest request) = 0;
  // A stored session was just loaded into the registry (called on the loop thread): what its
  // first turn would read of the loaded conversation may be made ready now, in the background,
  // so that a long session's first prompt costs what a later one costs. A turn that starts
  // before that is done waits for it rather than doing it again. `scratch` is what the load left
  // to free (session_load.hpp), let go of once that work is done, so that freeing it does not
  // slow it down; null for nothing.
  virtual void session_loaded(std::string_view session_id, std::shared_ptr<const void> scratch) {
    (void)session_id;
    (void)scratch;
  }
};

using SharedPromptExecutor = std::shared_ptr<PromptExecutor>;

class NoopPromptExecutor final : public PromptExecutor {
 public:
  async::Task<PromptTurnOutcome> execute(PromptTurnRequest request) override;
};

class UnavailablePromptExecutor final : public PromptExecutor {
 public:
  explicit UnavailablePromptExecutor(std::string reason) : reason_(std::move(reason)) {}
  async::Task<PromptTurnOutcome> execute(PromptTurnRequest request) override;
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

}  // namespace tavik::session
