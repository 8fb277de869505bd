#include <gtest/gtest.h>

#include "engine-core/permission/allow_always.hpp"
#include "permissions/rule_value.hpp"

namespace tavik::permissions::allow_always {
namespace {

// "id: Rule1, Rule2 | id: ..." for compact comparisons.
std::string shown(const std::vector<AllowAlwaysSuggestion>& suggestions) {
  std::string out;
  for (const auto& s : suggestions) {
    if (!out.empty()) out += " | ";
    out += s.id + ":";
    for (std::size_t i = 0; i < s.rules.size(); ++i) out += (i ? ", " : " ") + rule_value::format_rule(s.rules[i]);
  }
  return out;
}

std::optional<json::Value> command(const char* c) { return json::Value{{"command", c}}; }

TEST(AllowAlways, SuggestionsPerTool) {
  struct Case {
    const char* tool;
    std::optional<json::Value> input;
    const char* project;
    const char* expected;
  };
  const Case cases[] = {
      {"Bash", command("git commit -m fix"), "/w",
       "allow_always: Bash(git commit -m fix) | allow_always_generalized: Bash(git commit:*)"},
      {"Bash", command("cd '/w/app' && npm test"), "/w/app",
       "allow_always: Bash(npm test) | allow_always_generalized: Bash(npm test:*)"},
      {"Bash", command("ls -la"), "/w", "allow_always: Bash(ls -la) | allow_always_generalized: Bash(ls:*)"},
      {"Bash", command("npm test && git push"), "/w",
       "allow_always: Bash(npm test && git push) | allow_always_generalized: Bash(npm test:*), Bash(git push:*)"},
      {"Bash", command("npm test && ls -la"), "/w", "allow_always: Bash(npm test && ls -la)"},
      {"Bash", command("make build && make build"), "/w",
       "allow_always: Bash(make build && make build) | allow_always_generalized: Bash(make build:*)"},
      {"Bash", command("FOO=1 make build"), "/w", "allow_always: Bash(FOO=1 make build)"},
      {"Bash", command("sudo apt install x"), "/w", "allow_always: Bash(sudo apt install x)"},
      {"Bash", command("bash script.sh"), "/w", "allow_always: Bash(bash script.sh)"},
      {"Bash", command("echo (x) | wc"), "/w", "allow_always: Bash(echo \\(x\\) | wc)"},
      {"Bash", command("  bash  "), "/w", ""},
      {"Bash", command("sudo"), "/w", ""},
      {"Bash", command("   "), "/w", ""},
      // Written as it stands, a command with a colon would read as a broader prefix rule (`rm -rf :`
      // as rm -rf followed by anything): its exact rule is the first word, ':', and the rest.
      {"Bash", command("rm -rf :"), "/w", "allow_always: Bash(rm:-rf :) | allow_always_generalized: Bash(rm:*)"},
      {"Bash", command("echo  a:b"), "/w", "allow_always: Bash(echo:a:b) | allow_always_generalized: Bash(echo:*)"},
      {"Bash", command("docker run -v a:b img"), "/w",
       "allow_always: Bash(docker:run -v a:b img) | allow_always_generalized: Bash(docker run:*)"},
      {"Bash", command("ls :*"), "/w", "allow_always: Bash(ls::*) | allow_always_generalized: Bash(ls:*)"},
      {"PowerShell", command("Get-Item a:b"), "/w", "allow_always: PowerShell(Get-Item:a:b)"},
      // No rule allows just these: quotes and escapes are lost in the words a rule compares, a
      // chain's exact rule would cover each command alone, and a rule's first word cannot hold ':'
      // (nor can a generalised rule's prefix: `a:b c:*` would read as the program a).
      {"Bash", command("git commit -m 'fix: x'"), "/w", "allow_always_generalized: Bash(git commit:*)"},
      {"Bash", command("echo a\\:b"), "/w", "allow_always_generalized: Bash(echo:*)"},
      {"Bash", command("echo a:b && ls"), "/w", ""},
      {"Bash", command("a:b c"), "/w", ""},
      {"Bash", command("C:/tools/x.exe run"), "/w", ""},
      {"Bash", command("FOO=a:b make"), "/w", ""},
      {"Bash", command("'my prog' run"), "/w", "allow_always: Bash('my prog' run)"},
      {"Bash", command("echo a:(b)"), "/w", ""},
      {"Bash", command("sudo ls a:b"), "/w", ""},
      {"PowerShell", command("Get-Item 'a:b'"), "/w", ""},
      // `*` as a rule's content means every command, which no answer may store.
      {"Bash", command("*"), "/w", ""},
      {"Bash", command("printf '%s\\n' x"), "/w",
       "allow_always: Bash(printf '%s\\\\n' x) | allow_always_generalized: Bash(printf:*)"},
      {"PowerShell", command("Get-ChildItem"), "/w", "allow_always: PowerShell(Get-ChildItem)"},
      {"Bash", std::nullopt, "/w", ""},
      {"Bash", json::Value{{"command", 3}}, "/w", ""},
      {"Write", std::nullopt, "/w/app", "allow_always: Write(/w/app/**)"},
      {"Edit", json::Value("x"), "/w/app/", "allow_always: Edit(/w/app/**)"},
      {"Read", std::nullopt, "", "allow_always: Read(/**)"},
      // On Linux a backslash belongs to the folder's name: the rule must name this folder.
      {"Write", std::nullopt, "/w/a\\b", "allow_always: Write(/w/a\\\\b/**)"},
      {"Grep", json::Value{{"pattern", "x"}}, "/w", ""},
      {"bash", command("ls"), "/w", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(generalize_allow_rule(c.tool, c.input, c.project)), c.expected)
        << c.tool << " " << c.input.value_or("");
  }
  EXPECT_EQ(shown(generalize_allow_rule("Edit", std::nullopt, "C:\\proj", PathStyle::Windows)),
            "allow_always: Edit(C:/proj/**)");
  EXPECT_EQ(shown(generalize_allow_rule("Bash", command("cd 'C:/Work/App' && npm test"), "C:\\work\\app",
                                        PathStyle::Windows)),
            "allow_always: Bash(npm test) | allow_always_generalized: Bash(npm test:*)");
}

TEST(AllowAlways, OptionsOfABashQuestion) {
  auto base = [] {
    return std::vector<PermissionOption>{{"allow_once", "allow once", PermissionOptionKind::AllowOnce},
                                         {"allow_always", "allow always", PermissionOptionKind::AllowAlways},
                                         {"reject_once", "reject once", PermissionOptionKind::RejectOnce}};
  };
  auto options = base();
  prepare_allow_always_options("Bash", command("npm test && git push"), options, "/w");
  ASSERT_EQ(options.size(), 4u);
  EXPECT_EQ(options[1].label, "allow always exact command");
  EXPECT_EQ(options[2], (PermissionOption{"allow_always_generalized", "allow always npm test + git push commands",
                                          PermissionOptionKind::AllowAlways}));
  EXPECT_EQ(options[3].id, "reject_once");

  auto relabelled = base();
  prepare_allow_always_options("Bash", command("npm test && ls -la"), relabelled, "/w");
  ASSERT_EQ(relabelled.size(), 3u);
  EXPECT_EQ(relabelled[1], (PermissionOption{"allow_always", "allow always exact command",
                                             PermissionOptionKind::AllowAlways}));

  // Without an exact rule the one "always" answer is the generalised one, and choosing it stores
  // what it says.
  auto generalised_only = base();
  prepare_allow_always_options("Bash", command("git commit -m 'fix: x'"), generalised_only, "/w");
  ASSERT_EQ(generalised_only.size(), 3u);
  EXPECT_EQ(generalised_only[1], (PermissionOption{"allow_always_generalized", "allow always git commit commands",
                                                   PermissionOptionKind::AllowAlways}));

  // Nothing could be stored: "allow always" is not offered.
  const auto without_always = std::vector<PermissionOption>{base()[0], base()[2]};
  for (const char* c : {"bash", "a:b c", "echo a:b && ls"}) {
    auto options_of = base();
    prepare_allow_always_options("Bash", command(c), options_of, "/w");
    EXPECT_EQ(options_of, without_always) << c;
  }
  auto grep = base();
  prepare_allow_always_options("Grep", json::Value{{"pattern", "x"}}, grep, "/w");
  EXPECT_EQ(grep, without_always);

  auto write = base();
  prepare_allow_always_options("Write", json::Value{{"file_path", "/w/a"}}, write, "/w");
  EXPECT_EQ(write, base());

  EXPECT_TRUE(is_allow_always_option("allow_always"));
  EXPECT_TRUE(is_allow_always_option("allow_always_generalized"));
  EXPECT_FALSE(is_allow_always_option("allow_always_x"));
  EXPECT_FALSE(is_allow_always_option(""));
}

}  // namespace
}  // namespace tavik::permissions::allow_always
