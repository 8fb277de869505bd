// Folding look-only tool uses into one activity line: what each tool use is, what a group counts,
// and the line written from the counts.

#include <gtest/gtest.h>

#include <string>

#include "messages/activity_summary.hpp"
#include "messages/collapse_accumulator.hpp"
#include "messages/collapse_kind.hpp"

namespace tavik::messages::collapse_grouping {
namespace {

using json::Value;
using Tag = CollapseTag;
using Opt = std::optional<std::string>;

// Empty predicates and a false last argument mean that nothing here counts as memory and that a
// shell command which is no search, read or listing stays NotCollapsible. Tests that need either
// feature call classify_tool_use directly.
CollapseKind classify(std::string_view name, const Value& input) { return classify_tool_use(name, input, {}, false); }
CollapseKind bash(const std::string& command) { return classify("Bash", Value{{"command", command}}); }

// Input of the wrong shape must not change the tag. A missing path, a number in its place or a
// null input still gives Read, with the optional fields left unset.
TEST(CollapseKind, ToolsByName) {
  struct Case {
    const char* label;
    std::string name;
    Value input;
    Tag tag;
    // An unset Opt is not the same as an empty string: {} in a row demands that the field was
    // never filled. A search therefore has to leave path unset, even when its input carries one,
    // as the Grep row with path "x" shows.
    Opt path, pattern, detail;
    std::string server;
  };
  const Case cases[] = {
      {"mcp query", "mcp__docs__search", {{"query", "tokio"}}, Tag::McpQuery, {}, {}, "\"tokio\"", "docs"},
      {"mcp without tool part", "mcp__docs", Value::object(), Tag::McpQuery, {}, {}, {}, "docs"},
      {"bare mcp prefix", "mcp__", Value(), Tag::McpQuery, {}, {}, {}, ""},
      {"mcp query not a string", "mcp__a__b", {{"query", 3}}, Tag::McpQuery, {}, {}, {}, "a"},
      {"LS", "LS", {{"path", "src"}}, Tag::List, "src", {}, {}, ""},
      {"Read", "Read", {{"file_path", "a.rs"}}, Tag::Read, "a.rs", {}, "a.rs", ""},
      {"Read without path", "Read", Value::object(), Tag::Read, {}, {}, {}, ""},
      {"Read with a number", "Read", {{"file_path", 7}}, Tag::Read, {}, {}, {}, ""},
      {"Read of null input", "Read", Value(), Tag::Read, {}, {}, {}, ""},
      {"Glob", "Glob", {{"pattern", "**/*.rs"}}, Tag::Search, {}, "**/*.rs", "\"**/*.rs\"", ""},
      {"Grep without pattern", "Grep", {{"path", "x"}}, Tag::Search, {}, {}, {}, ""},
      {"Search", "Search", {{"pattern", "p"}}, Tag::Search, {}, "p", "\"p\"", ""},
      {"Edit", "Edit", {{"file_path", "a"}}, Tag::NotCollapsible, {}, {}, {}, ""},
      {"Write", "Write", {{"file_path", "a"}}, Tag::NotCollapsible, {}, {}, {}, ""},
      {"repl", "repl", Value(), Tag::Repl, {}, {}, {}, ""},
      {"REPL", "REPL", Value(), Tag::Repl, {}, {}, {}, ""},
      {"ToolSearch", "ToolSearch", Value(), Tag::Silent, {}, {}, {}, ""},
      {"Snip", "Snip", Value(), Tag::Silent, {}, {}, {}, ""},
      {"names are case-sensitive", "read", {{"file_path", "a"}}, Tag::NotCollapsible, {}, {}, {}, ""},
      {"a deferred call is not looked into",
       "InvokeDeferredTool",
       {{"tool_name", "Read"}},
       Tag::NotCollapsible,
       {},
       {},
       {},
       ""},
      {"WebFetch", "WebFetch", {{"url", "x"}}, Tag::NotCollapsible, {}, {}, {}, ""},
  };
  // The rows compare fields that do not belong to the expected tag as well, so a value that strays
  // into the wrong field fails. The label is streamed into each check because EXPECT goes on after
  // a failure and the loop would otherwise not say which row broke.
  for (const Case& c : cases) {
    const CollapseKind k = classify(c.name, c.input);
    EXPECT_EQ(k.tag, c.tag) << c.label;
    EXPECT_EQ(k.path, c.path) << c.label;
    EXPECT_EQ(k.pattern, c.pattern) << c.label;
    EXPECT_EQ(k.detail, c.detail) << c.label;
    EXPECT_EQ(k.server, c.server) << c.label;
    EXPECT_FALSE(k.is_memory) << c.label;
  }
}

// The command is judged by its segments, not by its first word. In "cd /repo && rg needle src" the
// cd segment decides nothing, rg makes it a Search, and the first word that is not an option,
// needle, becomes the pattern.
TEST(CollapseKind, ShellCommands) {
  struct Case {
    const char* label;
    std::string command;
    Tag tag;
    Opt path, pattern, detail;
  };
  // Option values must not pass for operands: in "head -n 20 main.rs" the 20 belongs to -n, so the
  // path is main.rs. When no operand is left, as in "cat -n", the detail falls back to the command
  // behind "$ ". A listing puts that text in path and leaves detail unset, and it shows just the
  // matching segment: "cd x && tree" gives "$ tree".
  const Case cases[] = {
      {"cd then rg", "cd /repo && rg needle src", Tag::Search, {}, "needle", "\"needle\""},
      {"cd alone", "cd /repo", Tag::NotCollapsible, {}, {}, {}},
      {"find -name quoted", "find . -name '*.rs'", Tag::Search, {}, "*.rs", "\"*.rs\""},
      {"grep positional", "grep -rn needle .", Tag::Search, {}, "needle", "\"needle\""},
      {"option value skipped", "rg -g '*.md' needle", Tag::Search, {}, "needle", "\"needle\""},
      {"search without pattern", "rg", Tag::Search, {}, {}, "$ rg"},
      {"search wins over read", "cat a.txt | grep foo", Tag::Search, {}, "foo", "\"foo\""},
      {"quoted bar stays", "grep 'a|b' f", Tag::Search, {}, "a|b", "\"a|b\""},
      {"head -n before", "head -n 20 main.rs", Tag::Read, "main.rs", {}, "main.rs"},
      {"head -n after", "head main.rs -n 20", Tag::Read, "main.rs", {}, "main.rs"},
      {"cat -n alone", "cat -n", Tag::Read, {}, {}, "$ cat -n"},
      {"read in a later segment", "echo hi; tail log.txt", Tag::Read, "log.txt", {}, "log.txt"},
      {"ls -la", "ls -la", Tag::List, "$ ls -la", {}, {}},
      {"cd then tree", "cd x && tree", Tag::List, "$ tree", {}, {}},
      {"git", "git status", Tag::NotCollapsible, {}, {}, {}},
      {"empty", "", Tag::NotCollapsible, {}, {}, {}},
      {"a path with a directory", "/usr/bin/cat notes", Tag::Read, "notes", {}, "notes"},
  };
  for (const Case& c : cases) {
    const CollapseKind k = bash(c.command);
    EXPECT_EQ(k.tag, c.tag) << c.label;
    EXPECT_EQ(k.path, c.path) << c.label;
    EXPECT_EQ(k.pattern, c.pattern) << c.label;
    EXPECT_EQ(k.detail, c.detail) << c.label;
  }
  // The same cmdlet would list a directory, but the filter makes it a search. The pattern is the
  // value after -Filter, not the trailing src.
  const CollapseKind ps = classify("PowerShell", Value{{"command", "Get-ChildItem -Filter *.cs src"}});
  EXPECT_EQ(ps.tag, Tag::Search);
  EXPECT_EQ(ps.pattern, Opt("*.cs"));
  // Other commands are counted only when the caller asks for them.
  const CollapseKind cmd = classify_tool_use("Bash", Value{{"command", "make   all\n\n  test"}}, {}, true);
  EXPECT_EQ(cmd.tag, Tag::Command);
  // The detail is a display form and the command field keeps the raw text. The three spaces shrink
  // to one, the empty line goes and the indentation before test is dropped, so code that needs the
  // real command must read command, not detail.
  EXPECT_EQ(cmd.detail, Opt("$ make all\ntest"));
  EXPECT_EQ(cmd.command, "make   all\n\n  test");
}

// The predicates come from the caller, and what they accept changes the result in two ways:
// looking tools keep their tag and gain is_memory, while a write changes its tag.
TEST(CollapseKind, MemoryTestsMarkWhatTheyAccept) {
  CollapsePredicates memory;
  memory.is_memory_file = [](std::string_view p) { return p.starts_with("/mem/"); };
  // This one receives command text rather than a path, so it looks for the directory anywhere in
  // the string.
  memory.is_memory_command = [](std::string_view c) { return c.find("/mem") != std::string_view::npos; };
  EXPECT_TRUE(classify_tool_use("Read", Value{{"file_path", "/mem/a.md"}}, memory, false).is_memory);
  // Without the predicate a Write is NotCollapsible and would end the folding; an accepted path
  // turns it into a MemoryWrite that can be counted.
  EXPECT_EQ(classify_tool_use("Write", Value{{"file_path", "/mem/a.md"}}, memory, false).tag, Tag::MemoryWrite);
  // For a search the path is what gets tested. This input has no pattern at all and is still
  // marked.
  EXPECT_TRUE(classify_tool_use("Grep", Value{{"path", "/mem/x"}}, memory, false).is_memory);
  EXPECT_TRUE(classify_tool_use("Bash", Value{{"command", "grep x /mem"}}, memory, false).is_memory);
  EXPECT_FALSE(classify_tool_use("Read", Value{{"file_path", "/src/a"}}, memory, false).is_memory);
}

TEST(CollapseKind, CommandDisplayAndSegments) {
  // A command of nothing but white space keeps the prompt sign and its space, so the result is
  // never an empty string.
  EXPECT_EQ(compact_command_display("  \n\t "), "$ ");
  // No-break spaces count as white space, so two of them become one plain space, and the carriage
  // return goes while the line break stays.
  EXPECT_EQ(compact_command_display("a\u00a0\u00a0b\r\nc"), "$ a b\nc");
  std::string long_command(400, 'x');
  const std::string shown = compact_command_display(long_command);
  // The limit of 300 characters covers the whole shown text: 2 for "$ ", 297 of the command and 1
  // for the ellipsis.
  EXPECT_EQ(shown, "$ " + std::string(297, 'x') + "\u2026");
  // This character takes two bytes in UTF-8, so a cut made by bytes would show. Keeping 297 bytes
  // would mean 148 whole characters and half of the next one, and the text would no longer end in
  // a full character before the ellipsis.
  std::string wide;
  for (int i = 0; i < 350; ++i) wide += "\u00e9";
  EXPECT_EQ(compact_command_display(wide).ends_with("\u00e9\u2026"), true);

  // Accepting everything makes the splitting itself visible: the first segment that is offered is
  // the one returned.
  auto any = [](std::string_view) { return true; };
  // Segments are trimmed before they are returned, so the two leading spaces are gone.
  EXPECT_EQ(find_command_segment("  a && b", any), Opt("a"));
  // A single ampersand separates segments too. The rejected x is passed over and the matching
  // segment comes back with its arguments.
  EXPECT_EQ(find_command_segment("x & cat f", is_read_command), Opt("cat f"));
  // The semicolon inside the double quotes does not split. If it did, a segment starting with cat
  // would appear too early and the result would not be "cat g".
  EXPECT_EQ(find_command_segment("echo \"a;cat\" ; cat g", is_read_command), Opt("cat g"));
  // A backslash also keeps the semicolon from splitting, so there is one segment, it starts with
  // echo, and the read test refuses it.
  EXPECT_EQ(find_command_segment("echo a\\;cat b", is_read_command), std::nullopt);
  // Empty segments are not offered to the predicate. Even one that accepts everything finds
  // nothing between bare separators.
  EXPECT_EQ(find_command_segment(";;|", any), std::nullopt);
}

// One mixed group is checked first, then small groups for the rules that a mixed group would hide.
// The order of the calls matters, because both the lists and the detail depend on it.
TEST(CollapseAccumulator, CountsAndOrder) {
  auto read = [](const char* p) { return bash(std::string("cat ") + p); };
  CollapseAccumulator acc;
  acc.add_tool_use("1", read("a"), 1);
  acc.add_tool_use("2", read("a"), 1);
  acc.add_tool_use("3", read("b"), 1);
  // The path a returns after b, so dropping repeats has to look at the whole list and not just at
  // the previous entry.
  acc.add_tool_use("4", read("a"), 1);
  acc.add_tool_use("5", classify("Grep", Value{{"pattern", "p"}}), 1);
  acc.add_tool_use("6", classify("Grep", Value{{"pattern", "p"}}), 1);
  acc.add_tool_use("7", classify("mcp__s__q", Value::object()), 1);
  acc.add_tool_use("8", classify("mcp__s__r", Value::object()), 1);
  acc.add_tool_use("9", classify("repl", Value()), 1);  // no detail: the one before stays
  acc.add_tool_use("10", classify("ToolSearch", Value()), 1);
  acc.add_tool_use("10", classify("LS", Value::object()), 1);  // an id added again counts again
  // State is set by tool use id after the id was added. After both calls the id stands in the
  // completed and the failed set and has left the pending one, whereas id 10, which gets no state,
  // stays pending.
  acc.set_key_state("1", 1);
  acc.set_key_state("1", 2);
  // The accumulator is given up here, so additions and state changes have to come before this
  // call. The later cases build their own accumulators.
  const CollapseSummary s = std::move(acc).finish({});
  // Reads are counted by distinct path: four calls on a, a, b and a give 2.
  EXPECT_EQ(s.reads, 2u);
  EXPECT_EQ(s.read_paths, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s.searches, 2u);
  // Patterns keep their repeats, unlike paths, so two searches for p are two entries and two
  // searches.
  EXPECT_EQ(s.patterns, (std::vector<std::string>{"p", "p"}));
  EXPECT_EQ(s.mcp_queries, 2u);
  // Both queries went to the same server. The calls are counted one by one, but the server is
  // named once.
  EXPECT_EQ(s.mcp_servers, std::vector<std::string>{"s"});
  EXPECT_EQ(s.repl_calls, 1u);
  EXPECT_EQ(s.lists, 1u);
  // Eleven additions leave ten ids: the second use of 10 raised the list count without adding the
  // id again.
  EXPECT_EQ(s.tool_use_ids.size(), 10u);
  EXPECT_EQ(s.detail, Opt("\"p\""));  // the later calls had none: no LS path, no MCP query
  EXPECT_TRUE(s.completed_ids.contains("1"));
  EXPECT_TRUE(s.failed_ids.contains("1"));
  EXPECT_FALSE(s.pending_ids.contains("1"));
  EXPECT_TRUE(s.pending_ids.contains("10"));

  // Once a group has a path, its reads are the distinct paths. Here x and y give 2, and the three
  // calls without a path add nothing, so the result is not 5.
  CollapseAccumulator paths;
  paths.add_tool_use("a", read("x"), 1);
  paths.add_tool_use("b", read("y"), 1);
  for (const char* id : {"c", "d", "e"}) paths.add_tool_use(id, bash("cat -n"), 1);
  EXPECT_EQ(std::move(paths).finish({}).reads, 2u);
  // With no path in the group there is nothing distinct to count, so the calls themselves are
  // counted and three give 3.
  CollapseAccumulator no_paths;
  for (const char* id : {"c", "d", "e"}) no_paths.add_tool_use(id, bash("cat -n"), 1);
  const CollapseSummary np = std::move(no_paths).finish({});
  EXPECT_EQ(np.reads, 3u);
  EXPECT_EQ(np.detail, Opt("$ cat -n"));

  // A use without a detail must not erase the one before it, or a trailing repl would hide the
  // file name.
  CollapseAccumulator detail;
  detail.add_tool_use("a", classify("Read", Value{{"file_path", "z.rs"}}), 1);
  detail.add_tool_use("b", classify("repl", Value()), 1);
  EXPECT_EQ(std::move(detail).finish({}).detail, Opt("z.rs"));
  // Finishing without additions is valid. It gives zero counts, and the formatter answers with no
  // value rather than an empty line.
  const CollapseSummary empty = CollapseAccumulator{}.finish({});
  EXPECT_EQ(empty.reads + empty.searches + empty.lists + empty.mcp_queries, 0u);
  EXPECT_FALSE(common::format_activity_summary(empty).has_value());
}

TEST(CollapseAccumulator, MemoryReadsLeaveTheFileCount) {
  CollapsePredicates memory;
  memory.is_memory_file = [](std::string_view p) { return p == "m"; };
  CollapseAccumulator acc;
  acc.add_tool_use("1", classify_tool_use("Read", Value{{"file_path", "m"}}, memory, false), 1);
  acc.add_tool_use("2", classify_tool_use("Read", Value{{"file_path", "f"}}, memory, false), 1);
  const CollapseSummary s = std::move(acc).finish({});
  // The path m is kept out of read_paths as well as out of the count. Left in that list, it would
  // make the distinct paths, and so the reads, 2.
  EXPECT_EQ(s.reads, 1u);
  EXPECT_EQ(s.memory_reads, 1u);
  EXPECT_EQ(s.read_paths, std::vector<std::string>{"f"});
  EXPECT_EQ(common::format_activity_summary(s)->summary, "Read 1 file, recalled 1 memory");
}

TEST(CollapseAccumulator, ShellCommandsAreCountedNotReadForGitWork) {
  // Commits, pushes, merges and pull-request commands are counted as commands like any other;
  // nothing of the group's git lists is filled from their words.
  const char* commands[] = {
      "git add -A && git commit -m 'fix the parser'",
      "git push -u origin HEAD:refs/heads/feature",
      "git fetch && git rebase origin/main",
      "gh pr merge 12 --squash",
      "make test",
  };
  CollapseAccumulator acc;
  int n = 0;
  // Raising n before it is used gives the ids 1 to 5, so the five commands are separate tool uses.
  for (const char* c : commands)
    acc.add_tool_use(std::to_string(++n), classify_tool_use("Bash", Value{{"command", c}}, {}, true), 1);
  // The option travels into the summary, where the formatter reads it. That is why the end of this
  // test can switch it off on the finished group.
  CollapseSummary s = std::move(acc).finish({.include_shell_details = true});
  EXPECT_EQ(s.commands, 5u);
  EXPECT_EQ(s.git_operations, 0u);
  EXPECT_TRUE(s.git_commits.empty());
  EXPECT_TRUE(s.pushed_branches.empty());
  EXPECT_TRUE(s.branch_merges.empty());
  EXPECT_TRUE(s.pr_operations.empty());
  EXPECT_EQ(s.detail, "$ make test");
  // The line shows commands less git operations. Since no git operations were recorded, 5 less 0
  // leaves the full count.
  EXPECT_EQ(common::format_activity_summary(s)->summary, "Ran 5 bash commands");
  // Without shell details the same group has nothing to show.
  s.include_shell_details = false;
  EXPECT_FALSE(common::format_activity_summary(s).has_value());
}

}  // namespace
}  // namespace tavik::messages::collapse_grouping

namespace tavik::messages::common {
namespace {

using collapse_grouping::CollapseSummary;

// The first part of a line starts with a capital and the parts after it are in lower case, joined
// by a comma and a space. Several rows repeat a kind of work in first and in later position to pin
// both forms.
TEST(ActivitySummary, Lines) {
  struct Case {
    const char* label;
    CollapseSummary group;
    std::string line;
  };
  // Rows name just the fields they set; the rest keep the defaults of a fresh summary. The generic
  // parameter lets each row pass its own lambda.
  auto g = [](auto fill) {
    CollapseSummary s;
    fill(s);
    return s;
  };
  const Case cases[] = {
      {"searches before reads", g([](auto& s) { s.searches = 3, s.reads = 5; }),
       "Searched for 3 patterns, read 5 files"},
      {"active", g([](auto& s) { s.searches = 3, s.reads = 5, s.active = true; }),
       "Searching for 3 patterns, reading 5 files"},
      {"singulars", g([](auto& s) { s.searches = 1, s.lists = 1, s.repl_calls = 1; }),
       "Searched for 1 pattern, listed 1 directory, REPL'd 1 time"},
      {"plural lists", g([](auto& s) { s.lists = 2, s.repl_calls = 2, s.active = true; }),
       "Listing 2 directories, REPL'ing 2 times"},
      {"the larger count wins", g([](auto& s) { s.floor_reads = 7, s.reads = 2; }), "Read 7 files"},
      {"and the other way", g([](auto& s) { s.floor_reads = 2, s.reads = 7; }), "Read 7 files"},
      {"one MCP call", g([](auto& s) { s.mcp_queries = 1; }), "Queried MCP"},
      {"MCP servers", g([](auto& s) {
         // The 4 is the total over both servers, not a count for each. With no server names the
         // word MCP stands in, and a single call shows no count.
         s.mcp_queries = 4, s.mcp_servers = {"alpha", "beta"};
       }),
       "Queried alpha, beta 4 times"},
      {"hosted prefix", g([](auto& s) {
         // The prefix is removed as often as it leads the name, so the doubled one leaves Drive. A
         // name that is nothing but the prefix becomes empty yet still takes its place in the
         // list, which is where the two spaces before the 2 come from.
         s.mcp_queries = 2, s.mcp_servers = {"tavik.dev tavik.dev Drive", "tavik.dev "};
       }),
       "Queried Drive,  2 times"},
      {"MCP later", g([](auto& s) { s.reads = 1, s.mcp_queries = 2, s.active = true; }),
       "Reading 1 file, querying MCP 2 times"},
      {"commands without shell details", g([](auto& s) { s.reads = 1, s.commands = 3; }), "Read 1 file"},
      {"memory", g([](auto& s) { s.memory_reads = 1, s.memory_searches = 5, s.memory_writes = 2; }),
       "Recalled 1 memory, searched memories, wrote 2 memories"},
      {"memory active later", g([](auto& s) { s.reads = 1, s.memory_writes = 1, s.active = true; }),
       "Reading 1 file, writing 1 memory"},
      {"team memory after the user's", g([](auto& s) {
         s.memory_reads = 1, s.team_memory_writes = 2;
       }),
       "Recalled 1 memory, wrote 2 team memories"},
      {"team memory first", g([](auto& s) {
         // Searches of memory are told without a number: 3 searches read the same as one would.
         // Recalls and writes do show theirs.
         s.team_memory_recalls = 1, s.team_memory_searches = 3, s.active = true;
       }),
       "Recalling 1 team memory, searching team memories"},
      {"commit and push", g([](auto& s) {
         // Both commands were git operations, so 2 less 2 leaves nothing and no part about bash
         // commands follows.
         s.include_shell_details = true, s.commands = 2, s.git_operations = 2;
         s.git_commits = {{"committed", "1a2b3c4"}};
         s.pushed_branches = {"main"};
       }),
       "Committed 1a2b3c4, pushed to main"},
      {"commit kinds in their order, odd kinds left out", g([](auto& s) {
         s.include_shell_details = true, s.git_operations = 4;
         // The output order is by kind, not by position: committed, amended, cherry-picked. Hashes
         // of the same kind share one verb. The match is exact, so the entry "Committed" with a
         // capital is dropped.
         s.git_commits = {{"cherry-picked", "9f8e7d6"}, {"amended", "5d6e7f8"}, {"Committed", "x"}, {"committed", "a"},
                          {"committed", "b"}};
       }),
       "Committed a, b, amended commit 5d6e7f8, cherry-picked 9f8e7d6"},
      {"cherry-pick first", g([](auto& s) {
         s.include_shell_details = true, s.git_operations = 1, s.git_commits = {{"cherry-picked", "9f8e7d6"}};
       }),
       "Cherry-picked 9f8e7d6"},
      {"pushes without repeats", g([](auto& s) {
         // The second main is dropped and the first one keeps its place.
         s.include_shell_details = true, s.git_operations = 3, s.pushed_branches = {"main", "dev", "main"};
       }),
       "Pushed to main, dev"},
      {"merges and rebases", g([](auto& s) {
         s.include_shell_details = true, s.git_operations = 2, s.branch_merges = {{"rebased", "main"}, {"merged", "dev"}};
       }),
       "Rebased onto main, merged dev"},
      {"pull requests, past tense while active", g([](auto& s) {
         // The group is active, but git work is told as done while the read after it uses the
         // running form.
         s.include_shell_details = true, s.active = true, s.git_operations = 6, s.reads = 1;
         // The second number picks the verb, from 0 to 5: created, edited, merged, commented on,
         // closed, marked ready. A change to that numbering changes these words.
         s.pr_operations = {{12, 0}, {3, 1}, {4, 2}, {5, 3}, {6, 4}, {7, 5}};
       }),
       "Created PR #12, edited PR #3, merged PR #4, commented on PR #5, closed PR #6, marked ready PR #7, "
       "reading 1 file"},
      {"marked ready first", g([](auto& s) {
         s.include_shell_details = true, s.git_operations = 1, s.pr_operations = {{7, 5}};
       }),
       "Marked ready PR #7"},
      {"shell commands less the git ones", g([](auto& s) {
         // The larger of the two counts is taken first and the git operations come off it: 5
         // rather than 1, less 2, gives 3.
         s.include_shell_details = true, s.floor_commands = 5, s.commands = 1, s.git_operations = 2;
         s.pushed_branches = {"main"};
       }),
       "Pushed to main, ran 3 bash commands"},
      {"one shell command", g([](auto& s) { s.include_shell_details = true, s.commands = 1, s.active = true; }),
       "Running 1 bash command"},
      {"no negative shell count", g([](auto& s) {
         // 1 less 4 would fall below zero, so the command part is left out.
         s.include_shell_details = true, s.commands = 1, s.git_operations = 4, s.reads = 1;
       }),
       "Read 1 file"},
      {"git only, without shell details", g([](auto& s) {
         // Git work counts as shell detail, so neither the commit nor the push is told. A result
         // still comes back, with an empty line.
         s.commands = 3, s.git_operations = 3, s.git_commits = {{"committed", "1a2b3c4"}};
         s.pushed_branches = {"main"};
       }),
       ""},
      {"git commands only, no lists", g([](auto& s) {
         // The lists are empty and 3 less 3 leaves no other commands, so this line is empty as
         // well.
         s.include_shell_details = true, s.commands = 3, s.git_operations = 3;
       }),
       ""},
  };
  for (const Case& c : cases) {
    const auto out = format_activity_summary(c.group);
    // ASSERT rather than EXPECT, because the next checks dereference the optional, which is
    // undefined when it holds nothing.
    ASSERT_TRUE(out.has_value()) << c.label;
    EXPECT_EQ(out->summary, c.line) << c.label;
    // The ellipsis and the dimming both follow from active and are opposites: a running group is
    // bright with an ellipsis, a finished one dimmed without.
    EXPECT_EQ(out->show_ellipsis, c.group.active) << c.label;
    EXPECT_EQ(out->dimmed, !c.group.active) << c.label;
    EXPECT_TRUE(out->show_expand_hint) << c.label;
  }
  // Unlike the git rows of the table, plain commands without shell details give no result at all,
  // so a caller has to tell a missing value from an empty line.
  CollapseSummary only_commands;
  only_commands.commands = 4;
  EXPECT_FALSE(format_activity_summary(only_commands).has_value());
  CollapseSummary failed;
  failed.reads = 1;
  failed.failed_ids = {"x"};
  // A failure sets any_failed but does not lower the counts, and the group can be running at the
  // same time.
  failed.active = failed.live = true;
  const auto f = format_activity_summary(failed);
  EXPECT_TRUE(f->any_failed);
  EXPECT_TRUE(f->live_active);
  EXPECT_EQ(f->reads, 1u);
}

TEST(ActivitySummary, DetailLinesShellSuffixAndHooks) {
  using collapse_grouping::LiveToolRecord;
  using collapse_grouping::ShellProgress;
  struct Case {
    const char* label;
    CollapseSummary group;
    std::vector<std::string> details;
  };
  auto g = [](auto fill) {
    CollapseSummary s;
    // One read gives each group something to tell. An empty group formats to no value, and then
    // there would be no detail lines to compare.
    s.reads = 1;
    fill(s);
    return s;
  };
  // A live record needs its id in the group. The id goes both into the ordered list and into the
  // pending set, because the list gives the order and the set says what is still running.
  auto running = [](CollapseSummary& s, std::vector<std::string> pending) {
    s.active = true;
    for (auto& id : pending) {
      s.tool_use_ids.push_back(id);
      s.pending_ids.insert(id);
    }
  };
  auto text = [](std::string id, std::optional<std::string> preferred, std::optional<std::string> quoted = {},
                 std::optional<std::string> fallback = {}, std::string activity = "") {
    // The second field holds either activity text or shell progress. That choice, not the tool's
    // name, makes a record a text record or a shell record.
    return LiveToolRecord{std::move(id), std::move(activity), std::move(preferred), std::move(quoted),
                          std::move(fallback)};
  };
  auto shell = [](std::string id, std::uint64_t secs, std::uint64_t lines) {
    return LiveToolRecord{std::move(id), ShellProgress{secs, lines}, {}, {}, {}};
  };
  const Case cases[] = {
      {"hint first", g([](auto& s) { s.detail = "src/a.cpp", s.read_paths = {"b"}; }), {"src/a.cpp"}},
      {"blank hint falls back to the last non-blank path",
       g([](auto& s) { s.detail = " \t", s.read_paths = {"a", "b", "  "}; }), {"b"}},
      {"then the last pattern in quotes", g([](auto& s) { s.patterns = {"x", "TODO", ""}; }), {"\"TODO\""}},
      {"nothing to name", g([](auto&) {}), {}},
      {"lines lose trailing space, blanks go, leading space stays",
       g([](auto& s) { s.detail = "a\n\n  b  \n"; }), {"a", "  b"}},
      {"a finished group never reads live records", g([](auto& s) {
         // The record is pending and has a text, but active is not set, so the group's own detail
         // is shown.
         s.detail = "done.txt";
         s.tool_use_ids = {"1"};
         s.pending_ids = {"1"};
         s.live_records = {LiveToolRecord{"1", std::string(), std::string("live.txt"), {}, {}}};
       }),
       {"done.txt"}},
      {"the last pending text record decides", g([&](auto& s) {
         // Reading from the end, 3 is a shell and has no text to give, so 2 decides. It has no
         // preferred text, and its quoted one is shown in quotes. Neither the earlier record nor
         // the base detail is used.
         s.detail = "base";
         running(s, {"1", "2", "3"});
         s.live_records = {text("1", "one"), text("2", std::nullopt, "pat"), shell("3", 9, 2)};
       }),
       {"\"pat\""}},
      {"preferred, quoted, fallback, then the activity", g([&](auto& s) {
         // A blank text counts as missing, so the search goes on past the two single spaces and
         // the unset fallback to the activity.
         running(s, {"1"});
         s.live_records = {text("1", " ", " ", std::nullopt, "reading")};
       }),
       {"reading"}},
      {"a pending record of blank texts shows nothing", g([&](auto& s) {
         // The record still decides although it has nothing to show. The base detail does not come
         // back in its place.
         s.detail = "base";
         running(s, {"1"});
         s.live_records = {text("1", "", "", "")};
       }),
       {}},
      {"a pending shell keeps the base detail and adds its time and lines", g([&](auto& s) {
         // Two shells share one suffix. It shows 40 lines, neither the sum of 41 nor the 1 of the
         // later record.
         s.detail = "$ grep -r x";
         s.include_shell_details = true;
         running(s, {"1", "2"});
         s.live_records = {shell("1", 12, 40), shell("2", 12, 1)};
       }),
       {"$ grep -r x (12s \u00b7 40 lines)"}},
      {"one line, one minute", g([&](auto& s) {
         // From 60 seconds on the time is split into minutes and seconds, with the zero seconds
         // kept, and a single line takes the singular.
         s.detail = "x";
         s.include_shell_details = true;
         running(s, {"1"});
         s.live_records = {shell("1", 60, 1)};
       }),
       {"x (1m 0s \u00b7 1 line)"}},
      {"no lines yet", g([&](auto& s) {
         s.detail = "x";
         s.include_shell_details = true;
         running(s, {"1"});
         s.live_records = {shell("1", 12, 0)};
       }),
       {"x (12s)"}},
      {"one second is too soon", g([&](auto& s) {
         // The time decides whether there is a suffix: after 1 second it is left out even though 5
         // lines have arrived.
         s.detail = "x";
         s.include_shell_details = true;
         running(s, {"1"});
         s.live_records = {shell("1", 1, 5)};
       }),
       {"x"}},
      {"without shell details no suffix", g([&](auto& s) {
         s.detail = "x";
         running(s, {"1"});
         s.live_records = {shell("1", 30, 5)};
       }),
       {"x"}},
  };
  for (const Case& c : cases) {
    const auto out = format_activity_summary(c.group);
    ASSERT_TRUE(out.has_value()) << c.label;
    EXPECT_EQ(out->detail_lines, c.details) << c.label;
  }

  CollapseSummary hooks;
  hooks.reads = 1;
  hooks.note = "label";
  EXPECT_EQ(format_activity_summary(hooks)->hook_summary, std::nullopt);
  EXPECT_EQ(format_activity_summary(hooks)->label, "label");
  // A count alone is not enough. With no time spent there is no hook line, the same as with no
  // hooks.
  hooks.hooks = {.count = 2, .total_ms = 0, .runs = {}};
  EXPECT_EQ(format_activity_summary(hooks)->hook_summary, std::nullopt);
  // 260 ms is 0.26 s and shows as 0.3s, with one decimal, and one hook takes the singular.
  hooks.hooks = {.count = 1, .total_ms = 260, .runs = {}};
  EXPECT_EQ(format_activity_summary(hooks)->hook_summary, "Ran 1 PreToolUse hook (0.3s)");
  hooks.hooks = {.count = 2, .total_ms = 1500, .runs = {}};
  EXPECT_EQ(format_activity_summary(hooks)->hook_summary, "Ran 2 PreToolUse hooks (1.5s)");
  // Ties go to the even digit.
  EXPECT_EQ(secs(250), "0.2s");
  // In binary 0.25 is exact and so a true tie, but the double nearest to 0.35 lies slightly below
  // it, which makes 0.3 the nearer tenth.
  EXPECT_EQ(secs(350), "0.3s");
  EXPECT_EQ(secs(0), "0.0s");
}

}  // namespace
}  // namespace tavik::messages::common
