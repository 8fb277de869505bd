/*
 * Checks the text made from a question tool's answers. Parsed JSON goes through
 * answered_questions_text, which gives no value when nothing was answered, and
 * ask_user_question_answer lets only a successful outcome under the exact tool name count as an
 * answer.
 */
#include "engine/executor/ask_user_answers.hpp"

#include <gtest/gtest.h>

namespace {

namespace engine = tavik::engine;
namespace json = tavik::json;
using engine::executor::answered_questions_text;

TEST(AnsweredQuestionsText, NothingToReportGivesNothing) {
  // In turn: output that is no object, no answers member, an empty one, and answers that is a
  // string.
  for (const char* text : {R"("answers")", R"({})", R"({"answers": {}})", R"({"answers": "Blue"})"}) {
    EXPECT_FALSE(answered_questions_text(json::Value::parse(text)).has_value()) << text;
  }
}

TEST(AnsweredQuestionsText, AskedOrderFirstThenUnlistedInByteOrder) {
  // Q2 is asked twice but reported once, and the blank question and the 7 drop out.
  auto output = json::Value::parse(R"({
    "questions": [{"question": "Q2"}, {"question": "Q1"}, {"question": "Q2"}, {"question": "  "}, 7],
    "answers": {"Q1": "one", "Q2": " two ", "Zed": "z", "Abc": ["a", "b"]}})");
  EXPECT_EQ(*answered_questions_text(output),
            "Answered questions:\n- Q2\n  Answer:  two \n- Q1\n  Answer: one\n- Abc\n  Answer: [\"a\",\"b\"]\n"
            "- Zed\n  Answer: z");
}

TEST(AnsweredQuestionsText, PreviewLinesAndNotes) {
  // The preview gives three lines: its last newline adds no fourth, and a blank preview or empty
  // notes print no heading.
  auto output = json::Value::parse(R"({
    "answers": {"Q": "x", "R": "y", "S": "z"},
    "annotations": {"Q": {"preview": "one\r\n\ntwo\n", "notes": " keep "},
                    "R": {"preview": "   ", "notes": ""}, "S": "not an object"}})");
  EXPECT_EQ(*answered_questions_text(output),
            "Answered questions:\n- Q\n  Answer: x\n  Selected preview:\n    one\n    \n    two\n  Notes:  keep \n"
            "- R\n  Answer: y\n- S\n  Answer: z");
}

TEST(AskUserQuestionAnswer, OnlyASuccessOfTheExactToolName) {
  const json::Value output = json::Value::parse(R"({"answers": {"Q": "A"}})");
  EXPECT_TRUE(engine::executor::ask_user_question_answer("AskUserQuestion", engine::ToolOutcome::success(output)));
  EXPECT_FALSE(engine::executor::ask_user_question_answer("askuserquestion", engine::ToolOutcome::success(output)));
  EXPECT_FALSE(engine::executor::ask_user_question_answer("AskUserQuestion", engine::ToolOutcome::failure("no")));
}

}  // namespace
