/*
 * Runs the Glob tool on temporary folders and checks which files it finds, how it names and orders
 * them, and how it words its refusals. Most tests go through the engine's road, so an error
 * carries the tool's name in front, while a few call the input parser directly and see the bare
 * message. Results are sorted by modification time and then by path, so tests that compare lists
 * first give their files fixed times. The last test adds a sub-agent's allowed folder to the
 * context and expects its check to answer before the folder checks do.
 */
#include "tools-search/glob_tool.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "platform/async/runtime.hpp"
#include "search_test_support.hpp"
#include "tool/call_road.hpp"
#include "tool/tool_context.hpp"
#include "support/temp_dir.hpp"

namespace tavik::tools_search {
namespace {

using tavik::testing::TempDir;
using testing::outcome_text;
using testing::run_tool;

// Sets access and modification time to the same whole second, counted from the epoch, so files
// given one value tie exactly and only their paths decide the order.
void set_mtime(const std::string& path, long seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Reads the value, so the outcome must be a success.
json::Value names(const tool::ToolCallOutcome& outcome) { return outcome.value().at("filenames"); }

TEST(GlobTool, InputErrorsNameTheFix) {
  auto tool = std::make_shared<GlobTool>();
  TempDir dir("tavik-glob");
  struct Case {
    const char* name;
    json::Value input;
    std::string shown;
  };
  // Building the table writes f.txt, so the file exists before the first case runs and the case
  // after it can try to pass through it. A relative path is joined to the working directory and
  // reported in full. Going through a file is a failure of execution, with the system's own error
  // text, and not an input error.
  const std::vector<Case> cases = {
      {"blank pattern",
       {{"pattern", "  "}},
       "invalid input for tool `Glob`: Glob input requires a non-empty `pattern` string"},
      {"blank path",
       {{"pattern", "*"}, {"path", " "}},
       "invalid input for tool `Glob`: `path` must be a string when provided"},
      {"missing dir",
       {{"pattern", "*"}, {"path", dir.file("nope")}},
       "invalid input for tool `Glob`: Directory does not exist: " + dir.file("nope")},
      {"missing relative dir",
       {{"pattern", "*"}, {"path", "nope"}},
       "invalid input for tool `Glob`: Directory does not exist: " + dir.file("nope")},
      {"a file",
       {{"pattern", "*"}, {"path", dir.write("f.txt", "")}},
       "invalid input for tool `Glob`: Path is not a directory: " + dir.file("f.txt")},
      {"a path through a file",
       {{"pattern", "*"}, {"path", dir.file("f.txt") + "/x"}},
       "tool `Glob` execution failed: Not a directory (os error 20)"},
      {"bad glob",
       {{"pattern", "src/[ab"}},
       "invalid input for tool `Glob`: Invalid glob pattern `src/[ab`: unclosed character class; missing ']'"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome_text(run_tool(tool, c.input, dir.path().string())), c.shown) << c.name;

  EXPECT_EQ(parse_glob_input(json::Value::array()).error().message(), "Glob input must be an object");
  EXPECT_EQ(parse_glob_input({{"pattern", 5}}).error().message(), "Glob input requires a non-empty `pattern` string");
  EXPECT_EQ(parse_glob_input({{"pattern", "*"}, {"path", 3}}).error().message(),
            "`path` must be a string when provided");
  // A null path counts as left out, whereas a blank one is refused above.
  EXPECT_FALSE(parse_glob_input({{"pattern", " *.md "}, {"path", nullptr}}).value().path.has_value());
}

TEST(GlobTool, PatternsMatchThePathBelowTheRoot) {
  auto tool = std::make_shared<GlobTool>();
  TempDir dir("tavik-glob");
  for (const char* f :
       {"notes.md", "src/lib.md", "src/a/b.ts", "src/c.ts", "top.js", "deep/x/y.js", ".env", "README.MD"}) {
    // All files tie on time, so the expected lists below are in byte order of the path, with
    // capitals before small letters: README.MD comes before deep/x/y.js.
    set_mtime(dir.write(f, ""), 1000);
  }
  dir.write(".git/HEAD", "");
  struct Case {
    const char* pattern;
    std::vector<std::string> found;
  };
  const std::vector<Case> cases = {
      {"  *.md  ", {"notes.md", "src/lib.md"}},
      {"src/*.ts", {"src/a/b.ts", "src/c.ts"}},
      {"**/*.js", {"deep/x/y.js", "top.js"}},
      {"./*.md", {}},
      {"*.env", {".env"}},
      {".git/**", {}},
      {"*.{js,MD}", {"README.MD", "deep/x/y.js", "top.js"}},
  };
  for (const auto& c : cases) {
    auto outcome = run_tool(tool, {{"pattern", c.pattern}}, dir.path().string());
    ASSERT_TRUE(outcome.ok()) << outcome_text(outcome);
    EXPECT_EQ(names(outcome), json::Value(c.found)) << c.pattern;
  }
}

TEST(GlobTool, NewestFirstThenPathAndAtMostAHundred) {
  auto tool = std::make_shared<GlobTool>();
  TempDir dir("tavik-glob");
  // b.txt is written before a.txt with the same time, so their order in the result cannot come
  // from the order of creation.
  set_mtime(dir.write("b.txt", ""), 2000);
  set_mtime(dir.write("a.txt", ""), 2000);
  set_mtime(dir.write("new.txt", ""), 3000);
  set_mtime(dir.write("old.txt", ""), 1000);
  auto outcome = run_tool(tool, {{"pattern", "*.txt"}}, dir.path().string());
  ASSERT_TRUE(outcome.ok());
  const auto& v = outcome.value();
  EXPECT_EQ(v.at("filenames"), json::Value({"new.txt", "a.txt", "b.txt", "old.txt"}));
  EXPECT_EQ(v.at("numFiles"), 4);
  EXPECT_EQ(v.at("truncated"), false);
  // Keys in byte order, the order the model reads them.
  const std::string text = v.dump();
  EXPECT_LT(text.find("durationMs"), text.find("filenames"));
  EXPECT_LT(text.find("numFiles"), text.find("truncated"));

  // 96 more files and the four above make exactly 100. Reaching the limit is not yet a cut, so
  // truncated stays false.
  for (int i = 0; i < 96; ++i) set_mtime(dir.write("many/f" + std::to_string(i) + ".txt", ""), 500);
  auto hundred = run_tool(tool, {{"pattern", "*.txt"}}, dir.path().string());
  EXPECT_EQ(hundred.value().at("numFiles"), 100);
  EXPECT_EQ(hundred.value().at("truncated"), false);
  // This file keeps its current time and is therefore the newest. It makes 101 matches and must
  // still come first, which shows that the sorting is done before the list is cut.
  dir.write("one-more.txt", "");
  auto over = run_tool(tool, {{"pattern", "*.txt"}}, dir.path().string());
  EXPECT_EQ(over.value().at("numFiles"), 100);
  EXPECT_EQ(over.value().at("truncated"), true);
  EXPECT_EQ(over.value().at("filenames")[0], "one-more.txt");
}

TEST(GlobTool, IgnoreRulesAndDisplayPaths) {
  auto tool = std::make_shared<GlobTool>();
  TempDir dir("tavik-glob");
  const std::string repo = dir.file("repo");
  // The .git folder is what makes .gitignore count. The plain folder below has none, so its "*.md"
  // rule is not applied and kept.md is found.
  std::filesystem::create_directories(repo + "/.git");
  dir.write("repo/.gitignore", "build/\n");
  dir.write("repo/.ignore", "*.tmp\n");
  dir.write("repo/src/lib.md", "");
  dir.write("repo/build/out.md", "");
  dir.write("repo/x.tmp", "");
  dir.write("plain/.gitignore", "*.md\n");
  dir.write("plain/kept.md", "");
  // Only files that should be listed get the fixed time. build/out.md and x.tmp keep a newer one
  // and would come first if a rule failed to hide them.
  for (const char* f : {"repo/.gitignore", "repo/.ignore", "repo/src/lib.md"}) set_mtime(dir.file(f), 1000);

  // The search starts in src, but names are given from the working directory: "src/lib.md", not
  // "lib.md".
  auto in_repo = run_tool(tool, {{"pattern", "**/*"}, {"path", "src"}}, repo);
  EXPECT_EQ(names(in_repo), json::Value({"src/lib.md"}));
  auto all = run_tool(tool, {{"pattern", "*"}}, repo);
  EXPECT_EQ(names(all), json::Value({".gitignore", ".ignore", "src/lib.md"}));
  // This root lies outside the working directory, so the names are given from the root itself.
  auto outside = run_tool(tool, {{"pattern", "*.md"}, {"path", dir.file("plain")}}, repo);
  EXPECT_EQ(names(outside), json::Value({"kept.md"}));
}

// A backslash is a byte of a file's name: a pattern matches it only as that byte, and each file
// is reported by a path that names it, never a sibling whose name has "/" in its place.
TEST(GlobTool, ABackslashInANameIsPartOfTheName) {
  auto tool = std::make_shared<GlobTool>();
  TempDir dir("tavik-glob");
  // Each file holds its own name as content, so reading it back later tells which file a path
  // really opens. The doubled backslash is a single one in the name.
  for (const char* f : {"a\\b.txt", "a/b.txt", "x\\y/in.txt", "x/y/in.txt"}) set_mtime(dir.write(f, f), 1000);
  struct Case {
    const char* pattern;
    std::vector<std::string> found;
  };
  // The backslash in a pattern is no escape sign: it stands for itself. A question mark takes any
  // one byte here, "/" included, so "a?b.txt" finds both files, and "/" sorts before the
  // backslash.
  const std::vector<Case> cases = {
      {"a\\b.txt", {"a\\b.txt"}},
      {"a/b.txt", {"a/b.txt"}},
      {"x\\y/*", {"x\\y/in.txt"}},
      {"x/y/*", {"x/y/in.txt"}},
      {"a?b.txt", {"a/b.txt", "a\\b.txt"}},
      {"**/in.txt", {"x/y/in.txt", "x\\y/in.txt"}},
  };
  for (const auto& c : cases) {
    auto outcome = run_tool(tool, {{"pattern", c.pattern}}, dir.path().string());
    ASSERT_TRUE(outcome.ok()) << outcome_text(outcome);
    EXPECT_EQ(names(outcome), json::Value(c.found)) << c.pattern;
    for (const std::string& name : c.found) EXPECT_EQ(TempDir::read(dir.file(name)), name) << c.pattern;
  }
}

// A sub-agent held to one folder is refused by the scope check for every path that leaves it,
// whether the target exists, is a file or is missing, so the answer tells it nothing about what
// lies outside; inside the folder the root checks answer as usual.
TEST(GlobTool, ASubAgentLearnsNothingAboutPathsOutsideItsFolders) {
  auto tool = std::make_shared<GlobTool>();
  TempDir dir("tavik-glob");
  const std::string work = dir.file("work");
  dir.write("work/src/a.md", "");
  dir.write("work/src/f.txt", "");
  dir.write("outside/secret.md", "");
  // The link lies inside the allowed folder and points out of it, so a check of the path's text
  // alone would let it through.
  std::filesystem::create_symlink(dir.file("outside"), dir.file("work/src/link"));
  // Runs the tool with src as the only allowed folder. The working directory is a separate
  // argument, because it may itself lie outside that folder.
  auto run_scoped = [&](json::Value input, const std::string& cwd) {
    async::Runtime runtime;
    tool::ToolContext context;
    context.cwd = cwd;
    context.subagent_scope = true;
    context.allowed_roots = {dir.path() / "work" / "src"};
    return outcome_text(runtime.block_on(tool::run_found_tool(tool, input, context, nullptr)));
  };
  // Ends where the refused path would follow, so one text serves all the cases whatever path they
  // ask for.
  const std::string refused =
      "invalid input for tool `Glob`: Sub-agent file access `path` is limited to "
      "authorized roots [`" +
      dir.file("work/src") + "`]; `";
  struct Case {
    const char* name;
    std::string path;
    std::string shown;  // the start of the answer
  };
  // The refused paths get one answer whether they exist or not. Dots are worked out first: from
  // work, "src/../../outside" goes up to the temporary folder and down into outside. The last
  // three cases stay in src and get the usual answers, so the scope check does not refuse too
  // much.
  const std::vector<Case> cases = {
      {"existing dir outside", dir.file("outside"), refused},
      {"missing dir outside", dir.file("nope"), refused},
      {"file outside", dir.file("outside/secret.md"), refused},
      {"missing relative outside", "missing", refused},
      {"relative escape", "src/../../outside", refused},
      {"missing relative escape", "src/../../nope", refused},
      {"absolute escape", dir.file("work/src/../../outside"), refused},
      {"link out of the folder", "src/link", refused},
      {"below a link out of the folder", "src/link/none", refused},
      {"missing inside", "src/nope",
       "invalid input for tool `Glob`: Directory does not exist: " + dir.file("work/src/nope")},
      {"file inside", "src/f.txt",
       "invalid input for tool `Glob`: Path is not a directory: " + dir.file("work/src/f.txt")},
      {"inside", "src", R"({"durationMs":)"},
  };
  for (const auto& c : cases) {
    const std::string got = run_scoped({{"pattern", "*.md"}, {"path", c.path}}, work);
    EXPECT_EQ(got.substr(0, c.shown.size()), c.shown) << c.name << ": " << got;
  }
  // Without a path the working directory is the root, and it too must lie in the folder.
  EXPECT_EQ(run_scoped({{"pattern", "*.md"}}, work).substr(0, refused.size()), refused);
  const std::string inside = run_scoped({{"pattern", "*.md"}}, dir.file("work/src"));
  // The closing bracket matters: a.md is the whole list, so secret.md behind the link was not
  // found.
  EXPECT_NE(inside.find(R"("filenames":["a.md"])"), std::string::npos) << inside;
}

}  // namespace
}  // namespace tavik::tools_search
