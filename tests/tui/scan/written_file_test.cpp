#include "tui/scan/written_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "tui/scan/local_dir.hpp"

namespace tavik::tui::scan {
namespace {

namespace fs = std::filesystem;
using tavik::testing::TempDir;

// Which results of a tool call put a file into the index: only a created or changed regular file
// that really lies inside the workspace, however the path is written or linked.
TEST(WrittenWorkspaceFile, OnlyFilesInsideTheWorkspaceAreTaken) {
  TempDir dir("written-file");
  const fs::path ws = dir.path() / "ws";
  dir.write("ws/src/new.rs", "x");
  dir.write("ws/dir with space/é.txt", "x");
  dir.write("outside/secret.txt", "x");
  dir.write("wsx/sibling.txt", "x");
  fs::create_directories(ws / "empty");
  fs::create_symlink(dir.path() / "outside/secret.txt", ws / "to-secret.txt");
  fs::create_directory_symlink(dir.path() / "outside", ws / "out-dir");
  fs::create_symlink(ws / "src/new.rs", ws / "alias.rs");
  fs::create_symlink(ws / "gone", ws / "dangling.txt");

  struct Case {
    const char* name;
    json::Value output;
    std::optional<std::string> expected;
  };
  auto result = [](const std::string& type, const json::Value& path) {
    return json::Value{{"type", type}, {"filePath", path}};
  };
  const std::vector<Case> cases = {
      {"created, absolute", result("create", (ws / "src/new.rs").string()), "src/new.rs"},
      {"updated, relative", result("update", "src/new.rs"), "src/new.rs"},
      {"odd names", result("create", (ws / "dir with space/é.txt").string()), "dir with space/é.txt"},
      {"dot segments that stay inside", result("update", "src/../src/./new.rs"), "src/new.rs"},
      {"a link inside to a file inside: its target", result("update", "alias.rs"), "src/new.rs"},
      {"outside, absolute", result("create", (dir.path() / "outside/secret.txt").string()), std::nullopt},
      {"outside through ..", result("create", "../outside/secret.txt"), std::nullopt},
      {"a sibling sharing the name's start", result("create", (dir.path() / "wsx/sibling.txt").string()),
       std::nullopt},
      {"a link leading outside", result("create", "to-secret.txt"), std::nullopt},
      {"a linked directory leading outside", result("create", "out-dir/secret.txt"), std::nullopt},
      {"a dangling link", result("create", "dangling.txt"), std::nullopt},
      {"a directory", result("create", "empty"), std::nullopt},
      {"the workspace itself", result("update", ws.string()), std::nullopt},
      {"missing file", result("create", "src/absent.rs"), std::nullopt},
      {"empty path", result("create", ""), std::nullopt},
      {"path not a string", result("create", 7), std::nullopt},
      {"another result type", result("text", "src/new.rs"), std::nullopt},
      {"no type", json::Value{{"filePath", "src/new.rs"}}, std::nullopt},
      {"not an object", json::Value::array({"src/new.rs"}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(written_workspace_file(c.output, ws), c.expected) << c.name;

  EXPECT_EQ(written_workspace_file(result("create", "src/new.rs"), ""), std::nullopt) << "no workspace";
  EXPECT_EQ(written_workspace_file(result("create", "src/new.rs"), dir.path() / "missing-ws"), std::nullopt);
}

// A name that is not UTF-8 (a Linux file name may hold any byte) enters the index as the scan
// would list it: its bad bytes replaced, so the index never holds text that is not UTF-8 and the
// file written is the file the scan later finds, not a second entry beside it.
TEST(WrittenWorkspaceFile, ANameThatIsNotUtf8IsIndexedAsTheScanListsIt) {
  TempDir dir("written-file-bytes");
  const fs::path ws = dir.path() / "ws";
  const std::string raw = "raw/bad\xFF\xFEname\xC3.txt";
  dir.write("ws/" + raw, "x");
  fs::create_symlink(ws / raw, ws / "link.txt");
  const std::string expected = "raw/bad\xEF\xBF\xBD\xEF\xBF\xBDname\xEF\xBF\xBD.txt";

  for (const std::string& given : {raw, (ws / raw).string(), std::string("link.txt")}) {
    EXPECT_EQ(written_workspace_file(json::Value{{"type", "create"}, {"filePath", given}}, ws), expected) << given;
  }
  auto listed = read_local_dir(ws, LocalDirQuery{"raw", ""}, 10);
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().path, expected);
}

}  // namespace
}  // namespace tavik::tui::scan
