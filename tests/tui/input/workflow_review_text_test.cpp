// The permission modal's body before a workflow runs: the summary of the review the tool attached
// (every default, counts given or counted, phases, the first eight agent calls, findings, the
// excerpt), the question's own message when there is no review, and control characters of the
// model-written script escaped line by line.
#include "tui/input/workflow_review_text.hpp"

#include <gtest/gtest.h>

#include "tui/input/permission_answer.hpp"

namespace tavik::tui::input {
namespace {

const std::string kScriptDetails =
    "\nScript details\n"
    "- JavaScript source is an implementation detail for audit. Review the plan, phases, and agent calls above "
    "first; inspect this excerpt only if needed.\n";

json::Value j(const char* text) { return json::Value::parse(text); }

TEST(WorkflowReviewText, EveryDefaultOfAnEmptyReview) {
  EXPECT_EQ(workflow_review_summary(j(R"({"kind":"workflowReview"})"), std::nullopt),
            "Overview\n- Name: workflow\n- Summary: (missing; review metadata is incomplete)\n- Args: (none)\n"
            "- Calls: 0 agent call(s), 0 total static call(s)\n\nPhases\n- (no phases declared in meta)\n\n"
            "Agent calls\n- (no agent calls found statically)\n\nWarnings/errors\n- none\n" +
                kScriptDetails + "- No script excerpt available.\n");
}

TEST(WorkflowReviewText, AFullReview) {
  json::Value calls = json::Value::array();
  for (int i = 1; i <= 9; ++i) {
    calls.push_back({{"kind", "agent"}, {"line", i * 2}, {"summary", "agent call " + std::to_string(i)}});
  }
  calls.push_back({{"kind", "log"}, {"line", 30}, {"summary", "log"}});
  json::Value review = {{"kind", "workflowReview"},
                        {"name", " hunt "},
                        {"title", "Bug hunt"},
                        {"description", "Finds bugs"},
                        {"source", "built-in"},
                        {"argsSummary", "app.js"},
                        {"agentCallCount", -1},
                        {"totalCallCount", 2.5},
                        {"calls", calls},
                        {"phases", j(R"([{"title":"Find","model":"fast","detail":"look everywhere"},"bare",{"title":" "}])")},
                        {"warnings", j(R"(["slow", 7, "  "])")},
                        {"errors", j(R"(["no meta"])")},
                        {"scriptExcerpt", "  1 | await agent('x')\n"}};
  EXPECT_EQ(workflow_review_summary(review, "ignored"),
            "Overview\n- Name: hunt\n- Title: Bug hunt\n- Summary: Finds bugs\n- Source: built-in\n- Args: app.js\n"
            "- Calls: 9 agent call(s), 10 total static call(s)\n\nPhases\n1. Find [model: fast]\n   look everywhere\n"
            "2. (untitled phase)\n3. (untitled phase)\n\nAgent calls\n1. line 2: agent call 1\n2. line 4: agent call 2\n"
            "3. line 6: agent call 3\n4. line 8: agent call 4\n5. line 10: agent call 5\n6. line 12: agent call 6\n"
            "7. line 14: agent call 7\n8. line 16: agent call 8\n- ... 1 more agent call(s) omitted\n\n"
            "Warnings/errors\n- warning: slow\n- warning: \n- error: no meta\n" +
                kScriptDetails + "\nScript excerpt\n1 | await agent('x')\n");

  // Counts given win over the list; without a list the total is the agent count.
  const std::string counted = workflow_review_summary(j(R"({"agentCallCount":3})"), std::nullopt);
  EXPECT_NE(counted.find("- Calls: 3 agent call(s), 3 total static call(s)\n"), std::string::npos) << counted;
  // Only numbers are findings' siblings: a list of a number has no line at all.
  const std::string numbers = workflow_review_summary(j(R"({"warnings":[7]})"), std::nullopt);
  EXPECT_NE(numbers.find("Warnings/errors\n\nScript details"), std::string::npos) << numbers;
}

TEST(WorkflowReviewText, WithoutAReviewTheQuestionSpeaksForItself) {
  EXPECT_EQ(workflow_review_summary(j(R"({"kind":"other"})"), "Run it?"), "Run it?");
  EXPECT_EQ(workflow_review_summary(j(R"({"kind":"other"})"), "  "), "Workflow review unavailable.");
  EXPECT_EQ(workflow_review_summary(std::nullopt, std::nullopt), "Workflow review unavailable.");
  EXPECT_EQ(workflow_review_summary(j("[1]"), "asked"), "asked");
}

TEST(WorkflowReviewText, TheModalShowsTheReviewWithTheScriptsControlCharactersEscaped) {
  permissions::ClientPermissionRequest r;
  r.tool_call_id = "t1";
  r.tool_name = "Workflow";
  r.options = permissions::permission_options_for({"allow_once", "reject_once"});
  r.tool_input = json::Value{{"script", "await agent('x')"}};
  r.metadata = json::Value{{"kind", "workflowReview"}, {"name", "w"}, {"scriptExcerpt", "a\x1b[2Jb\nc"}};
  const PermissionModal modal = modal_for(r);
  // The review opens as its graph (here the overview alone); its text stays for the graph's callers.
  EXPECT_EQ(modal.kind, ModalKind::WorkflowReview);
  EXPECT_EQ(modal.nodes.size(), 1u);
  EXPECT_FALSE(modal.message);
  EXPECT_TRUE(modal.review_text.starts_with("Overview\n- Name: w\n")) << modal.review_text;
  EXPECT_EQ(modal.review_text.find('\x1b'), std::string::npos);
  EXPECT_NE(modal.review_text.find("\nScript excerpt\na\\e[2Jb\nc"), std::string::npos) << modal.review_text;
  EXPECT_EQ(modal.options.size(), 2u);
}

}  // namespace
}  // namespace tavik::tui::input
