// Loading skills from real directories: which root wins a name, commands, conditional skills,
// the per-turn pass with nested skills directories, and the Skill tool on the loaded registry.

#include "skills/skill_loader.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/async/runtime.hpp"
#include "skills/skill_tool.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "tool/tool_context.hpp"
#include "platform/base/environment.hpp"

namespace tavik::skills {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;

// Loads skills from a temporary home and project into a fresh registry and checks which definition
// ends up under each name. A test first writes its files, then calls load, since the start-up scan
// sees just what is on disk at that moment. The state that load returns holds the pending
// conditional skills, the activated names and the directories already known;
// discover_skills_blocking takes it again, with the registry and a list of touched paths, and
// returns true when the pass made a skill available. HOME points into the temporary home while a
// test runs.
class SkillLoading : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string before the override is set. An unset variable gives a null pointer,
    // which a string cannot be built from, so it becomes empty.
    old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    tavik::env::set_override("HOME", home_.path().c_str());
  }
  void TearDown() override { tavik::env::set_override("HOME", old_home_.c_str()); }

  // The registry is filled by reference, so tests query registry_ afterwards. The returned state
  // matters only to tests that go on to a discovery pass or look at pending skills.
  SharedSkillState load(std::vector<plugins::LocalPlugin> plugins = {}) {
    return skill_loader::load_skills_blocking(
        {(home_.path() / ".tavik").string(), project_.path().string(), "", std::move(plugins)}, *registry_);
  }
  std::string description_of(const char* name) {
    auto e = registry_->find_skill(name);
    return e ? e->description : "<none>";
  }

  std::string old_home_;
  // The folders are members, so they exist before SetUp reads their paths and are removed only
  // after TearDown has put HOME back.
  TempDir home_{"skills-home"};
  TempDir project_{"skills-project"};
  // Shared ownership lets the Skill tool test hand this same registry to a ToolContext. The test
  // framework builds a new fixture for each test, so no skill carries over.
  std::shared_ptr<SkillRegistry> registry_ = std::make_shared<SkillRegistry>();
};

// The extra text goes in just before the closing fence, so it must end with its own newline;
// otherwise the fence would be glued to the last key and the front matter would not close.
std::string skill_md(const std::string& description, const std::string& extra = "") {
  return "---\ndescription: " + description + "\n" + extra + "---\nBody of " + description + "\n";
}

TEST_F(SkillLoading, LaterRootsWinANameAndBuiltinsLoseToDisk) {
  // `simplify` is also the name of a built-in skill, so this file checks that one on disk replaces
  // it.
  home_.write(".tavik/skills/simplify/SKILL.md", skill_md("user simplify"));
  home_.write(".tavik/skills/x/SKILL.md", skill_md("user x"));
  project_.write(".tavik/skills/x/SKILL.md", skill_md("project x"));
  // Two skills roots of the same project define y; the `.codex` one is read later and wins.
  project_.write(".tavik/skills/y/SKILL.md", skill_md("tavik y"));
  project_.write(".codex/skills/y/SKILL.md", skill_md("codex y"));
  // z is a project skill and also a user command. The command wins, so commands rank after skills
  // even when the skill is the project's.
  project_.write(".tavik/skills/z/SKILL.md", skill_md("skill z"));
  home_.write(".tavik/commands/z.md", skill_md("command z"));
  home_.write(".tavik/commands/notes.txt", "n");
  home_.write(".tavik/commands/README.MD", "r");
  // Under a skills root a skill is a folder holding SKILL.md. A loose markdown file there
  // registers nothing, while under a commands folder the same layout works, as z.md shows.
  project_.write(".tavik/skills/plain.md", "not a skill");
  project_.write(".tavik/skills/empty/other.md", "no SKILL.md");
  auto state = load();
  EXPECT_EQ(description_of("simplify"), "user simplify");
  EXPECT_EQ(description_of("x"), "project x");
  EXPECT_EQ(description_of("y"), "codex y");
  EXPECT_EQ(description_of("z"), "command z");
  EXPECT_EQ(description_of("README"), "<none>");
  EXPECT_EQ(description_of("plain"), "<none>");
  // The source number follows the winning definition: 2 for the project, 1 for the user's home, 0
  // for a built-in. Skills from plugins carry 6 in the plugin test below.
  EXPECT_EQ(registry_->find_skill("x")->source, 2);
  EXPECT_EQ(registry_->find_skill("simplify")->source, 1);
  EXPECT_EQ(registry_->find_skill("loop")->source, 0);
  // Registered content is the body without its front matter, led by a line naming the skill's own
  // folder and a blank line.
  EXPECT_EQ(
      registry_->find_skill("x")->content,
      "Base directory for this skill: " + (project_.path() / ".tavik/skills/x").string() + "\n\nBody of project x\n");
}

// The start-up load says under the built-in skills' own module how many it put in.
TEST_F(SkillLoading, BuiltinSkillsAreCountedUnderTheirModule) {
  // The capture has to be in place before load, because the message is logged during the load.
  testing::LogCapture capture("tavik_engine::bundled_skill_cache=debug");
  ASSERT_TRUE(capture.installed());
  auto state = load();
  const std::string log = capture.finish();
  EXPECT_NE(log.find("DEBUG bundled skill cache: registered built-in skills count=8\n"), std::string::npos) << log;
}

TEST_F(SkillLoading, PluginSkillsAndCommandsLoseToTheUsersAndTheProjects) {
  // Two plugins, so that one name can be fought over between them as well as against the user and
  // the project.
  TempDir kit{"skills-plugin"};
  TempDir later{"skills-plugin-later"};
  kit.write("skills/deploy/SKILL.md", skill_md("plugin deploy"));
  kit.write("skills/lint/SKILL.md", skill_md("plugin lint"));
  kit.write("skills/fmt/SKILL.md", skill_md("plugin fmt"));
  kit.write("skills/shared/SKILL.md", skill_md("first plugin shared"));
  kit.write("skills/scoped/SKILL.md", skill_md("plugin scoped", "paths: docs/**\n"));
  kit.write("commands/release.md", skill_md("plugin release"));
  later.write("skills/shared/SKILL.md", skill_md("later plugin shared"));
  project_.write(".tavik/skills/lint/SKILL.md", skill_md("project lint"));
  home_.write(".tavik/skills/fmt/SKILL.md", skill_md("user fmt"));
  // A user command against a plugin skill of the same name: the user's definition wins across the
  // two kinds.
  home_.write(".tavik/commands/deploy.md", skill_md("user deploy command"));
  // The order of this list decides between plugins: `later` comes second, so its `shared` replaces
  // the one from `kit`.
  auto state = load({{"kit", kit.path()}, {"later", later.path()}});

  std::vector<std::string> seen;
  // Gathers every result before comparing, so a failure shows the whole table and not just the
  // first name that differs.
  for (const char* name : {"deploy", "lint", "fmt", "shared", "release", "scoped"}) {
    auto e = registry_->find_skill(name);
    seen.push_back(std::string(name) + ": " + (e ? e->description + " [" + std::to_string(e->source) + "]" : "-"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "deploy: user deploy command [1]",
                      "lint: project lint [2]",
                      "fmt: user fmt [1]",
                      "shared: later plugin shared [6]",
                      "release: plugin release [6]",
                      "scoped: -",
                  }));
  // A command is a single file, so its base directory is the commands folder that holds it, not a
  // folder of its own.
  EXPECT_EQ(registry_->find_skill("release")->content,
            "Base directory for this skill: " + kit.path().string() + "/commands\n\nBody of plugin release\n");
  // A conditional plugin skill waits like the project's own.
  ASSERT_EQ(state->pending.size(), 1u);
  EXPECT_EQ(state->pending[0].name, "scoped");
  EXPECT_TRUE(skill_loader::discover_skills_blocking({(project_.path() / "docs" / "a.md").string()}, *state,
                                                     *registry_));
  EXPECT_EQ(description_of("scoped"), "plugin scoped");
}

// Git stores symbolic links, so a checked-out project can make a skill or a command a link to a
// credentials file, whose first line would become the skill's description in the prompt. Where
// the link chain ends decides; the user's own skills may lead anywhere.
TEST_F(SkillLoading, ProjectSkillsThatAreLinksOutOfTheProjectAreNotRead) {
  // These files have no front matter, so if a link to them were followed their first line would
  // turn up as the description, and the comparison below would catch it.
  TempDir outside{"skills-outside"};
  outside.write("netrc", "machine example.com password hunter2\n");
  outside.write("kit/SKILL.md", "machine example.com password hunter2\n");
  project_.write("docs/review.md", skill_md("shared review"));
  enum class Base { Project, Home };
  struct Case {
    const char* name;
    Base base;
    const char* link;
    // A relative target is resolved from the folder that holds the link: `../../../hop.md` climbs
    // from `.tavik/skills/e` through `skills` and `.tavik` to the project root.
    std::string target;
    const char* skill;
    std::string description;
  };
  const std::string leaked = "machine example.com password hunter2";
  // The rows vary what is linked (the file, the whole skill folder, a command) and where it ends.
  // Row f is the counterpart that must load, since its target stays in the project, and row h
  // shows that the limit does not apply to the home.
  const Case cases[] = {
      {"SKILL.md out", Base::Project, ".tavik/skills/a/SKILL.md", outside.file("netrc"), "a", "<none>"},
      {"skill folder out", Base::Project, ".tavik/skills/b", outside.file("kit"), "b", "<none>"},
      {"command out", Base::Project, ".tavik/commands/c.md", outside.file("netrc"), "c", "<none>"},
      {"compatible root out", Base::Project, ".codex/skills/d/SKILL.md", outside.file("netrc"), "d", "<none>"},
      {"chain through the project that ends outside", Base::Project, ".tavik/skills/e/SKILL.md",
       "../../../hop.md", "e", "<none>"},
      {"another file of the project", Base::Project, ".tavik/skills/f/SKILL.md", "../../../docs/review.md", "f",
       "shared review"},
      {"nested skills folder out", Base::Project, "pkg/.tavik/skills/g/SKILL.md", outside.file("netrc"), "g",
       "<none>"},
      {"the user's own skill", Base::Home, ".tavik/skills/h/SKILL.md", outside.file("netrc"), "h", leaked},
  };
  // This link lies inside the project but points out of it. A check of the first hop alone would
  // accept row e; following the chain to its end refuses it.
  stdfs::create_symlink(outside.file("netrc"), project_.path() / "hop.md");
  for (const auto& c : cases) {
    const stdfs::path link = (c.base == Base::Project ? project_.path() : home_.path()) / c.link;
    // Only the parent is created, because the last part of the path is the link itself; in row b
    // that is the skill folder.
    stdfs::create_directories(link.parent_path());
    stdfs::create_symlink(c.target, link);
  }
  auto state = load();
  // The start-up load does not cover `pkg`, so row g is put to the test only by this pass. It
  // returns false because the one skill found there leads outside.
  EXPECT_FALSE(
      skill_loader::discover_skills_blocking({(project_.path() / "pkg" / "main.go").string()}, *state, *registry_));
  for (const auto& c : cases) EXPECT_EQ(description_of(c.skill), c.description) << c.name;

  // Inside a git work tree a project in a subfolder may lead to what the repository holds above
  // it, and no further.
  TempDir repo{"skills-repo"};
  // Makes the temporary folder a work tree, which widens the limit from `app` to the whole
  // repository; without it the link `up` would lead out of the project.
  ASSERT_EQ(std::system(("git init -q '" + repo.path().string() + "' >/dev/null 2>&1").c_str()), 0);
  repo.write("shared/SKILL.md", skill_md("repository skill"));
  stdfs::create_directories(repo.path() / "app" / ".tavik" / "skills");
  // From `app/.tavik/skills` three steps up reach the repository root, so this ends at `shared`,
  // above the project but within the repository.
  stdfs::create_symlink("../../../shared", repo.path() / "app" / ".tavik" / "skills" / "up");
  stdfs::create_symlink(outside.file("kit"), repo.path() / "app" / ".tavik" / "skills" / "out");
  // A registry of its own keeps the skills loaded from the fixture's project out of the checks
  // below.
  auto in_repo = std::make_shared<SkillRegistry>();
  skill_loader::load_skills_blocking({(home_.path() / ".tavik").string(), (repo.path() / "app").string(), "", {}},
                                     *in_repo);
  ASSERT_TRUE(in_repo->find_skill("up").has_value());
  EXPECT_EQ(in_repo->find_skill("up")->description, "repository skill");
  EXPECT_FALSE(in_repo->find_skill("out").has_value());
}

TEST_F(SkillLoading, PluginWhoseFolderWentAwayLoadsNothing) {
  TempDir kit{"skills-plugin-gone"};
  auto state = load({{"gone", kit.path() / "removed"}});
  // Only built-ins, with source 0, may be registered: the missing plugin folder adds nothing, and
  // the temporary home and project are empty.
  for (const auto& skill : registry_->list_skills()) EXPECT_EQ(skill.source, 0) << skill.name;
}

TEST_F(SkillLoading, ConditionalSkillsWaitForATouchedPath) {
  project_.write(".tavik/skills/rust/SKILL.md", skill_md("rust helper", "paths: src/**/*.rs\n"));
  // A `paths` key with no value sets no condition, so this skill does not wait; the pending count
  // of 1 below is `rust` alone.
  project_.write(".tavik/skills/always/SKILL.md", skill_md("always", "paths:\n"));
  auto state = load();
  EXPECT_EQ(description_of("rust"), "<none>");
  EXPECT_EQ(state->pending.size(), 1u);
  const std::string lib = (project_.path() / "src" / "lib.rs").string();
  // The relative path fits the pattern as text but activates nothing; the absolute path of the
  // same file does. The failing call comes first, while the skill is still pending.
  EXPECT_FALSE(skill_loader::discover_skills_blocking({"src/lib.rs"}, *state, *registry_));
  EXPECT_TRUE(skill_loader::discover_skills_blocking({lib}, *state, *registry_));
  EXPECT_EQ(description_of("rust"), "rust helper");
  // Activation moves a skill: its name is recorded here and its entry leaves the pending list.
  EXPECT_EQ(state->activated_names, std::vector<std::string>{"rust"});
  EXPECT_TRUE(state->pending.empty());
}

TEST_F(SkillLoading, NestedSkillsDirectoriesLoadOnceAndConditionalOnesWait) {
  project_.write("pkg/.tavik/skills/fmt/SKILL.md", skill_md("pkg fmt"));
  project_.write("pkg/.codex/skills/lint/SKILL.md", skill_md("pkg lint", "paths: '*.go'\n"));
  auto state = load();
  const std::string file = (project_.path() / "pkg" / "main.go").string();
  // The registry's stamp tells a front end that its list of commands is out of date.
  const std::uint64_t stamp_at_start = registry_->change_stamp();
  // True because of `fmt` alone. `lint` is found in the same pass, but it has a `paths` condition
  // and stays out of the registry.
  EXPECT_TRUE(skill_loader::discover_skills_blocking({file}, *state, *registry_));
  const std::uint64_t stamp_after_discovery = registry_->change_stamp();
  EXPECT_NE(stamp_after_discovery, stamp_at_start);
  EXPECT_EQ(description_of("fmt"), "pkg fmt");
  EXPECT_EQ(description_of("lint"), "<none>");
  const std::string nested = (project_.path() / "pkg" / ".tavik" / "skills").string();
  // The directory is remembered by its absolute path, which is what keeps later passes from
  // loading it again.
  EXPECT_TRUE(state->known_dirs.count(nested));
  // A later pass does not load the directory again: the skill removed from disk stays registered
  // and nothing new is found.
  stdfs::remove_all(project_.path() / "pkg" / ".tavik");
  EXPECT_FALSE(skill_loader::discover_skills_blocking({file}, *state, *registry_));
  EXPECT_EQ(registry_->change_stamp(), stamp_after_discovery) << "reads and empty passes change nothing";
  // A Grep of a directory looks above it, not inside it.
  project_.write("deep/core/.tavik/skills/inner/SKILL.md", skill_md("inner"));
  // The touched path is the directory `deep/core` itself, so the search starts at its parent and
  // does not see the skills folder within it.
  EXPECT_FALSE(
      skill_loader::discover_skills_blocking({(project_.path() / "deep" / "core").string()}, *state, *registry_));
}

// A backslash is a byte of a folder's name: a project whose path holds one loads its own skills,
// and a touched file counts as inside a folder only when its path names that folder.
TEST_F(SkillLoading, ABackslashInAPathIsPartOfAName) {
  TempDir holder("skills-backslash");
  // One folder whose name contains a backslash. The nested `my/proj` is written beside it, so code
  // that took the backslash for a separator would load `other` in place of `mine`.
  const stdfs::path project = holder.path() / "my\\proj";
  holder.write("my\\proj/.tavik/skills/mine/SKILL.md", skill_md("mine"));
  holder.write("my/proj/.tavik/skills/other/SKILL.md", skill_md("other"));
  skill_loader::load_skills_blocking({(home_.path() / ".tavik").string(), project.string(), "", {}}, *registry_);
  EXPECT_EQ(description_of("mine"), "mine");
  EXPECT_EQ(description_of("other"), "<none>");

  struct Case {
    const char* path;
    const char* dir;
    // The remainder of the path below the folder, or nothing when the path is not inside it.
    std::optional<std::string> relative;
  };
  // The third row guards against plain prefix matching: `/w/a\b` begins with the text `/w/a`, but
  // the next character is not a slash, so it is a different folder.
  const Case cases[] = {
      {"/w/a\\b/x.md", "/w/a\\b", "x.md"},
      {"/w/a\\b/x.md", "/w", "a\\b/x.md"},
      {"/w/a\\b/x.md", "/w/a", std::nullopt},
      {"/w/a/b/x.md", "/w/a\\b", std::nullopt},
      {"/w\\x/a.md", "/w", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(skill_loader::relative_to(c.path, c.dir), c.relative) << c.path << " " << c.dir;
}

TEST_F(SkillLoading, RootsWithoutHome) {
  tavik::env::set_override("HOME", std::nullopt);
  // A profile directory from the Windows variable is no home on Linux.
  tavik::env::ScopedOverride profile("USERPROFILE", "/profile");
  // Unset and empty are different cases. With HOME unset the home roots are left out, giving 8;
  // with an empty HOME they stay as paths relative to nothing, such as `.verado/skills`, giving
  // 12.
  EXPECT_EQ(skill_loader::skill_roots("/c", "/p").size(), 8u);
  EXPECT_FALSE(skill_loader::home_join(".verado", "skills"));
  tavik::env::set_override("HOME", "");
  auto roots = skill_loader::skill_roots("/c", "/p");
  EXPECT_EQ(roots.size(), 12u);
  EXPECT_EQ(roots[1].path, ".verado/skills");
}

TEST_F(SkillLoading, SkillToolExpandsTheLoadedSkill) {
  project_.write(".tavik/skills/deploy/SKILL.md",
                 "---\nname: Deploy\ndescription: Ship it\nallowed-tools: Bash(git:*)\narguments: env\n---\n"
                 "Deploy to $env now.\n");
  load();
  SkillTool tool;
  // Runs one call to its end on its own runtime. The context is a local the call refers to, and
  // block_on returns before it goes out of scope.
  auto call = [&](json::Value input, bool with_registry = true) {
    tool::ToolContext ctx;
    if (with_registry) ctx = std::move(ctx).with_skill_registry(registry_);
    async::Runtime rt;
    return rt.block_on(tool.call(std::move(input), ctx));
  };
  // Surrounding blanks and all leading slashes are stripped, leaving `deploy`. The one declared
  // argument is `env`, so `prod` takes the place of `$env` in the prompt.
  auto ok = call({{"skill", "  //deploy "}, {"args", "prod"}});
  ASSERT_TRUE(ok.ok()) << ok.error().display();
  // The lookup key is the folder's name, while the `name` from the front matter serves only as the
  // title; asking for `Deploy` fails in the table below.
  EXPECT_EQ(
      ok.value(),
      (json::Value{{"skill", "deploy"},
                   {"title", "Deploy"},
                   {"description", "Ship it"},
                   {"prompt", "Base directory for this skill: " + (project_.path() / ".tavik/skills/deploy").string() +
                                  "\n\nDeploy to prod now.\n"},
                   {"suggested_tools", {"Bash(git:*)"}}}));
  struct Case {
    const char* name;
    json::Value input;
    bool registry;
    std::string display;
  };
  // The order of checks shows in the messages. A lone slash is empty once stripped, and when
  // `variables` and `args` are both null the complaint is about `variables`, so it is checked
  // first.
  const Case cases[] = {
      {"lone slash", {{"skill", "/"}}, true, "invalid input for tool `Skill`: `skill` must not be empty"},
      {"number", {{"skill", 5}}, true, "invalid input for tool `Skill`: `skill` is required"},
      {"null variables win",
       {{"skill", "deploy"}, {"variables", nullptr}, {"args", nullptr}},
       true,
       "invalid input for tool `Skill`: `variables` must be an object"},
      {"null args",
       {{"skill", "deploy"}, {"args", nullptr}},
       true,
       "invalid input for tool `Skill`: `args` must be a string"},
      {"case differs", {{"skill", "Deploy"}}, true, "invalid input for tool `Skill`: unknown skill: Deploy"},
      {"no registry",
       {{"skill", "deploy"}},
       false,
       "tool `Skill` execution failed: SkillTool requires a SkillRegistry on the ToolContext"},
  };
  for (const auto& c : cases) {
    auto r = call(c.input, c.registry);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().display(), c.display) << c.name;
  }
  // For this built-in the title is the skill's own name, and the suggested tools come back as an
  // empty array, not as null.
  auto builtin = call({{"skill", "batch"}});
  ASSERT_TRUE(builtin.ok());
  EXPECT_EQ(builtin.value()["title"], "batch");
  EXPECT_EQ(builtin.value()["suggested_tools"], json::Value::array());
}

}  // namespace
}  // namespace tavik::skills
