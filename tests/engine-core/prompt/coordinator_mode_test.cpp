// Coordinator mode: its switch, the four variants of the coordinator's system prompt and the
// list of the workers' tools the coordinator is told of.
#include "engine-core/prompt/coordinator_mode.hpp"
#include "platform/base/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace {

using namespace tavik::engine;

// Counts matches that do not overlap, since each search resumes after the previous match. The
// piece must not be empty: the position would then never advance and the loop would not end.
std::size_t count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

TEST(CoordinatorMode, TheSwitchReadsTheEnvironmentEachTime) {
  // Surrounding blanks and letter case are ignored, so " TRUE " is on. Beyond that only whole
  // known words count: "yes" is on but "y" is off, and "1" is on but "2" is off. A byte that is
  // not valid UTF-8 simply reads as off.
  const struct {
    const char* value;  // null: unset
    bool on;
  } rows[] = {{" TRUE ", true}, {"On", true}, {"yes", true}, {"1", true}, {"2", false},     {"enabled", false},
              {"y", false},     {"", false},  {"\xFF", false}, {nullptr, false}};
  for (const auto& row : rows) {
    // The empty string is still set as a value; only null takes the unset path.
    if (row.value) {
      tavik::env::set_override("TAVIK_COORDINATOR_MODE", row.value);
    } else {
      tavik::env::set_override("TAVIK_COORDINATOR_MODE", std::nullopt);
    }
    EXPECT_EQ(coordinator_mode::is_enabled(), row.on) << (row.value ? row.value : "unset");
  }
  // Clears the switch whatever the last row was, so that adding a row at the end cannot leak
  // coordinator mode into other tests.
  tavik::env::set_override("TAVIK_COORDINATOR_MODE", std::nullopt);
}

TEST(CoordinatorMode, ThePromptVariantsFollowSimpleModeAndWorktrees) {
  // Neither suffix contains the other, as they part right after "typecheck,". The two counts below
  // therefore cannot disturb each other.
  const std::string plain_suffix = "Run relevant tests and typecheck, then report what changed and what you verified.";
  const std::string commit_suffix = "Run relevant tests and typecheck, commit your changes in your worker-local branch, "
                                    "then report what changed, what you verified, and the commit hash.";
  for (bool simple : {false, true}) {
    for (bool worktree : {false, true}) {
      SCOPED_TRACE(std::string(simple ? "simple" : "full") + (worktree ? " with worktrees" : " without"));
      const std::string p = coordinator_mode::coordinator_system_prompt(simple, worktree);
      EXPECT_TRUE(p.starts_with(
          "You are Tavik, an AI assistant that orchestrates software engineering tasks across multiple workers.\n"));
      // Matches upper-case template names between double underscores, such as __NAME__, so a
      // substitution forgotten in any of the four variants is caught.
      EXPECT_FALSE(std::regex_search(p, std::regex("__[A-Z_]+__"))) << "a placeholder survived";
      EXPECT_NE(p.back(), '\n');
      EXPECT_EQ(p.find("TaskStop"), std::string::npos) << "the prompt names a tool the coordinator is not offered";
      for (const char* heading : {"## 1. Your Role", "## 2. Your Tools", "### Agent Results",
                                  "### Worker Question Escalation", "## 3. Workers", "## 4. Task Workflow",
                                  "### Stopping Workers", "## 5. Writing Worker Prompts", "## 6. Example Session"}) {
        EXPECT_NE(p.find(heading), std::string::npos) << heading;
      }
      // Compares two truth values: the sentence must be there in simple mode and must be absent in
      // full mode.
      EXPECT_EQ(p.find("Workers have access to Bash, Read, and Edit tools") != std::string::npos, simple);
      EXPECT_EQ(count(p, worktree ? commit_suffix : plain_suffix), 3u);
      EXPECT_EQ(count(p, worktree ? plain_suffix : commit_suffix), 0u);
      const auto bullet = p.find("- **AskUserQuestion** - Ask the user a multiple-choice question. Use this before");
      const auto gate = p.find("### Pre-Spawn Worktree Gate");
      if (worktree) {
        EXPECT_EQ(bullet, std::string::npos);
        EXPECT_EQ(gate, std::string::npos);
      } else {
        // The next check searches from this position, so the test stops here if the bullet is
        // missing.
        ASSERT_NE(bullet, std::string::npos);
        // The line after the bullet must begin with the pull-request bullet, so nothing may be
        // inserted between them.
        EXPECT_EQ(p.find('\n', bullet) + 1, p.find("- **subscribe_pr_activity**"))
            << "the guidance stands right before the pull-request bullet";
        EXPECT_LT(p.find("### Stopping Workers"), gate);
      }
    }
  }
}

TEST(CoordinatorMode, TheWorkersToolsAreListedSortedWithoutInternalOnes) {
  // Outside coordinator mode there is no text at all, which differs from a sentence with an empty
  // list.
  EXPECT_FALSE(coordinator_mode::worker_capabilities(false, false).has_value());
  EXPECT_EQ(coordinator_mode::worker_capabilities(true, false),
            "Workers spawned via the Agent tool have access to these tools: Bash, Edit, EnterWorktree, "
            "EscalateQuestion, ExitWorktree, Glob, Grep, InvokeDeferredTool, NotebookEdit, PowerShell, Read, Skill, "
            "Sleep, StructuredOutput, TaskCreate, TaskGet, TaskList, TaskUpdate, TodoWrite, ToolSearch, WebFetch, "
            "WebSearch, Write");
  EXPECT_EQ(coordinator_mode::worker_capabilities(true, true),
            "Workers spawned via the Agent tool have access to these tools: Bash, Edit, Read");
  // A build that carries only some of them names only those: the model would send workers after
  // the others.
  const std::vector<std::string> runnable = {"Read", "Agent", "Bash", "TodoWrite", "SyntheticOutput", "Grep"};
  // The result is the overlap of the workers' list and the runnable tools, sorted again. Of the
  // six given, Agent and SyntheticOutput fall out because workers are not told of them even when
  // they can run, and Read moves behind Grep.
  EXPECT_EQ(coordinator_mode::worker_capabilities(true, false, &runnable),
            "Workers spawned via the Agent tool have access to these tools: Bash, Grep, Read, TodoWrite");
}

TEST(CoordinatorMode, AResumedSessionBringsItsStoredModeBack) {
  using coordinator_mode::ModeSwitch;
  const std::string entered = "Entered coordinator mode to match resumed session.";
  const std::string exited = "Exited coordinator mode to match resumed session.";
  struct Case {
    std::optional<std::string> stored;
    bool current;
    // Holds the mode to continue in, then the notice, which is present only when that mode differs
    // from the current one.
    ModeSwitch expected;
  };
  // A session with no stored mode keeps the current one, but a stored empty string counts as a
  // mode that is not coordinator and switches it off. Unlike the environment switch, stored words
  // are neither trimmed nor folded: " coordinator" does not turn the mode on.
  const Case cases[] = {
      {std::nullopt, false, {false, std::nullopt}},
      {std::nullopt, true, {true, std::nullopt}},
      {"coordinator", false, {true, entered}},
      {"coordinator", true, {true, std::nullopt}},
      {"normal", true, {false, exited}},
      {"normal", false, {false, std::nullopt}},
      // Exact words only: anything else is not coordinator mode.
      {"Coordinator", true, {false, exited}},
      {" coordinator", false, {false, std::nullopt}},
      {"plan", true, {false, exited}},
      {"", true, {false, exited}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(coordinator_mode::mode_switch_notice(c.current, c.stored), c.expected)
        << c.stored.value_or("(none)") << " " << c.current;
  }
}

}  // namespace
