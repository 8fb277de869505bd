// Instruction files on real directories: include order and cycles, the depth limit, what a
// project file may include (hostile includes that leave the project by `..`, absolute paths,
// home paths or links) and where it may itself lead as a link, refused files, comment stripping, rules, and the section a working
// directory's files make.

#include "memory/instruction_files.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "memory/instructions.hpp"
#include "memory/path_text.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "platform/base/environment.hpp"

namespace tavik::memory {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;

// Joins the loaded paths in load order, relative to `root`. The relation is worked out on the text
// alone, so links are not resolved and the result shows each path as the loader spelled it.
std::string names(const InstructionLoad& load, const stdfs::path& root) {
  std::string out;
  for (const auto& f : load.files) {
    if (!out.empty()) out += ",";
    out += stdfs::path(f.path).lexically_relative(root).string();
  }
  return out;
}

// Starts from an empty InstructionLoad each time, so a file loaded by an earlier call cannot count
// as already seen. `root` is the directory that bounds includes, and `home` is what `~` stands
// for; the user scope test passes no root.
InstructionLoad load_one(const stdfs::path& file, InstructionScope scope, const std::optional<stdfs::path>& root,
                         const std::optional<stdfs::path>& home = std::nullopt) {
  InstructionLoad load;
  instruction_files::load_with_includes(file, scope, std::nullopt, home, root, load);
  return load;
}

// A file is added after its includes. A leads to B, B to D, so D is added first; B's link back to
// A is a cycle and is dropped, then B is added. C finds D already loaded and adds only itself, and
// A comes last.
TEST(InstructionFiles, IncludesComeBeforeTheirIncluderAndEachFileOnce) {
  TempDir dir("instr");
  dir.write("A.md", "top @B.md and @C.md\n");
  dir.write("B.md", "b @D.md @A.md\n");
  dir.write("C.md", "c @D.md\n");
  dir.write("D.md", "d\n");
  auto load = load_one(dir.path() / "A.md", InstructionScope::Project, dir.path());
  EXPECT_EQ(names(load, dir.path()), "D.md,B.md,C.md,A.md");
  // D is included by both B and C, and its parent is the one that reached it first. The top file
  // has no parent.
  EXPECT_EQ(*load.files[0].parent, (dir.path() / "B.md").string());
  EXPECT_FALSE(load.files[3].parent.has_value());

  // Names that differ in letter case only, or by a backslash, are distinct files on Linux.
  TempDir cased("instr");
  cased.write("TOP.md", "@Notes.md @notes.md @a\\b.md @a/b.md\n");
  cased.write("Notes.md", "N\n");
  cased.write("notes.md", "n\n");
  cased.write("a\\b.md", "backslash\n");
  cased.write("a/b.md", "slash\n");
  auto both = load_one(cased.path() / "TOP.md", InstructionScope::Project, cased.path());
  EXPECT_EQ(names(both, cased.path()), "Notes.md,notes.md,a\\b.md,a/b.md,TOP.md");
}

TEST(InstructionFiles, IncludeChainStopsTenLevelsBelowTheTopFile) {
  TempDir dir("instr");
  // Writes f0 to f11, each including the next. Files f0 to f10 make the expected 11, and the
  // deepest, f10, is loaded first. Since f11 does exist on disk, its absence can only come from
  // the depth limit and not from a missing file.
  for (int i = 0; i < 12; ++i) dir.write("f" + std::to_string(i) + ".md", "@f" + std::to_string(i + 1) + ".md\n");
  auto load = load_one(dir.path() / "f0.md", InstructionScope::Project, dir.path());
  EXPECT_EQ(load.files.size(), 11u);
  EXPECT_EQ(load.files.front().path, (dir.path() / "f10.md").string());
}

TEST(InstructionFiles, ReferencesFollowTheScanRules) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
  };
  // A fence opened by backticks is closed by tildes here, so `@b.md` after the `~~~` line counts
  // again. The extension test is stricter than has_markdown_extension, which accepts `a.MD`. A
  // reference inside an HTML comment is still followed, although the comment itself is cut from
  // the loaded content.
  const Case cases[] = {
      {"trailing punctuation", "See @docs/guide.md.\n(see @a.md)", {"docs/guide.md", "a.md"}},
      {"inside a word", "mail me@x.md", {}},
      {"inline code", "`@a.md` and @b.md", {"b.md"}},
      {"fence", "```\n@a.md\n~~~\n@b.md", {"b.md"}},
      {"indented fence", " \t```\n@a.md\n```\n@b.md", {"b.md"}},
      {"fence behind a form feed or no-break space", "\f```\n@a.md\n\xC2\xA0~~~\n@b.md", {"b.md"}},
      {"extension is case-sensitive", "@a.MD @b.markdown", {"b.markdown"}},
      {"comment is still scanned", "<!-- @a.md -->", {"a.md"}},
      {"bom before the @", "\xEF\xBB\xBF@a.md", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(instruction_files::include_references(c.text), c.expected) << c.name;
  }
}

TEST(InstructionFiles, ProjectIncludesNeverLeaveTheProject) {
  TempDir home("instr-home");
  TempDir dir("instr");
  const stdfs::path project = dir.path() / "proj";
  home.write("secret.md", "SECRET\n");
  dir.write("outside.md", "OUTSIDE\n");
  dir.write("proj/inside.md", "INSIDE\n");
  dir.write("proj/docs/deep.md", "DEEP @../inside.md\n");
  // Neither link shows `..` in an include: `linkdir/up` points at the parent of the project, so
  // `@linkdir/up/outside.md` looks like a path inside it and yet ends at outside.md. Comparing
  // path text alone would let both through.
  stdfs::create_symlink(dir.path() / "outside.md", project / "link.md");
  stdfs::create_directories(project / "linkdir");
  stdfs::create_directory_symlink(dir.path(), project / "linkdir" / "up");

  struct Case {
    const char* name;
    std::string include;
    bool followed;
  };
  const Case cases[] = {
      {"relative inside", "@inside.md", true},
      {"down then back up, still inside", "@docs/deep.md", true},
      {"dot-dot out of the project", "@../outside.md", false},
      {"dot-dot deep out", "@docs/../../outside.md", false},
      {"link to a file outside", "@link.md", false},
      {"through a directory link", "@linkdir/up/outside.md", false},
      {"absolute", "@" + (dir.path() / "outside.md").string(), false},
      {"home based", "@~/secret.md", false},
      {"home based, backslash", "@~\\secret.md", false},
      // Read as a name inside the project, not as another user's home.
      {"tilde user form", "@~nobody/inside.md", true},
      {"drive form, though a file of that name is there", "@C:/inside.md", false},
  };
  // These files exist so that the outcome depends on how the reference is read. Without the one
  // under `C:`, the drive form would be left out merely for being missing, and the case would
  // prove nothing.
  dir.write("proj/~nobody/inside.md", "INSIDE\n");
  dir.write("proj/C:/inside.md", "INSIDE\n");
  // Project and local files are held to the same bound, so every case runs in both scopes.
  // TAVIK.md is rewritten for each case and holds just that one include.
  for (const auto scope : {InstructionScope::Project, InstructionScope::Local}) {
    for (const auto& c : cases) {
      const auto trace = std::string(c.name) + (scope == InstructionScope::Local ? " (local)" : " (project)");
      dir.write("proj/TAVIK.md", c.include + "\n");
      // The home directory is passed in and really holds secret.md, so the `~` forms would find a
      // file if they were followed.
      auto load = load_one(project / "TAVIK.md", scope, project, home.path());
      bool leaked = false;
      for (const auto& f : load.files) leaked = leaked || f.content == "OUTSIDE\n" || f.content == "SECRET\n";
      // The including file is always loaded, so more than one file means the include was followed.
      // For `@docs/deep.md` there are three, as deep.md brings in inside.md through its own `..`.
      EXPECT_EQ(load.files.size() > 1, c.followed) << trace;
      EXPECT_FALSE(leaked) << trace;
    }
  }
}

// In a git work tree, a project file anywhere in it, the local file and a rule may include what
// the repository holds elsewhere; nothing outside the repository (nor outside a nested one, for
// its own files) comes in. Outside any repository a file keeps to its own directory.
TEST(InstructionFiles, IncludesReachAcrossTheRepositoryButNoFurther) {
  TempDir config("instr-config");
  TempDir dir("instr");
  const stdfs::path repo = dir.path() / "repo";
  dir.write("outside.md", "OUTSIDE\n");
  dir.write("repo/shared.md", "shared notes @../outside.md\n");
  dir.write("repo/docs/local.md", "local notes\n");
  dir.write("repo/docs/rule-notes.md", "rule notes\n");
  dir.write("repo/sub/TAVIK.md", "sub @../shared.md @../../outside.md @link.md\n");
  dir.write("repo/sub/TAVIK.local.md", "mine @../docs/local.md\n");
  dir.write("repo/sub/.tavik/rules/r.md", "rule @../../../docs/rule-notes.md\n");
  stdfs::create_symlink(dir.path() / "outside.md", repo / "sub" / "link.md");
  dir.write("repo/nested/TAVIK.md", "nested @../shared.md\n");
  dir.write("plain/near.md", "near\n");
  dir.write("plain/sub/TAVIK.md", "plain @../near.md\n");
  const stdfs::path started_in = stdfs::current_path();
  // The nested directory becomes a repository of its own, so its files are bound to it and not to
  // the outer one. `git init` acts on the current directory, hence the change of directory, which
  // is process-wide and is undone after the loop.
  for (const auto& git_dir : {repo, repo / "nested"}) {
    stdfs::current_path(git_dir);
    ASSERT_EQ(std::system("git init -q . >/dev/null 2>&1"), 0);
  }
  stdfs::current_path(started_in);
  // Points the user's configuration at an empty directory, so that the instructions of whoever
  // runs the test do not appear in the results.
  tavik::env::set_override("TAVIK_CONFIG_DIR", config.path().c_str());
  const auto contents = [&](const stdfs::path& cwd) {
    std::string out;
    for (const auto& f : instructions::load_instruction_files(cwd)) {
      // The walk to the working directory can start as high as `/`, so an instruction file lying
      // above the temporary directory could be loaded too. Those are dropped here. outside.md lies
      // within the temporary directory, so a wrongly followed include would still show.
      if (!path_within(stdfs::path(f.path), dir.path())) continue;
      out += stdfs::path(f.path).lexically_relative(dir.path()).string() + "=" + f.content;
    }
    return out;
  };
  // Each include stands before its includer, and its path keeps the `..` as written, joined to the
  // includer's directory. shared.md is reached from sub but is bound by the same repository, so
  // its own `@../outside.md` is refused and only its text remains.
  EXPECT_EQ(contents(repo / "sub"),
            "repo/sub/../shared.md=shared notes @../outside.md\n"
            "repo/sub/TAVIK.md=sub @../shared.md @../../outside.md @link.md\n"
            "repo/sub/.tavik/rules/../../../docs/rule-notes.md=rule notes\n"
            "repo/sub/.tavik/rules/r.md=rule @../../../docs/rule-notes.md\n"
            "repo/sub/../docs/local.md=local notes\n"
            "repo/sub/TAVIK.local.md=mine @../docs/local.md\n");
  // shared.md lies in the outer repository but outside the nested one, so it is not included.
  EXPECT_EQ(contents(repo / "nested"), "repo/nested/TAVIK.md=nested @../shared.md\n");
  // With no repository the bound is the file's own directory, plain/sub, so even its direct
  // neighbour above is out of reach.
  EXPECT_EQ(contents(dir.path() / "plain" / "sub"), "plain/sub/TAVIK.md=plain @../near.md\n");
  // The override is process-wide and would otherwise reach the tests that run after this one.
  tavik::env::set_override("TAVIK_CONFIG_DIR", std::nullopt);
}

// Git stores symbolic links, so a checked-out repository can make its TAVIK.md, a rule or the
// local file itself a link to the user's keys. What the loader reads on its own is held to the
// same bound as an include: where the link chain ends decides. The user's own file may lead
// anywhere.
TEST(InstructionFiles, ProjectFilesThatAreLinksOutOfTheProjectAreNotRead) {
  struct Case {
    const char* name;
    const char* link;  // relative to the test directory
    const char* target;  // a leading "/" stands for the test directory
    const char* cwd;
    const char* loaded;  // every loaded file's content, in load order
  };
  // A relative link target is resolved from the directory that holds the link. In the chain case
  // sub/TAVIK.md leads to docs/hop.md, still inside the repository, and that one leads on to
  // outside/secret.md. Checking only the first hop would accept it. In the rules directory case
  // the link itself is the directory, so secret.md would turn up as an ordinary rule.
  const Case cases[] = {
      {"TAVIK.md out of the repository", "repo/sub/TAVIK.md", "../../outside/secret.md", "repo/sub", ""},
      {"TAVIK.md at the top, absolute link out", "repo/TAVIK.md", "/outside/secret.md", "repo/sub", ""},
      {".tavik/TAVIK.md out", "repo/sub/.tavik/TAVIK.md", "../../../outside/secret.md", "repo/sub", ""},
      {"rule out", "repo/sub/.tavik/rules/x.md", "../../../../outside/secret.md", "repo/sub", ""},
      {"rules directory is a link out", "repo/sub/.tavik/rules", "../../../outside", "repo/sub", ""},
      {"local file out", "repo/sub/TAVIK.local.md", "../../outside/secret.md", "repo/sub", ""},
      {"chain through a link inside that ends outside", "repo/sub/TAVIK.md", "../docs/hop.md", "repo/sub", ""},
      {"TAVIK.md to another file of the repository", "repo/sub/TAVIK.md", "../docs/notes.md", "repo/sub",
       "notes\n"},
      {"rule to a file of the repository", "repo/sub/.tavik/rules/x.md", "../../../docs/notes.md", "repo/sub",
       "notes\n"},
      {"no repository, to a file below the directory", "plain/TAVIK.md", "docs/notes.md", "plain",
       "plain notes\n"},
      {"no repository, out of the directory", "plain/TAVIK.md", "../outside/secret.md", "plain", ""},
      {"user file leads anywhere", "config/TAVIK.md", "../outside/secret.md", "repo/sub", "SECRET\n"},
  };
  // The message looked for at the end is logged at debug level, so the filter has to admit debug,
  // and the capture has to be open before the first load.
  testing::LogCapture capture("tavik_memory=debug");
  ASSERT_TRUE(capture.installed());
  for (const auto& c : cases) {
    // A new tree for each case, since a link left by one case would be loaded by the next.
    TempDir dir("instr");
    dir.write("outside/secret.md", "SECRET\n");
    dir.write("repo/docs/notes.md", "notes\n");
    dir.write("plain/docs/notes.md", "plain notes\n");
    stdfs::create_directories(dir.path() / "repo" / "sub");
    stdfs::create_directories(dir.path() / "config");
    stdfs::create_symlink("../../outside/secret.md", dir.path() / "repo" / "docs" / "hop.md");
    ASSERT_EQ(std::system(("git init -q '" + dir.file("repo") + "' >/dev/null 2>&1").c_str()), 0);
    const stdfs::path link = dir.path() / c.link;
    // Only the parent is created. The link's own name has to stay free, which matters where
    // `rules` itself is the link: creating that directory beforehand would make create_symlink
    // fail.
    stdfs::create_directories(link.parent_path());
    // The temporary directory is known only at run time, so a target starting with `/` gets its
    // path put in front: `/outside/secret.md` becomes an absolute path into this case's tree.
    const std::string target = c.target[0] == '/' ? dir.path().string() + c.target : std::string(c.target);
    stdfs::create_symlink(target, link);
    tavik::env::set_override("TAVIK_CONFIG_DIR", dir.file("config"));
    std::string loaded;
    // Just the contents are joined, so an empty expected text means that nothing at all was
    // loaded, not only that the secret stayed out.
    for (const auto& f : instructions::load_instruction_files(dir.path() / c.cwd)) loaded += f.content;
    tavik::env::set_override("TAVIK_CONFIG_DIR", std::nullopt);
    EXPECT_EQ(loaded, c.loaded) << c.name;
  }
  // Left out quietly, but a debug log says which file and why.
  const std::string log = capture.finish();
  EXPECT_NE(log.find("DEBUG instruction file leads out of the project directory; not read file="), std::string::npos)
      << log;
}

TEST(InstructionFiles, UserFileFollowsHomeIncludes) {
  TempDir config("instr-config");
  config.write("shared.md", "shared\n");
  config.write("TAVIK.md", "@~/shared.md\n");
  // The same directory serves as home, so `~/shared.md` resolves to the file beside TAVIK.md. In
  // user scope with no root the include is followed, whereas the project and local scopes refuse
  // the `~/` form.
  auto load = load_one(config.path() / "TAVIK.md", InstructionScope::User, std::nullopt, config.path());
  ASSERT_EQ(load.files.size(), 2u);
  EXPECT_EQ(load.files[0].content, "shared\n");
}

// A large file is the user's to give: it is loaded whole. What is not text, not there, or not a
// regular file (a pipe would never end) is left out, and the load goes on.
TEST(InstructionFiles, LargeFilesLoadWhileBinaryMissingAndPipesAreLeftOut) {
  TempDir dir("instr");
  dir.write("TAVIK.md", "@big.md @bin.md @missing.md @pipe.md ok\n");
  const std::string big(600 * 1024, 'x');
  dir.write("big.md", big);
  // The bytes 0xFF and 0xFE never occur in valid UTF-8, so this file cannot pass as text.
  dir.write("bin.md", std::string("\xff\xfe\x00binary", 9));
  // Opening a pipe for reading blocks until something opens it for writing, and nothing here does.
  // The loader has to look at the file type before it opens the file, or the test would hang
  // instead of failing.
  ASSERT_EQ(::mkfifo(dir.file("pipe.md").c_str(), 0600), 0);
  auto load = load_one(dir.path() / "TAVIK.md", InstructionScope::Project, dir.path());
  ASSERT_EQ(names(load, dir.path()), "big.md,TAVIK.md");
  EXPECT_EQ(load.files[0].content, big);
}

TEST(InstructionFiles, ContentDropsFrontMatterAndComments) {
  struct Case {
    const char* name;
    std::string text;
    std::string content;
    bool differs;
  };
  // Only the comment itself goes: the spaces on both sides of it and the line feed after it stay,
  // so `a <!-- b --> c` keeps two spaces and a comment on its own line leaves an empty one.
  // Without a closing mark everything from `<!--` to the end is cut.
  const Case cases[] = {
      {"plain", "hello\n", "hello\n", false},
      {"inline comment", "a <!-- b --> c\n", "a  c\n", true},
      {"comment line leaves its ending", "x\n<!-- gone -->\ny\n", "x\n\ny\n", true},
      {"multi-line comment", "a<!-- 1\n2\n3 -->b\n", "ab\n", true},
      {"comment inside a fence kept", "```\n<!-- keep -->\n```\n", "```\n<!-- keep -->\n```\n", false},
      {"comment inside a vertical-tab fence kept", "\v```\n<!-- keep -->\n\v```\n", "\v```\n<!-- keep -->\n\v```\n",
       false},
      {"unterminated comment removes the rest", "a\n<!-- x\ny\n", "a\n", true},
      {"front matter only", "---\npaths: src/**\n---\n", "", true},
  };
  TempDir dir("instr");
  for (const auto& c : cases) {
    dir.write("x.md", c.text);
    auto load = load_one(dir.path() / "x.md", InstructionScope::Project, dir.path());
    // A file whose content ends up empty, such as the one with front matter only, still counts as
    // loaded.
    ASSERT_EQ(load.files.size(), 1u) << c.name;
    EXPECT_EQ(load.files[0].content, c.content) << c.name;
    EXPECT_EQ(load.files[0].content_differs_from_disk, c.differs) << c.name;
  }
}

TEST(InstructionFiles, RulesAreWalkedInPathOrderAndLinkLoopsEnd) {
  TempDir dir("instr");
  dir.write("rules/b.md", "b");
  dir.write("rules/a.md", "a");
  dir.write("rules/B.md", "B");
  dir.write("rules/sub/c.md", "c");
  dir.write("rules/notes.txt", "n");
  dir.write("rules/x.MARKDOWN", "x");
  // The link leads from rules/sub back to rules, so a walk that follows links without remembering
  // where it has been would go round through sub/loop/sub/loop.
  stdfs::create_directory_symlink(dir.path() / "rules", dir.path() / "rules" / "sub" / "loop");
  std::vector<stdfs::path> out;
  instruction_files::collect_rule_files(dir.path() / "rules", out);
  std::string got;
  for (const auto& p : out) got += p.lexically_relative(dir.path()).string() + ",";
  // The order is by bytes, so `B.md` comes before `a.md`, and the files of sub stand between b.md
  // and x.MARKDOWN. Each file appears once despite the loop, notes.txt is left out, and the
  // extension matches in any letter case.
  EXPECT_EQ(got, "rules/B.md,rules/a.md,rules/b.md,rules/sub/c.md,rules/x.MARKDOWN,");
}

TEST(InstructionFiles, MarkdownExtension) {
  // Only the last component counts, so `dir.md/x` has no extension, and a name that is nothing but
  // `.md` is a hidden file without one.
  for (auto [path, expected] : std::initializer_list<std::pair<const char*, bool>>{{"a.md", true},
                                                                                   {"a.MD", true},
                                                                                   {"a.Markdown", true},
                                                                                   {".md", false},
                                                                                   {"..", false},
                                                                                   {"a.txt", false},
                                                                                   {"dir.md/x", false},
                                                                                   {"a", false}}) {
    EXPECT_EQ(instruction_files::has_markdown_extension(path), expected) << path;
  }
}

// The section a working directory gets: user file, nested project files with rules and
// includes, the local file, all in load order; the home directory itself is never a project.
TEST(InstructionFiles, SectionOfANestedProjectInLoadOrder) {
  TempDir home("instr-home");
  // The configuration directory sits directly in the home directory, and its place is what marks
  // home/TAVIK.md as no project file: the chain of project directories starts below the parent of
  // the configuration directory.
  const stdfs::path config = home.path() / ".tavik";
  home.write(".tavik/TAVIK.md", "user rules\n");
  home.write("TAVIK.md", "home file never read\n");
  home.write("work/TAVIK.md", "outer\n");
  home.write("work/app/TAVIK.md", "app @docs/style.md\n<!-- hidden -->\n");
  home.write("work/app/docs/style.md", "style guide\n");
  home.write("work/app/.tavik/TAVIK.md", "dot tavik\n");
  home.write("work/app/.tavik/rules/b.md", "rule b\n");
  // A rule with `paths` applies to matching files only, so it is missing from the expected section
  // although a.md sorts before b.md.
  home.write("work/app/.tavik/rules/a.md", "---\npaths: src/**\n---\nconditional rule\n");
  home.write("work/app/TAVIK.local.md", "mine\n");
  tavik::env::set_override("TAVIK_CONFIG_DIR", config.c_str());
  const stdfs::path app = home.path() / "work" / "app";
  auto section = instructions::instructions_section(app);
  tavik::env::set_override("TAVIK_CONFIG_DIR", std::nullopt);
  const std::string h = home.path().string();
  // Trailing line feeds are trimmed from each file's text and one blank line separates the
  // entries. So the app entry ends right after `@docs/style.md`, with no trace of the removed
  // comment, and the last entry ends without a line feed.
  const std::string expected = "Contents of " + h +
                               "/.tavik/TAVIK.md (user's global instructions):\n\nuser rules\n\n"
                               "Contents of " +
                               h +
                               "/work/TAVIK.md (project instructions):\n\nouter\n\n"
                               "Contents of " +
                               h +
                               "/work/app/docs/style.md (project instructions):\n\nstyle guide\n\n"
                               "Contents of " +
                               h +
                               "/work/app/TAVIK.md (project instructions):\n\napp @docs/style.md\n\n"
                               "Contents of " +
                               h +
                               "/work/app/.tavik/TAVIK.md (project instructions):\n\ndot tavik\n\n"
                               "Contents of " +
                               h +
                               "/work/app/.tavik/rules/b.md (project instructions):\n\nrule b\n\n"
                               "Contents of " +
                               h + "/work/app/TAVIK.local.md (local/private instructions):\n\nmine";
  ASSERT_TRUE(section.has_value());
  EXPECT_EQ(*section, expected);
}

TEST(InstructionFiles, ProjectChainNarrowing) {
  const std::optional<stdfs::path> config = stdfs::path("/home/u/.tavik");
  // Lists the chain from the outermost directory to the working directory. Below /home/u it starts
  // one level under it, so /home/u yields nothing. /srv/app is not under it, so its chain starts
  // at the root. Inside the configuration directory the chain starts below that directory, leaving
  // out /home/u/.tavik itself.
  auto chain = [&](const char* cwd) {
    std::string out;
    for (const auto& d : instructions::project_chain(cwd, config)) out += d.string() + ",";
    return out;
  };
  EXPECT_EQ(chain("/home/u"), "");
  EXPECT_EQ(chain("/home/u/projects/app"), "/home/u/projects,/home/u/projects/app,");
  EXPECT_EQ(chain("/srv/app"), "/,/srv,/srv/app,");
  EXPECT_EQ(chain("/home/u/.tavik/skills/x"), "/home/u/.tavik/skills,/home/u/.tavik/skills/x,");
}

TEST(InstructionFiles, AutoMemorySwitch) {
  TempDir dir("instr");
  tavik::env::set_override("TAVIK_CONFIG_DIR", (dir.path() / "config").c_str());
  struct Case {
    const char* name;
    const char* disable;
    const char* simple;
    std::string local_settings;
    bool expected;
    // Set: no TAVIK_CONFIG_DIR, HOME is this, and the process runs where a settings file saying
    // false sits at the path a blank home would resolve to.
    const char* home = nullptr;
  };
  // TAVIK_DISABLE_AUTO_MEMORY outranks the rest when set: `0` keeps memory on against a setting of
  // false, and `maybe` keeps it on against TAVIK_SIMPLE. A setting counts only as a JSON boolean,
  // so the string "false" falls through to the default, which is on.
  const Case cases[] = {
      {"default on", nullptr, nullptr, "", true},
      {"setting off", nullptr, nullptr, R"({"autoMemoryEnabled": false})", false},
      {"variable 0 decides alone", "0", nullptr, R"({"autoMemoryEnabled": false})", true},
      {"variable maybe leaves it on", "maybe", "yes", "", true},
      {"simple turns it off", nullptr, "yes", "", false},
      {"string value is skipped", nullptr, nullptr, R"({"autoMemoryEnabled": "false"})", true},
      {"no usable home reads no user file", nullptr, nullptr, "", true, "  "},
  };
  // A home of two spaces, taken as a relative path from `start`, would lead to exactly this file
  // and turn memory off. The last case expects true, so it fails if the blank home is used.
  dir.write("start/  /.tavik/settings.json", R"({"autoMemoryEnabled": false})");
  const stdfs::path started_in = stdfs::current_path();
  for (const auto& c : cases) {
    // Declared outside the `if` so that the overrides last until the end of the iteration and
    // still hold when auto_memory_enabled is called.
    std::optional<tavik::env::ScopedOverride> homeless;
    if (c.home) {
      homeless.emplace(std::initializer_list<std::pair<std::string, std::optional<std::string>>>{
          {"TAVIK_CONFIG_DIR", std::nullopt}, {"USERPROFILE", std::nullopt}, {"HOME", c.home}});
      stdfs::current_path(dir.path() / "start");
    }
    // Both variables are set or cleared in every round, so no case inherits a value from the one
    // before.
    c.disable ? (void)tavik::env::set_override("TAVIK_DISABLE_AUTO_MEMORY", c.disable)
              : (void)tavik::env::set_override("TAVIK_DISABLE_AUTO_MEMORY", std::nullopt);
    c.simple ? (void)tavik::env::set_override("TAVIK_SIMPLE", c.simple) : (void)tavik::env::set_override("TAVIK_SIMPLE", std::nullopt);
    // Clears the settings left by the previous case. Removing a file that does not exist is no
    // error, so the first round passes too.
    stdfs::remove(dir.path() / ".tavik" / "settings.local.json");
    if (!c.local_settings.empty()) dir.write(".tavik/settings.local.json", c.local_settings);
    EXPECT_EQ(instructions::auto_memory_enabled(dir.path()), c.expected) << c.name;
    // Only the case with a blank home changed the directory; for the others this has no effect.
    stdfs::current_path(started_in);
  }
  // The overrides outlive the test unless cleared, and later tests in the same process would read
  // them.
  tavik::env::set_override("TAVIK_DISABLE_AUTO_MEMORY", std::nullopt);
  tavik::env::set_override("TAVIK_SIMPLE", std::nullopt);
  tavik::env::set_override("TAVIK_CONFIG_DIR", std::nullopt);
}

}  // namespace
}  // namespace tavik::memory
