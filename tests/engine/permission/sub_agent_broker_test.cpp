#include "engine/permission/sub_agent_broker.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "engine/permission/gate_fixture.hpp"

namespace tavik::permissions::testing {
namespace {

// The parent's broker: the gate's channel broker, whose front end answers allow_once and keeps
// every question it was shown.
struct SubAgentGate {
  Gate parent{"Bash"};
  std::atomic<bool> in_background{false};
  std::shared_ptr<SubAgentPermissionBroker> broker;

  explicit SubAgentGate(bool with_background_check = true) {
    parent.answer_with(answer("allow_once"));
    AgentBackgroundCheck check;
    if (with_background_check) check = [this] { return in_background.load(); };
    broker = std::make_shared<SubAgentPermissionBroker>(parent.broker, std::move(check));
  }

  tool::ToolCallOutcome run(PermissionCheck check, json::Value input) {
    return parent.rt.block_on(run_task(this, std::move(check), std::move(input)));
  }

 private:
  static async::Task<tool::ToolCallOutcome> run_task(SubAgentGate* g, PermissionCheck check, json::Value input) {
    if (!g->parent.front_end_started) {
      g->parent.front_end_started = true;
      async::spawn(front_end(g->parent.inbox.get(), &g->parent.rule, &g->parent.queries));
    }
    co_return co_await g->broker->request(g->parent.tool, std::move(input), g->parent.context, std::move(check));
  }
};

json::Value command(const char* text) { return json::Value{{"command", text}}; }

TEST(SubAgentBroker, AsksTheParentOnlyAboutCommandsThatNeedTheUserAndRefusesThemInTheBackground) {
  enum class Expect { RanUnasked, ParentAsked, Refused };
  struct Case {
    const char* command;
    bool background;
    Expect expect;
  };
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
  gate.in_background = true;
  EXPECT_EQ(display(gate.run(PermissionCheck::deny("no deleting"), command("rm x"))),
            "permission denied for tool `Bash`: no deleting");
  PermissionCheck bare_deny;
  bare_deny.behavior = PermissionBehavior::Deny;
  EXPECT_EQ(display(gate.run(bare_deny, command("ls"))), "permission denied for tool `Bash`: tool permission denied");
  // An allowed deletion is the parent's own rule at work: it runs, with the check's input.
  auto ran = gate.run(PermissionCheck::allow(command("rm y")), command("rm x"));
  ASSERT_TRUE(ran.ok()) << display(ran);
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
  EXPECT_EQ(gate.parent.tool->calls->at(0), command("ls out"));
}

TEST(SubAgentBroker, TheBackgroundCheckIsAskedAtEveryCall) {
  SubAgentGate gate;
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

TEST(SubAgentBroker, OnlyShellToolsWithACommandTextArePickedOut) {
  struct Case {
    const char* tool;
    json::Value input;
  };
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

}  // namespace
}  // namespace tavik::permissions::testing
