#include "commands/builtin_catalogue.hpp"

#include <optional>
#include <string>

namespace tavik::commands::slash_commands {
namespace {

protocol::SlashCommand command(std::string name, std::string description,
                               std::optional<std::string> hint = std::nullopt, std::vector<std::string> aliases = {}) {
  protocol::SlashCommand c;
  c.name = std::move(name);
  c.description = std::move(description);
  if (hint) c.input = protocol::SlashCommandInput{std::move(hint)};
  c.category = protocol::SlashCommandCategory::Command;
  c.aliases = std::move(aliases);
  return c;
}

}  // namespace

std::vector<protocol::SlashCommand> builtin_catalogue() {
  return {
      command("help", "Show help and available commands"),
      command("clear", "Clear conversation history and free up context"),
      command("compact", "Schedule manual compaction for the next model request", "[instructions]"),
      command("prune", "Context pruning commands: /prune context | stats | sweep [n] | manual [on|off]"),
      command("config", "Open config panel"),
      command("settings", "Open config panel"),
      command("cost", "Local estimate only: session duration and approximate token usage"),
      command("doctor", "Show local sandbox/install diagnostics; not a full system doctor"),
      command("hooks", "Read-only hook event summary"),
      command("login", "Sign in to a supported provider (Codex, OpenAI, etc.)"),
      command("logout", "Sign out OpenAI OAuth credentials for the active OAuth-backed provider"),
      command("mcp", "Show configured MCP servers and loaded tools"),
      command("memory", "List loaded memory/instruction files"),
      command("effort", "Set effort/thinking level: /effort [xhigh|high|medium|low|auto]",
              "[xhigh|high|medium|low|auto]"),
      command("model", "List or switch models for the active custom provider"),
      command("permissions", "Review auto-mode denials; approve, retry, or clear captured requests"),
      command("review", "Model-assisted review of a pull request or changes"),
      command("skills", "List available skills"),
      command("status", "Show status including version, model, and account"),
      command("theme", "Change the theme"),
      command("vim", "Toggle vim mode"),
      command("provider", "Configure providers; quick add built-in presets",
              "add <preset> <apiKey>|add|remove|list|use|add-model"),
      command("context", "Show current context window usage and message breakdown"),
      command("ultrawork", "Run workflow orchestration for complex tasks", std::nullopt, {"ulw"}),
      command("ceo", "Toggle CEO/coordinator mode \u2014 orchestrate workers for complex tasks", "[on|off|task]"),
  };
}

std::vector<protocol::SlashCommand> protocol_catalogue(bool coordinator_switch) {
  std::vector<protocol::SlashCommand> list = builtin_catalogue();
  std::erase_if(list, [coordinator_switch](const protocol::SlashCommand& c) {
    if (c.name == "ceo") return !coordinator_switch;
    return c.name != "compact" && c.name != "prune" && c.name != "ultrawork";
  });
  return list;
}

}  // namespace tavik::commands::slash_commands
