/*
 * Checks three small tools by handing each a JSON input and a ToolContext and comparing the
 * answer, the error text and the side effects. Each test with an asynchronous call owns a Runtime
 * and runs the call to its end with block_on, so what the call left behind can be read right after
 * it. Sleep leaves progress events in a channel whose sender travels inside the context, and
 * StructuredOutput leaves an accepted value in a slot shared with the context. The schema check is
 * also tested alone, as a plain function without a runtime.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/channel.hpp"
#include "platform/async/runtime.hpp"
#include "platform/json/json.hpp"
#include "tool/invoke_deferred_tool.hpp"
#include "tool/sleep_tool.hpp"
#include "tool/structured_output.hpp"
#include "tool/tool_context.hpp"

namespace tavik::tool {
namespace {

// The result is unwrapped without a check, so the text must be valid JSON.
json::Value parse(std::string_view text) { return json::parse(text).value(); }

// ---- Sleep --------------------------------------------------------------------------------------

TEST(SleepTool, ValidationReadsTheDurationStrictly) {
  // Input may be an object keyed by field name or an array read by position: [250] is a duration
  // of 250, while [] and [1, 2] fail on their length. The limit belongs to the valid range, so
  // 300000 passes and 300001 is refused.
  const struct {
    const char* input;
    std::string error;  // empty: valid
  } cases[] = {
      {R"({"duration_ms": 300000})", ""},
      {R"({"duration_ms": 0})", ""},
      {R"([250])", ""},
      {R"({"duration_ms": 300001})",
       "invalid input for tool `Sleep`: `duration_ms` exceeds max supported sleep of 300000ms"},
      {R"({"duration_ms": -5})", "invalid input for tool `Sleep`: invalid value: integer `-5`, expected u64"},
      {R"({"duration_ms": null})", "invalid input for tool `Sleep`: invalid type: null, expected u64"},
      {R"({"duration_ms": 2.5})", "invalid input for tool `Sleep`: invalid type: floating point `2.5`, expected u64"},
      {R"({"duration_ms": "10"})", "invalid input for tool `Sleep`: invalid type: string \"10\", expected u64"},
      {R"({})", "invalid input for tool `Sleep`: missing field `duration_ms`"},
      {R"({"duration_ms": 1, "why": 2})",
       "invalid input for tool `Sleep`: unknown field `why`, expected `duration_ms`"},
      {R"([])", "invalid input for tool `Sleep`: invalid length 0, expected struct SleepInput with 1 element"},
      {R"([1, 2])", "invalid input for tool `Sleep`: invalid length 2, expected fewer elements in array"},
      {R"("soon")", "invalid input for tool `Sleep`: invalid type: string \"soon\", expected struct SleepInput"},
  };
  async::Runtime rt;
  SleepTool tool;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto v = rt.block_on(tool.validate_input(parse(c.input)));
    std::string error;
    // A refusal can come as a failed result or as a successful one whose verdict is false. The
    // second kind is wrapped in the same ToolError, so one expected text serves both, and either
    // way the code must be 400.
    if (!v.ok()) {
      error = v.error().display();
      EXPECT_EQ(v.error().error_code(), 400);
    } else if (!v.value().result) {
      error = ToolError::invalid_input("Sleep", *v.value().message, v.value().error_code).display();
      EXPECT_EQ(v.value().error_code, 400);
    }
    // The text stays empty for accepted input, so this one comparison also catches a valid row
    // that is refused and an invalid one that passes.
    EXPECT_EQ(error, c.error);
  }
}

// try_recv does not wait: the loop stops as soon as the queue is empty. Call this once the sending
// call has ended, or later events are missed.
std::vector<ToolProgressEvent> drain(async::Receiver<ToolProgressEvent>& receiver) {
  std::vector<ToolProgressEvent> out;
  while (auto e = receiver.try_recv()) out.push_back(std::move(*e));
  return out;
}

TEST(SleepTool, WaitsReportsStartAndEndAndReturnsTheMeasuredTime) {
  async::Runtime rt;
  auto [sender, receiver] = async::channel<ToolProgressEvent>();
  ToolContext context = ToolContext{}.with_progress(std::move(sender));
  const auto start = std::chrono::steady_clock::now();
  auto out = rt.block_on(SleepTool().call({{"duration_ms", 120}}, context));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(out.ok());
  // Only lower bounds are checked, because a busy machine may wake the sleeper late.
  EXPECT_GE(waited, std::chrono::milliseconds(120));
  const std::uint64_t measured = out.value()["durationMs"].get<std::uint64_t>();
  EXPECT_GE(measured, 120u);
  EXPECT_EQ(out.value()["completed"], true);
  auto events = drain(receiver);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, "sleep_start");
  EXPECT_EQ(events[0].text, "sleeping 120ms");
  EXPECT_EQ(events[1].kind, "sleep_end");
  // The start event names the requested time, the end event the measured one: with a durationMs of
  // 123 it must read "slept 123ms".
  EXPECT_EQ(events[1].text, "slept " + std::to_string(measured) + "ms");
}

TEST(SleepTool, AnAbandonedSleepEndsAtOnceWithoutAnEndEvent) {
  async::Runtime rt;
  auto [sender, receiver] = async::channel<ToolProgressEvent>();
  ToolContext context = ToolContext{}.with_progress(std::move(sender));
  const auto start = std::chrono::steady_clock::now();
  auto finished =
      rt.block_on(async::timeout(std::chrono::milliseconds(50), SleepTool().call({{"duration_ms", 300000}}, context)));
  EXPECT_FALSE(finished.has_value());
  // Five seconds leaves room for a slow machine and is still far below the 300 seconds asked for,
  // so a sleep that ran on would be noticed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  auto events = drain(receiver);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, "sleep_start");
}

// ---- StructuredOutput --------------------------------------------------------------------------

TEST(StructuredOutputCheck, LooksAtTypeRequiredAndPropertyTypesOnly) {
  // At most one problem is reported, and the rows fix which. With required [1,"b"] on the value 3,
  // the 1 is skipped because it is no text, and b is missing because a number has no properties.
  // An empty type list matches nothing, while an unknown type name restricts nothing.
  const struct {
    const char* label;
    const char* schema;
    const char* value;
    std::optional<std::string> problem;
  } cases[] = {
      {"required missing from an empty object", R"({"type":"object","required":["a"]})", R"({})",
       "missing required property `a`"},
      {"null counts as present", R"({"required":["a"]})", R"({"a":null})", std::nullopt},
      {"required on a non-object", R"({"required":[1,"b"]})", R"(3)", "missing required property `b`"},
      {"type list", R"({"type":["object","null"]})", R"({})", std::nullopt},
      {"type list with null", R"({"type":["object","null"]})", R"(null)", std::nullopt},
      {"empty type list", R"({"type":[]})", R"({})", "value does not match the schema type"},
      {"no text of the list matches", R"({"type":["string","integer"]})", R"(1.5)",
       "value does not match the schema type"},
      {"a later text of the list matches", R"({"type":["string","integer"]})", R"(3)", std::nullopt},
      {"property list", R"({"properties":{"a":{"type":["string","null"]}}})", R"({"a":1})",
       "property `a` does not match the schema type"},
      {"property list with null", R"({"properties":{"a":{"type":["string","null"]}}})", R"({"a":null})", std::nullopt},
      {"integer", R"({"type":"integer"})", R"(3)", std::nullopt},
      {"integer refuses 3.0", R"({"type":"integer"})", R"(3.0)", "value does not match the schema type"},
      {"properties in byte order", R"({"properties":{"b":{"type":"string"},"a":{"type":"string"}}})",
       R"({"a":1,"b":2})", "property `a` does not match the schema type"},
      {"null property", R"({"properties":{"a":{"type":"string"}}})", R"({"a":null})",
       "property `a` does not match the schema type"},
      {"absent property", R"({"properties":{"a":{"type":"string"}}})", R"({"b":1})", std::nullopt},
      {"nested required is not enforced", R"({"properties":{"a":{"type":"object","required":["x"]}}})", R"({"a":{}})",
       std::nullopt},
      {"items are not examined", R"({"properties":{"a":{"type":"array","items":{"type":"string"}}}})", R"({"a":[1]})",
       std::nullopt},
      {"unknown type name", R"({"type":"decimal"})", R"("x")", std::nullopt},
      {"schema not an object", R"(true)", R"(1)", std::nullopt},
      {"sub-schema without type", R"({"properties":{"a":{"minimum":3}}})", R"({"a":"x"})", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(structured_output::schema_violation(parse(c.schema), parse(c.value)), c.problem) << c.label;
  }
}

TEST(StructuredOutputTool, AcceptedValuesFillTheSlotRefusedOnesLeaveIt) {
  async::Runtime rt;
  auto slot = std::make_shared<SchemaOutputSlot>(parse(R"({"type":"object","required":["a"]})"));
  ToolContext context = ToolContext{}.with_structured_output(slot);
  StructuredOutputTool tool;

  // The refused call comes first: an empty slot afterwards shows that the value was not stored.
  auto refused = rt.block_on(tool.call(json::Value::object(), context));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(),
            "invalid input for tool `StructuredOutput`: missing required property `a`. Call StructuredOutput again "
            "with a single JSON object that matches the schema in your system prompt.");
  EXPECT_EQ(refused.error().error_code(), std::nullopt);
  EXPECT_FALSE(slot->is_filled());

  auto first = rt.block_on(tool.call({{"a", 1}}, context));
  ASSERT_TRUE(first.ok());
  // The extra parentheses keep the commas inside the braces from being read as macro arguments.
  EXPECT_EQ(first.value(), (json::Value{{"accepted", true}, {"value", {{"a", 1}}}}));
  EXPECT_TRUE(slot->is_filled());
  ASSERT_TRUE(rt.block_on(tool.call({{"a", 2}}, context)).ok());
  EXPECT_FALSE(rt.block_on(tool.call(json::Value::object(), context)).ok());  // refused: the second value stays
  EXPECT_EQ(slot->output(), (json::Value{{"a", 2}}));

  // Outside a schema-bound worker anything is accepted and nothing is stored.
  auto free = rt.block_on(tool.call({{"z", true}}, ToolContext{}));
  // There is no slot and so no schema: {"z": true} passes although it lacks the property a
  // required above.
  ASSERT_TRUE(free.ok());
  EXPECT_EQ(free.value(), (json::Value{{"accepted", true}, {"value", {{"z", true}}}}));
}

TEST(InvokeDeferredToolObject, ItsOwnCallAlwaysFails) {
  async::Runtime rt;
  // The arguments are well formed, so the failure comes from calling the object itself and not
  // from its input.
  auto out = rt.block_on(InvokeDeferredTool().call({{"tool_name", "Sleep"}, {"arguments", json::Value::object()}}, {}));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().display(),
            "tool `InvokeDeferredTool` execution failed: InvokeDeferredTool must be dispatched by the engine gateway");
}

}  // namespace
}  // namespace tavik::tool
