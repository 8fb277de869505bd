/*
 * Turns a typed prompt into a target by peeling off a known slash command, then looking for an
 * agent and a repository in the words that remain, and putting the command back in front. A
 * separate step copies an agent definition's settings into the runtime fields that are still empty
 * and reports what it applied. Both load the agent catalogue anew on each call.
 */
#include "background/dispatch_prompt.hpp"

#include <algorithm>
#include <vector>

#include "agents/catalogue.hpp"
#include "platform/text/text.hpp"

namespace tavik::background {
namespace {

// The word up to the first white space, and what follows it.
std::pair<std::string_view, std::string_view> first_word(std::string_view text) {
  // The offset below is pointer arithmetic, so the words must be views into `text` itself, not
  // copies. For "review  src" the result is "review" and "  src", with the spaces left for the
  // caller to trim.
  const auto words = text::split_white_space(text);
  if (words.empty()) return {{}, {}};
  const std::string_view word = words.front();
  const std::size_t end = static_cast<std::size_t>(word.data() - text.data()) + word.size();
  return {word, text.substr(end)};
}

// A folder right below `cwd` named by an at-mention that holds a git repository; links to folders
// do not count, and neither do names that leave the folder.
std::optional<std::filesystem::path> mentioned_repository(const std::filesystem::path& cwd, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::filesystem::path dir = cwd / std::string(name);
  std::error_code ec;
  // symlink_status does not follow a link, so a linked folder reports as a symlink and is turned
  // down here. A missing path or an error also fails the comparison.
  if (std::filesystem::symlink_status(dir, ec).type() != std::filesystem::file_type::directory) {
    return std::nullopt;
  }
  // Mere existence is enough, so a `.git` file, as in a linked worktree, counts too.
  if (!std::filesystem::exists(dir / ".git", ec)) return std::nullopt;
  auto canonical = std::filesystem::canonical(dir, ec);
  return ec ? dir : canonical;
}

// Folds spellings to the four levels returned here: " X-High " becomes "x_high" and then "xhigh".
// Anything else gives none, which leaves the runtime's level unset.
std::optional<std::string> effort_level_of(std::string_view effort) {
  std::string v = text::ascii_lower(text::trim(effort));
  std::replace(v.begin(), v.end(), '-', '_');
  if (v == "low") return "low";
  if (v == "med" || v == "medium") return "medium";
  if (v == "high") return "high";
  if (v == "max" || v == "xhigh" || v == "x_high" || v == "extra_high") return "xhigh";
  return std::nullopt;
}

}  // namespace

std::string build_dispatch_prompt(const std::optional<std::string>& command, std::string_view text) {
  // Without a command the text comes back untrimmed.
  if (!command) return std::string(text);
  const std::string_view rest = text::trim(text);
  return "/" + *command + (rest.empty() ? std::string() : " " + std::string(rest));
}

DispatchPromptTarget resolve_dispatch_agent(std::string_view prompt, const std::filesystem::path& cwd,
                                            const std::filesystem::path& config_dir,
                                            std::span<const std::string> commands,
                                            const std::vector<plugins::LocalPlugin>& plugins) {
  const agents::AgentRegistry catalogue = agents::load_agent_definitions(cwd, config_dir, plugins);
  DispatchPromptTarget target;
  std::string_view text = text::trim(prompt);
  // The name runs from right after the slash: "/ review" names no command.
  if (text.size() > 1 && text.front() == '/' && text::trim_start(text.substr(1)).size() == text.size() - 1) {
    const auto [word, rest] = first_word(text.substr(1));
    // The match is exact and case-sensitive. An unlisted command stays in `text` and is treated as
    // an ordinary word from here on.
    if (!word.empty() && std::find(commands.begin(), commands.end(), word) != commands.end()) {
      target.command = std::string(word);
      text = text::trim_start(rest);
    }
  }
  if (!text.empty()) {
    const auto [word, rest] = first_word(text);
    // A bare agent name counts only as the first word. With `review` listed and an agent
    // `Explore`, "/review Explore src" gives that agent and the prompt "/review src". Returning
    // here keeps the rest's inner spacing and leaves later at-mentions as plain text.
    if (!word.starts_with("@")) {
      if (const agents::AgentDefinition* agent = agents::find_agent_definition(catalogue, word)) {
        target.agent_type = agent->name;
        target.prompt = build_dispatch_prompt(target.command, text::trim(rest));
        return target;
      }
    }
  }
  // Rebuilding from words joins them with single spaces, so line breaks and runs of spaces in the
  // prompt are lost on this path.
  std::string kept;
  for (std::string_view word : text::split_white_space(text)) {
    bool dropped = false;
    if (word.starts_with("@")) {
      const std::string_view name = word.substr(1);
      // The agent is tried before the repository, and the first match of each kind wins. Later
      // mentions that choose nothing stay in the prompt, at-sign included.
      if (!target.agent_type) {
        if (const agents::AgentDefinition* agent = agents::find_agent_definition(catalogue, name)) {
          target.agent_type = agent->name;
          dropped = true;
        }
      }
      if (!dropped && !target.cwd && !name.empty()) {
        if (auto repo = mentioned_repository(cwd, name)) {
          target.cwd = std::move(repo);
          dropped = true;
        }
      }
    }
    if (dropped) continue;
    if (!kept.empty()) kept += ' ';
    kept += word;
  }
  target.prompt = build_dispatch_prompt(target.command, kept);
  return target;
}

std::optional<json::Value> apply_agent_runtime_defaults(RuntimeFields& runtime, const std::filesystem::path& cwd,
                                                        const std::filesystem::path& config_dir,
                                                        std::string_view agent_name) {
  const agents::AgentRegistry catalogue =
      agents::load_agent_definitions(cwd, config_dir, plugins::resolve_local_plugins(runtime.plugin_dirs).plugins);
  const agents::AgentDefinition* agent = agents::find_agent_definition(catalogue, agent_name);
  if (!agent) return std::nullopt;
  json::Value applied = json::Value::object();
  // Each setting is filled only when absent, so a value the job already carries wins and is not
  // reported in `applied`.
  if (!runtime.model && agent->model) {
    runtime.model = agent->model;
    applied["model"] = *agent->model;
  }
  if (!runtime.provider && agent->provider) {
    runtime.provider = agent->provider;
    applied["provider"] = *agent->provider;
  }
  if (!runtime.effort_level && agent->effort) {
    // An unrecognised effort is skipped without being reported.
    if (auto level = effort_level_of(*agent->effort)) {
      runtime.effort_level = level;
      applied["effortLevel"] = *level;
    }
  }
  if (!runtime.permission_mode && agent->permission_mode) {
    runtime.permission_mode = agent->permission_mode;
    applied["permissionMode"] = *agent->permission_mode;
  }
  // Isolation and background are only reported to the caller; `runtime` is not changed for them.
  if (agent->isolation) applied["isolation"] = *agent->isolation;
  if (agent->background) applied["background"] = true;
  if (applied.empty()) return std::nullopt;
  return applied;
}

}  // namespace tavik::background
