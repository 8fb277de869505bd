/*
 * Builds lists of slash commands and answers lookups over them. The protocol entries form the base
 * as they come, and each further entry passes through merge_command, so the order of the calls
 * decides which entry keeps a shared name. Lookups walk the same vector from the front and compare
 * names by the same rule as the merge, so they find the entry that won. The lists hold no link
 * back to the skills they came from: a skill registered later appears only when its entries are
 * added again.
 */
#include "tui/runner/slash_catalogue.hpp"

#include <algorithm>

#include "commands/builtin_catalogue.hpp"
#include "platform/text/leading_word.hpp"
#include "platform/text/text.hpp"
#include "skills/built_in.hpp"

namespace tavik::tui::runner {

namespace {

using protocol::SlashCommand;
using protocol::SlashCommandCategory;

// Without a hint `input` stays unset, which argument_hint reads as "nothing to show". An empty but
// present hint does set `input`, and is filtered out there instead.
SlashCommand entry(std::string name, std::string description, SlashCommandCategory category,
                   std::optional<std::string> hint = std::nullopt, std::vector<std::string> aliases = {}) {
  SlashCommand c;
  c.name = std::move(name);
  c.description = std::move(description);
  if (hint) c.input = protocol::SlashCommandInput{std::move(hint)};
  c.category = category;
  c.aliases = std::move(aliases);
  return c;
}

// The interface's own commands: the agent group first, then the general ones.
std::vector<SlashCommand> own_commands() {
  // Names that share a description, such as "exit" and "quit", are entries of their own, while
  // "bg" and "ulw" are aliases: a lookup finds an alias, but it has no row of its own in the list.
  constexpr auto kAgent = SlashCommandCategory::Agent;
  constexpr auto kGeneral = SlashCommandCategory::Command;
  return {
      entry("agent", "Spawn a background sub-agent task", kAgent, "<prompt>"),
      entry("background", "Move this session into Agent View", kAgent, std::nullopt, {"bg"}),
      entry("background-agents", "Open the background Agent View", kAgent),
      entry("agents", "Open the agents manager", kAgent),
      entry("teams", "Show team tasks", kAgent),
      entry("new", "Start a fresh conversation (clear history + reset session)", kGeneral),
      entry("resume", "Resume a previous session", kGeneral),
      // The settings dialog's Status rows tell a session without a name "/rename to add a name":
      // without this command that hint would send the user to one that is not offered.
      entry("rename", "Name this session", kGeneral, "<name>"),
      entry("rewind", "Restore the code and/or conversation to a previous point", kGeneral),
      entry("checkpoint", "Restore the code and/or conversation to a previous point", kGeneral),
      entry("run", "Run a background shell task", kGeneral, "<command>"),
      entry("tasks", "Show background tasks", kGeneral),
      entry("bridge", "Open bridge status", kGeneral),
      entry("remote-control", "Open bridge status", kGeneral),
      entry("permissions", "Review auto-mode denials (approve, retry, clear)", kGeneral),
      entry("context", "Show context window usage and message breakdown", kGeneral),
      entry("goal", "Set or show an auto-continuing persistent goal", kGeneral,
            "[--max-sessions N] <objective>|status|clear|off|stop|archive"),
      entry("skills", "List available skills", kGeneral),
      entry("vim", "Toggle vim mode", kGeneral),
      entry("memory", "List loaded memory/instruction files", kGeneral),
      entry("mcp", "Show configured MCP servers and loaded tools", kGeneral),
      entry("status", "Show current session status", kGeneral),
      entry("compact", "Manually compact old messages on the next model request", kGeneral, "[instructions]"),
      entry("onboarding", "Re-run the onboarding wizard", kGeneral),
      entry("theme", "Change the TUI color theme", kGeneral),
      entry("login", "Open the login dialog", kGeneral),
      entry("logout", "Log out of the current OAuth session", kGeneral),
      entry("fast", "Toggle OpenAI fast service tier", kGeneral, "[on|off|status]"),
      entry("update", "Manage local Tavik update checks", kGeneral,
            "status|check|skip|channel <latest|stable>|auto <on|off|status>"),
      entry("provider", "Configure providers; quick add built-in presets", kGeneral,
            "add <preset> <apiKey>|add|remove|list|use|add-model"),
      entry("model", "Switch the active provider model", kGeneral, "[model|list]"),
      entry("ultraplan", "Advanced multi-agent plan mode; drafts a plan you can review before implementation", kGeneral,
            "<prompt>"),
      entry("ceo", "Toggle CEO/coordinator mode; orchestrate workers for complex tasks", kGeneral, "[on|off|task]"),
      entry("ultrawork", "Run workflow orchestration for complex tasks", kGeneral, "<request>", {"ulw"}),
      entry("exit", "Exit the application", kGeneral),
      entry("quit", "Exit the application", kGeneral),
  };
}

// Exact, case-sensitive comparison. Merge and lookup share it, so a name the merge turns away is
// one that a lookup already resolves to an earlier entry.
bool names(const SlashCommand& c, std::string_view word) {
  return c.name == word || std::find(c.aliases.begin(), c.aliases.end(), word) != c.aliases.end();
}

}  // namespace

bool merge_command(std::vector<SlashCommand>& list, SlashCommand candidate) {
  // Only the candidate's name is tested, not its aliases. A candidate "background" with the alias
  // "bg" is still appended after an entry named "bg", and "/bg" then finds the earlier entry
  // because the lookup takes the first match.
  if (std::any_of(list.begin(), list.end(), [&](const SlashCommand& c) { return names(c, candidate.name); }))
    return false;
  list.push_back(std::move(candidate));
  return true;
}

std::vector<SlashCommand> interface_catalogue() {
  std::vector<SlashCommand> list = commands::slash_commands::builtin_catalogue();
  // The returned vector lives until the loop ends, so its entries can be moved out. These go in
  // before the skills: a built-in skill called "model" would be dropped, since that name is taken
  // by then.
  for (SlashCommand& c : own_commands()) merge_command(list, std::move(c));
  for (skills::BuiltinSkill& skill : skills::built_in::builtin_skills()) {
    if (!skill.user_invocable) continue;
    merge_command(list, entry(std::move(skill.name), std::move(skill.description), SlashCommandCategory::Skill,
                              std::move(skill.argument_hint)));
  }
  return list;
}

void add_skill_commands(std::vector<SlashCommand>& list, const std::vector<skills::SkillEntry>& skills) {
  for (const skills::SkillEntry& skill : skills) {
    if (!skill.user_invocable) continue;
    // Copies the fields, as the skills belong to the caller. The result is ignored, so a skill
    // whose name is taken is left out silently; calling this after interface_catalogue is what
    // lets a command win over a skill of the same name.
    merge_command(list, entry(skill.name, skill.description, SlashCommandCategory::Skill, skill.argument_hint));
  }
}

std::vector<SlashCommand> custom_skill_commands(const std::vector<skills::SkillEntry>& skills) {
  // Starts empty instead of from the full catalogue, so a skill is dropped here only for clashing
  // with an earlier skill in this list. It can therefore hold a name that add_skill_commands left
  // out because a command already had it.
  std::vector<SlashCommand> out;
  for (const skills::SkillEntry& skill : skills) {
    if (!skill.user_invocable || skill.source == 0) continue;
    merge_command(out, entry(skill.name, skill.description, SlashCommandCategory::Skill, skill.argument_hint));
  }
  return out;
}

// The result points into `list`: it dangles once the vector is destroyed or reallocates, which a
// later merge_command can cause. Null covers a text without the slash, a lone "/" and a name no
// entry has.
const SlashCommand* named_command(const std::vector<SlashCommand>& list, std::string_view text) {
  if (!text.starts_with('/')) return nullptr;
  const std::string_view rest = text.substr(1);
  const std::string_view word = text::leading_word(rest);
  if (word.empty()) return nullptr;
  auto it = std::find_if(list.begin(), list.end(), [&](const SlashCommand& c) { return names(c, word); });
  return it == list.end() ? nullptr : &*it;
}

std::optional<std::string> argument_hint(const std::vector<SlashCommand>& list, std::string_view text) {
  const SlashCommand* c = named_command(list, text);
  // The hint can be missing at several levels: no such command, no `input`, or an `input` without
  // a hint. An empty hint counts as missing too, so a caller that gets a value has text to draw.
  if (!c || !c->input || !c->input->hint || c->input->hint->empty()) return std::nullopt;
  return c->input->hint;
}

}  // namespace tavik::tui::runner
