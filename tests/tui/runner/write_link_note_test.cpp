// The line a Write or Edit question shows under its body when a link takes the write elsewhere:
// only for those tools, only where the write really leaves the working directory, and naming the
// file that changes.
#include "tui/runner/write_link_note.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace tavik::tui::runner {
namespace {

// outside/ and project/ are siblings in the temporary directory. That lets one link count as
// leaving when the working directory is project, and as staying inside when it is their common
// parent, as the row with another working directory checks.
TEST(WriteLinkNote, NamesWhereAWriteThroughALinkLandsOutsideTheProject) {
  testing::TempDir dir("write-link-note");
  const std::string outside = dir.write("outside/bashrc", "rc\n");
  const std::string project = dir.file("project");
  dir.write("project/a.md", "a\n");
  std::filesystem::create_symlink(outside, dir.file("project/notes.md"));
  // outside/new.md is never created, so the expected note can only come from following the link's
  // text, not from finding an existing file. The row that writes through the linked folder dl
  // lands on the same path.
  std::filesystem::create_symlink(dir.file("outside/new.md"), dir.file("project/dangling.md"));
  std::filesystem::create_symlink(dir.file("project/a.md"), dir.file("project/inner.md"));
  std::filesystem::create_directory_symlink(dir.file("outside"), dir.file("project/dl"));
  // The target's name holds a raw ESC byte, and ESC [2J clears a terminal's screen. The row
  // expects the two visible characters \e in its place, so the name cannot act on the terminal
  // that shows the note.
  std::filesystem::create_symlink(dir.file("outside/odd\x1b[2Jname"), dir.file("project/odd.md"));
  auto note = [](const std::string& target) { return "(through a symbolic link: " + target + ")"; };
  struct Row {
    const char* name;
    std::string tool;
    json::Value input;
    std::string cwd;
    std::optional<std::string> shown;
  };
  // A row whose shown is std::nullopt expects no note at all, not an empty one. The relative
  // notes.md row is among them, although project/notes.md is a link that leads out.
  const std::vector<Row> rows = {
      {"a Write through a link to a file outside", "Write", {{"file_path", project + "/notes.md"}, {"content", "x"}},
       project, note(outside)},
      {"an Edit too", "Edit", {{"file_path", project + "/notes.md"}, {"old_string", "rc"}, {"new_string", "x"}},
       project, note(outside)},
      {"a dangling link", "Write", {{"file_path", project + "/dangling.md"}}, project,
       note(dir.file("outside/new.md"))},
      {"below a linked folder", "Write", {{"file_path", project + "/dl/new.md"}}, project,
       note(dir.file("outside/new.md"))},
      {"the target escaped like the body", "Write", {{"file_path", project + "/odd.md"}}, project,
       note(dir.file("outside/odd\\e[2Jname"))},
      {"a plain file", "Write", {{"file_path", project + "/a.md"}}, project, std::nullopt},
      {"a link that stays inside", "Write", {{"file_path", project + "/inner.md"}}, project, std::nullopt},
      {"inside another working directory", "Write", {{"file_path", project + "/notes.md"}}, dir.path().string(),
       std::nullopt},
      {"another tool", "Bash", {{"file_path", project + "/notes.md"}}, project, std::nullopt},
      {"a path that is no string", "Write", {{"file_path", 3}}, project, std::nullopt},
      {"an input that is no object", "Write", json::Value("x"), project, std::nullopt},
      {"a relative path", "Write", {{"file_path", "notes.md"}}, project, std::nullopt},
  };
  for (const Row& row : rows) {
    permissions::ClientPermissionRequest request;
    request.tool_name = row.tool;
    request.tool_input = row.input;
    EXPECT_EQ(write_link_note(request, row.cwd), row.shown) << row.name;
  }
  // Here tool_input is never assigned, which differs from the row whose input is a string.
  permissions::ClientPermissionRequest bare;
  bare.tool_name = "Write";
  EXPECT_EQ(write_link_note(bare, project), std::nullopt) << "no input";
}

}  // namespace
}  // namespace tavik::tui::runner
