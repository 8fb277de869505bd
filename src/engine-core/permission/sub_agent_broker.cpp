/*
 * Sorts a sub-agent's calls into those that run at once and those that need a person. Each Ask
 * check passes through up to three tests: reach beyond the roots, the check's own
 * person_must_answer flag, and the shell tests in needs_user_approval. One hit is enough to take
 * the call off the default path, and only then does the background check choose between refusal
 * and the parent's broker. The reach test splits a shell line into words and judges them one at a
 * time, while a file edit is judged by its single path.
 */
#include "engine-core/permission/sub_agent_broker.hpp"

#include <utility>

#include "engine-core/permission/mode_policy.hpp"
#include "permissions/shell_commands.hpp"
#include "tool/call_road.hpp"
#include "tool/tool_error.hpp"
#include "tools-core/file_common.hpp"
#include "tools-core/shell_classification.hpp"

namespace tavik::permissions {

namespace {

bool is_shell_tool(std::string_view tool) {
  return tool == "Bash" || tool == "BashTool" || tool == "PowerShell" || tool == "PowerShellTool";
}

bool inside_any(const std::string& path, const std::vector<std::filesystem::path>& roots) {
  for (const auto& root : roots) {
    if (tools_core::path_within_root(path, root.string())) return true;
  }
  return false;
}

// True only when ".." is a whole path component: "a/../b" and ".." count, "a..b" and "..." do not.
bool has_dot_dot(std::string_view text) {
  std::size_t at = 0;
  while ((at = text.find("..", at)) != std::string_view::npos) {
    const bool starts = at == 0 || text[at - 1] == '/';
    const bool ends = at + 2 == text.size() || text[at + 2] == '/';
    if (starts && ends) return true;
    at += 2;
  }
  return false;
}

// One word of a shell command as a path outside the roots: absolute, in the home folder, or
// climbing out with "..". Anything else stays in the working directory, which is a root.
bool word_reaches_outside(std::string_view word, const std::vector<std::filesystem::path>& roots,
                          const std::optional<std::filesystem::path>& cwd) {
  // A word such as `--output=` leaves nothing after its "=", and front() must not be called on an
  // empty view.
  if (word.empty()) return false;
  // Decided before the roots are looked at, so a `~` path counts as outside even if a root lies in
  // the home folder.
  if (word.front() == '~') return true;
  if (word.front() == '/') {
    for (std::string_view stream : {"/dev/null", "/dev/stdin", "/dev/stdout", "/dev/stderr"}) {
      if (word == stream) return false;
    }
    return !inside_any(std::string(word), roots);
  }
  // A relative word stays in the working directory unless it climbs out or goes through a link.
  if (!cwd) return has_dot_dot(word);
  // With root /w, working directory /w/src and no links, "../a" lands on /w/a and stays inside,
  // while "../../a" lands on /a and is outside.
  return !inside_any((*cwd / std::filesystem::path(word)).string(), roots);
}

}  // namespace

bool reaches_outside_roots(std::string_view tool_name, const json::Value& input,
                           const std::vector<std::filesystem::path>& roots,
                           const std::optional<std::filesystem::path>& cwd) {
  if (roots.empty() || !input.is_object()) return false;
  if (is_file_edit_tool(tool_name)) {
    auto it = input.find("file_path");
    if (it == input.end() || !it->is_string()) return false;
    std::string path = it->get<std::string>();
    if (!tools_core::is_absolute_path(path)) {
      // Without a working directory a relative path cannot be placed, so it counts as outside.
      if (!cwd) return true;
      path = (*cwd / std::filesystem::path(path)).string();
    }
    return !inside_any(path, roots);
  }
  if (!is_shell_tool(tool_name)) return false;
  auto it = input.find("command");
  if (it == input.end() || !it->is_string()) return false;
  for (const auto& command : shell_commands::analyse(it->get_ref<const std::string&>()).commands) {
    for (std::size_t i = 1; i < command.words.size(); ++i) {
      const std::string_view word = command.words[i];
      // `of=/elsewhere/f` has no leading slash, so as a whole word it is taken as a name under the
      // working directory; the test of the part after "=" is what finds the absolute path.
      if (word_reaches_outside(word, roots, cwd)) return true;
      // `--output=/elsewhere/f`, `of=/elsewhere/f`
      if (const std::size_t eq = word.find('='); eq != std::string_view::npos &&
                                                 word_reaches_outside(word.substr(eq + 1), roots, cwd)) {
        return true;
      }
    }
  }
  return false;
}

// These are the same three shell tests that auto_mode_approves applies, so a change to one list
// usually concerns the other.
bool needs_user_approval(std::string_view tool_name, const json::Value& input) {
  return tools_core::shell_call_mutates_git_stash(tool_name, input) ||
         tools_core::shell_call_deletes_files(tool_name, input) || tools_core::shell_call_is_opaque(tool_name, input);
}

SubAgentPermissionBroker::SubAgentPermissionBroker(SharedPermissionBroker parent, AgentBackgroundCheck background,
                                                   bool confined_to_roots)
    : parent_(std::move(parent)), background_(std::move(background)), confined_to_roots_(confined_to_roots) {}

async::Task<tool::ToolCallOutcome> SubAgentPermissionBroker::request(tool::SharedTool tool, json::Value input,
                                                                     const tool::ToolContext& context,
                                                                     PermissionCheck check) {
  if (check.behavior != PermissionBehavior::Ask) {
    co_return co_await tool::default_request_handling(std::move(tool), std::move(input), context, std::move(check));
  }
  // Judges the input the check would substitute, if it has one. This reference points into `check`
  // or `input`, so neither may be moved from until the tests are done.
  const json::Value& judged = check.updated_input ? *check.updated_input : input;
  const auto granted_roots = [&] {
    std::vector<std::filesystem::path> roots = context.allowed_roots;
    // The working directory is a root only when none were granted: with allowed root /a and
    // working directory /b, an edit of x.txt becomes /b/x.txt and counts as outside.
    if (roots.empty() && context.cwd) roots.push_back(*context.cwd);
    return roots;
  };
  const bool outside = confined_to_roots_ && reaches_outside_roots(tool->name(), judged, granted_roots(), context.cwd);
  if (!outside && !check.person_must_answer && !needs_user_approval(tool->name(), judged)) {
    co_return co_await tool::default_request_handling(std::move(tool), std::move(input), context, std::move(check));
  }
  // Calling an empty std::function throws, so the null case is tested first.
  if (background_ && background_()) {
    co_return tool::ToolError::permission_denied(tool->name(), std::string(kBackgroundApprovalRefusal));
  }
  co_return co_await parent_->request(std::move(tool), std::move(input), context, std::move(check));
}

}  // namespace tavik::permissions
