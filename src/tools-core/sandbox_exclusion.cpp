#include "tools-core/sandbox_exclusion.hpp"

#include <algorithm>

#include "permissions/shell_commands.hpp"

namespace tavik::tools_core {

namespace {

// Substitutions and redirections, quoted or not: a quoted one is harmless, but telling the two
// apart is the shell's job, and refusing it only means the command runs in the sandbox.
bool has_substitution_or_redirection(std::string_view command) {
  return command.find_first_of("`<>") != std::string_view::npos || command.find("$(") != std::string_view::npos ||
         command.find("${") != std::string_view::npos;
}

}  // namespace

bool is_sandbox_excluded_command(const std::vector<std::string>& excluded, std::string_view command) {
  if (excluded.empty() || has_substitution_or_redirection(command)) return false;
  const auto analysis = permissions::shell_commands::analyse(command);
  if (!analysis.confident) return false;
  bool any = false;
  for (const auto& simple : analysis.commands) {
    if (simple.deny_only) continue;
    if (simple.words.empty()) return false;
    if (std::find(excluded.begin(), excluded.end(), simple.words.front()) == excluded.end()) return false;
    any = true;
  }
  return any;
}

}  // namespace tavik::tools_core
