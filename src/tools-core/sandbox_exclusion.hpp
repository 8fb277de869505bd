#pragma once
// Whether a command line may run outside the sandbox under the `excludedCommands` option.
//
// A line is excluded only when every simple command it would run (each part of a list or
// pipeline, and each command a wrapper such as sudo, env or `sh -c` runs) is named by an entry,
// byte for byte, and the line holds no command or process substitution and no redirection. So
// with "git" excluded, `git status` runs outside the sandbox but `git status; rm -rf ~`,
// `git log $(curl x)` and `git log > ~/.bashrc` do not: checking only the first word let any
// command ride along behind an excluded one. A line that cannot be taken apart with confidence
// is not excluded.

#include <string>
#include <string_view>
#include <vector>

namespace tavik::tools_core {

bool is_sandbox_excluded_command(const std::vector<std::string>& excluded, std::string_view command);

}  // namespace tavik::tools_core
