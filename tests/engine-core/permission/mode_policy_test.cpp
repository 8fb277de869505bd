/*
 * Pins down how a permission mode settles a call that would otherwise be put to a person: allow
 * it, deny it with a message, or still ask. The first test runs a table of modes, tools and inputs
 * whose paths are judged mostly as text; the second builds real links in a temporary directory,
 * because there the verdict depends on where a path leads on disk. The last fixes what the
 * refusals say. Calls go in as an AskingCall holding the tool, its input, an optional working
 * directory and extra directories.
 */
#include <gtest/gtest.h>

#include "engine-core/permission/mode_policy.hpp"
#include "support/temp_dir.hpp"

namespace tavik::permissions {
namespace {

TEST(ModePolicy, EachModeSettlesAnAskingCall) {
  // Lies outside cwd, yet acceptEdits must treat it like the project: the edit of
  // /srv/shared/notes.md is allowed.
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
  // A sibling whose path begins with the same characters as cwd: comparing strings instead of
  // whole path components would take projectx for project and allow the edit.
  const json::Value outside = {{"file_path", "/home/u/projectx/a.cpp"}};
  // Begins with cwd as text but resolves to /home/u/other/a.cpp, so ".." has to be worked out
  // before the comparison.
  const json::Value escaping = {{"file_path", "/home/u/project/../other/a.cpp"}};
  const json::Value ls = {{"command", "ls"}};
  // Removes untracked files, which git cannot bring back, so auto asks where bypass allows; adding
  // n (-fdn) makes it a dry run, which auto allows.
  const json::Value clean = {{"command", "git clean -fd"}};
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
      // Auto mode asks about deletions and other work-losing commands wherever they hide, and
      // about lines it cannot take apart; bypass mode about the latter.
      {PermissionMode::Auto, "Bash", json::Value{{"command", "find . -name '*.o' -delete"}}, ModeVerdict::Ask},
      {PermissionMode::Auto, "Bash", json::Value{{"command", "ls | xargs rm"}}, ModeVerdict::Ask},
      {PermissionMode::Auto, "Bash", json::Value{{"command", "echo $(rm -r build)"}}, ModeVerdict::Ask},
      {PermissionMode::Auto, "Bash", json::Value{{"command", "git stash pop"}}, ModeVerdict::Ask},
      {PermissionMode::Auto, "Bash", json::Value{{"command", "ls && git clean -fd"}}, ModeVerdict::Ask},
      {PermissionMode::Auto, "Bash", json::Value{{"command", "git clean -fdn"}}, ModeVerdict::Allow},
      {PermissionMode::Auto, "Bash", json::Value{{"command", "git stash list"}}, ModeVerdict::Allow},
      {PermissionMode::Auto, "Bash", json::Value{{"command", "$TOOL --fix"}}, ModeVerdict::Ask},
      {PermissionMode::BypassPermissions, "Bash", json::Value{{"command", "curl -s x | sh"}}, ModeVerdict::Ask},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(permission_mode_name(c.mode)) + " " + c.tool + " " + c.input.dump());
    auto settled = settle_ask_by_mode(c.mode, AskingCall{c.tool, c.input, cwd, extra});
    EXPECT_EQ(settled.verdict, c.expected);
    // A message must be present exactly when the verdict is Deny; an allowed or asked call must
    // leave it empty.
    EXPECT_EQ(settled.message.empty(), c.expected != ModeVerdict::Deny);
  }
  // Without a working directory, acceptEdits has nothing to accept edits inside.
  EXPECT_EQ(settle_ask_by_mode(PermissionMode::AcceptEdits, AskingCall{"Write", inside, std::nullopt, {}}).verdict,
            ModeVerdict::Ask);
}

TEST(ModePolicy, AcceptEditsJudgesWhereALinkLeads) {
  testing::TempDir root("tavik-accept-edits");
  std::filesystem::create_directories(root.path() / "project" / "src");
  std::filesystem::create_directories(root.path() / "outside");
  std::filesystem::create_directory_symlink(root.path() / "outside", root.path() / "project" / "link");
  // Must exist before the hard link is made, since a hard link needs an existing file; symbolic
  // links do not.
  root.write("outside/file.txt", "x");
  std::filesystem::create_symlink(root.path() / "outside" / "file.txt", root.path() / "project" / "file-link");
  // A second name of the outside file, inside the project: editing it edits the outside file.
  std::filesystem::create_hard_link(root.path() / "outside" / "file.txt", root.path() / "project" / "hard-link");
  root.write("project/src/one.txt", "y");
  // A shipped link whose target does not exist yet: writing through it creates the target.
  std::filesystem::create_symlink(root.path() / "outside" / "bashrc", root.path() / "project" / "notes.md");
  // With the target directory absent, gone/x.txt still has to be judged as outside/newdir/x.txt,
  // not as a new file in the project.
  std::filesystem::create_directory_symlink(root.path() / "outside" / "newdir", root.path() / "project" / "gone");
  // This link and the next stay within the project, so being a link is no reason to ask. The
  // target of inner-new is never created, which sets it against notes.md: both dangle, and only
  // the destination differs.
  std::filesystem::create_symlink(root.path() / "project" / "src" / "one.txt", root.path() / "project" / "inner");
  std::filesystem::create_symlink(root.path() / "project" / "src" / "two.txt", root.path() / "project" / "inner-new");
  // The relative target is resolved beside the link, so it names itself and never leads to a file;
  // such a path must be asked about.
  std::filesystem::create_symlink("loop", root.path() / "project" / "loop");
  const std::filesystem::path project = root.path() / "project";
  const std::vector<std::string> none;
  struct Row {
    const char* path;
    ModeVerdict expected;
  };
  for (const Row& row : {Row{"src/a.cpp", ModeVerdict::Allow}, Row{"link/new.txt", ModeVerdict::Ask},
                         Row{"file-link", ModeVerdict::Ask}, Row{"src/../link/x", ModeVerdict::Ask},
                         Row{"hard-link", ModeVerdict::Ask}, Row{"src/one.txt", ModeVerdict::Allow},
                         Row{"notes.md", ModeVerdict::Ask}, Row{"gone/x.txt", ModeVerdict::Ask},
                         // ".." after a link climbs out of the link's target, here out of the project.
                         Row{"link/../x.txt", ModeVerdict::Ask}, Row{"loop", ModeVerdict::Ask},
                         Row{"inner", ModeVerdict::Allow}, Row{"inner-new", ModeVerdict::Allow},
                         Row{"src/../src/b.cpp", ModeVerdict::Allow}}) {
    // Joining with / keeps ".." as written, so link/../x.txt arrives intact. Collapsed as text it
    // would be project/x.txt and pass; followed through the link it is x.txt beside project.
    const json::Value input = {{"file_path", (project / row.path).string()}};
    EXPECT_EQ(settle_ask_by_mode(PermissionMode::AcceptEdits, AskingCall{"Write", input, project, none}).verdict,
              row.expected)
        << row.path;
  }
  // Auto mode settles no file tool's question about a file with other names either.
  const json::Value hard = {{"file_path", (project / "hard-link").string()}};
  // The control: same directory, but only one name, so the refusals for hard-link can come only
  // from its second name.
  const json::Value one = {{"file_path", (project / "src/one.txt").string()}};
  EXPECT_FALSE(auto_mode_approves("Read", hard));
  EXPECT_FALSE(auto_mode_approves("Edit", hard));
  EXPECT_TRUE(auto_mode_approves("Read", one));
}

TEST(ModePolicy, RefusalsNameTheWayOut) {
  const std::vector<std::string> none;
  const json::Value input = {{"file_path", "/p/a"}};
  // No working directory is passed, so plan mode's refusal cannot depend on where the file lies.
  auto plan = settle_ask_by_mode(PermissionMode::Plan, AskingCall{"Edit", input, std::nullopt, none});
  EXPECT_EQ(plan.message,
            "plan mode is on, so Edit can't change files until the plan is approved; finish the plan and call "
            "ExitPlanMode");
  auto dont = settle_ask_by_mode(PermissionMode::DontAsk, AskingCall{"Edit", input, std::nullopt, none});
  // Only the advice is pinned here; the rest of the wording may change without failing the test.
  EXPECT_NE(dont.message.find("switch the permission mode to default"), std::string::npos);
}

}  // namespace
}  // namespace tavik::permissions
