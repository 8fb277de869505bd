#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "../support/temp_dir.hpp"
#include "permissions/git_aliases.hpp"
#include "permissions/policy_store.hpp"
#include "permissions/shell_commands.hpp"

namespace tavik::permissions {
namespace {

using Kind = PolicyMatch::Kind;

// The fixed rule set every row of the table is judged against.
std::shared_ptr<PolicyStore> fixed_rules() {
  auto store = std::make_shared<PolicyStore>();
  for (const char* allow : {"Bash(ls:*)", "Bash(echo:*)", "Bash(cat:*)", "Bash(find:*)", "Bash(grep:*)", "Bash(make:*)",
                            "Bash(git status:*)", "Bash(git log:*)"}) {
    policy::add_rule_from_text_unflagged(*store, allow, RuleSource::ProjectSettings);
  }
  for (const char* deny : {"Bash(rm:*)", "Bash(git push:*)", "Bash(curl:*)"}) {
    policy::add_rule_from_text(*store, deny, RuleSource::ProjectSettings);
  }
  return store;
}

std::string outcome(const PolicyStore& store, std::string_view command,
                    std::optional<std::string_view> cwd = std::nullopt) {
  switch (policy::match_tool_call(store, "Bash", json::Value{{"command", command}}, cwd).kind) {
    case Kind::Denied:
      return "deny";
    case Kind::Allowed:
      return "allow";
    case Kind::NoMatch:
      break;
  }
  return "ask";
}

TEST(ShellRuleTable, EverySimpleCommandOfALineIsJudged) {
  struct Row {
    const char* name;
    const char* command;
    const char* expected;
  };
  const Row rows[] = {
      // Separators.
      {"semicolon", "ls; rm x", "deny"},
      {"semicolon without blanks", "ls;rm x", "deny"},
      {"background", "ls & rm x", "deny"},
      {"pipe", "ls | rm -rf x", "deny"},
      {"pipe with stderr", "ls |& rm x", "deny"},
      {"and", "ls&&rm x", "deny"},
      {"or", "ls || rm x", "deny"},
      {"line feed", "ls\nrm x", "deny"},
      {"subshell", "(rm x)", "deny"},
      {"group", "{ rm x; }", "deny"},
      {"if", "if true; then rm x; fi", "deny"},
      {"loop body", "for f in *; do rm \"$f\"; done", "deny"},
      {"redirection before the program", "> out rm x", "deny"},
      {"every command allowed", "ls -la && git status | grep x; echo done", "allow"},
      {"one command not allowed", "ls && whoami", "ask"},
      // Substitutions.
      {"dollar paren", "echo $(rm x)", "deny"},
      {"back quotes", "echo `rm x`", "deny"},
      {"inside double quotes", "echo \"$(rm x)\"", "deny"},
      {"back quotes inside double quotes", "echo \"`rm x`\"", "deny"},
      {"nested", "echo $(echo $(rm x))", "deny"},
      {"input process substitution", "cat <(rm x)", "deny"},
      {"output process substitution", "ls > >(rm x)", "deny"},
      {"parameter default", "echo ${x:-$(rm y)}", "deny"},
      {"allowed substitution", "echo $(ls)", "allow"},
      {"substitution not allowed", "echo $(whoami)", "ask"},
      // Wrappers and programs that run their arguments.
      {"assignment", "FOO=1 rm x", "deny"},
      {"env", "env -i FOO=1 rm x", "deny"},
      {"env unset", "env -u HOME rm x", "deny"},
      {"command", "command rm x", "deny"},
      {"exec", "exec rm x", "deny"},
      {"nice", "nice -n 5 rm x", "deny"},
      {"nohup", "nohup rm x", "deny"},
      {"time", "time rm x", "deny"},
      {"timeout", "timeout -s KILL 5 rm x", "deny"},
      {"sudo", "sudo -u root rm x", "deny"},
      {"stdbuf", "stdbuf -oL rm x", "deny"},
      {"xargs", "ls | xargs -0 -n 1 rm -f", "deny"},
      {"bash -c", "bash -c 'rm x'", "deny"},
      {"sh -c after options", "sh -ec \"ls; rm x\"", "deny"},
      {"eval", "eval rm x", "deny"},
      {"program by path", "/bin/rm x", "deny"},
      {"program by relative path", "../../usr/bin/rm x", "deny"},
      {"find -exec", "find . -exec rm {} \\;", "deny"},
      {"find -execdir", "find . -execdir rm {} +", "deny"},
      {"find -ok", "find . -ok rm {} \\;", "deny"},
      {"find -delete", "find . -name '*.o' -delete", "deny"},
      {"find -exec of an allowed program", "find . -name '*.h' -exec grep -l x {} \\;", "allow"},
      {"find -exec of another program", "find . -exec whoami \\;", "ask"},
      {"git alias on the command line", "git -c alias.x='!rm f' x", "deny"},
      {"git alias of git words", "git -c alias.st=status st", "ask"},
      {"git option before subcommand", "git -C sub push origin", "deny"},
      {"git allowed", "git -C sub --no-pager status --short", "allow"},
      {"git setting that runs a program", "git -c core.pager='rm x' log", "ask"},
      {"wrapped allowed program", "nice ls", "ask"},
      // Quoting that hides nothing.
      {"quoted separator", "echo \"a; rm x\"", "allow"},
      {"single-quoted program name", "echo 'rm x'", "allow"},
      {"escaped separator", "echo a\\;rm x", "allow"},
      {"quoted and", "git status -- 'a && rm b'", "allow"},
      {"argument named rm", "echo rm", "allow"},
      {"quoted program", "'rm' x", "deny"},
      {"program split by quotes", "r\"m\" x", "deny"},
      // Here-documents.
      {"here-document body is data", "cat <<EOF\nrm x\nEOF", "allow"},
      {"substitution in a here-document", "cat <<EOF\n$(rm x)\nEOF", "deny"},
      {"quoted delimiter keeps the body literal", "cat <<'EOF'\n$(rm x)\nEOF", "allow"},
      {"command after a here-document", "cat <<EOF\nhi\nEOF\nrm x", "deny"},
      {"tab-stripped here-document", "cat <<-EOF\n\thi\n\tEOF\nls", "allow"},
      {"here-string", "cat <<< hi", "allow"},
      // Line continuations.
      {"continued arguments", "ls \\\n  -la", "allow"},
      {"continuation inside the program", "r\\\nm x", "deny"},
      {"continuation before an operator", "ls \\\n&& rm x", "deny"},
      // Lines that cannot be taken apart with confidence are asked about.
      {"program from a variable", "$CMD x", "ask"},
      {"program from a substitution", "$(echo ls) x", "ask"},
      {"program glob", "/bin/l? x", "ask"},
      {"output to a file", "ls > out.txt", "ask"},
      {"appending to a file", "echo x >> ~/.bashrc", "ask"},
      {"discarded output", "ls > /dev/null 2>&1", "allow"},
      {"descriptor duplication", "ls 2>&1 | grep x", "allow"},
      {"input from a file", "grep x < in.txt", "allow"},
      {"script from standard input", "cat x | bash", "ask"},
      {"unterminated quote", "echo 'unterminated", "ask"},
      {"unbalanced parenthesis", "ls )", "ask"},
      {"function definition", "f() { ls; }; f", "ask"},
      {"eval of a variable", "eval \"$X\"", "ask"},
      {"empty", "   ", "ask"},
  };
  auto store = fixed_rules();
  for (const Row& row : rows) EXPECT_EQ(outcome(*store, row.command), row.expected) << row.name << ": " << row.command;
}

TEST(ShellRuleTable, AnalysisReportsWhatRunsAndHowItWasFound) {
  auto a = shell_commands::analyse("FOO=1 sudo /bin/rm -rf x | wc -l");
  ASSERT_TRUE(a.confident);
  std::vector<std::string> shown;
  for (const auto& c : a.commands) {
    std::string line = c.deny_only ? "deny-only:" : c.derived ? "derived:" : "";
    for (const auto& w : c.words) line += "[" + w + "]";
    shown.push_back(line);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"[FOO=1][sudo][/bin/rm][-rf][x]", "derived:[sudo][/bin/rm][-rf][x]",
                                             "derived:[/bin/rm][-rf][x]", "deny-only:[rm][-rf][x]", "[wc][-l]"}));
}

// git aliases defined in the repository's own configuration, read the way git reads them.
TEST(ShellRuleTable, RepositoryGitAliasesAreLookedInto) {
  testing::TempDir dir("tavik-git-alias");
  const std::string repo = dir.path().string();
  ASSERT_EQ(
      std::system(("git init -q '" + repo + "' && git -C '" + repo + "' config alias.wipe '!rm -rf src' && git -C '" +
                   repo + "' config alias.st 'status --short' && git -C '" + repo + "' config alias.up 'push -f'")
                      .c_str()),
      0);
  std::filesystem::create_directories(dir.path() / "sub");
  const std::string sub = (dir.path() / "sub").string();
  auto store = fixed_rules();
  struct Row {
    const char* command;
    const char* expected;
  };
  for (const Row& row : {Row{"git wipe", "deny"}, Row{"git WIPE", "deny"}, Row{"git up origin", "deny"},
                         Row{"git st", "allow"}, Row{"git nosuchalias", "ask"}, Row{"ls && git wipe", "deny"}}) {
    EXPECT_EQ(outcome(*store, row.command, sub), row.expected) << row.command;
  }
  // Without a working directory nobody can say what a non-git word is: asked.
  EXPECT_EQ(outcome(*store, "git st"), "ask");

  // A configuration that includes other files leaves names it does not define unknown.
  testing::TempDir home("tavik-git-home");
  home.write(".gitconfig", "[include]\n\tpath = other\n[alias]\n\tlg = \"log --oneline\" ; comment\n");
  git_aliases::Sources sources{sub, home.path(), std::nullopt, "/nonexistent"};
  auto lookup = git_aliases::lookup(sources);
  EXPECT_EQ(lookup("lg").value, "log --oneline");
  EXPECT_EQ(lookup("wipe").value, "!rm -rf src");
  EXPECT_FALSE(lookup("other").known);
}

// File rules judge the path a call really reaches: through a directory link, a file link or
// /proc/self/root, with "..", and relative rules against the project directory.
TEST(FileRuleTable, DenyRulesHoldOnTheRealPathAndAllowRulesStayInside) {
  testing::TempDir root("tavik-file-rules");
  const std::filesystem::path project = root.path() / "project";
  const std::filesystem::path secret = root.path() / "secret";
  std::filesystem::create_directories(project / "src");
  root.write("secret/key", "k");
  root.write("project/.env", "TOKEN=x");
  std::filesystem::create_directory_symlink(secret, project / "dirlink");
  std::filesystem::create_symlink(secret / "key", project / "filelink");
  const std::string p = project.string();
  const std::string s = secret.string();

  auto store = std::make_shared<PolicyStore>();
  policy::add_rule_from_text(*store, "Read(" + s + "/**)", RuleSource::ProjectSettings);
  policy::add_rule_from_text(*store, "Read(.env)", RuleSource::ProjectSettings);
  policy::add_rule_from_text_unflagged(*store, "Write(" + p + "/**)", RuleSource::ProjectSettings);
  policy::add_rule_from_text_unflagged(*store, "Edit(src/**)", RuleSource::ProjectSettings);
  struct Row {
    const char* tool;
    std::string path;
    const char* expected;
  };
  const Row rows[] = {
      {"Read", s + "/key", "deny"},
      {"Read", p + "/dirlink/key", "deny"},
      {"Read", p + "/filelink", "deny"},
      {"Read", p + "/src/../dirlink/key", "deny"},
      {"Read", "/proc/self/root" + s + "/key", "deny"},
      {"Read", p + "/.env", "deny"},
      {"Read", ".env", "deny"},
      {"Read", p + "/src/main.cpp", "ask"},
      {"Write", p + "/src/new.cpp", "allow"},
      {"Write", p + "/dirlink/new.txt", "ask"},
      {"Write", p + "/filelink", "ask"},
      {"Write", p + "/../secret/x", "ask"},
      {"Edit", p + "/src/main.cpp", "allow"},
      {"Edit", p + "/main.cpp", "ask"},
  };
  for (const Row& row : rows) {
    const auto kind = policy::match_tool_call(*store, row.tool, json::Value{{"file_path", row.path}}, p).kind;
    const char* got = kind == Kind::Denied ? "deny" : kind == Kind::Allowed ? "allow" : "ask";
    EXPECT_STREQ(got, row.expected) << row.tool << " " << row.path;
  }
  // The process's own working directory seen through /proc/self/cwd.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(project);
  EXPECT_EQ(policy::match_tool_call(*store, "Read", json::Value{{"file_path", "/proc/self/cwd/dirlink/key"}}, p).kind,
            Kind::Denied);
  std::filesystem::current_path(previous);
}

}  // namespace
}  // namespace tavik::permissions
