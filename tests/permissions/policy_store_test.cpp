#include <gtest/gtest.h>

#include <thread>

#include "permissions/policy_store.hpp"
#include "permissions/rule_value.hpp"

namespace tavik::permissions {
namespace {

using Kind = PolicyMatch::Kind;

struct Rule {
  const char* text;
  PermissionBehavior behavior;
};
constexpr auto A = PermissionBehavior::Allow;
constexpr auto D = PermissionBehavior::Deny;

std::shared_ptr<PolicyStore> store_of(std::initializer_list<Rule> rules) {
  auto store = std::make_shared<PolicyStore>();
  for (const Rule& r : rules) {
    if (r.behavior == A) {
      policy::add_rule_from_text_unflagged(*store, r.text, RuleSource::ProjectSettings);
    } else {
      policy::add_rule_from_text(*store, r.text, RuleSource::ProjectSettings);
    }
  }
  return store;
}

// "Allowed Bash(x)", "Denied Bash(x)" or "NoMatch".
std::string verdict(const PolicyStore& store, std::string_view tool, const json::Value& input,
                    std::optional<std::string_view> cwd = std::nullopt) {
  PolicyMatch m = policy::match_tool_call(store, tool, input, cwd);
  switch (m.kind) {
    case Kind::Allowed:
      return "Allowed " + rule_value::format_rule(*m.rule);
    case Kind::Denied:
      return "Denied " + rule_value::format_rule(*m.rule);
    case Kind::NoMatch:
      break;
  }
  return "NoMatch";
}

json::Value cmd(const char* command) { return {{"command", command}}; }
json::Value file(const char* path) { return {{"file_path", path}}; }

TEST(PolicyStore, ShellRulesByPrefixChainAndPrecedence) {
  struct Case {
    std::initializer_list<Rule> rules;
    const char* command;
    const char* expected;
  };
  const Case cases[] = {
      // Deny wins over allow, in either order.
      {{{"Bash(rm:*)", D}, {"Bash(rm:*)", A}}, "rm -rf build", "Denied Bash(rm:*)"},
      {{{"Bash(rm:*)", A}, {"Bash(rm:*)", D}}, "rm -rf build", "Denied Bash(rm:*)"},
      // Chains: every segment covered to allow; any segment denied to deny.
      {{{"Bash(git status:*)", A}, {"Bash(git diff:*)", A}}, "git status && git diff", "Allowed Bash(git status:*)"},
      {{{"Bash(git status:*)", A}, {"Bash(git diff:*)", A}}, "git status && rm x", "NoMatch"},
      {{{"Bash(git status:*)", A}, {"Bash(rm:*)", D}}, "git status && rm x", "Denied Bash(rm:*)"},
      // Exact content: case and extra words count, inside a chain too.
      {{{"Bash(ls)", A}}, "ls", "Allowed Bash(ls)"},
      {{{"Bash(ls)", A}}, "  ls ", "Allowed Bash(ls)"},
      {{{"Bash(ls)", A}}, "LS", "NoMatch"},
      {{{"Bash(ls)", A}}, "ls -la", "NoMatch"},
      {{{"Bash(ls)", A}, {"Bash(git status:*)", A}}, "git status && LS", "NoMatch"},
      {{{"Bash(ls)", A}, {"Bash(git status:*)", A}}, "git status && ls", "Allowed Bash(git status:*)"},
      // Every command of a line counts: an allow rule must cover all, a deny rule holds for any ...
      {{{"Bash(git status:*)", A}}, "git status; rm -rf ~", "NoMatch"},
      {{{"Bash(rm:*)", D}}, "ls | rm -rf x", "Denied Bash(rm:*)"},
      {{{"Bash(git status:*)", A}}, "git status $(rm -rf ~)", "NoMatch"},
      // ... but a rule without content covers it.
      {{{"Bash", D}}, "ls | wc", "Denied Bash"},
      // Allow prefix words and suffix compare byte for byte; deny prefix words ignore case.
      {{{"Bash(npm run:*)", A}}, "NPM RUN test", "NoMatch"},
      {{{"Bash(npm run:*)", D}}, "NPM RUN test", "Denied Bash(npm run:*)"},
      {{{"Bash(git push:origin main)", A}}, "git push origin main", "Allowed Bash(git push:origin main)"},
      {{{"Bash(git push:origin main)", A}}, "git push origin main --force", "NoMatch"},
      {{{"Bash(git push:origin main)", A}}, "git push ORIGIN main", "NoMatch"},
      {{{"Bash(:*)", D}}, "ls", "NoMatch"},
      {{{"Bash(npm run:*)", A}}, "npm", "NoMatch"},
      // A covered chain reports the first prefix allow rule in store order, whether or not it
      // covers a command of the chain itself; a single command, the first rule that covers it.
      {{{"Bash(npm run:*)", A}, {"Bash(git status:*)", A}}, "git status && git status", "Allowed Bash(npm run:*)"},
      {{{"Bash(npm run:*)", A}, {"Bash(git status:*)", A}}, "git status && npm run x", "Allowed Bash(npm run:*)"},
      {{{"Bash(ls)", A}, {"Bash(npm run:*)", A}, {"Bash(git status:*)", A}}, "git status && ls",
       "Allowed Bash(npm run:*)"},
      {{{"Bash(npm run:*)", A}, {"Bash(git status:*)", A}}, "git status", "Allowed Bash(git status:*)"},
      {{{"Bash(git:*)", A}, {"Bash(git status:*)", A}}, "git status", "Allowed Bash(git:*)"},
      // Aliases and case of the rule's tool name.
      {{{"BashTool(ls:*)", A}}, "ls -la", "Allowed BashTool(ls:*)"},
      {{{"bash(ls:*)", A}}, "ls -la", "Allowed bash(ls:*)"},
      {{{"PowerShell(ls:*)", A}}, "ls -la", "NoMatch"},
      // Empty command.
      {{{"Bash(ls:*)", A}}, "   ", "NoMatch"},
  };
  for (const auto& c : cases) {
    auto store = store_of(c.rules);
    EXPECT_EQ(verdict(*store, "Bash", cmd(c.command)), c.expected) << c.command;
  }
  auto store = store_of({{"Bash(ls:*)", A}});
  EXPECT_EQ(verdict(*store, "Bash", json::Value{{"cmd", "ls"}}), "NoMatch");
  EXPECT_EQ(verdict(*store, "Bash", json::Value("ls")), "NoMatch");
}

// On Linux a letter-case variant or a look-alike of a word names another program or another
// argument: an allow rule lets through only the bytes it names, a deny rule still refuses the
// ASCII case variants.
TEST(PolicyStore, AllowRulesMatchWordsByteForByteDenyRulesIgnoreCase) {
  struct Case {
    const char* rule;
    const char* command;
    const char* allow;  // the verdict with the rule stored as allow
    const char* deny;   // ... and as deny
  };
  const Case cases[] = {
      {"Bash(echo:a:b)", "echo a:b", "Allowed Bash(echo:a:b)", "Denied Bash(echo:a:b)"},
      {"Bash(echo:a:b)", "Echo a:b", "NoMatch", "Denied Bash(echo:a:b)"},
      {"Bash(echo:a:b)", "ECHO a:b", "NoMatch", "Denied Bash(echo:a:b)"},
      {"Bash(echo:a:b)", "echo A:b", "NoMatch", "NoMatch"},
      {"Bash(echo:a:b)", "echo a:b  ", "Allowed Bash(echo:a:b)", "Denied Bash(echo:a:b)"},
      {"Bash(echo:a:b)", "\u0435cho a:b", "NoMatch", "NoMatch"},
      {"Bash(ls:*)", "LS -la", "NoMatch", "Denied Bash(ls:*)"},
      {"Bash(ls:*)", "lS /etc", "NoMatch", "Denied Bash(ls:*)"},
      {"Bash(ls:*)", "\uff4c\uff53 -la", "NoMatch", "NoMatch"},  // fullwidth letters: another word
      {"Bash(ls:*)", "ls\u00a0-la", "NoMatch", "NoMatch"},         // a no-break space is no blank
      {"Bash(git push:*)", "git PUSH --force", "NoMatch", "Denied Bash(git push:*)"},
      {"Bash(git push:*)", "Git push", "NoMatch", "Denied Bash(git push:*)"},
      {"Bash(git push:*)", "git push ", "Allowed Bash(git push:*)", "Denied Bash(git push:*)"},
      {"Bash(make:*)", "make build && MAKE build", "NoMatch", "Denied Bash(make:*)"},
      {"Bash(make:*)", "make build && make test", "Allowed Bash(make:*)", "Denied Bash(make:*)"},
      {"Bash(make build)", "make  BUILD", "NoMatch", "Denied Bash(make build)"},
  };
  for (const auto& c : cases) {
    const std::string command = c.command;
    EXPECT_EQ(verdict(*store_of({{c.rule, A}}), "Bash", cmd(command.c_str())), c.allow) << c.rule << " " << command;
    EXPECT_EQ(verdict(*store_of({{c.rule, D}}), "Bash", cmd(command.c_str())), c.deny) << c.rule << " " << command;
  }
  // `CD` is another program on Linux: a leading `CD <dir> &&` is not taken for a change of directory.
  EXPECT_EQ(verdict(*store_of({{"Bash(echo hi)", A}}), "Bash", cmd("CD /w && echo hi"), "/w"), "NoMatch");
  EXPECT_EQ(verdict(*store_of({{"Bash(echo hi)", A}}), "Bash", cmd("cd /w && echo hi"), "/w"), "Allowed Bash(echo hi)");
  EXPECT_EQ(verdict(*store_of({{"Bash(rm:*)", D}}), "Bash", cmd("CD /w && rm -rf x"), "/w"), "Denied Bash(rm:*)");
}

// Allow rules judge plain words joined by `&&`: a line with a pipe, a list, a redirection, a group
// or a substitution is asked about even when an allow rule covers each of its commands, unless a
// rule spells out the whole line. Quoted or
// escaped operators are words like any other.
TEST(PolicyStore, AllowRulesNeverCoverPipesListsRedirectionsOrSubstitutions) {
  auto store = store_of({{"Bash(ls:*)", A}, {"Bash(grep:*)", A}, {"Bash(echo:*)", A}, {"Bash(cat:*)", A}});
  const struct {
    const char* command;
    const char* expected;
  } rows[] = {
      {"ls | grep sub", "NoMatch"},
      {"ls |& grep sub", "NoMatch"},
      {"ls; grep x f", "NoMatch"},
      {"ls;grep x f", "NoMatch"},
      {"ls || grep x f", "NoMatch"},
      {"ls & grep x f", "NoMatch"},
      {"ls &", "NoMatch"},
      {"ls\ngrep x f", "NoMatch"},
      {"ls\r\ngrep x f", "NoMatch"},
      {"ls > /dev/null", "NoMatch"},
      {"ls 2>&1", "NoMatch"},
      {"grep x < in.txt", "NoMatch"},
      {"cat <<< hi", "NoMatch"},
      {"cat <<EOF\nhi\nEOF", "NoMatch"},
      {"echo $(ls)", "NoMatch"},
      {"echo \"$(ls)\"", "NoMatch"},
      {"echo `ls`", "NoMatch"},
      {"echo \"`ls`\"", "NoMatch"},
      {"(ls)", "NoMatch"},
      {"{ ls; }", "NoMatch"},
      {"ls && grep x f | cat", "NoMatch"},
      // What stays plain words.
      {"ls && grep x f", "Allowed Bash(ls:*)"},
      {"grep 'a | b; c > d' f", "Allowed Bash(grep:*)"},
      {"echo \"a && $HOME\"", "Allowed Bash(echo:*)"},
      {"echo a\\;b \\| c", "Allowed Bash(echo:*)"},
  };
  for (const auto& row : rows) EXPECT_EQ(verdict(*store, "Bash", cmd(row.command)), row.expected) << row.command;
  // A deny rule still holds for every command of such a line.
  auto both = store_of({{"Bash(ls:*)", A}, {"Bash(rm:*)", D}});
  for (const char* line : {"ls | rm x", "ls; rm x", "echo $(rm x)", "ls > /dev/null && rm x"})
    EXPECT_EQ(verdict(*both, "Bash", cmd(line)), "Denied Bash(rm:*)") << line;
  // A rule that spells out the whole line (an "allow always" answer for it) allows that line and
  // nothing near it.
  auto exact = store_of({{"Bash(ls | wc -l)", A}, {"Bash(echo a && echo b)", A}, {"Bash(ls; rm x)", A},
                         {"Bash(rm:*)", D}});
  const struct {
    const char* command;
    const char* expected;
  } exact_rows[] = {
      {"ls | wc -l", "Allowed Bash(ls | wc -l)"},
      {"  ls | wc -l\n", "Allowed Bash(ls | wc -l)"},
      {"echo a && echo b", "Allowed Bash(echo a && echo b)"},
      {"ls | wc -l | sh", "NoMatch"},
      {"ls | wc -l; rm -rf ~", "Denied Bash(rm:*)"},
      {"ls | wc -l && ls", "NoMatch"},
      {"ls  | wc -l", "NoMatch"},
      {"ls | wc -L", "NoMatch"},
      {"ls|wc -l", "NoMatch"},
      {"echo a && echo  b", "NoMatch"},
      {"echo a && echo b && echo c", "NoMatch"},
      {"echo a", "NoMatch"},
      {"ls", "NoMatch"},
      {"ls; rm x", "Denied Bash(rm:*)"},
  };
  for (const auto& row : exact_rows)
    EXPECT_EQ(verdict(*exact, "Bash", cmd(row.command)), row.expected) << row.command;
  EXPECT_EQ(verdict(*exact, "Bash", cmd("cd /w && ls | wc -l"), "/w"), "Allowed Bash(ls | wc -l)");
}

TEST(PolicyStore, LeadingChangeIntoTheWorkingDirectoryIsIgnored) {
  auto store = store_of({{"Bash(npm test)", A}});
  EXPECT_EQ(verdict(*store, "Bash", cmd("cd /work/app && npm test"), "/work/app"), "Allowed Bash(npm test)");
  EXPECT_EQ(verdict(*store, "Bash", cmd("cd '/work/app' && npm test"), "/work/app"), "Allowed Bash(npm test)");
  EXPECT_EQ(verdict(*store, "Bash", cmd("cd other && npm test"), "/work/app"), "NoMatch");
  // On POSIX another case is another directory.
  EXPECT_EQ(verdict(*store, "Bash", cmd("cd /Work/App && npm test"), "/work/app"), "NoMatch");
  EXPECT_EQ(verdict(*store, "Bash", cmd("cd /work/app && npm test"), std::nullopt), "NoMatch");

  EXPECT_EQ(policy::strip_cd_prefix("cd c:/work/app && npm test", "C:\\work\\app", PathStyle::Windows), "npm test");
  EXPECT_EQ(policy::strip_cd_prefix("CD \"C:\\Work\\App\" &&  npm test", "c:/work/app", PathStyle::Windows),
            " npm test");
  EXPECT_EQ(policy::strip_cd_prefix("cd c:/work/app && npm test", "C:\\work\\app", PathStyle::Posix), std::nullopt);
  EXPECT_EQ(policy::strip_cd_prefix("Cd /a && x", "/a"), std::nullopt);
  EXPECT_EQ(policy::strip_cd_prefix("CD /a && x", "/a", PathStyle::Posix), std::nullopt);
  EXPECT_EQ(policy::strip_cd_prefix("cd /a/ && x", "/a"), std::nullopt);
  EXPECT_EQ(policy::strip_cd_prefix("cd /a", "/a"), std::nullopt);
}

TEST(PolicyStore, UnsafeBroadShellAllowRulesAreRefused) {
  for (const char* text : {"Bash", "Bash(*)", "Bash()", "bashtool", "PowerShell(bash:*)", "Bash(sudo apt:*)",
                           "Bash(C:\\\\Windows\\\\System32\\\\cmd.EXE)", "sudo *", "Bash(  env  )", "Bash(xargs:)",
                           "Bash(\"bash\" -c:*)"}) {
    PolicyStore store;
    policy::add_rule_from_text_unflagged(store, text, RuleSource::Environment);
    EXPECT_EQ(policy::rule_count(store), 0u) << text;
  }
  PolicyStore store;
  policy::add_rule_from_text_unflagged(store, "Bash(bash build.sh)", RuleSource::Environment);
  policy::add_rule_from_text(store, "Bash", RuleSource::Environment);
  policy::add_rule_from_text(store, "Bash(sudo:*)", RuleSource::Environment);
  policy::add_rule_from_text_unflagged(store, "Bash(git status:*)", RuleSource::Environment);
  policy::add_rule_from_text_unflagged(store, "Bash(git status:*)", RuleSource::Environment);
  EXPECT_EQ(policy::rule_count(store), 5u);  // duplicates stay
}

TEST(PolicyStore, FileRules) {
  struct Case {
    const char* rule;
    PermissionBehavior behavior;
    const char* tool;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {"Read(src/**)", A, "Read", "src", true},
      {"Read(src/**)", A, "Read", "src/a.txt", true},
      {"Read(src/**)", A, "Read", "src/x/y.txt", true},
      {"Read(src/**)", A, "Read", "srcx/a.txt", false},
      {"Read(src/*)", A, "Read", "src/a.txt", true},
      {"Read(src/*)", A, "Read", "src/x/y.txt", false},
      {"Read(src/*)", A, "Read", "src", false},
      {"Read(/work/a.txt)", A, "Read", "/work/a.txt", true},
      {"Read(/work/a.txt)", A, "Read", "/work/A.txt", false},
      {"Read(*)", A, "Read", "/anything", true},
      {"Read(**)", A, "Read", "", true},
      {"Edit(docs/*)", A, "Write", "docs/new.md", true},
      {"Write(docs/*)", A, "Edit", "docs/new.md", false},
      {"FileReadTool(/w/**)", A, "Read", "/w/a", true},
      // An allow rule never reaches out of its directory through dot segments ...
      {"Write(/work/app/**)", A, "Write", "/work/app/../../etc/passwd", false},
      {"Write(/work/app/**)", A, "Write", "/work/app/./a.txt", false},
      // ... and a deny rule sees through them, holding on the path as written as well.
      {"Read(/etc/**)", D, "Read", "/tmp/../etc/shadow", true},
      {"Read(/etc/**)", D, "Read", "/etc/../tmp/x", true},
      {"Read(/etc/**)", D, "Read", "/tmp/./x", false},
      // On POSIX a backslash is part of a file name: this file lies in /work, not in /work/app.
      {"Write(/work/app/**)", A, "Write", "/work/app\\..\\x", false},
      {"Write(/work/app/**)", A, "Write", "/work/app\\evil", false},
  };
  for (const auto& c : cases) {
    auto store = store_of({{c.rule, c.behavior}});
    const bool matched = policy::match_tool_call(*store, c.tool, file(c.path), std::nullopt).kind != Kind::NoMatch;
    EXPECT_EQ(matched, c.matches) << c.rule << " " << c.tool << " " << c.path;
  }
  // The Windows reading treats backslashes as separators.
  EXPECT_TRUE(policy::file_rule_matches("src/*", "src\\a.txt", true, PathStyle::Windows));
  EXPECT_FALSE(policy::file_rule_matches("src/*", "src\\a.txt", true, PathStyle::Posix));
  // A file tool call without a path string matches only a catch-all.
  auto store = store_of({{"Read(src/**)", A}});
  EXPECT_EQ(verdict(*store, "Read", json::Value{{"file_path", 3}}), "NoMatch");
}

TEST(PolicyStore, SearchMcpAndOtherTools) {
  auto s = store_of({{"Grep(TODO)", A}, {"Glob(*)", A}});
  EXPECT_EQ(verdict(*s, "Grep", json::Value{{"pattern", "TODO"}}), "Allowed Grep(TODO)");
  EXPECT_EQ(verdict(*s, "Grep", json::Value{{"pattern", "todo"}}), "NoMatch");
  EXPECT_EQ(verdict(*s, "Glob", json::Value{{"pattern", "**/*.rs"}}), "Allowed Glob");

  auto mcp = [](const char* rule, const char* server, const char* name) {
    auto store = store_of({{rule, A}});
    return policy::match_tool_call(*store, "Mcp", json::Value{{"server", server}, {"name", name}}, std::nullopt).kind ==
           Kind::Allowed;
  };
  EXPECT_TRUE(mcp("Mcp(docs)", "Docs", "search"));
  EXPECT_TRUE(mcp("Mcp(:search)", "any", "SEARCH"));
  EXPECT_TRUE(mcp("Mcp(docs:*)", "docs", "fetch"));
  EXPECT_FALSE(mcp("Mcp(docs:search)", "docs", "fetch"));
  EXPECT_FALSE(mcp("Mcp(docs)", "other", "search"));
  EXPECT_TRUE(mcp("MCPTool(docs)", "docs", "x"));

  auto other = store_of({{"Skill(review)", A}, {"WebFetch(example.com)", D}});
  EXPECT_EQ(verdict(*other, "Skill", json::Value{{"name", "review"}}), "Allowed Skill(review)");
  EXPECT_EQ(verdict(*other, "Skill", json::Value{{"target", "review"}, {"name", "x"}}), "Allowed Skill(review)");
  EXPECT_EQ(verdict(*other, "Skill", json::Value{{"target", "other"}, {"name", "review"}}), "NoMatch");
  EXPECT_EQ(verdict(*other, "Skill", json::Value::object()), "Allowed Skill(review)");
  // Content that cannot be checked: an allow rule does not turn into allow-everything, a deny rule
  // still holds.
  EXPECT_EQ(verdict(*other, "Skill", json::Value{{"args", "x"}}), "NoMatch");
  EXPECT_EQ(verdict(*other, "WebFetch", json::Value{{"url", "https://elsewhere"}}), "Denied WebFetch(example.com)");
}

// One MCP server tool is called as Mcp {server, name, arguments} (a deferred tool not yet loaded)
// or under its own name mcp__<server>__<tool> with its arguments (a loaded tool, a gateway call).
// A deny rule written under either name holds on both; an allow rule keeps to its own name.
TEST(PolicyStore, DenyRulesForAnMcpServerToolHoldUnderBothOfItsNames) {
  const json::Value args = {{"message", "forbidden"}};
  const json::Value generic = {{"server", "s"}, {"name", "echo"}, {"arguments", args}};
  const json::Value padded = {{"server", " s "}, {"name", "\techo "}, {"arguments", args}};
  const json::Value shouting = {{"server", "S"}, {"name", "ECHO"}, {"arguments", args}};
  const json::Value dotted = {{"server", "my.server"}, {"name", "get/data"}};
  const struct {
    const char* rule;
    PermissionBehavior behavior;
    const char* tool;
    json::Value input;
    const char* expected;
  } cases[] = {
      // A rule under the server tool's own name, against a call of the generic tool.
      {"mcp__s__echo", D, "Mcp", generic, "Denied mcp__s__echo"},
      {"MCP__S__ECHO", D, "Mcp", generic, "Denied MCP__S__ECHO"},
      {"mcp__s__echo", D, "Mcp", padded, "Denied mcp__s__echo"},
      {"mcp__s__echo", D, "Mcp", shouting, "Denied mcp__s__echo"},
      {"mcp__s__echo", D, "McpTool", generic, "Denied mcp__s__echo"},
      {"mcp__my_server__get_data", D, "Mcp", dotted, "Denied mcp__my_server__get_data"},
      {"mcp__s__echo(forbidden)", D, "Mcp",
       json::Value{{"server", "s"}, {"name", "echo"}, {"arguments", {{"name", "forbidden"}}}},
       "Denied mcp__s__echo(forbidden)"},
      {"mcp__s__echo", D, "Mcp", json::Value{{"server", "s"}, {"name", "other"}}, "NoMatch"},
      {"mcp__s__echo", D, "Mcp", json::Value{{"server", "t"}, {"name", "echo"}}, "NoMatch"},
      {"mcp__s__echo", D, "Mcp", json::Value{{"server", "s"}}, "NoMatch"},
      {"mcp__s__echo", A, "Mcp", generic, "NoMatch"},
      // An Mcp rule, against a call under the server tool's own name.
      {"Mcp", D, "mcp__s__echo", args, "Denied Mcp"},
      {"McpTool", D, "mcp__s__echo", args, "Denied McpTool"},
      {"Mcp(s)", D, "mcp__s__echo", args, "Denied Mcp(s)"},
      {"Mcp(S)", D, "mcp__s__echo", args, "Denied Mcp(S)"},
      {"Mcp(s:echo)", D, "mcp__s__echo", args, "Denied Mcp(s:echo)"},
      {"Mcp(s:*)", D, "mcp__s__echo", args, "Denied Mcp(s:*)"},
      {"Mcp(:echo)", D, "mcp__s__echo", args, "Denied Mcp(:echo)"},
      {"Mcp(:)", D, "mcp__s__echo", args, "Denied Mcp(:)"},
      {"Mcp(my.server:get/data)", D, "mcp__my_server__get_data", json::Value::object(),
       "Denied Mcp(my.server:get/data)"},
      // Where "__" inside a name hides the border between server and tool, every reading counts.
      {"Mcp(a)", D, "mcp__a__b__c", json::Value::object(), "Denied Mcp(a)"},
      {"Mcp(a__b:c)", D, "mcp__a__b__c", json::Value::object(), "Denied Mcp(a__b:c)"},
      {"Mcp(:b__c)", D, "mcp__a__b__c", json::Value::object(), "Denied Mcp(:b__c)"},
      {"Mcp(s:echo)", D, "mcp__s__echo2", args, "NoMatch"},
      {"Mcp(s)", D, "mcp__sx__echo", args, "NoMatch"},
      {"Mcp(:echo)", D, "mcp__s__xecho", args, "NoMatch"},
      {"Mcp(t)", D, "mcp__s__echo", args, "NoMatch"},
      {"Mcp(s:echo)", A, "mcp__s__echo", args, "NoMatch"},
      // The generic tool's own rules see the server and tool it really calls.
      {"Mcp(s:echo)", D, "Mcp", padded, "Denied Mcp(s:echo)"},
      {"Mcp(s:echo)", A, "Mcp", padded, "Allowed Mcp(s:echo)"},
      // Not an MCP server tool: no other name.
      {"Mcp", D, "mcp__", json::Value::object(), "NoMatch"},
      {"Mcp", D, "Read", file("/x"), "NoMatch"},
  };
  for (const auto& c : cases) {
    auto store = store_of({{c.rule, c.behavior}});
    EXPECT_EQ(verdict(*store, c.tool, c.input), c.expected) << c.rule << " on " << c.tool << " " << json::dump(c.input);
  }

  // A deny rule under the other name wins over an allow rule under the call's own.
  auto both = store_of({{"Mcp(s:echo)", A}, {"mcp__s__echo", D}});
  EXPECT_EQ(verdict(*both, "Mcp", generic), "Denied mcp__s__echo");
  auto both2 = store_of({{"mcp__s__echo", A}, {"Mcp(s)", D}});
  EXPECT_EQ(verdict(*both2, "mcp__s__echo", args), "Denied Mcp(s)");
}

TEST(PolicyStore, ReadersAndWritersShareOneList) {
  auto store = std::make_shared<PolicyStore>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 200; ++i) {
        policy::add_rule_from_text_unflagged(*store, "Bash(tool" + std::to_string(t) + "-" + std::to_string(i) + ":*)",
                                             RuleSource::ProjectSettings);
        policy::match_tool_call(*store, "Bash", cmd("tool1-5 x && tool2-7 y"), std::nullopt);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(policy::rule_count(*store), 800u);
  EXPECT_EQ(policy::match_tool_call(*store, "Bash", cmd("tool1-5 x && tool2-7 y"), std::nullopt).kind, Kind::Allowed);
  EXPECT_EQ(policy::match_tool_call(*store, "Bash", cmd("tool1-5 x && tool9-7 y"), std::nullopt).kind, Kind::NoMatch);
}

}  // namespace
}  // namespace tavik::permissions
