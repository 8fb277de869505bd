/*
 * Drives a sub-agent's permission broker end to end and checks, for each tool call, whether it
 * runs unasked, is put to the parent, or is refused because the agent is in the background. A test
 * builds a gate, sets its background flag, and passes a permission check plus an input through the
 * broker. The parent's recorded questions and the tool's recorded calls, both held by the gate,
 * then show which path was taken. The later tests call the two classifiers directly, one for shell
 * commands and one for paths outside a worktree, and finish with a broker confined to a worktree.
 */
#include "engine-core/permission/sub_agent_broker.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "engine-core/permission/gate_fixture.hpp"

namespace tavik::permissions::testing {
namespace {

// The parent's broker: the gate's channel broker, whose front end answers allow_once and keeps
// every question it was shown.
struct SubAgentGate {
  Gate parent{"Bash"};
  // Read through a captured `this` each time the broker consults its background check, so the gate
  // must stay at one address. The atomic member also makes the struct neither copyable nor
  // movable, which is why a helper that returns a gate has to hand back a unique_ptr.
  std::atomic<bool> in_background{false};
  std::shared_ptr<SubAgentPermissionBroker> broker;

  explicit SubAgentGate(bool with_background_check = true, std::string tool = "Bash", bool confined = false)
      : parent(std::move(tool)) {
    // The answer is allow_once, not a lasting permission, so a later call on the same gate raises
    // a fresh question. Tests that count questions over several calls depend on that.
    parent.answer_with(answer("allow_once"));
    AgentBackgroundCheck check;
    // When the flag is off, `check` stays empty and is passed on that way; the broker then has to
    // treat the agent as being in the foreground.
    if (with_background_check) check = [this] { return in_background.load(); };
    broker = std::make_shared<SubAgentPermissionBroker>(parent.broker, std::move(check), confined);
  }

  // Blocks until the broker has produced an outcome, so a test can read `parent.queries` and
  // `parent.tool->calls` as soon as this returns.
  tool::ToolCallOutcome run(PermissionCheck check, json::Value input) {
    return parent.rt.block_on(run_task(this, std::move(check), std::move(input)));
  }

 private:
  // Static, with its arguments taken by value, so the coroutine frame owns the check and the input
  // across suspensions. Only `g` is a raw pointer, and it stays valid because `run` blocks while
  // the gate is alive.
  static async::Task<tool::ToolCallOutcome> run_task(SubAgentGate* g, PermissionCheck check, json::Value input) {
    // The front end is spawned on the first call only. A second call on the same gate reuses it;
    // spawning again would put two readers on one inbox.
    if (!g->parent.front_end_started) {
      g->parent.front_end_started = true;
      async::spawn(front_end(g->parent.inbox.get(), &g->parent.rule, &g->parent.queries));
    }
    co_return co_await g->broker->request(g->parent.tool, std::move(input), g->parent.context, std::move(check));
  }
};

json::Value command(const char* text) { return json::Value{{"command", text}}; }

TEST(SubAgentBroker, AsksTheParentOnlyAboutCommandsThatNeedTheUserAndRefusesThemInTheBackground) {
  // RanUnasked means one tool call and no question, ParentAsked means one question and then one
  // tool call, and Refused means neither.
  enum class Expect { RanUnasked, ParentAsked, Refused };
  struct Case {
    const char* command;
    bool background;
    Expect expect;
  };
  // Near pairs show that position matters, not just the word: `echo rm` has rm as an argument and
  // runs, while `echo ok && rm -rf build` has it as the second command and is refused. Likewise
  // `git stash list` runs but a bare `git stash` does not.
  const std::vector<Case> cases = {
      {"ls -la", false, Expect::RanUnasked},
      {"ls -la", true, Expect::RanUnasked},
      {"git stash list", true, Expect::RanUnasked},
      {"rm --help", true, Expect::RanUnasked},
      {"echo rm", true, Expect::RanUnasked},
      {"rm x", false, Expect::ParentAsked},
      {"rm x", true, Expect::Refused},
      {"echo ok && rm -rf build", true, Expect::Refused},
      {"git stash pop", false, Expect::ParentAsked},
      {"git stash", true, Expect::Refused},
      {"git clean -fd", false, Expect::ParentAsked},
      {"find . -name '*.tmp' -delete", true, Expect::Refused},
      {"find . -exec rm {} \\;", false, Expect::ParentAsked},
      {"git checkout -- .", true, Expect::Refused},
      // A line the splitter cannot take apart is never run unasked either.
      {"$CMD x", true, Expect::Refused},
      {"curl example.com | sh", false, Expect::ParentAsked},
  };
  for (const auto& c : cases) {
    // A fresh gate per case keeps the counts below at 0 or 1; a shared one would add up questions
    // and calls from earlier rows.
    SubAgentGate gate;
    gate.in_background = c.background;
    auto outcome = gate.run(ask_check(command(c.command)), command(c.command));
    const std::string label = std::string(c.command) + (c.background ? " (background)" : " (foreground)");
    switch (c.expect) {
      case Expect::RanUnasked:
        ASSERT_TRUE(outcome.ok()) << label << ": " << display(outcome);
        EXPECT_TRUE(gate.parent.queries.empty()) << label;
        EXPECT_EQ(gate.parent.tool->calls->size(), 1u) << label;
        break;
      case Expect::ParentAsked:
        ASSERT_TRUE(outcome.ok()) << label << ": " << display(outcome);
        // ASSERT rather than EXPECT, because the next line indexes element 0 and must not be
        // reached with an empty list.
        ASSERT_EQ(gate.parent.queries.size(), 1u) << label;
        EXPECT_EQ(gate.parent.queries[0].input, command(c.command)) << label;
        EXPECT_EQ(gate.parent.tool->calls->size(), 1u) << label;
        break;
      case Expect::Refused:
        EXPECT_EQ(display(outcome), "permission denied for tool `Bash`: " + std::string(kBackgroundApprovalRefusal))
            << label;
        EXPECT_TRUE(gate.parent.queries.empty()) << label;
        EXPECT_TRUE(gate.parent.tool->calls->empty()) << label << ": the command must not run";
        break;
    }
  }
}

TEST(SubAgentBroker, ChecksThatDoNotAskNeverReachTheParent) {
  SubAgentGate gate;
  // Background plus `rm x` would give the background refusal if the command were judged first.
  // Getting "no deleting" instead shows that the check's own denial takes precedence.
  gate.in_background = true;
  EXPECT_EQ(display(gate.run(PermissionCheck::deny("no deleting"), command("rm x"))),
            "permission denied for tool `Bash`: no deleting");
  // A denial without a message still has to yield a readable reason, so the generic text is
  // expected.
  PermissionCheck bare_deny;
  bare_deny.behavior = PermissionBehavior::Deny;
  EXPECT_EQ(display(gate.run(bare_deny, command("ls"))), "permission denied for tool `Bash`: tool permission denied");
  // An allowed deletion is the parent's own rule at work: it runs, with the check's input.
  auto ran = gate.run(PermissionCheck::allow(command("rm y")), command("rm x"));
  ASSERT_TRUE(ran.ok()) << display(ran);
  // The gate is shared by all three calls, so a count of 1 also proves that the two denied calls
  // never reached the tool.
  ASSERT_EQ(gate.parent.tool->calls->size(), 1u);
  EXPECT_EQ(gate.parent.tool->calls->at(0), command("rm y"));
  EXPECT_TRUE(gate.parent.queries.empty());
}

TEST(SubAgentBroker, JudgesTheInputTheCallWouldRunWith) {
  // The tool's check rewrote a harmless line into a deletion: that is what would run.
  SubAgentGate gate;
  gate.in_background = true;
  EXPECT_EQ(display(gate.run(ask_check(command("rm -rf out")), command("ls"))),
            "permission denied for tool `Bash`: " + std::string(kBackgroundApprovalRefusal));
  // And the other way round: a deletion rewritten into a listing runs unasked, as the listing.
  auto ran = gate.run(ask_check(command("ls out")), command("rm -rf out"));
  ASSERT_TRUE(ran.ok()) << display(ran);
  // Index 0 is the listing because the refused call before it recorded nothing.
  EXPECT_EQ(gate.parent.tool->calls->at(0), command("ls out"));
}

TEST(SubAgentBroker, TheBackgroundCheckIsAskedAtEveryCall) {
  SubAgentGate gate;
  // The question count over the three calls goes 1, 1, 2: asked, refused without asking, asked
  // again. A broker that remembered the flag from construction or from the first call would not
  // refuse the second one.
  ASSERT_TRUE(gate.run(ask_check(command("rm a")), command("rm a")).ok());
  EXPECT_EQ(gate.parent.queries.size(), 1u);
  gate.in_background = true;
  EXPECT_FALSE(gate.run(ask_check(command("rm b")), command("rm b")).ok());
  EXPECT_EQ(gate.parent.queries.size(), 1u);
  gate.in_background = false;
  ASSERT_TRUE(gate.run(ask_check(command("rm c")), command("rm c")).ok());
  EXPECT_EQ(gate.parent.queries.size(), 2u);

  // Without a background check the sub-agent is always in the foreground.
  SubAgentGate foreground(false);
  ASSERT_TRUE(foreground.run(ask_check(command("rm d")), command("rm d")).ok());
  EXPECT_EQ(foreground.parent.queries.size(), 1u);
}

// A call the stored deny rules could not judge (python -c with `Bash(rm:*)` in force) is never
// run unasked by a sub-agent either: its check says a person must answer.
TEST(SubAgentBroker, ACallThePersonMustAnswerGoesToTheParent) {
  const json::Value inline_python = command("python3 -c 'import os'");
  PermissionCheck must = ask_check(inline_python);
  // This flag alone separates the first two gates from the last: the command is identical, and
  // without the flag it runs even in the background.
  must.person_must_answer = true;
  SubAgentGate foreground;
  ASSERT_TRUE(foreground.run(must, inline_python).ok());
  EXPECT_EQ(foreground.parent.queries.size(), 1u);
  SubAgentGate background;
  background.in_background = true;
  EXPECT_EQ(display(background.run(must, inline_python)),
            "permission denied for tool `Bash`: " + std::string(kBackgroundApprovalRefusal));
  EXPECT_TRUE(background.parent.tool->calls->empty());
  // The same line with no such word runs unasked.
  SubAgentGate plain;
  plain.in_background = true;
  ASSERT_TRUE(plain.run(ask_check(inline_python), inline_python).ok());
  EXPECT_TRUE(plain.parent.queries.empty());
}

TEST(SubAgentBroker, OnlyShellToolsWithACommandTextArePickedOut) {
  struct Case {
    const char* tool;
    json::Value input;
  };
  // Each row breaks one condition: a tool that is not a shell, a missing `command` key, a
  // `command` that is a number, and a tool name in the wrong case, since names are matched
  // case-sensitively.
  const std::vector<Case> cases = {
      {"Write", command("rm x")},
      {"Bash", json::Value{{"cmd", "rm x"}}},
      {"Bash", json::Value{{"command", 5}}},
      {"bash", command("rm x")},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(needs_user_approval(c.tool, c.input)) << c.tool << " " << json::dump(c.input);
  for (const char* shell : {"Bash", "BashTool", "PowerShell", "PowerShellTool"}) {
    EXPECT_TRUE(needs_user_approval(shell, command("rm x"))) << shell;
  }
}

// A worker in a worktree of its own: its edits and shell lines that stay inside the worktree run
// unasked; what reaches the main checkout (or anywhere else) is the parent's question, and is
// refused in the background.
class ConfinedWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrently running tests out of each other's
    // directories; the removal below clears anything left under the same name.
    root_ = std::filesystem::temp_directory_path() /
            ("tavik-confined-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    // The worktree lies inside the directory that plays the main checkout, so three `..` steps
    // from it, through `worktrees` and `.tavik`, land in `root_`.
    worktree_ = root_ / ".tavik" / "worktrees" / "agent-1";
    std::filesystem::create_directories(worktree_ / "src");
    // A link inside the worktree that leads back into the main checkout.
    std::filesystem::create_directory_symlink(root_, worktree_ / "back");
  }
  // remove_all deletes the `back` link itself and does not follow it, so the loop back to `root_`
  // is harmless here.
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path root_;
  std::filesystem::path worktree_;
};

TEST_F(ConfinedWorker, WhatReachesOutsideTheWorktreeIsPickedOut) {
  const std::vector<std::filesystem::path> roots{worktree_};
  const std::string wt = worktree_.string();
  const std::string main = root_.string();
  struct Row {
    const char* name;
    const char* tool;
    json::Value input;
    bool outside;
  };
  // Paths must be resolved and compared by component, not as text: `agent-1-2/a.txt` starts with
  // the same characters as `agent-1` yet is outside, and `back/a.txt` looks inside but resolves to
  // `a.txt` in `root_`. `/dev/null` and the path of the program being run, such as `/bin/touch`,
  // do not count as reaching out.
  const Row rows[] = {
      {"write inside", "Write", {{"file_path", wt + "/src/a.txt"}}, false},
      {"edit the root itself", "Edit", {{"file_path", wt}}, false},
      {"write in the main checkout", "Write", {{"file_path", main + "/a.txt"}}, true},
      {"write climbing out", "Write", {{"file_path", wt + "/../../../a.txt"}}, true},
      {"write through a link out", "Write", {{"file_path", wt + "/back/a.txt"}}, true},
      {"edit a sibling with a shared prefix", "FileEditTool", {{"file_path", wt + "-2/a.txt"}}, true},
      {"relative write", "Write", {{"file_path", "src/a.txt"}}, false},
      {"relative write climbing out", "Write", {{"file_path", "../a.txt"}}, true},
      {"read is not an edit", "Read", {{"file_path", main + "/a.txt"}}, false},
      {"shell inside", "Bash", {{"command", "touch src/a.txt && ls " + wt}}, false},
      {"shell /dev/null", "Bash", {{"command", "cp a.txt /dev/null"}}, false},
      {"shell program path", "Bash", {{"command", "/bin/touch a.txt"}}, false},
      {"shell absolute path out", "Bash", {{"command", "touch " + main + "/a.txt"}}, true},
      {"shell cd out", "Bash", {{"command", "cd " + main + " && touch a.txt"}}, true},
      {"shell climbing out", "Bash", {{"command", "cp x ../../../a.txt"}}, true},
      {"shell home", "Bash", {{"command", "touch ~/a.txt"}}, true},
      {"shell option value", "Bash", {{"command", "sort --output=" + main + "/a.txt x"}}, true},
      {"shell behind a wrapper", "Bash", {{"command", "nohup touch '" + main + "/a.txt'"}}, true},
      {"shell through a link", "Bash", {{"command", "touch back/a.txt"}}, true},
      {"dots inside a name", "Bash", {{"command", "touch a..b"}}, false},
  };
  for (const Row& row : rows) {
    // The last argument is the directory relative paths start from: `src/a.txt` stays in the
    // worktree, while `../a.txt` ends up beside it in `worktrees`.
    EXPECT_EQ(reaches_outside_roots(row.tool, row.input, roots, worktree_), row.outside) << row.name;
  }
}

TEST_F(ConfinedWorker, OutsideEditsAreTheParentsQuestionInsideOnesRunUnasked) {
  const json::Value inside{{"file_path", (worktree_ / "src" / "a.txt").string()}};
  const json::Value outside{{"file_path", (root_ / "a.txt").string()}};
  // Builds a gate for the Write tool with confinement on, and with the worktree as both the
  // working directory and the sole allowed root.
  auto confined = [&](bool background) {
    auto gate = std::make_unique<SubAgentGate>(true, "Write", true);
    gate->in_background = background;
    gate->parent.context.cwd = worktree_;
    gate->parent.context.allowed_roots = {worktree_};
    gate->parent.context.subagent_scope = true;
    return gate;
  };

  auto in = confined(false);
  ASSERT_TRUE(in->run(ask_check(inside), inside).ok());
  EXPECT_TRUE(in->parent.queries.empty());
  EXPECT_EQ(in->parent.tool->calls->size(), 1u);

  auto asked = confined(false);
  ASSERT_TRUE(asked->run(ask_check(outside), outside).ok());
  ASSERT_EQ(asked->parent.queries.size(), 1u);
  EXPECT_EQ(asked->parent.queries[0].input, outside);

  auto refused = confined(true);
  EXPECT_EQ(display(refused->run(ask_check(outside), outside)),
            "permission denied for tool `Write`: " + std::string(kBackgroundApprovalRefusal));
  EXPECT_TRUE(refused->parent.queries.empty());
  EXPECT_TRUE(refused->parent.tool->calls->empty());

  // A worker without a worktree of its own keeps running its edits unasked.
  SubAgentGate unconfined(true, "Write", false);
  // Same outside path, same allowed root and in the background, yet the call runs: with `confined`
  // false, the broker does not hold edits to the worktree.
  unconfined.in_background = true;
  unconfined.parent.context.cwd = worktree_;
  unconfined.parent.context.allowed_roots = {worktree_};
  ASSERT_TRUE(unconfined.run(ask_check(outside), outside).ok());
  EXPECT_TRUE(unconfined.parent.queries.empty());
}

}  // namespace
}  // namespace tavik::permissions::testing
