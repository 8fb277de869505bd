#include "messages/tool_use.hpp"

namespace tavik::messages {

ToolUseDisplay render_tool_use(const ToolUseRequest& r) {
  if (r.name.empty()) return ToolUseHidden{};
  const bool resolved = r.resolved_ids.contains(r.id);
  const bool started = r.in_progress_ids.contains(r.id);
  const bool erroring = r.erroring_ids.contains(r.id);
  ToolUseFull full;
  full.name = r.name;
  // A call without an input summary still shows its name: the user should see every tool call.
  if (r.detail && !r.detail->empty()) full.input_summary = r.detail;
  if (erroring) {
    full.status = ToolStatusWord{false, true};
  } else if (!resolved && started && r.permission_tool_use_id && *r.permission_tool_use_id == r.id) {
    full.detail = ToolDetailWaiting{kWaitingForPermission};
  } else if (!resolved && started) {
    full.status = ToolStatusWord{true, false};
  }
  return full;
}

}  // namespace tavik::messages
