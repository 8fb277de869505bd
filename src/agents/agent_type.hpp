#pragma once
// The rules an agent type name must pass before it names a file or a folder.
//
// An agent type becomes the file name of its definition (`<agents dir>/<type>.md`) and the name
// of its memory folder (`.../agent-memory/<type>`). Names that the user types in the wizard and
// names that a repository's agent files carry are both outside input, so both are checked here
// before any path is built from them.

#include <optional>
#include <string>
#include <string_view>

namespace tavik::agents {

// The wizard's agent type rule: 3 to 49 ASCII letters, digits and hyphens, starting and ending
// with a letter or digit. The error text, or nothing when the type is acceptable.
std::optional<std::string> validate_agent_type(std::string_view agent_type);

// The weaker rule for names of the user's own agent files, which may use any characters that
// are safe as one path component: not empty, not "." or "..", no "..", no "/" or "\", no control
// character, valid UTF-8. The error text, or nothing.
std::optional<std::string> agent_type_path_problem(std::string_view agent_type);

}  // namespace tavik::agents
