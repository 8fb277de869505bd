// The skill file format, argument expansion, path patterns and names: pure rules, as tables.

#include <gtest/gtest.h>

#include "skills/built_in.hpp"
#include "skills/discovery.hpp"
#include "skills/skill_definition.hpp"
#include "skills/skill_expansion.hpp"

namespace tavik::skills {
namespace {

// Checks the text rules of skills on literal strings, without writing a file. The helper chains
// two steps: parse_front_matter splits the text into a key map and a body, and
// parse_skill_frontmatter turns both into typed settings, using the name in its warnings. The
// later tables follow a skill onward, through the substitution done at registration, the expansion
// done at each invocation, the matching of touched paths and the naming of commands. Paths there
// are plain strings, so drive letters work on any platform.
SkillFrontMatter read(const std::string& text, const char* name = "x") {
  auto parsed = parse_front_matter(text);
  return parse_skill_frontmatter(parsed.map, parsed.body, name, "Skill");
}

TEST(SkillFile, SplitAndScalars) {
  auto crlf = parse_front_matter("---\r\nname: a\r\n---\r\nbody");
  EXPECT_EQ(crlf.map.at("name").text, "a");
  EXPECT_EQ(crlf.body, "body");
  // Without a closing fence there is no front matter at all: the whole text, opening fence
  // included, stays in the body.
  EXPECT_EQ(parse_front_matter("---\nname: a\nbody").body, "---\nname: a\nbody");

  // Quotes do not stop a word from reading as a boolean. Whole numbers lose leading zeros, and a
  // decimal stays a string, which is why `version: 1.2` is kept further down while `version: 3`,
  // an integer, is not.
  EXPECT_TRUE(parse_scalar("'yes'").boolean);
  EXPECT_EQ(parse_scalar("007").integer, 7);
  EXPECT_EQ(parse_scalar("1.5").kind, FrontMatterValue::Kind::String);
  EXPECT_EQ(parse_scalar("~").kind, FrontMatterValue::Kind::Null);
  auto list = parse_front_matter("---\nk:\n  - x\n  - 'y'\n---\n").map.at("k");
  EXPECT_EQ(list.list, (std::vector<std::string>{"x", "y"}));
  // Where a block mixes a pair and an item, the list takes only the items, so `k: v` is left out.
  auto mixed = parse_front_matter("---\nk:\n  k: v\n  - x\n---\n").map.at("k");
  EXPECT_EQ(mixed.list, (std::vector<std::string>{"x"}));
  auto hooks = read("---\nhooks:\n  PreToolUse: echo hi\n---\n");
  ASSERT_TRUE(hooks.hooks.has_value());
  EXPECT_EQ(hooks.hooks->at("PreToolUse").text, "echo hi");
}

TEST(SkillFile, KeysReadAsTheTableSays) {
  // With no description key, the first line of the body that is neither blank nor a heading is
  // used; a body of headings alone falls back to a fixed phrase.
  EXPECT_EQ(read("# Title\n\nFirst line here.\n").description, "First line here.");
  EXPECT_EQ(read("# Only\n\n").description, "Skill command");
  EXPECT_FALSE(read("---\ndescription: \"\"\n---\nBody").has_description);
  // The text is cut to 200 characters and the ellipsis is added after them, so the result is 201
  // characters long.
  EXPECT_EQ(read(std::string(250, 'a')).description, std::string(200, 'a') + "\u2026");
  // The value has passed through an integer before it becomes a name, so the zeros are gone.
  EXPECT_EQ(*read("---\nname: 007\n---\n").display_name, "7");
  for (const char* v : {"no", "0", ""}) {
    EXPECT_FALSE(read(std::string("---\nuser-invocable: ") + v + "\n---\n").user_invocable) << v;
  }
  EXPECT_TRUE(read("---\nuser-invocable: 2\n---\n").user_invocable);
  EXPECT_EQ(read("---\neffort: HIGH\n---\n").effort->level, "high");
  EXPECT_EQ(read("---\neffort: +7\n---\n").effort->number, 7);
  // 0 and 11 sit just outside the accepted range of 1 to 10. A bad value leaves effort unset and
  // yields a warning that quotes it as written; it does not fail the parse.
  for (const char* v : {"0", "11", "300", "max", "true"}) {
    auto fm = read(std::string("---\neffort: ") + v + "\n---\n", "deploy");
    EXPECT_FALSE(fm.effort.has_value()) << v;
    EXPECT_EQ(*fm.effort_warning, std::string("Skill deploy has invalid effort '") + v +
                                      "'. Valid options: xhigh, high, medium, low or an integer 1-10");
  }
  // `inherit` counts as naming no model.
  EXPECT_FALSE(read("---\nmodel: inherit\n---\n").model.has_value());
  EXPECT_EQ(*read("---\nmodel: Verado-X\n---\n").model, "verado-x");
  // This value is compared with its case, unlike effort, model and shell, which accept capitals.
  EXPECT_FALSE(read("---\ncontext: Fork\n---\n").context_fork);
  EXPECT_EQ(*read("---\nshell: PWSH\n---\n").shell, SkillShell::Powershell);
  EXPECT_EQ(read("---\nallowed-tools: Read, Grep, , Bash(git:*)\n---\n").allowed_tools,
            (std::vector<std::string>{"Read", "Grep", "Bash(git:*)"}));
  // Names are split at blanks, and a piece that is only a number is dropped.
  EXPECT_EQ(read("---\narguments: file 2 mode\n---\n").arguments, (std::vector<std::string>{"file", "mode"}));
  // A list written inline gives its items, not words with brackets and commas stuck to them.
  EXPECT_EQ(read("---\narguments: [who, 'mode', 2, ]\n---\n").arguments, (std::vector<std::string>{"who", "mode"}));
  EXPECT_EQ(read("---\nallowed-tools: [Read, \"Bash(git:*)\"]\n---\n").allowed_tools,
            (std::vector<std::string>{"Read", "Bash(git:*)"}));
  // Without brackets the pieces are taken as written, quotes and all.
  EXPECT_EQ(read("---\nallowed-tools: 'Read', Grep\n---\n").allowed_tools,
            (std::vector<std::string>{"'Read'", "Grep"}));
  EXPECT_EQ(*read("---\nversion: 1.2\n---\n").version, "1.2");
  EXPECT_FALSE(read("---\nversion: 3\n---\n").version.has_value());
  // Mirrors a missing key by passing null. The pointer leads into the local map, which lives until
  // skill_paths has returned.
  auto paths = [](const std::string& text) {
    auto parsed = parse_front_matter(text);
    auto it = parsed.map.find("paths");
    return skill_paths(it == parsed.map.end() ? nullptr : &it->second);
  };
  EXPECT_EQ(paths("---\npaths: src/**, docs/*.md\n---\n"), (std::vector<std::string>{"src", "docs/*.md"}));
  EXPECT_EQ(paths("---\npaths: [src/**, 'docs/*.md']\n---\n"), (std::vector<std::string>{"src", "docs/*.md"}));
  EXPECT_EQ(paths("---\npaths: src/**, 'docs/*.md'\n---\n"), (std::vector<std::string>{"src", "'docs/*.md'"}));
  // A pattern that covers everything is no condition, so the result is empty and such a skill
  // would not have to wait.
  EXPECT_FALSE(paths("---\npaths: **\n---\n").has_value());
  EXPECT_FALSE(paths("---\npaths: /**\n---\n").has_value());
  EXPECT_FALSE(paths("---\npaths:\n  - **\n---\n").has_value());
}

TEST(SkillExpansion, RegistrationStage) {
  SkillDefinition d;
  d.body = "cd ${VERADO_SKILL_DIR}\nid=${VERADO_SESSION_ID}";
  // A backslash is a byte of the folder's name: both mentions name the folder as it is.
  d.skill_dir = "/w/my\\skills/deploy";
  EXPECT_EQ(substitute_variables(d, "s1"),
            "Base directory for this skill: /w/my\\skills/deploy\n\ncd /w/my\\skills/deploy\nid=s1");
}

TEST(SkillExpansion, InvocationStage) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> arguments;
    // Absent and empty differ: with no value the `$` placeholders stay as written, with an empty
    // string they are replaced by nothing.
    std::optional<std::string> args;
    json::Value variables;
    std::string expected;
  };
  const json::Value none = json::Value::object();
  // Indexes start at 0, so for `x y` both `$1` and `$ARGUMENTS[+1]` give y and index 5 gives
  // nothing. A letter or underscore straight after the digit makes it another word, so `$1x`
  // stays, while `$1.` becomes `y.`.
  const Case cases[] = {
      {"no args leaves placeholders",
       "$ARGUMENTS $0 $file {{x}}",
       {"file"},
       std::nullopt,
       {{"x", "X"}},
       "$ARGUMENTS $0 $file X"},
      {"empty args blank them", "[$ARGUMENTS][$0][$file]", {"file"}, "", none, "[][][]"},
      {"appended when unused", "Fix it.", {}, "fix the login form", none, "Fix it.\n\nARGUMENTS: fix the login form"},
      {"index forms", "$1|$ARGUMENTS[+1]|$ARGUMENTS[5]|$1x|$1_|$1.", {}, "x y", none, "y|y||$1x|$1_|y."},
      {"bad brackets keep them", "$ARGUMENTS[]$ARGUMENTS[-1]", {}, "a", none, "a[]a[-1]"},
      {"named", "$file|$mode|$filename|$file[0]", {"file", "mode"}, "a.txt", none, "a.txt||$filename|$file[0]"},
      {"template values",
       "{{name}} {{ n }} {{x}} {{open",
       {},
       std::nullopt,
       {{"name", "Ada"}, {"n", 3}},
       "Ada 3 {{ x }} {{open"},
      {"argument equal to its placeholder",
       "$ARGUMENTS",
       {},
       "$ARGUMENTS",
       none,
       "$ARGUMENTS\n\nARGUMENTS: $ARGUMENTS"},
  };
  // Arguments are appended under ARGUMENTS when substitution leaves the text as it was. The last
  // row shows that the result is compared: its placeholder is replaced by identical text, and the
  // arguments are still appended.
  for (const auto& c : cases) {
    SkillEntry e;
    e.content = c.content;
    e.arguments = c.arguments;
    EXPECT_EQ(expand_prompt(e, c.args, c.variables), c.expected) << c.name;
  }
  // An escaped blank joins `f` and `g` into one argument, an apostrophe within double quotes is an
  // ordinary character, and a lone backslash at the end is dropped.
  EXPECT_EQ(split_arguments(R"(a "b c" 'd e' f\ g "it's" x\)"),
            (std::vector<std::string>{"a", "b c", "d e", "f g", "it's", "x"}));
}

TEST(SkillDiscovery, Patterns) {
  struct Case {
    const char* pattern;
    const char* path;
    bool expected;
  };
  const Case cases[] = {
      {"*", "", true},
      {"?", "", false},
      {"a?c", "a/c", true},
      {"**/*.md", "notes.md", true},
      {"**/*.md", "a/b/notes.md", true},
      {"*.md", "a/notes.md", false},
      {"src/*.rs", "src/a.rs", true},
      {"src/*.rs", "src/x/a.rs", false},
      {"src/**/*.rs", "src/x/y/a.rs", true},
      {"docs/**", "docs/", true},
      {"docs/**", "docs", false},
      {"src/**/x.rs", "src/ax.rs", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(discovery::glob_match(c.pattern, c.path), c.expected) << c.pattern << " " << c.path;
  EXPECT_TRUE(discovery::matches_paths({"docs"}, {"docs/guide.md"}));
  EXPECT_FALSE(discovery::matches_paths({"docs"}, {"docs2/x"}));
  // A path that climbs out of the base matches nothing, not even the pattern for everything.
  EXPECT_FALSE(discovery::matches_paths({"**"}, {"../x.rs"}));
  // The nearest folder comes first and the search stops short of the base itself, whose trailing
  // slashes are ignored. A file directly in the base therefore gives no folders.
  EXPECT_EQ(discovery::nested_skill_dirs("C:/work/app/lib/net/conn.rs", "C:/work/app//"),
            (std::vector<std::string>{"C:/work/app/lib/net/.tavik/skills", "C:/work/app/lib/.tavik/skills"}));
  EXPECT_TRUE(discovery::nested_skill_dirs("C:/work/app/x.rs", "C:/work/app").empty());
  EXPECT_TRUE(discovery::nested_skill_dirs("x.rs", "C:/work/app").empty());
}

TEST(SkillDiscovery, CommandNames) {
  const char* root = "C:/work/app/.tavik/commands";
  struct Case {
    const char* path;
    const char* name;
  };
  // Folders below the root are joined with colons. A SKILL.md, in either case, takes its folder's
  // name instead of its own; directly in the root that is the name of the root folder.
  const Case cases[] = {
      {"C:/work/app/.tavik/commands/hello.md", "hello"},
      {"C:/work/app/.tavik/commands/git/commit.md", "git:commit"},
      {"C:/work/app/.tavik/commands/ops/db/migrate.md", "ops:db:migrate"},
      {"C:/work/app/.tavik/commands/deploy/SKILL.md", "deploy"},
      {"C:/work/app/.tavik/commands/git/review/skill.md", "git:review"},
      {"C:/work/app/.tavik/commands/SKILL.md", "commands"},
      {"C:/work/app/.tavik/commands/.md", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(skill_namespace::command_name(c.path, root), c.name) << c.path;
  // A SKILL.md claims its folder: `a` keeps that file alone, while `b` has none and keeps both of
  // its commands.
  auto picked = skill_namespace::select_command_files(
      {{"r", "r/a/x.md"}, {"r", "r/a/SKILL.md"}, {"r", "r/a/y.md"}, {"r", "r/b/x.md"}, {"r", "r/b/y.md"}});
  std::string got;
  for (const auto& f : picked) got += f.path + ",";
  EXPECT_EQ(got, "r/a/SKILL.md,r/b/x.md,r/b/y.md,");
}

TEST(BuiltinSkills, EightInFixedOrderWithTheirSettings) {
  auto skills = built_in::builtin_skills();
  std::string names;
  // An exclamation mark flags the skills that the model may not invoke by itself, so one string
  // checks order and setting together. The indexes used below rely on this order.
  for (const auto& s : skills) names += s.name + (s.disable_model_invocation ? "!" : "") + ",";
  EXPECT_EQ(names, "simplify,batch!,stuck,remember,skillify!,imagegen,loop,install,");
  EXPECT_EQ(skills[4].allowed_tools.back(), "Bash(mkdir:*)");
  EXPECT_EQ(skills[7].allowed_tools.size(), 7u);
  EXPECT_NE(skills[1].body.find("$ARGUMENTS"), std::string::npos);
  EXPECT_NE(skills[4].body.find("{{sessionMemory}}"), std::string::npos);
  EXPECT_EQ(*skills[6].argument_hint, "[interval] <prompt>");
  // imagegen closes with its best practices, a tip per use case, and its don'ts, in that order.
  const std::string& imagegen = skills[5].body;
  const std::size_t tips = imagegen.find("## Per-use-case tips");
  ASSERT_NE(tips, std::string::npos);
  EXPECT_LT(imagegen.find("## Best practices"), tips);
  EXPECT_LT(tips, imagegen.find("## Don'ts"));
  // The search starts at the tips heading, so an earlier mention of the same text would not count.
  EXPECT_NE(imagegen.find("- sketch-to-render:", tips), std::string::npos);
  // The built-in parser takes `True` with a capital as false, while leaving the key out means
  // true.
  EXPECT_FALSE(built_in::parse_builtin("---\nuser-invocable: True\n---\n").user_invocable);
  EXPECT_TRUE(built_in::parse_builtin("---\nname: a\n---\n").user_invocable);
  EXPECT_TRUE(built_in::parse_builtin("---\nallowed-tools: Read\n---\n").allowed_tools.empty());
  // A quoted empty value is present and empty; a key with nothing after it counts as having no
  // value.
  EXPECT_EQ(built_in::front_matter_value("k: \"\"", "k"), std::string());
  EXPECT_EQ(built_in::front_matter_value("k:", "k"), std::nullopt);
}

}  // namespace
}  // namespace tavik::skills
