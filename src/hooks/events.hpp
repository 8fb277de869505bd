#pragma once
// The 28 moments at which user-configured hooks run, and the table that describes each one
// (summary, description, and the field its matchers are written against).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavik::hooks {

enum class HookEvent : std::uint8_t {
  PreToolUse,
  PostToolUse,
  PostToolUseFailure,
  Notification,
  UserPromptSubmit,
  SessionStart,
  SessionEnd,
  Stop,
  StopFailure,
  SubagentStart,
  SubagentStop,
  PreCompact,
  PostCompact,
  PermissionRequest,
  PermissionDenied,
  Setup,
  TeammateIdle,
  TaskCreated,
  TaskCompleted,
  Elicitation,
  ElicitationResult,
  ConfigChange,
  WorktreeCreate,
  WorktreeRemove,
  InstructionsLoaded,
  CwdChanged,
  FileChanged,
  Onboarding,
};

inline constexpr std::size_t kHookEventCount = 28;

// Every event in index order.
const std::vector<HookEvent>& all_hook_events();

// The event's settings key and JSON name ("PreToolUse", ...).
std::string_view hook_event_name(HookEvent event);
// The event of exactly that name (case-sensitive).
std::optional<HookEvent> hook_event_from_name(std::string_view name);

struct MatcherMetadata {
  std::string field;
  std::vector<std::string> values;
  friend bool operator==(const MatcherMetadata&, const MatcherMetadata&) = default;
};

struct HookEventMetadata {
  std::string summary;
  std::string description;  // lines joined by '\n', no final line feed
  std::optional<MatcherMetadata> matcher_metadata;

  HookEventMetadata(std::string_view summary, std::string_view description,
                    std::optional<MatcherMetadata> matcher_metadata);
  friend bool operator==(const HookEventMetadata&, const HookEventMetadata&) = default;
};

// The values the caller knows for the matcher fields that are not fixed.
struct HookMetadataContext {
  std::vector<std::string> tool_names;
  std::vector<std::string> agent_types;
  std::vector<std::string> mcp_server_names;
};

using HookEventTable = std::unordered_map<HookEvent, HookEventMetadata>;

// A fresh table, one row per event; the context's lists are copied.
HookEventTable event_metadata(const HookMetadataContext& context);

std::vector<std::string> static_values_to_list(std::initializer_list<std::string_view> values);

}  // namespace tavik::hooks
