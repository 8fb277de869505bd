#include "engine-core/query/query_event.hpp"

namespace tavik::engine {

bool ToolOutcome::is_interruption() const { return !is_success() && error_text() == kInterruptedByUser; }

bool is_final_event(const QueryEvent& event) {
  return std::holds_alternative<query_event::Completed>(event) ||
         std::holds_alternative<query_event::Interrupted>(event) || std::holds_alternative<query_event::Error>(event);
}

std::string_view query_event_name(const QueryEvent& event) {
  static constexpr std::string_view kNames[] = {"StreamChunk",        "AssistantResponse", "ToolStarted",
                                                "ToolProgress",       "ToolResult",        "IterationLimitReached",
                                                "MessageAppended",    "ContextReset",      "CompactionStarted",
                                                "CompactionFinished", "Interrupted",       "Error",
                                                "Completed",          "PermissionRequest", "StreamRetry"};
  static_assert(std::size(kNames) == std::variant_size_v<QueryEvent>);
  return kNames[event.index()];
}

// Defaulted here rather than in the header: comparing the JSON members makes the compiler
// search every visible operator== for a conversion, about a third of a second in each includer.
bool operator==(const ToolOutcome&, const ToolOutcome&) = default;

}  // namespace tavik::engine
