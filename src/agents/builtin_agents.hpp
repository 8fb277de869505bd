#pragma once
// The seven agent types that exist without any file. They are the first source of the catalogue,
// so a user or project file with the same name replaces one of them.

#include <vector>

#include "agents/definition.hpp"

namespace tavik::agents {

// Explore, Plan, general-purpose, batch-worker, verification, statusline-setup,
// verado-code-guide: fresh copies in this order, which is the catalogue's listing order.
std::vector<AgentSpec> builtin_agent_specs();

AgentSpec explore_agent_spec();
AgentSpec statusline_setup_agent_spec();
AgentSpec guide_agent_spec();

}  // namespace tavik::agents
