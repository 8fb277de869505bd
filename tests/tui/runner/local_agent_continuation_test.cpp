// Interrupting a local agent: which messages are the command, which tasks can be continued, and
// the replacement's prompt, title, id and metadata.
#include "tui/runner/local_agent_continuation.hpp"

#include <gtest/gtest.h>

namespace tavik::tui::runner::local_agent_continuation {
namespace {

namespace co = coordinator;

// An unset result means the message is no command, while an empty string means the command came
// without an instruction. The command word matches in either case and may have blanks before it.
// The instruction has its outer blanks removed and its inner line breaks kept. A space, a tab and
// a newline end the command word; a no-break space and a vertical tab do not, so those messages
// stay ordinary prompts.
TEST(LocalAgentContinuation, OnlyTheTwoCommandsFollowedByABlankOrNothingAreRecognised) {
  struct Case {
    std::string message;
    std::optional<std::string> instruction;
  } cases[] = {
      {"/interrupt", ""},
      {"  /interrupt   ", ""},
      {"/INTERRUPT  fix the tests ", "fix the tests"},
      {"/ReDirect\tgo on with the parser", "go on with the parser"},
      {"/interrupt\nline one\nline two", "line one\nline two"},
      {"/interrupted x", std::nullopt},
      {"/interrupt:now", std::nullopt},
      {"/interrupt\u00a0text", std::nullopt},
      {"/interrupt\vtext", std::nullopt},
      {"please /interrupt x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_interrupt_command(c.message), c.instruction) << c.message;
  // The limit counts characters, not bytes. Each é takes two bytes in UTF-8, so a limit of 2 keeps
  // four bytes; a cut by bytes would leave only one é.
  EXPECT_EQ(truncate_for_prompt("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9...");
  // A text exactly as long as the limit stays whole and gets no dots.
  EXPECT_EQ(truncate_for_prompt("abc", 3), "abc");
}

// The baseline is a task that can be continued, with no model, tool list, activity or metadata
// set. Tests change single parts of it, so a different outcome comes from that part alone.
co::TaskSnapshot local_agent(co::TaskStatus status = co::TaskStatus::Running) {
  co::TaskSnapshot s;
  s.id = "agent-1";
  s.kind = co::TaskKind::LocalAgent;
  s.status = status;
  s.description = "Audit the parser";
  co::AgentTaskDetail d;
  d.prompt = "Find every caller of parse";
  d.agent_type = "Explore";
  s.detail = d;
  return s;
}

TEST(LocalAgentContinuation, TasksThatCannotBeContinuedAreRefusedByName) {
  co::TaskSnapshot teammate = local_agent();
  // The detail is still an agent's, so this refusal has to come from the kind.
  teammate.kind = co::TaskKind::InProcessTeammate;
  co::TaskSnapshot stateless = local_agent();
  // Here kind and status pass, and only the detail holds another alternative. The request must
  // check what the variant holds before reading it as agent detail.
  stateless.detail = co::LocalBashTaskDetail{};
  struct Case {
    std::optional<co::TaskSnapshot> task;
    std::string message;
  } cases[] = {
      {std::nullopt, "Agent \"agent-x\" has no active task."},
      {teammate, "Agent \"agent-x\" is a in_process_teammate task, not a local Agent worker"},
      {local_agent(co::TaskStatus::Completed), "Agent \"agent-x\" is in terminal state \"completed\" and cannot be interrupted."},
      {local_agent(co::TaskStatus::Killed), "Agent \"agent-x\" is in terminal state \"killed\" and cannot be interrupted."},
      {stateless, "Agent \"agent-x\" does not have local-agent state."},
  };
  for (const auto& c : cases) {
    // The name passed in differs from the snapshot's id, agent-1, which shows that the messages
    // quote the name the caller used.
    auto r = continuation_request(c.task, "agent-x", "go", true, "m", 5, 0);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
  // Pending counts as interruptible just as running does.
  EXPECT_TRUE(continuation_request(local_agent(co::TaskStatus::Pending), "agent-1", "go", true, "m", 5, 0));
}

TEST(LocalAgentContinuation, TheReplacementCarriesTheTaskItsExcerptAndTheInstruction) {
  co::TaskSnapshot task = local_agent(co::TaskStatus::Pending);
  // This refers into the task itself, so edits through it reach the request. Assigning task.detail
  // anew would leave it dangling.
  auto& d = std::get<co::AgentTaskDetail>(task.detail);
  using K = co::AgentActivityEntry::Kind;
  // An empty message still gets its "User: " line. The text is one character over the 1600 allowed
  // for an entry, so it is cut and gets dots. The false flag on the last entry turns its label
  // into "Bash error".
  d.activity = {
      {K::QueuedMessage, "", std::nullopt, std::nullopt, true, {}},
      {K::Text, std::string(1601, 'a'), std::nullopt, std::nullopt, true, {}},
      {K::ToolCall, "grep parse", "t1", "Grep", true, {}},
      {K::ToolProgress, "12 matches", "t1", "Grep", true, {}},
      {K::ToolResult, "exit 2", "t2", "Bash", false, {}},
  };
  d.allowed_tools = std::vector<std::string>{"Read", "Grep"};
  // A null is metadata that is present but has no keys to merge, so it is expected whole under
  // previous_metadata.
  task.metadata = json::Value(nullptr);
  auto r = continuation_request(task, "agent-1", "fix the tests", true, "session-model", 1700, 3);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->prompt,
            "You are continuing an interrupted local agent task.\n"
            "Original task id: agent-1\n"
            "Original title: Audit the parser\n"
            "Original status at interruption: pending\n"
            "Agent type: Explore\n"
            "\n"
            "Original task prompt:\n"
            "Find every caller of parse\n"
            "\n"
            "Recent visible transcript before interruption:\n"
            "User: \n"
            "Assistant: " +
                std::string(1600, 'a') +
                "...\n"
                "Tool start [Grep]: grep parse\n"
                "Tool progress [Grep]: 12 matches\n"
                "Tool finish [Bash error]: exit 2\n"
                "\n"
                "New user instruction:\n"
                "fix the tests\n"
                "\n"
                "Continue from the current repository state. Do not repeat completed side effects unless the new "
                "instruction explicitly asks for it.");
  // The agent has no model of its own here, so the session's is used.
  EXPECT_EQ(r->model, "session-model");
  // The agent's tool list becomes an allow-only filter, so the replacement gets no more tools than
  // the original had.
  EXPECT_EQ(r->allowed_tools, tool::filter::allow_only({"Read", "Grep"}));
  EXPECT_TRUE(r->run_in_background);
  // What the replacement's task holds, and the launch facts the spawner reads beside it.
  EXPECT_EQ(r->task_metadata, (json::Value{{"continuation_of", "agent-1"},
                                           {"continuation_reason", "interrupt"},
                                           {"previous_metadata", nullptr}}));
  // The launch facts are the task's metadata plus id, type and description. The id joins the two
  // numbers passed in: 1700 and 3 give agent-1700-cont-3.
  EXPECT_EQ(r->metadata, (json::Value{{"agent_id", "agent-1700-cont-3"},
                                      {"agent_type", "Explore"},
                                      {"continuation_of", "agent-1"},
                                      {"continuation_reason", "interrupt"},
                                      {"description", "Continue: fix the tests"},
                                      {"previous_metadata", nullptr}}));
}

TEST(LocalAgentContinuation, ExcerptAndTitleKeepToTheirBounds) {
  co::TaskSnapshot task = local_agent();
  task.description = std::string(90, 't');
  // This task is itself a continuation. Its old continuation_of must give way to agent-1, the task
  // being interrupted now, while unrelated keys survive.
  task.metadata = json::Value{{"kept", 1}, {"continuation_of", "agent-0"}};
  auto& d = std::get<co::AgentTaskDetail>(task.detail);
  d.model = "agent-model";
  // Takes the text between the transcript heading and the blank line before the instruction. Both
  // must be in the prompt, or the positions mean nothing.
  const auto excerpt_of = [](const std::string& prompt) {
    const std::string head = "Recent visible transcript before interruption:\n";
    const std::size_t from = prompt.find(head) + head.size();
    return prompt.substr(from, prompt.find("\n\nNew user instruction:") - from);
  };
  // Fifteen lines that make exactly 12000 characters stay whole; one more character and the
  // first one goes, behind the omission line.
  for (std::size_t extra : {0u, 1u}) {
    d.activity.clear();
    std::string expected;
    for (int i = 0; i < 15; ++i) {
      // Each of the first 14 lines has 6 characters of "User: " and 794 letters, which makes
      // 11200. The last has 786, and 14 line breaks join them: 12000 in all. With one extra, only
      // the oldest character is dropped, so the excerpt starts at "ser: "; the omission line comes
      // on top of the 12000.
      const std::size_t n = i < 14 ? 794 : 780 + extra;
      d.activity.push_back({co::AgentActivityEntry::Kind::QueuedMessage, std::string(n, 'a' + i), {}, {}, true, {}});
      // Each entry has its own letter, so a lost or reordered entry would show in the comparison.
      expected += (i ? "\nUser: " : "User: ") + std::string(n, 'a' + i);
    }
    ASSERT_EQ(expected.size(), 12000 + extra);
    auto r = continuation_request(task, "agent-1", "\nsecond line", false, "session-model", 1, 0);
    ASSERT_TRUE(r);
    // Compared without printing: a failure would fill the screen.
    EXPECT_TRUE(excerpt_of(r->prompt) ==
                (extra == 0 ? expected : "... omitted earlier transcript ...\n" + expected.substr(1)))
        << "extra " << extra << ", excerpt of " << excerpt_of(r->prompt).size() << " bytes";
    // The instruction starts with a line break, so its first line is empty and the title falls
    // back to the task's description, cut from 90 characters to 80.
    EXPECT_EQ(r->metadata.at("description"), "Continue: " + std::string(80, 't') + "...");
    EXPECT_EQ(r->metadata.at("continuation_of"), "agent-1");
    EXPECT_EQ(r->metadata.at("kept"), 1);
    // Object metadata is merged key by key, so nothing is left to keep under previous_metadata.
    EXPECT_FALSE(r->metadata.contains("previous_metadata"));
    EXPECT_EQ(r->task_metadata, (json::Value{{"kept", 1}, {"continuation_of", "agent-1"},
                                             {"continuation_reason", "interrupt"}}));
    // The agent's own model wins over the session's.
    EXPECT_EQ(r->model, "agent-model");
    EXPECT_FALSE(r->run_in_background);
  }
  d.activity.clear();
  auto empty = continuation_request(task, "agent-1", "go", true, "m", 1, 0);
  // With no activity the heading stays and a placeholder fills the excerpt.
  EXPECT_NE(empty->prompt.find("interruption:\n(no visible transcript yet)\n\nNew user"), std::string::npos);
}

}  // namespace
}  // namespace tavik::tui::runner::local_agent_continuation
