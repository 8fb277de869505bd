#pragma once
// Whether sub-agents (the Agent tool) are offered: one process-wide switch, on unless turned off.
// The front ends set it at start-up from the stored configuration (`subAgentsEnabled`) and when
// the user changes the option; the tool catalogue and the prompt assembly read it at every turn,
// so a change reaches the next turn. This is the only copy of the switch: everything else asks it.

namespace tavik::tool {

bool sub_agents_enabled();
void set_sub_agents_enabled(bool enabled);

}  // namespace tavik::tool
