// The plan-mode tools on their own: what they ask, what they answer, and what they refuse. The
// mode switch that follows a successful call is the session control's, tested with it.
#include <gtest/gtest.h>

#include "platform/async/runtime.hpp"
#include "support/tool/counting_broker.hpp"
#include "tool/call_road.hpp"
#include "tool/tool_context.hpp"
#include "tools-plan/enter_plan_mode_tool.hpp"
#include "tools-plan/exit_plan_mode_tool.hpp"

namespace tavik::tools_plan {
namespace {

// The default is a teammate that is planning. Passing nullopt gives a teammate without a mode,
// which is not the same as a context without a teammate.
tool::ToolContext teammate_context(std::optional<std::string> mode = "plan") {
  return tool::ToolContext{}.with_teammate(tool::TeammateIdentity{"scout", "alpha", "blue", {}, std::move(mode)});
}

TEST(EnterPlanModeTool, AsksAllowOrRejectAndAnswersWithThePhaseInstructions) {
  async::Runtime rt;
  EnterPlanModeTool tool;
  auto check = rt.block_on(tool.check_permissions(json::Value::object(), tool::ToolContext{}));
  ASSERT_TRUE(check.ok());
  ASSERT_EQ(check.value().behavior, permissions::PermissionBehavior::Ask);
  // The lines below dereference the prompt, so the test has to stop here if there is none.
  ASSERT_TRUE(check.value().prompt);
  EXPECT_EQ(check.value().prompt->title, "Enter plan mode");
  EXPECT_EQ(check.value().prompt->message, "Switch to plan mode for exploration and design before making changes?");
  EXPECT_EQ(check.value().prompt->options, (std::vector<std::string>{"allow_once", "reject_once"}));

  // The input is never read: even a non-object passes the tool itself.
  auto out = rt.block_on(tool.call(json::Value("anything"), tool::ToolContext{}));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.value().dump(), json::Value({{"enteredPlanMode", true},
                                             {"message", std::string(entered_plan_mode_message())},
                                             {"mode", "plan"}})
                                    .dump());
  const std::string message(entered_plan_mode_message());
  // The searched text runs across the blank line, so the paragraph break is checked along with the
  // words.
  EXPECT_NE(message.find("designing an implementation approach.\n\nIn plan mode, you should:\n"), std::string::npos);
  EXPECT_TRUE(message.ends_with("This is a read-only exploration and planning phase."));
  // The schema offered to the model allows no properties, but the tool does not enforce this, as
  // the call with a plain string has just shown.
  EXPECT_EQ(tool.input_schema().dump(),
            json::Value({{"type", "object"}, {"properties", json::Value::object()}, {"additionalProperties", false}})
                .dump());
}

using tavik::testing::CountingBroker;

TEST(EnterPlanModeTool, ATeammateIsRefusedBeforeAnyoneIsAsked) {
  async::Runtime rt;
  // run_found_tool takes the tool as a shared pointer; the reference lets the direct calls below
  // use the same object.
  auto shared = std::make_shared<EnterPlanModeTool>();
  const EnterPlanModeTool& tool = *shared;
  auto validation = rt.block_on(tool.validate_in_context(json::Value::object(), teammate_context()));
  ASSERT_TRUE(validation.ok());
  // The refusal is a false result inside a successful validation. Further down, the engine's road
  // turns it into an InvalidInput error with the same code and message.
  EXPECT_FALSE(validation.value().result);
  EXPECT_EQ(validation.value().error_code, 400);
  EXPECT_EQ(validation.value().message, "EnterPlanMode tool cannot be used in agent contexts");
  // The same input passes without a teammate, so the identity alone decides.
  EXPECT_TRUE(rt.block_on(tool.validate_in_context(json::Value::object(), tool::ToolContext{})).value().result);

  // Through the engine's road the broker is never reached.
  auto broker = std::make_shared<CountingBroker>();
  auto refused = rt.block_on(tool::run_found_tool(shared, json::Value::object(), teammate_context(), broker));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), tool::ToolError::Kind::InvalidInput);
  EXPECT_EQ(refused.error().error_code(), 400);
  EXPECT_EQ(refused.error().message(), "EnterPlanMode tool cannot be used in agent contexts");
  EXPECT_EQ(broker->asked, 0);

  // A direct call skips validation, so call must make the check again. The message is the same,
  // but the kind is now ExecutionFailed, which tells the two places apart.
  auto out = rt.block_on(tool.call(json::Value::object(), teammate_context()));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind(), tool::ToolError::Kind::ExecutionFailed);
  EXPECT_EQ(out.error().message(), "EnterPlanMode tool cannot be used in agent contexts");
}

TEST(ExitPlanModeTool, ThePlanIsReadTrimmedAndNeverEmpty) {
  // An empty plan can mark a refusal in the table because no accepted plan is ever empty. Trimming
  // takes off only the ends, so the line break between the two steps stays. It also knows Unicode
  // blanks: the bytes around "step" are an em space before it and a no-break space after it.
  const struct {
    const char* label;
    json::Value input;
    std::string plan;  // empty: refused with `message`
    std::string message;
  } cases[] = {
      {"trimmed", {{"plan", " \n 1. Do it\n2. Check it \t"}}, "1. Do it\n2. Check it", ""},
      {"unicode blanks around", {{"plan", "\xE2\x80\x83step\xC2\xA0"}}, "step", ""},
      {"other keys ignored", {{"plan", "p"}, {"extra", 1}}, "p", ""},
      {"not an object", json::Value::array({"p"}), "", "ExitPlanMode input must be an object"},
      {"missing", json::Value::object(), "", "ExitPlanMode requires a non-empty string `plan`"},
      {"not a string", {{"plan", 7}}, "", "ExitPlanMode requires a non-empty string `plan`"},
      {"blank", {{"plan", " \n\t "}}, "", "ExitPlanMode requires a non-empty string `plan`"},
  };
  async::Runtime rt;
  ExitPlanModeTool tool;
  for (const auto& c : cases) {
    // The plan reader and the validation get the same input, so that they cannot drift apart: what
    // one refuses the other must refuse with the same message.
    auto plan = read_plan(c.input);
    auto validated = rt.block_on(tool.validate_input(c.input));
    if (c.plan.empty()) {
      // An assertion and not an expectation, since the error is read next and exists only after a
      // failure.
      ASSERT_FALSE(plan.ok()) << c.label;
      EXPECT_EQ(plan.error().message(), c.message) << c.label;
      EXPECT_EQ(plan.error().error_code(), 400) << c.label;
      ASSERT_FALSE(validated.ok()) << c.label;
      EXPECT_EQ(validated.error().message(), c.message) << c.label;
    } else {
      ASSERT_TRUE(plan.ok()) << c.label;
      EXPECT_EQ(plan.value(), c.plan) << c.label;
      // The result is looked at only when the validation succeeded; the order of the two
      // conditions matters.
      ASSERT_TRUE(validated.ok() && validated.value().result) << c.label;
    }
  }
}

TEST(ExitPlanModeTool, TheUserReviewsThePlanAndOnlyABooleanClearsTheContext) {
  async::Runtime rt;
  ExitPlanModeTool tool;
  // With no teammate in the context the decision goes to the user, so a prompt is required; a
  // teammate gets none, as a later test shows.
  auto check = rt.block_on(tool.check_permissions({{"plan", "p"}}, tool::ToolContext{}));
  ASSERT_TRUE(check.ok());
  ASSERT_TRUE(check.value().prompt);
  EXPECT_EQ(check.value().prompt->title, "Plan ready for review");
  EXPECT_EQ(check.value().prompt->message, "Review the proposed plan and choose how to proceed.");
  // The vectors are compared whole, so the order of the choices is fixed as well as their names.
  EXPECT_EQ(check.value().prompt->options,
            (std::vector<std::string>{"yes_clear_context_bypass", "yes_accept_edits", "yes_default", "reject_once"}));

  const struct {
    const char* label;
    // Null is only the table's mark for a missing key; it is not sent to the tool.
    json::Value clear;  // null: left out
    bool expected;
  } cases[] = {{"absent", nullptr, false}, {"true", true, true}, {"the text true", "true", false}, {"one", 1, false}};
  // Just the boolean true turns clearing on. The text "true" and the number 1 count as false, and
  // the call still succeeds: a wrong type here is not an input error.
  for (const auto& c : cases) {
    json::Value input = {{"plan", "  ship it  "}};
    if (!c.clear.is_null()) input["clearContext"] = c.clear;
    auto out = rt.block_on(tool.call(input, tool::ToolContext{}));
    ASSERT_TRUE(out.ok()) << c.label;
    // No validation ran before this call, so the plan "ship it" without its blanks shows that call
    // trims it itself.
    EXPECT_EQ(out.value().dump(), json::Value({{"clearContext", c.expected},
                                               {"exitedPlanMode", true},
                                               {"message", "Exited plan mode. You may now implement the plan."},
                                               {"mode", "default"},
                                               {"plan", "ship it"}})
                                      .dump())
        << c.label;
  }
}

TEST(ExitPlanModeTool, ATeammateIsNeverAskedAndNeedsATeamManager) {
  async::Runtime rt;
  ExitPlanModeTool tool;
  auto check = rt.block_on(tool.check_permissions({{"plan", "p"}}, teammate_context()));
  ASSERT_TRUE(check.ok());
  // A teammate is let through without a prompt, where the same input outside a team asks the user.
  EXPECT_EQ(check.value().behavior, permissions::PermissionBehavior::Allow);
  EXPECT_FALSE(check.value().prompt);
  // The teammate is in plan mode by default, so the call gets past that condition and fails
  // because the context has no team manager.
  auto out = rt.block_on(tool.call({{"plan", "p"}}, teammate_context()));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), "ExitPlanMode requires a TeamManager");
}

// Only a teammate running in plan mode may submit a plan: any other mode is the model's input
// error, found before the plan itself is looked at and whether or not a team manager is there.
TEST(ExitPlanModeTool, ATeammateNotInPlanModeIsInvalidInput) {
  async::Runtime rt;
  auto shared = std::make_shared<ExitPlanModeTool>();
  const ExitPlanModeTool& tool = *shared;
  // The mode must be exactly "plan": a missing mode, a capital letter, another mode and a leading
  // blank all fail, so it is neither trimmed nor compared without case.
  for (const std::optional<std::string>& mode :
       {std::optional<std::string>(), std::optional<std::string>("Plan"), std::optional<std::string>("default"),
        std::optional<std::string>(" plan")}) {
    // Each of the four modes is tried with a good plan and with a blank one. Both give the mode's
    // error, which proves that the mode is checked before the plan.
    for (const json::Value& input : {json::Value{{"plan", "p"}}, json::Value{{"plan", "  "}}}) {
      SCOPED_TRACE(mode.value_or("(none)") + " " + input.dump());
      auto validation = rt.block_on(tool.validate_in_context(input, teammate_context(mode)));
      ASSERT_FALSE(validation.ok());
      EXPECT_EQ(validation.error().message(), "ExitPlanMode requires the teammate to currently be in plan mode");
      EXPECT_EQ(validation.error().error_code(), 400);

      // Through the engine's road the broker is never reached.
      auto broker = std::make_shared<CountingBroker>();
      // The broker is new for each input, so its count of 0 belongs to this run alone.
      auto refused = rt.block_on(tool::run_found_tool(shared, input, teammate_context(mode), broker));
      ASSERT_FALSE(refused.ok());
      EXPECT_EQ(refused.error().kind(), tool::ToolError::Kind::InvalidInput);
      EXPECT_EQ(refused.error().message(), "ExitPlanMode requires the teammate to currently be in plan mode");
      EXPECT_EQ(broker->asked, 0);
    }
  }
  // A planning teammate's blank plan is the plan's own error.
  auto blank = rt.block_on(tool.validate_in_context({{"plan", "  "}}, teammate_context()));
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().message(), "ExitPlanMode requires a non-empty string `plan`");
  // This passes although no team manager is there: validation does not look for one, and its
  // absence shows only when the tool is called.
  EXPECT_TRUE(rt.block_on(tool.validate_in_context({{"plan", "p"}}, teammate_context())).value().result);
}

}  // namespace
}  // namespace tavik::tools_plan
