/*
 * Runs a single-use Analyser over the line, which writes into the result by reference.
 */
#include "permissions/shell_commands.hpp"

#include "permissions/shell_commands/analyser.hpp"

namespace tavik::permissions::shell_commands {

CommandAnalysis analyse(std::string_view command, const GitAliasLookup& aliases) {
  CommandAnalysis out;
  // The line's own commands are not derived; nesting counts from 0.
  detail::Analyser(out, aliases).script(command, false, 0);
  return out;
}

}  // namespace tavik::permissions::shell_commands
