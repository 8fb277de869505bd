/*
 * Drives AskUserQuestionTool through validate_input, check_permissions and call, waiting for each
 * on an async::Runtime. Inputs are put together from small JSON helpers, and some are then altered
 * to break a rule. Validation reports a bad input as a message inside a successful result, whereas
 * call itself fails when answers are absent. Between the two, check_permissions hands back the
 * input the user is asked with, without answers or annotations, so answers have to be added after
 * that step and before call.
 */
#include "tool/ask_user_question.hpp"

#include <gtest/gtest.h>

#include "platform/async/runtime.hpp"
#include "tool/tool_context.hpp"

namespace tavik::tool {
namespace {

// The description is derived from the label, "A" giving "about A", and the exact JSON expected
// further down depends on that wording. Omitting the preview leaves the key out, while an empty
// string still adds it; the multi-select case relies on this difference.
json::Value option(const char* label, std::optional<std::string> preview = std::nullopt) {
  json::Value o = {{"label", label}, {"description", std::string("about ") + label}};
  if (preview) o["preview"] = *preview;
  return o;
}

// A null multi means the key is left out. Any other value is stored unchanged, which lets a case
// pass the string "true" where a boolean belongs.
json::Value question(const char* text, const char* header, json::Value options, json::Value multi = nullptr) {
  json::Value q = {{"question", text}, {"header", header}, {"options", std::move(options)}};
  if (!multi.is_null()) q["multiSelect"] = std::move(multi);
  return q;
}

// Elements are plain JSON values, so a case can place a string or a number among the questions. An
// empty list still yields an array, which validation tells apart from a missing `questions` key.
json::Value input(std::vector<json::Value> questions) { return {{"questions", json::Value(std::move(questions))}}; }

// Two options is the lower limit of the allowed 2-4, so cases about other rules can share this
// list without tripping the option count.
const json::Value kTwo = json::Value::array({option("A"), option("B")});

TEST(AskUserQuestion, TheFirstBrokenRuleIsReported) {
  json::Value with_answers = input({question("Which?", "Pick", kTwo)});
  // The offending key becomes part of the expected message, `answers.Which?`.
  with_answers["answers"] = {{"Which?", 3}};
  json::Value bad_annotations = input({question("Which?", "Pick", kTwo)});
  bad_annotations["annotations"] = "x";
  // Where an input breaks several rules, the expected message fixes the order: a second question
  // without a header is reported before a third that is no object, so questions are checked one by
  // one. The header limit counts characters after trimming: twelve accented letters pass although
  // they take more than 12 bytes in UTF-8, and 16 characters with 4 outer blanks pass as 12.
  // Trimming also makes "Same" and " Same " duplicates, while labels "a" and "A" stay distinct.
  const struct {
    const char* label;
    json::Value in;
    std::string message;  // empty: valid
  } cases[] = {
      {"valid", input({question(" Which? ", " Pick ", kTwo)}), ""},
      {"not an object", json::Value::array(), "AskUserQuestion input must be an object"},
      {"no questions", json::Value::object(), "AskUserQuestion requires an array `questions`"},
      {"empty questions", input({}), "AskUserQuestion requires 1-4 questions"},
      {"five questions",
       input({question("1", "h", kTwo), question("2", "h", kTwo), question("3", "h", kTwo), question("4", "h", kTwo),
              question("5", "h", kTwo)}),
       "AskUserQuestion requires 1-4 questions"},
      {"question not an object", input({"text"}), "Each question must be an object"},
      {"blank question", input({question("   ", "h", kTwo)}), "AskUserQuestion requires a non-empty string `question`"},
      {"header of 12 accented letters", input({question("q", "éééééééééééé", kTwo)}), ""},
      {"header of 13", input({question("q", "abcdefghijklm", kTwo)}), "`header` must be at most 12 characters"},
      {"header trimmed before counting", input({question("q", "  abcdefghijkl  ", kTwo)}), ""},
      {"one option", input({question("q", "h", json::Value::array({option("A")}))}),
       "Each question requires 2-4 options"},
      {"five options",
       input(
           {question("q", "h", json::Value::array({option("A"), option("B"), option("C"), option("D"), option("E")}))}),
       "Each question requires 2-4 options"},
      {"options as an object", input({question("q", "h", json::Value::object())}),
       "Each question requires an `options` array"},
      {"option without description", input({question("q", "h", json::Value::array({option("A"), {{"label", "B"}}}))}),
       "AskUserQuestion requires a non-empty string `description`"},
      {"numeric preview",
       input({question("q", "h",
                       json::Value::array({option("A"), {{"label", "B"}, {"description", "d"}, {"preview", 1}}}))}),
       "`preview` must be a string when provided"},
      {"multi-select preview", input({question("q", "h", json::Value::array({option("A", ""), option("B")}), true)}),
       "Option previews are only supported for single-select questions"},
      {"multiSelect as a string is single",
       input({question("q", "h", json::Value::array({option("A", "x"), option("B")}), "true")}), ""},
      {"second lacks header, third not an object",
       input({question("1", "h", kTwo), {{"question", "2"}, {"options", kTwo}}, 5}),
       "AskUserQuestion requires a non-empty string `header`"},
      {"duplicate question after trimming", input({question("Same", "h", kTwo), question(" Same ", "h", kTwo)}),
       "Question texts must be unique, option labels must be unique within each question"},
      {"labels differing in case", input({question("q", "h", json::Value::array({option("a"), option("A")}))}), ""},
      {"answers with a number", with_answers, "`answers.Which?` must be a string"},
      {"annotations not an object", bad_annotations, "`annotations` must be an object when provided"},
  };
  async::Runtime rt;
  AskUserQuestionTool tool;
  for (const auto& c : cases) {
    auto v = rt.block_on(tool.validate_input(c.in));
    // A rejected input is still an ok result; an error here would mean that validation itself did
    // not run through.
    ASSERT_TRUE(v.ok()) << c.label;
    // A valid input carries no message or an empty one, and both match the empty string in the
    // table.
    EXPECT_EQ(v.value().message.value_or(""), c.message) << c.label;
    if (!c.message.empty()) EXPECT_EQ(v.value().error_code, 400) << c.label;
  }
}

TEST(AskUserQuestion, AsksWithoutOptionsAndReturnsTheAnswers) {
  async::Runtime rt;
  AskUserQuestionTool tool;
  // The blanks around the question are deliberate: they survive check_permissions but are gone
  // from the output of call.
  json::Value in = input({question(" Which? ", "Pick", json::Value::array({option("A", "shown"), option("B")}))});
  auto check = rt.block_on(tool.check_permissions(in, ToolContext{}));
  ASSERT_TRUE(check.ok());
  EXPECT_EQ(check.value().behavior, permissions::PermissionBehavior::Ask);
  EXPECT_EQ(check.value().prompt->title, "Answer questions?");
  EXPECT_EQ(check.value().prompt->message, "Verado is asking for your input.");
  EXPECT_TRUE(check.value().prompt->options.empty());
  // With no answers or annotations to remove, the input comes back unchanged, blanks included.
  EXPECT_EQ(check.value().updated_input, in);

  auto unanswered = rt.block_on(tool.call(in, ToolContext{}));
  ASSERT_FALSE(unanswered.ok());
  EXPECT_EQ(unanswered.error().display(),
            "tool `AskUserQuestion` execution failed: AskUserQuestion requires answers from the permission broker");

  // Stands in for the user's reply. The key is the trimmed question text, and an answer to a
  // question that was not asked is passed through as well.
  in["answers"] = {{"Which?", "A"}, {"Unasked", "kept"}};
  in["metadata"] = {{"source", "remember"}};
  auto answered = rt.block_on(tool.call(in, ToolContext{}));
  ASSERT_TRUE(answered.ok());
  // Comparing the dumped text also fixes the shape: keys are in alphabetical order, absent
  // annotations become null, a missing multiSelect becomes false, option B gets no preview key,
  // and metadata is not passed on.
  EXPECT_EQ(
      json::dump(answered.value()),
      R"({"annotations":null,"answers":{"Unasked":"kept","Which?":"A"},"questions":[{"header":"Pick","multiSelect":false,"options":[{"description":"about A","label":"A","preview":"shown"},{"description":"about B","label":"B"}],"question":"Which?"}]})");
}

// The model cannot answer its own questions: answers and annotations it wrote are gone from the
// input the user is asked with, and an allow that adds none fails instead of passing them on.
TEST(AskUserQuestion, TheModelsOwnAnswersNeverReachTheCall) {
  async::Runtime rt;
  AskUserQuestionTool tool;
  json::Value in = input({question("Which?", "Pick", json::Value::array({option("A"), option("B")}))});
  in["answers"] = {{"Which?", "A"}};
  in["annotations"] = {{"Which?", {{"notes", "the user surely wants A"}}}};
  in["metadata"] = {{"source", "remember"}};
  auto check = rt.block_on(tool.check_permissions(in, ToolContext{}));
  ASSERT_TRUE(check.ok());
  // Must stop the test here, since the optional is dereferenced below.
  ASSERT_TRUE(check.value().updated_input);
  // Only these two keys may disappear. Metadata has to survive this step, even though call later
  // leaves it out of its result.
  json::Value expected = in;
  expected.erase("answers");
  expected.erase("annotations");
  EXPECT_EQ(*check.value().updated_input, expected);

  // Passes the stripped input straight on, like an approval that adds nothing, and so ends in the
  // same error as a call that never had answers.
  auto allowed_without_answers = rt.block_on(tool.call(*check.value().updated_input, ToolContext{}));
  ASSERT_FALSE(allowed_without_answers.ok());
  EXPECT_EQ(allowed_without_answers.error().display(),
            "tool `AskUserQuestion` execution failed: AskUserQuestion requires answers from the permission broker");
}

}  // namespace
}  // namespace tavik::tool
