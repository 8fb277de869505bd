#include "tools-shell/git_bash.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>
#include "support/scoped_env.hpp"

namespace {

using namespace tavik::tools_shell;

// A pretend Windows machine: which paths exist, what the variable and where.exe say, whether
// sh starts; records how often where.exe ran.
struct Machine {
  std::optional<std::string> variable;
  std::set<std::string> paths;
  std::optional<std::string> where_output;
  bool sh = false;
  int where_runs = 0;

  GitBashProbes probes() {
    return GitBashProbes{
        [this](std::string_view name) { return name == kGitBashPathVariable ? variable : std::nullopt; },
        [this](const std::string& path) { return paths.count(path) != 0; },
        [this] {
          ++where_runs;
          return where_output;
        },
        [this] { return sh; },
    };
  }
};

const std::string kStandard = "C:\\Program Files\\Git\\bin\\bash.exe";
const std::string kStandardX86 = "C:\\Program Files (x86)\\Git\\bin\\bash.exe";

TEST(FindGitBash, SearchOrder) {
  struct Case {
    std::string name;
    Machine machine;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"variable naming an existing path", {"D:\\bash.exe", {"D:\\bash.exe", kStandard}, std::nullopt}, "D:\\bash.exe"},
      {"variable naming a directory is taken as set", {"D:\\tools", {"D:\\tools"}, std::nullopt}, "D:\\tools"},
      {"variable with blanks is tested with them", {" D:\\b.exe ", {" D:\\b.exe "}, std::nullopt}, " D:\\b.exe "},
      {"missing variable path moves on",
       {"D:\\gone.exe", {"C:\\Git\\cmd\\..\\bin\\bash.exe"}, "C:\\Git\\cmd\\git.exe\r\n"},
       "C:\\Git\\cmd\\..\\bin\\bash.exe"},
      {"first line whose candidate exists wins",
       {std::nullopt,
        {"E:\\G\\cmd\\..\\bin\\bash.exe", "F:\\H\\cmd\\..\\bin\\bash.exe"},
        "  D:\\none\\git.exe  \r\n\r\n E:\\G\\cmd\\git.exe \r\nF:\\H\\cmd\\git.exe\r\n"},
       "E:\\G\\cmd\\..\\bin\\bash.exe"},
      {"candidate A before B within a line",
       {std::nullopt, {"R\\x\\..\\bin\\bash.exe", "R\\x\\..\\..\\bin\\bash.exe"}, "R\\x\\git.exe\n"},
       "R\\x\\..\\bin\\bash.exe"},
      {"git under mingw64\\bin gives candidate B",
       {std::nullopt, {"C:\\R\\mingw64\\bin\\..\\..\\bin\\bash.exe"}, "C:\\R\\mingw64\\bin\\git.exe\r\n"},
       "C:\\R\\mingw64\\bin\\..\\..\\bin\\bash.exe"},
      {"a line without a parent is skipped", {std::nullopt, {kStandardX86}, "git.exe\r\n\r\n"}, kStandardX86},
      {"where.exe missing, standard folder", {std::nullopt, {kStandard, kStandardX86}, std::nullopt}, kStandard},
      {"only sh, whatever its status", {std::nullopt, {}, "", true, 0}, "sh"},
      {"nothing", {std::nullopt, {}, std::nullopt, false}, ""},
  };
  for (auto& c : cases) EXPECT_EQ(find_git_bash(c.machine.probes()), c.expected) << c.name;
}

TEST(FindGitBash, InvalidOutputBytesDoNotStopTheSearch) {
  Machine machine{std::nullopt, {"C:\\G\\cmd\\..\\bin\\bash.exe"}, std::string("\xFF\xFE\r\nC:\\G\\cmd\\git.exe\r\n")};
  EXPECT_EQ(find_git_bash(machine.probes()), "C:\\G\\cmd\\..\\bin\\bash.exe");
}

TEST(GitBashPath, SearchesOnceAndKeepsTheAnswer) {
  Machine machine{std::nullopt, {}, std::nullopt, false};
  GitBashPath path(machine.probes());
  EXPECT_EQ(path.get(), "");
  machine.paths.insert(kStandard);  // Git installed meanwhile: not seen until a restart
  machine.sh = true;
  EXPECT_EQ(path.get(), "");
  EXPECT_EQ(machine.where_runs, 1);
}


// The probes of this machine, driven through the environment and real child processes: a PATH
// holding only the programs a case plants.
TEST(SystemGitBashProbes, SearchThroughTheRealEnvironmentFilesAndChildren) {
  tavik::testing::TempDir root("tavik-git-bash");
  const std::string bin = (root.path() / "bin").string();
  const std::string empty_bin = (root.path() / "empty").string();
  std::filesystem::create_directories(empty_bin);
  auto plant = [&](const std::string& name, const std::string& body) {
    const std::string file = root.write("bin/" + name, "#!/bin/sh\n" + body);
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
  };
  // A Windows-style candidate is one file name on this system; planting it shows that the output
  // of where.exe was captured and read line by line.
  const std::string git_dir = (root.path() / "Git" / "cmd").string();
  const std::string candidate = git_dir + "\\..\\bin\\bash.exe";
  root.write("Git/cmd\\..\\bin\\bash.exe", "");
  plant("where.exe", "printf ' /nowhere/git.exe \\r\\n" + git_dir + "/git.exe\\r\\n'\n");
  plant("sh", "exit 3\n");

  const std::string named = root.path().string();
  struct Case {
    const char* what;
    std::optional<std::string> variable;
    std::string path;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"an existing folder named by the variable, as set", named, empty_bin, named},
      {"a missing path in the variable moves on to where.exe", named + "/gone", bin, candidate},
      {"where.exe's lines are read", std::nullopt, bin, candidate},
      {"nothing on the search path", std::nullopt, empty_bin, ""},
      // The current directory is never searched: a repository's own where.exe or sh stays unused.
      {"empty and relative entries are skipped", std::nullopt, ":.:bin", ""},
  };
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(root.path());
  for (const auto& c : cases) {
    tavik::testing::ScopedEnv variable(kGitBashPathVariable.data(), c.variable);
    tavik::testing::ScopedEnv path("PATH", c.path);
    EXPECT_EQ(find_git_bash(system_git_bash_probes()), c.expected) << c.what;
  }

  // sh that starts but fails "--version" still counts; where.exe that finds nothing moves on.
  std::filesystem::remove(root.path() / "bin" / "where.exe");
  plant("where.exe", "exit 1\n");
  tavik::testing::ScopedEnv variable(kGitBashPathVariable.data(), std::nullopt);
  tavik::testing::ScopedEnv path("PATH", bin);
  EXPECT_EQ(find_git_bash(system_git_bash_probes()), "sh");
  std::filesystem::current_path(previous);
}

}  // namespace
