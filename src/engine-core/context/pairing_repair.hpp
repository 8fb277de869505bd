#pragma once
// Repair of tool-use / tool-result pairing before a conversation is sent.
//
// Providers refuse a conversation in which an assistant tool use is not answered by a tool
// result in the user messages directly after it, or in which a tool result answers nothing.
// Such conversations appear whenever one is cut or edited (interrupted turn, resume from disk,
// messages dropped to fit the window, compaction). The repair makes it sendable again:
//
// - a tool result whose id no assistant message uses anywhere is removed ("globally orphaned");
// - a tool result standing after an assistant message that does not own its id is removed
//   there ("locally orphaned"), and the owning tool use gets a placeholder in its own run;
// - every unanswered tool use gets a placeholder error result, appended to the first user
//   message after it, or in a new user message inserted directly after it.
//
// Only ToolUse blocks of assistant messages and ToolResult blocks of user messages are looked
// at; every other block keeps its place. Messages are never removed, merged or reordered (a user
// message left empty stays). A well-formed conversation passes through unchanged, and running
// the repair on its own output changes nothing.

#include <string>
#include <vector>

#include "api/request.hpp"

namespace tavik::engine::context_prune {

struct RepairedToolUse {
  std::string id;
  std::string name;
  friend bool operator==(const RepairedToolUse&, const RepairedToolUse&) = default;
};

struct PairingRepairReport {
  std::vector<RepairedToolUse> synthesized;       // placeholders created, in creation order
  std::vector<RepairedToolUse> synthesized_tail;  // those created for the last tool-using message
  std::vector<std::string> globally_orphaned;     // results whose tool use exists nowhere
  std::vector<std::string> locally_orphaned;      // results after the wrong assistant message

  bool empty() const { return synthesized.empty() && globally_orphaned.empty() && locally_orphaned.empty(); }
};

// The text of the placeholder result for an interrupted call of `tool_name` (may be empty).
std::string missing_result_text(std::string_view tool_name);

// Repairs `messages` in place (see above). Pure: no I/O besides log events.
PairingRepairReport ensure_tool_result_pairing(std::vector<api::ModelMessage>& messages);

// True when the repair would leave `messages` exactly as they are; reads without copying.
bool pairing_intact(const std::vector<api::ModelMessage>& messages);

}  // namespace tavik::engine::context_prune
