#pragma once
// The rule a name typed in the agent creation wizard must pass: it becomes the file name of the
// new definition (`<agents dir>/<type>.md`). Names read from agent files are not held to it; the
// file already exists, and no path is built from a loaded name alone.

#include <optional>
#include <string>
#include <string_view>

namespace tavik::agents {

// The wizard's agent type rule: 3 to 49 ASCII letters, digits and hyphens, starting and ending
// with a letter or digit. The error text, or nothing when the type is acceptable.
std::optional<std::string> validate_agent_type(std::string_view agent_type);

}  // namespace tavik::agents
