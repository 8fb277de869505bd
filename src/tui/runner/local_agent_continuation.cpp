#include "tui/runner/local_agent_continuation.hpp"

#include <atomic>

#include "agents/catalogue.hpp"
#include "config/config_dir.hpp"
#include "platform/text/text.hpp"
#include "tui/runner/agent_launch.hpp"

namespace tavik::tui::runner::local_agent_continuation {
namespace {

namespace co = coordinator;

// One number per continuation that passed its checks, in this process.
std::atomic<std::uint64_t> g_sequence{0};

constexpr std::size_t kExcerptChars = 12000;

bool ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::optional<std::string> after_keyword(std::string_view text, std::string_view keyword) {
  if (text.size() < keyword.size() || text::ascii_lower(text.substr(0, keyword.size())) != keyword) return std::nullopt;
  const std::string_view rest = text.substr(keyword.size());
  if (rest.empty()) return std::string();
  if (!ascii_blank(rest.front())) return std::nullopt;
  return std::string(text::trim(rest));
}

// The last `n` characters of `text`.
std::string_view last_chars(std::string_view text, std::size_t n) {
  const std::size_t count = text::scalar_count(text);
  if (count <= n) return text;
  return text.substr(text::take_scalars(text, count - n).size());
}

std::string excerpt_line(const co::AgentActivityEntry& e) {
  using K = co::AgentActivityEntry::Kind;
  const std::string name = e.tool_name.value_or("");
  switch (e.kind) {
    case K::QueuedMessage: return "User: " + truncate_for_prompt(e.text, 800);
    case K::Text: return "Assistant: " + truncate_for_prompt(e.text, 1600);
    case K::ToolCall: return "Tool start [" + name + "]: " + truncate_for_prompt(e.text, 800);
    case K::ToolProgress: return "Tool progress [" + name + "]: " + truncate_for_prompt(e.text, 800);
    case K::ToolResult:
      return "Tool finish [" + name + " " + (e.ok ? "ok" : "error") + "]: " + truncate_for_prompt(e.text, 800);
  }
  return {};
}

std::string transcript_excerpt(const std::vector<co::AgentActivityEntry>& activity) {
  std::string joined;
  for (std::size_t i = 0; i < activity.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += excerpt_line(activity[i]);
  }
  if (text::scalar_count(joined) > kExcerptChars) {
    joined = "... omitted earlier transcript ...\n" + std::string(last_chars(joined, kExcerptChars));
  }
  if (text::trim(joined).empty()) return "(no visible transcript yet)";
  return joined;
}

std::string first_line(std::string_view text) {
  text = text.substr(0, text.find('\n'));
  if (text.ends_with('\r')) text.remove_suffix(1);
  return std::string(text);
}

// Why the task cannot be continued, in the order the checks run; none when it can.
std::optional<Error> refusal(const std::optional<co::TaskSnapshot>& snapshot, std::string_view agent_id) {
  const std::string quoted = "Agent \"" + std::string(agent_id) + "\"";
  if (!snapshot) return Error(quoted + " has no active task.");
  if (snapshot->kind != co::TaskKind::LocalAgent) {
    return Error(quoted + " is a " + std::string(co::task_kind_text(snapshot->kind)) + " task, not a local Agent worker");
  }
  if (co::is_terminal(snapshot->status)) {
    return Error(quoted + " is in terminal state \"" + std::string(co::task_status_text(snapshot->status)) +
                 "\" and cannot be interrupted.");
  }
  if (!std::holds_alternative<co::AgentTaskDetail>(snapshot->detail)) {
    return Error(quoted + " does not have local-agent state.");
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> parse_interrupt_command(std::string_view message) {
  const std::string_view trimmed = text::trim(message);
  if (auto rest = after_keyword(trimmed, "/interrupt")) return rest;
  return after_keyword(trimmed, "/redirect");
}

std::string truncate_for_prompt(std::string_view text, std::size_t max_chars) {
  if (text::scalar_count(text) <= max_chars) return std::string(text);
  return std::string(text::take_scalars(text, max_chars)) + "...";
}

Result<tool::SubAgentRequest> continuation_request(const std::optional<co::TaskSnapshot>& snapshot,
                                                   std::string_view agent_id, std::string_view instruction,
                                                   bool in_background, std::string_view default_model,
                                                   std::uint64_t now_ms, std::uint64_t sequence,
                                                   std::optional<std::string> system,
                                                   std::optional<tool::ToolFilter> tools) {
  if (auto refused = refusal(snapshot, agent_id)) return std::move(*refused);
  const auto* agent = std::get_if<co::AgentTaskDetail>(&snapshot->detail);

  const std::string id = "agent-" + std::to_string(now_ms) + "-cont-" + std::to_string(sequence);
  json::Value metadata = json::Value::object();
  if (snapshot->metadata && snapshot->metadata->is_object()) {
    metadata = *snapshot->metadata;
  } else {
    metadata["previous_metadata"] = snapshot->metadata.value_or(json::Value());
  }
  metadata["continuation_of"] = std::string(agent_id);
  metadata["continuation_reason"] = "interrupt";

  const std::string prompt =
      "You are continuing an interrupted local agent task.\nOriginal task id: " + snapshot->id +
      "\nOriginal title: " + snapshot->description +
      "\nOriginal status at interruption: " + std::string(co::task_status_text(snapshot->status)) +
      "\nAgent type: " + agent->agent_type + "\n\nOriginal task prompt:\n" + truncate_for_prompt(agent->prompt, 8000) +
      "\n\nRecent visible transcript before interruption:\n" + transcript_excerpt(agent->activity) +
      "\n\nNew user instruction:\n" + std::string(text::trim(instruction)) +
      "\n\nContinue from the current repository state. Do not repeat completed side effects unless the new "
      "instruction explicitly asks for it.";

  const std::string line(text::trim(first_line(instruction)));
  const std::string title = truncate_for_prompt(line.empty() ? snapshot->description : line, 80);

  tool::SubAgentRequest request;
  request.prompt = prompt;
  request.model = agent->model ? *agent->model : std::string(default_model);
  if (request.model->empty()) request.model.reset();
  request.system = agent->launch_text ? agent->launch_text : std::move(system);
  if (agent->allowed_tools) {
    request.allowed_tools = tool::filter::allow_only(*agent->allowed_tools);
  } else {
    request.allowed_tools = std::move(tools);
  }
  // The replacement's task keeps the interrupted one's metadata with the continuation marks; the
  // spawner takes the worker's id, type and title from the launch facts beside them.
  request.task_metadata = metadata;
  metadata["agent_id"] = id;
  metadata["agent_type"] = agent->agent_type;
  metadata["description"] = "Continue: " + title;
  request.metadata = std::move(metadata);
  request.run_in_background = in_background;
  return request;
}

Result<std::string> continue_interrupted_agent(co::TaskRegistry& registry, std::shared_ptr<tool::SubAgentService> spawner,
                                               const async::LoopHandle& runtime, const std::string& agent_id,
                                               std::string_view instruction, bool in_background,
                                               std::string_view default_model,
                                               const std::filesystem::path& project_dir,
                                               const std::vector<plugins::LocalPlugin>& plugins) {
  const std::optional<co::TaskSnapshot> snapshot = registry.get_task_snapshot(agent_id);
  // The agent's type brings the instructions and tools its launch gave it.
  std::optional<std::string> system;
  std::optional<tool::ToolFilter> tools;
  if (snapshot) {
    if (const auto* agent = std::get_if<co::AgentTaskDetail>(&snapshot->detail)) {
      const agents::AgentRegistry catalogue = agents::load_agent_definitions(project_dir, config::resolve_config_dir(), plugins);
      if (const agents::AgentDefinition* type = agents::find_agent_definition(catalogue, agent->agent_type)) {
        system = type->system_prompt;
        tools = type->tool_filter;
      }
    }
  }
  // The number is taken only once the checks have passed.
  if (auto refused = refusal(snapshot, agent_id)) return std::move(*refused);
  auto request = continuation_request(snapshot, agent_id, instruction, in_background, default_model, co::now_ms(),
                                      g_sequence.fetch_add(1), std::move(system), std::move(tools));
  if (!request) return std::move(request).error();
  if (!spawner) return Error("failed to start replacement agent: sub-agents are not available in this session");

  Result<std::string> started = launch_background_agent(runtime, std::move(spawner), std::move(*request));
  if (!started) return Error("failed to start replacement agent: " + started.error().message());
  // A task that ended on its own meanwhile is no error.
  (void)registry.cancel_task_agent(agent_id);
  return *started;
}

}  // namespace tavik::tui::runner::local_agent_continuation
