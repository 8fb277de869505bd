/*
 * Checks how a permission mode settles a call that would otherwise ask the user, and which shell
 * commands count as risky for git work. The mode tests pass a tool name, its input, a working
 * directory and extra directories to settle_ask_by_mode, then compare the verdict and the refusal
 * text. The git tests feed command lines to two separate checks, one for stash use and one for
 * destructive commands. The subjects meet in Auto mode, where a plain "ls" is allowed but a forced
 * git clean still asks.
 */
#include <gtest/gtest.h>

#include "engine/permission/git_command_checks.hpp"
#include "engine/permission/mode_policy.hpp"

namespace tavik::permissions {
namespace {

TEST(ModePolicy, EachModeSettlesAnAskingCall) {
  const std::vector<std::string> extra = {"/srv/shared"};
  const std::filesystem::path cwd = "/home/u/project";
  struct Case {
    PermissionMode mode;
    std::string tool;
    json::Value input;
    ModeVerdict expected;
  };
  const json::Value inside = {{"file_path", "/home/u/project/src/a.cpp"}};
  const json::Value in_extra = {{"file_path", "/srv/shared/notes.md"}};
  // This path begins with the same characters as the working directory but lies in a sibling,
  // projectx. A plain string prefix test would accept it, so containment has to be decided by
  // whole path components.
  const json::Value outside = {{"file_path", "/home/u/projectx/a.cpp"}};
  // The path starts inside the project, but its ".." leads to /home/u/other/a.cpp. It has to be
  // resolved before the containment check, or the edit would be accepted.
  const json::Value escaping = {{"file_path", "/home/u/project/../other/a.cpp"}};
  const json::Value ls = {{"command", "ls"}};
  const json::Value clean = {{"command", "git clean -fd"}};
  // AskUserQuestion still asks under BypassPermissions and Auto, where "ls" or other calls are
  // allowed, and DontAsk denies it. Plan refuses the file write yet leaves Bash to the user.
  const std::vector<Case> cases = {
      {PermissionMode::Default, "Write", inside, ModeVerdict::Ask},
      {PermissionMode::Default, "Bash", ls, ModeVerdict::Ask},
      {PermissionMode::Bubble, "Bash", ls, ModeVerdict::Ask},
      {PermissionMode::AcceptEdits, "Write", inside, ModeVerdict::Allow},
      {PermissionMode::AcceptEdits, "FileEditTool", in_extra, ModeVerdict::Allow},
      {PermissionMode::AcceptEdits, "Edit", outside, ModeVerdict::Ask},
      {PermissionMode::AcceptEdits, "Edit", escaping, ModeVerdict::Ask},
      {PermissionMode::AcceptEdits, "Bash", ls, ModeVerdict::Ask},
      {PermissionMode::BypassPermissions, "Bash", clean, ModeVerdict::Allow},
      {PermissionMode::BypassPermissions, "Edit", outside, ModeVerdict::Allow},
      {PermissionMode::BypassPermissions, "AskUserQuestion", json::Value::object(), ModeVerdict::Ask},
      {PermissionMode::Plan, "Write", inside, ModeVerdict::Deny},
      {PermissionMode::Plan, "Bash", ls, ModeVerdict::Ask},
      {PermissionMode::Plan, "ExitPlanMode", json::Value::object(), ModeVerdict::Ask},
      {PermissionMode::DontAsk, "Bash", ls, ModeVerdict::Deny},
      {PermissionMode::DontAsk, "AskUserQuestion", json::Value::object(), ModeVerdict::Deny},
      {PermissionMode::Auto, "Bash", ls, ModeVerdict::Allow},
      {PermissionMode::Auto, "Bash", clean, ModeVerdict::Ask},
      {PermissionMode::Auto, "AskUserQuestion", json::Value::object(), ModeVerdict::Ask},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(permission_mode_name(c.mode)) + " " + c.tool + " " + c.input.dump());
    auto settled = settle_ask_by_mode(c.mode, AskingCall{c.tool, c.input, cwd, extra});
    EXPECT_EQ(settled.verdict, c.expected);
    // Both sides are booleans, so this line checks two things at once: a denial carries a message,
    // and an Ask or Allow leaves it empty.
    EXPECT_EQ(settled.message.empty(), c.expected != ModeVerdict::Deny);
  }
  // Without a working directory, acceptEdits has nothing to accept edits inside.
  EXPECT_EQ(settle_ask_by_mode(PermissionMode::AcceptEdits, AskingCall{"Write", inside, std::nullopt, {}}).verdict,
            ModeVerdict::Ask);
}

TEST(ModePolicy, RefusalsNameTheWayOut) {
  const std::vector<std::string> none;
  const json::Value input = {{"file_path", "/p/a"}};
  // No working directory is given, and the edit is still refused, so this denial doesn't depend on
  // where the file lies. The full text is compared, including the tool's name.
  auto plan = settle_ask_by_mode(PermissionMode::Plan, AskingCall{"Edit", input, std::nullopt, none});
  EXPECT_EQ(plan.message,
            "plan mode is on, so Edit can't change files until the plan is approved; finish the plan and call "
            "ExitPlanMode");
  // For this mode just the advice on switching modes is checked, which leaves the rest of the
  // wording free to change.
  auto dont = settle_ask_by_mode(PermissionMode::DontAsk, AskingCall{"Edit", input, std::nullopt, none});
  EXPECT_NE(dont.message.find("switch the permission mode to default"), std::string::npos);
}

TEST(GitCommandChecks, FlagCommandsThatLoseWork) {
  struct Case {
    std::string tool;
    std::string command;
    bool stash;
    bool destructive;
  };
  // The two flags are independent: "git stash drop" sets the first and not the second. Commands
  // are split at "&&", ";" and newlines, and assignments, sudo, env and "-C repo" are passed over
  // to find the git subcommand, while "echo git stash" doesn't count. For clean, force is needed
  // and a dry run cancels it, even bundled: "-fd" is destructive, "-fdn" is not.
  const std::vector<Case> cases = {
      {"Bash", "git stash", true, false},
      {"Bash", "git stash pop", true, false},
      {"Bash", "git stash -u", true, false},
      {"Bash", "git stash list", false, false},
      {"Bash", "git stash SHOW -p", false, false},
      {"Bash", "cd x && FOO=1 sudo git -C repo stash drop", true, false},
      {"Bash", "env -i git stash clear", true, false},
      {"Bash", "echo git stash", false, false},
      {"Bash", "git rm a.txt", false, true},
      {"BashTool", "git clean -fd", false, true},
      {"Bash", "git clean --force", false, true},
      {"Bash", "git clean -fdn", false, false},
      {"Bash", "git clean -f --dry-run", false, false},
      {"Bash", "git clean -d", false, false},
      {"PowerShell", "git checkout -- .", false, true},
      {"Bash", "git restore :/", false, true},
      {"Bash", "git checkout main", false, false},
      {"Bash", "ls; git status | cat", false, false},
      {"Bash", "git status\ngit rm -r build", false, true},
      {"Write", "git rm a.txt", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + ": " + c.command);
    json::Value input = {{"command", c.command}};
    EXPECT_EQ(touches_git_stash(c.tool, input), c.stash);
    EXPECT_EQ(is_destructive_git_command(c.tool, input), c.destructive);
  }
  // Input without a "command" field, or that isn't an object at all, is reported as harmless by
  // these checks instead of raising an error, even when the text inside names a git command.
  EXPECT_FALSE(is_destructive_git_command("Bash", json::Value{{"cmd", "git rm a"}}));
  EXPECT_FALSE(touches_git_stash("Bash", json::Value("git stash")));
}

}  // namespace
}  // namespace tavik::permissions
