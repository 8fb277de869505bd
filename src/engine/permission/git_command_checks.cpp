#include "engine/permission/git_command_checks.hpp"

#include <optional>
#include <string>
#include <vector>

#include "tools-core/shell_words.hpp"

namespace tavik::permissions {

namespace {

bool is_shell_tool(std::string_view name) {
  return name == "Bash" || name == "BashTool" || name == "PowerShell" || name == "PowerShellTool";
}

bool is_separator(const std::string& token) {
  return token == ";" || token == "\n" || token == "&" || token == "&&" || token == "|" || token == "||";
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The simple commands of a tool call's "command" text; empty when the call is not a shell tool
// call with a command text.
std::vector<std::vector<std::string>> simple_commands(std::string_view tool_name, const json::Value& input) {
  std::vector<std::vector<std::string>> out;
  if (!is_shell_tool(tool_name) || !input.is_object()) return out;
  auto it = input.find("command");
  if (it == input.end() || !it->is_string()) return out;
  std::vector<std::string> current;
  for (auto& token : tools_core::split_shell_words(it->get_ref<const std::string&>())) {
    if (is_separator(token)) {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(std::move(token));
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// The index of the program word after assignments and the wrappers that run their arguments.
std::optional<std::size_t> program_index(const std::vector<std::string>& words) {
  std::size_t i = 0;
  while (i < words.size()) {
    const std::string& w = words[i];
    if (tools_core::is_env_assignment(w) || w == "sudo" || w == "time" || w == "command" || w == "builtin") {
      ++i;
    } else if (w == "env") {
      ++i;
      while (i < words.size() && (words[i].starts_with("-") || tools_core::is_env_assignment(words[i]))) ++i;
    } else {
      return i;
    }
  }
  return std::nullopt;
}

bool is_git_word(std::string_view w) {
  auto slash = w.rfind('/');
  std::string_view base = slash == std::string_view::npos ? w : w.substr(slash + 1);
  return lower(base) == "git";
}

// For each simple command that runs git with a subcommand: its words and the subcommand's index.
template <class Fn>
bool any_git_command(std::string_view tool_name, const json::Value& input, Fn&& judge) {
  for (const auto& words : simple_commands(tool_name, input)) {
    auto program = program_index(words);
    if (!program || !is_git_word(words[*program])) continue;
    auto sub = tools_core::git_subcommand_index(words, *program);
    if (!sub || *sub >= words.size()) continue;
    if (judge(words, *sub, lower(words[*sub]))) return true;
  }
  return false;
}

bool is_short_cluster_with(std::string_view word, char flag) {
  return word.size() >= 2 && word[0] == '-' && word[1] != '-' && word.find(flag) != std::string_view::npos;
}

}  // namespace

bool touches_git_stash(std::string_view tool_name, const json::Value& input) {
  return any_git_command(tool_name, input, [](const auto& words, std::size_t sub, const std::string& name) {
    if (name != "stash") return false;
    for (std::size_t i = sub + 1; i < words.size(); ++i) {
      if (words[i].starts_with("-")) continue;
      std::string action = lower(words[i]);
      return action != "list" && action != "show";
    }
    return true;
  });
}

bool is_destructive_git_command(std::string_view tool_name, const json::Value& input) {
  return any_git_command(tool_name, input, [](const auto& words, std::size_t sub, const std::string& name) {
    if (name == "rm") return true;
    if (name == "clean") {
      bool force = false;
      bool dry_run = false;
      for (std::size_t i = sub + 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "-f" || w == "--force" || is_short_cluster_with(w, 'f')) force = true;
        if (w == "-n" || w == "--dry-run" || is_short_cluster_with(w, 'n')) dry_run = true;
      }
      return force && !dry_run;
    }
    if (name == "checkout" || name == "restore") {
      for (std::size_t i = sub + 1; i < words.size(); ++i) {
        if (words[i] == "." || words[i] == "./" || words[i] == ":/") return true;
      }
    }
    return false;
  });
}

}  // namespace tavik::permissions
