#include "engine-core/permission/mode_policy.hpp"

#include "platform/fs/files.hpp"
#include "tools-core/shell_classification.hpp"

namespace tavik::permissions {

namespace {

// Tools whose question is what they do: answering it without the person defeats them. Entering
// plan mode and approving a plan are the user's choices; approved unasked, ExitPlanMode would carry
// the model from planning into edits without the user ever reading the plan.
bool question_is_the_purpose(std::string_view tool) {
  return tool == "AskUserQuestion" || tool == "EnterPlanMode" || tool == "ExitPlanMode";
}

std::optional<std::filesystem::path> edited_path(const json::Value& input) {
  if (!input.is_object()) return std::nullopt;
  auto it = input.find("file_path");
  if (it == input.end() || !it->is_string()) return std::nullopt;
  std::filesystem::path path(it->get_ref<const std::string&>());
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// Where the write would land: a link inside the workspace that points out of it must not carry an
// edit out unasked. A project can ship such a link (`notes.md -> ~/.bashrc`), also one whose target
// does not exist yet, which writing creates; and "link/../x" climbs out of the link's target, not
// back into the folder holding the link, so ".." is not folded before the links are followed.
std::optional<std::filesystem::path> real_form(const std::filesystem::path& path) {
  return fs::where_path_leads(path);
}

bool is_file_tool(std::string_view tool) {
  return is_file_edit_tool(tool) || tool == "Read" || tool == "FileReadTool";
}

// Neither auto mode nor acceptEdits settles a file tool's question about a file with other hard
// links. A file tool's existing regular file with more than one name: an edit of it changes the file
// under every other name too, wherever that is, and a deny rule may name it under another path.
bool has_other_hard_links(std::string_view tool, const json::Value& input) {
  if (!is_file_tool(tool)) return false;
  auto path = edited_path(input);
  if (!path) return false;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(*path, ec) || ec) return false;
  const auto links = std::filesystem::hard_link_count(*path, ec);
  return !ec && links > 1;
}

bool edit_inside_workspace(const AskingCall& call) {
  auto path = edited_path(call.input);
  if (!path) return false;
  if (has_other_hard_links(call.tool_name, call.input)) return false;
  auto real = real_form(*path);
  if (!real) return false;
  auto inside = [&](const std::filesystem::path& dir) {
    auto real_dir = real_form(dir);
    return path_within(*path, dir) && real_dir && path_within(*real, *real_dir);
  };
  if (call.cwd && inside(*call.cwd)) return true;
  for (const auto& dir : call.additional_directories) {
    std::filesystem::path d(dir);
    if (d.is_absolute() && inside(d)) return true;
  }
  return false;
}

}  // namespace

bool is_file_edit_tool(std::string_view tool) {
  return tool == "Write" || tool == "Edit" || tool == "FileWriteTool" || tool == "FileEditTool";
}

bool path_within(const std::filesystem::path& path, const std::filesystem::path& dir) {
  auto p = path.lexically_normal();
  auto d = dir.lexically_normal();
  auto pit = p.begin();
  for (auto dit = d.begin(); dit != d.end(); ++dit) {
    if (dit->empty()) continue;  // the trailing "" of "dir/"
    if (pit == p.end() || *pit != *dit) return false;
    ++pit;
  }
  return true;
}

// Auto mode runs what the shell tests let through; they judge the commands they can see. A line
// that cannot be taken apart (a program named by a variable or substitution, eval, a script fed
// on standard input, ...) hides what it runs, `git clean -fd` as easily as `ls`, so it is asked
// about rather than passed as harmless.
bool auto_mode_approves(std::string_view tool_name, const json::Value& input) {
  if (tool_name == "AskUserQuestion") return false;
  if (has_other_hard_links(tool_name, input)) return false;
  return !tools_core::shell_call_mutates_git_stash(tool_name, input) &&
         !tools_core::shell_call_deletes_files(tool_name, input) && !tools_core::shell_call_is_opaque(tool_name, input);
}

ModeSettlement settle_ask_by_mode(PermissionMode mode, const AskingCall& call) {
  const std::string tool(call.tool_name);
  if (mode == PermissionMode::DontAsk) {
    return {ModeVerdict::Deny,
            "the permission mode is dontAsk, so calls that need approval are refused without asking; switch "
            "the permission mode to default to be asked"};
  }
  if (question_is_the_purpose(call.tool_name)) return {};
  switch (mode) {
    case PermissionMode::Default:
    case PermissionMode::Bubble:
    case PermissionMode::DontAsk:
      return {};
    case PermissionMode::Auto:
      return auto_mode_approves(call.tool_name, call.input) ? ModeSettlement{ModeVerdict::Allow, {}} : ModeSettlement{};
    case PermissionMode::BypassPermissions:
      // A shell line that could not be taken apart is asked about even here.
      if (tools_core::shell_call_is_opaque(call.tool_name, call.input)) return {};
      return {ModeVerdict::Allow, {}};
    case PermissionMode::AcceptEdits:
      if (is_file_edit_tool(call.tool_name) && edit_inside_workspace(call)) return {ModeVerdict::Allow, {}};
      return {};
    case PermissionMode::Plan:
      if (is_file_edit_tool(call.tool_name)) {
        return {ModeVerdict::Deny,
                "plan mode is on, so " + tool +
                    " can't change files until the plan is approved; finish the plan and call ExitPlanMode"};
      }
      return {};
  }
  return {};
}

}  // namespace tavik::permissions
