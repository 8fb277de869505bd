#pragma once
// The interface's slash-command catalogue: the list the help overlay, the prompt history and the
// composer's argument hint read. It starts from the catalogue protocol clients are offered, then
// adds the interface's own commands, the built-in skills and the session's registered skills,
// each only when its name is new:
//
//   auto list = interface_catalogue();          // protocol entries, own commands, built-in skills
//   add_skill_commands(list, registry.list_skills());
//   argument_hint(list, "/model")                // "[model|list]"
//
// A later entry never changes an earlier one, so a command keeps the protocol catalogue's
// description and hint when the interface has its own entry of the same name.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/session_offers.hpp"
#include "skills/skill_registry.hpp"

namespace tavik::tui::runner {

// Appends `candidate` unless its name is already the name or an alias of an entry; true when
// appended.
bool merge_command(std::vector<protocol::SlashCommand>& list, protocol::SlashCommand candidate);

// The protocol catalogue, then the interface's own two groups, then the user-invocable built-in
// skills, under the merge rule.
std::vector<protocol::SlashCommand> interface_catalogue();

// The user-invocable skills of the session's registry, under the merge rule.
void add_skill_commands(std::vector<protocol::SlashCommand>& list, const std::vector<skills::SkillEntry>& skills);

// The user's and the project's own skills a user can invoke: the command browser's custom tab.
std::vector<protocol::SlashCommand> custom_skill_commands(const std::vector<skills::SkillEntry>& skills);

// The entry the text's first word names (by name or alias), when the text starts with "/".
const protocol::SlashCommand* named_command(const std::vector<protocol::SlashCommand>& list, std::string_view text);

// The argument hint of the command the text names; none when it names none or has no hint.
std::optional<std::string> argument_hint(const std::vector<protocol::SlashCommand>& list, std::string_view text);

}  // namespace tavik::tui::runner
