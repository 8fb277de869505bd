#pragma once
// The Agent tool's input as the model sends it, checked and normalised.
//
//   Result<AgentToolInput> in = parse_agent_input(json);   // error text goes back with code 400
//
// Every known key is type-checked; the first failing check ends the parse with its message and
// nothing of the record is kept. Unknown keys are ignored. Optional texts of the wrong type count
// as absent rather than failing. Enumerated words are read as "words": trimmed, ASCII letters
// lower-cased, "-" turned into "_", then matched against a few accepted spellings. The parser
// adds derived keys to its own copy of `metadata` (description, reasoning effort, task kind); the
// input value is never changed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/json/json.hpp"
#include "tool/tool_filter.hpp"

namespace tavik::agents {

enum class ContextMode { None, PlanOnly, Compact, CompactWithRecentTurns, TranscriptSlice };
enum class IncludeToolResults { None, Facts, Summary };
enum class IncludeFiles { None, References, Contents };
enum class CacheStrategy { Auto, Fresh, StableContextCapsule, ProviderNative, ProviderNativeContinuation, NoCache };
enum class CoordinatorTaskKind { Research, Implementation, Verification, Other };

// Canonical names ("plan_only", "stable_context_capsule", "verification", ...).
std::string_view context_mode_name(ContextMode mode);
std::string_view include_tool_results_name(IncludeToolResults value);
std::string_view include_files_name(IncludeFiles value);
std::string_view cache_strategy_name(CacheStrategy value);
std::string_view task_kind_name(CoordinatorTaskKind kind);

// The word parsers; each applies the word normalisation itself. nullopt: not recognised.
std::optional<ContextMode> parse_context_mode(std::string_view text);
std::optional<IncludeToolResults> parse_include_tool_results(std::string_view text);
std::optional<IncludeFiles> parse_include_files(std::string_view text);
std::optional<CacheStrategy> parse_cache_strategy(std::string_view text);
std::optional<CoordinatorTaskKind> parse_task_kind_text(std::string_view text);

// How much of the caller's conversation a sub-agent receives.
struct ContextRequest {
  ContextMode mode = ContextMode::Compact;
  std::optional<std::uint64_t> include_recent_turns;
  IncludeToolResults include_tool_results = IncludeToolResults::Facts;
  IncludeFiles include_files = IncludeFiles::References;
  std::optional<std::string> instructions;  // trimmed, never blank

  friend bool operator==(const ContextRequest&, const ContextRequest&) = default;
};

inline constexpr std::uint64_t kDefaultAgentMaxIterations = 600;

struct AgentToolInput {
  // The spawn request handed to the sub-agent spawner.
  std::string prompt;  // trimmed, never empty
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> model_profile;
  std::optional<std::string> system;  // as given; may be empty
  std::optional<tool::ToolFilter> allowed_tools;
  std::vector<std::string> listed_tools;  // `allowed_tools` as given, in order
  std::uint64_t max_iterations = kDefaultAgentMaxIterations;
  bool run_in_background = false;
  std::optional<std::filesystem::path> cwd;
  std::vector<std::filesystem::path> allowed_roots;
  std::optional<ContextRequest> context;
  std::optional<CacheStrategy> cache_strategy;
  json::Value metadata = json::Value::object();
  CoordinatorTaskKind task_kind = CoordinatorTaskKind::Other;

  // Read by the tool itself.
  std::optional<std::string> subagent_type;
  std::optional<std::string> description;  // as given; may be empty
  std::optional<std::string> name;
  std::optional<std::string> team_name;
  std::optional<std::string> mode;
  std::optional<std::string> isolation;
  std::optional<std::string> effort;
};

// The whole parse; the error is the message for the model.
Result<AgentToolInput> parse_agent_input(const json::Value& input);

// The task kind of a metadata object: the first of coordinator_task_kind, coordinator_role,
// task_kind, taskKind, role that holds a recognised word; `Other` otherwise.
CoordinatorTaskKind parse_coordinator_role_and_task_kind(const json::Value& metadata);

// The first of reasoning_effort, reasoningEffort, effort, variant holding a non-blank string,
// trimmed.
std::optional<std::string> effort_from_metadata(const json::Value& metadata);

}  // namespace tavik::agents
