// EscalateQuestion and ResolveEscalation: what each reads from the model's input and what each
// does without its service, with fake asker and answerer services standing in for the registry.
#include "tool/escalation_tools.hpp"

#include <gtest/gtest.h>

#include "platform/async/runtime.hpp"
#include "tool/tool_context.hpp"

namespace tavik::tool {
namespace {

// Runs the reader for the chosen tool and returns its error text, or an empty string when the
// input is accepted, so the table can compare both outcomes in one way.
std::string first_error(const json::Value& input, bool resolve) {
  if (resolve) {
    auto read = read_resolve_escalation_input(input);
    return read.ok() ? "" : read.error().message();
  }
  auto read = read_escalate_question_input(input);
  return read.ok() ? "" : read.error().message();
}

TEST(EscalationTools, InputsAreReadInOrderAndTheFirstFailureIsReported) {
  // The padding is deliberate: the id, answer and source must be accepted and trimmed, as the
  // checks at the end of this test confirm.
  const json::Value resolve_ok = {{"escalation_id", " esc-w-1 "}, {"agent_id", "w"}, {"answer", " Blue "},
                                  {"source", " user "}};
  auto with = [&](const char* key, json::Value value) {
    // Works on a copy, so each case departs from the accepted input in one key only.
    json::Value v = resolve_ok;
    v[key] = std::move(value);
    return v;
  };
  auto without = [&](const char* key) {
    json::Value v = resolve_ok;
    v.erase(key);
    return v;
  };
  // A key that is present but null is not the same as an absent one: null `options` or
  // `instructions` are refused, while leaving them out is fine. Empty text is accepted for the
  // optional fields but not for required ones. The input `{"options": 1}` breaks two rules, and
  // only the one about `question` is reported, which fixes the order of the checks.
  const struct {
    const char* label;
    bool resolve;
    json::Value input;
    std::string message;  // empty: accepted
  } cases[] = {
      {"question trimmed", false, {{"question", "  Which? "}}, ""},
      {"not an object", false, json::Value::array(), "EscalateQuestion input must be an object"},
      {"blank question", false, {{"question", "   "}}, "EscalateQuestion input requires a non-empty string `question`"},
      {"question a number", false, {{"question", 3}}, "EscalateQuestion input requires a non-empty string `question`"},
      {"options null", false, {{"question", "q"}, {"options", nullptr}},
       "EscalateQuestion `options` must be an array when provided"},
      {"options of any values", false, {{"question", "q"}, {"options", json::Value::array({1, true, {{"a", 1}}})}}, ""},
      {"empty context", false, {{"question", "q"}, {"context", ""}}, ""},
      {"context a number", false, {{"question", "q"}, {"context", 4}},
       "EscalateQuestion `context` must be a string when provided"},
      {"question checked before options", false, {{"options", 1}},
       "EscalateQuestion input requires a non-empty string `question`"},
      {"resolution accepted", true, resolve_ok, ""},
      {"resolution not an object", true, "x", "ResolveEscalation input must be an object"},
      {"id missing", true, without("escalation_id"), "ResolveEscalation input requires a non-empty string `escalation_id`"},
      {"blank answer", true, with("answer", " "), "ResolveEscalation input requires a non-empty string `answer`"},
      {"source missing", true, without("source"), "ResolveEscalation input requires a non-empty string `source`"},
      {"source capitalised", true, with("source", "User"), "source must be exactly \"user\" or \"coordinator\""},
      {"instructions null", true, with("instructions", nullptr),
       "ResolveEscalation `instructions` must be a string when provided"},
      {"empty instructions", true, with("instructions", ""), ""},
  };
  for (const auto& c : cases) {
    // Adds the label to any failure inside this pass, including one that comes from within the
    // helper.
    SCOPED_TRACE(c.label);
    EXPECT_EQ(first_error(c.input, c.resolve), c.message);
  }
  auto question = read_escalate_question_input({{"question", "  Which? "}, {"context", " as is "}});
  ASSERT_TRUE(question.ok());
  EXPECT_EQ(question.value().question, "Which?");
  // Unlike the question, the context keeps its surrounding spaces.
  EXPECT_EQ(question.value().context, " as is ");
  auto resolution = read_resolve_escalation_input(resolve_ok);
  ASSERT_TRUE(resolution.ok());
  EXPECT_EQ(resolution.value().escalation_id, "esc-w-1");
  EXPECT_EQ(resolution.value().answer, "Blue");
  // The source is trimmed before it is matched, so ` user ` is accepted, but the match respects
  // case and `User` is not.
  EXPECT_EQ(resolution.value().source, EscalationSource::User);
  EXPECT_FALSE(resolution.value().instructions.has_value());
}

// Stands in for the coordinator's side: it notes the question it was given and answers at once
// with the scripted reply.
class FakeAsker final : public EscalationAsker {
 public:
  std::optional<Result<EscalationResolution>> reply;
  std::string asked;
  async::Task<Result<EscalationResolution>> ask(std::string question, std::optional<std::vector<json::Value>>,
                                                std::optional<std::string>) override {
    asked = question;
    // `reply` must be set before the tool runs, since dereferencing an empty optional is undefined
    // behaviour.
    co_return *reply;
  }
};

// Keeps the resolution it was handed, then reports the scripted status, which is success unless a
// test changes it.
class FakeAnswerer final : public EscalationAnswerer {
 public:
  Status outcome = ok_status();
  std::optional<EscalationResolution> got;
  Status resolve(EscalationResolution r) override {
    // Stored before the status is returned, so a failing outcome would still leave the resolution
    // to look at.
    got = std::move(r);
    return outcome;
  }
};

// Calls the tool directly and not through run_tool_call, so no registry, validation or permission
// step comes first; the input errors seen below are found by the tool's own `call`.
ToolCallOutcome run(const Tool& tool, json::Value input, const ToolContext& context) {
  async::Runtime rt;
  return rt.block_on(tool.call(std::move(input), context));
}

TEST(EscalationTools, TheAnswerBecomesTheResultAndEachToolNeedsItsOwnSide) {
  EscalateQuestionTool escalate;
  ResolveEscalationTool resolve;
  const ToolContext bare;

  // Without its service: a bad input still reports the input first.
  auto bad = run(escalate, {{"question", ""}}, bare);
  ASSERT_FALSE(bad.ok());
  // The kind separates a bad input from the missing service: both problems exist here, and the
  // input is the one reported.
  EXPECT_EQ(bad.error().kind(), ToolError::Kind::InvalidInput);
  auto no_client = run(escalate, {{"question", "q"}}, bare);
  ASSERT_FALSE(no_client.ok());
  EXPECT_EQ(no_client.error().display(),
            "tool `EscalateQuestion` execution failed: EscalateQuestion is only available in worker contexts with an "
            "escalation client");
  auto no_resolver = run(resolve, {{"escalation_id", "e"}, {"agent_id", "a"}, {"answer", "x"}, {"source", "user"}}, bare);
  ASSERT_FALSE(no_resolver.ok());
  // Compares message(), the bare text, while the check for the other tool uses display(), which
  // puts the tool's name and the kind of failure in front.
  EXPECT_EQ(no_resolver.error().message(),
            "ResolveEscalation requires a coordinator context with an escalation resolver");

  // A worker's call returns the coordinator's answer, instructions null when none came.
  auto asker = std::make_shared<FakeAsker>();
  // The second value, `other`, must not appear in the JSON below, which carries only the answer,
  // id, instructions and source.
  asker->reply = EscalationResolution{"esc-w-1", "other", "Blue", std::nullopt, EscalationSource::User};
  ToolContext worker = ToolContext{}.with_escalation_client(asker);
  auto answered = run(escalate, {{"question", " Which colour? "}}, worker);
  ASSERT_TRUE(answered.ok());
  // The asker receives the trimmed question, not the text as the model sent it.
  EXPECT_EQ(asker->asked, "Which colour?");
  // The dumped text is compared whole, so an extra key, a missing key or a changed key order fails
  // the test.
  EXPECT_EQ(json::dump(answered.value()),
            R"({"answer":"Blue","escalation_id":"esc-w-1","instructions":null,"source":"user"})");
  // The same asker now replies with an error, which the tool must turn into an execution failure
  // that keeps the error's text.
  asker->reply = Result<EscalationResolution>(Error("question escalation `esc-w-2` was cancelled before it was answered"));
  auto cancelled = run(escalate, {{"question", "q"}}, worker);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().display(),
            "tool `EscalateQuestion` execution failed: question escalation `esc-w-2` was cancelled before it was "
            "answered");

  // The coordinator's call hands the trimmed answer on and reports it; instructions only when given.
  auto answerer = std::make_shared<FakeAnswerer>();
  ToolContext lead = ToolContext{}.with_escalation_resolver(answerer);
  auto done = run(resolve,
                  {{"escalation_id", "esc-w-1"}, {"agent_id", "w"}, {"answer", " Blue "}, {"source", "coordinator"},
                   {"instructions", ""}},
                  lead);
  ASSERT_TRUE(done.ok());
  // `instructions` was given as an empty string and is reported as one, not dropped or turned into
  // null.
  EXPECT_EQ(json::dump(done.value()), R"({"answer":"Blue","instructions":"","resolved":true,"source":"coordinator"})");
  ASSERT_TRUE(answerer->got.has_value());
  EXPECT_EQ(answerer->got->answer, "Blue");
  // Holds only for an engaged optional with empty text; an unset one would not compare equal to
  // "".
  EXPECT_EQ(answerer->got->instructions, "");
  // From here the answerer refuses, so the valid input below gets as far as the service and fails
  // there.
  answerer->outcome = Error("unknown or already resolved escalation_id `esc-w-1`");
  auto twice = run(resolve, {{"escalation_id", "esc-w-1"}, {"agent_id", "w"}, {"answer", "x"}, {"source", "user"}}, lead);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().display(),
            "tool `ResolveEscalation` execution failed: unknown or already resolved escalation_id `esc-w-1`");
}

}  // namespace
}  // namespace tavik::tool
