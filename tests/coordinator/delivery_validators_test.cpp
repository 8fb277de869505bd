// A worker's delivery checks: StructuredOutput asked for once with the tool forced (the exact
// message with and without a schema, the skeleton of a schema), the combined message when a report
// and a structured result are both owed, an answer whose text already holds a conforming object
// taken as delivered, and real workers on the scripted server asked again only when they must be.
#include "coordinator/delivery_validators.hpp"

#include <gtest/gtest.h>

#include "coordinator/scripted_worker_engine.hpp"
#include "coordinator/spawner.hpp"
#include "coordinator/worker_report_file.hpp"
#include "platform/async/runtime.hpp"
#include "support/model_server/model_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace tavik;
using namespace tavik::coordinator;
namespace ts = tavik::testing;

// Joins the text blocks without a separator and skips blocks of other kinds.
std::string text_of(const engine::TurnCoercion& c) {
  std::string out;
  for (const auto& block : c.message.content) {
    if (const auto* t = std::get_if<api::block::Text>(&block)) out += t->text;
  }
  return out;
}

// Both properties are required and differ in type, so an object can fail by leaving one out or by
// giving one the wrong type.
const json::Value kSchema = json::Value::parse(R"({"type":"object","required":["title","tags"],
  "properties":{"title":{"type":"string"},"tags":{"type":"array"}}})");

// The skeleton holds the required properties only, each with the empty value of its type, and
// nested objects are filled the same way. A required name without a property schema becomes null,
// as "c" does in the first row. A list of types, a malformed "required" or a schema that is no
// object falls back to {}.
TEST(DeliveryValidators, TheSkeletonOfASchema) {
  const struct {
    const char* schema;
    const char* skeleton;
  } rows[] = {
      {R"({"type":"object","required":["a","b","c"],"properties":{"a":{"type":"number"},"b":{"type":"object",
         "required":["x"],"properties":{"x":{"type":"string"}}}}})",
       R"({"a":0,"b":{"x":""},"c":null})"},
      {R"({"type":"object","properties":{"a":{"type":"string"}}})", "{}"},
      {R"({"type":"object","required":"a"})", "{}"},
      {R"({"type":"array","items":{"type":"string"}})", "[]"},
      {R"({"type":"string"})", R"("")"},
      {R"({"type":"number"})", "0"},
      {R"({"type":"integer"})", "0"},
      {R"({"type":"boolean"})", "false"},
      {R"({"type":"null"})", "null"},
      {R"({"type":["string","null"]})", "{}"},
      {R"({})", "{}"},
      {R"("not a schema")", "{}"},
  };
  for (const auto& row : rows) {
    // Both sides are compared as parsed JSON, so key order and spacing do not matter.
    EXPECT_EQ(schema_required_properties(json::Value::parse(row.schema)), json::Value::parse(row.skeleton)) << row.schema;
  }
}

TEST(DeliveryValidators, StructuredOutputIsAskedForOnceWithTheToolForced) {
  auto counters = std::make_shared<CoercionCounters>();
  auto slot = std::make_shared<tool::SchemaOutputSlot>(kSchema);
  StructuredOutputValidator validator(slot, counters);
  // An empty response has no text that could be taken as the result, so the validator has to ask.
  auto first = validator.validate(api::ModelTurnResponse{});
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->forced_tool_choice);
  EXPECT_EQ(first->forced_tool_choice->kind, api::ToolChoice::Kind::Tool);
  EXPECT_EQ(first->forced_tool_choice->name, "StructuredOutput");
  // The message is compared in full because the model acts on its wording. The skeleton lists
  // "tags" before "title", unlike the schema's "required" list, because the JSON object prints its
  // keys sorted.
  EXPECT_EQ(text_of(*first),
            "StructuredOutput delivery is still missing.\n\n"
            "Call the StructuredOutput tool right now. Do not answer with prose. Do not summarize.\n"
            "The workflow runtime reads only the StructuredOutput tool call or schema-valid fallback JSON.\n\n"
            "Call StructuredOutput with one JSON object matching this schema:\n\n" +
                json::dump_pretty(kSchema) + "\n\nMinimal valid JSON skeleton:\n{\n  \"tags\": [],\n  \"title\": \"\"\n}");
  EXPECT_EQ(counters->coercion_attempts.load(), 1u);
  EXPECT_EQ(counters->structured_output_missing.load(), 1u);
  EXPECT_EQ(counters->coercions_emitted.load(), 1u);
  // Asking does not count as exhausted yet. Only a second answer without a result sets the flag,
  // and then no message is returned, so the turn can end instead of looping.
  EXPECT_FALSE(counters->exhausted.load());
  EXPECT_FALSE(validator.validate(api::ModelTurnResponse{}));
  EXPECT_TRUE(counters->exhausted.load());
  // Giving up is not another request, so the count stays at one.
  EXPECT_EQ(counters->coercions_emitted.load(), 1u);
}

TEST(DeliveryValidators, ADeliveredResultEndsTheTurnAndWithoutASchemaTheSkeletonIsEmpty) {
  auto counters = std::make_shared<CoercionCounters>();
  auto filled = std::make_shared<tool::SchemaOutputSlot>(kSchema);
  // Fills the slot before the validator runs, as a tool call during the turn would.
  filled->store(json::Value::parse(R"({"title":"t","tags":[]})"));
  StructuredOutputValidator delivered(filled, counters);
  EXPECT_FALSE(delivered.validate(api::ModelTurnResponse{}));
  // Asked a second time to show that a delivered result does not use up the one attempt and never
  // marks the run exhausted.
  EXPECT_FALSE(delivered.validate(api::ModelTurnResponse{}));
  EXPECT_FALSE(counters->exhausted.load());
  EXPECT_EQ(counters->coercions_emitted.load(), 0u);

  // Without a schema the paragraph that introduces it is dropped altogether, and the skeleton is a
  // bare object.
  EXPECT_EQ(structured_output_coercion_text(std::nullopt),
            "StructuredOutput delivery is still missing.\n\n"
            "Call the StructuredOutput tool right now. Do not answer with prose. Do not summarize.\n"
            "The workflow runtime reads only the StructuredOutput tool call or schema-valid fallback JSON.\n\n"
            "Minimal valid JSON skeleton:\n{}");
}

TEST(DeliveryValidators, OneMessageAsksForEverythingStillMissing) {
  ts::TempDir dir("delivery");
  // Nothing is written at this path, so the report counts as missing.
  const std::string report = (dir.path() / "w.report.md").string();
  {
    auto counters = std::make_shared<CoercionCounters>();
    auto slot = std::make_shared<tool::SchemaOutputSlot>(kSchema);
    // Both validators share one set of counters, which therefore describes the whole delivery and
    // not a single check.
    auto both = combine_post_turn_validators({std::make_shared<ReportFileValidator>(report, "research", false, counters),
                                              std::make_shared<StructuredOutputValidator>(slot, counters)});
    auto coercion = both->validate(api::ModelTurnResponse{});
    ASSERT_TRUE(coercion);
    const std::string text = text_of(*coercion);
    EXPECT_TRUE(text.starts_with("Multiple required delivery contracts are still missing or invalid. Satisfy every "
                                 "section below in this same turn; fixing only one contract is not enough.\n\n"))
        << text;
    const auto report_at = text.find("[harness coercion]");
    const auto separator = text.find("\n\n---\n\n");
    const auto structured = text.find("StructuredOutput delivery is still missing.");
    // The report section comes first, as its validator does in the list, and a rule separates the
    // two.
    EXPECT_TRUE(report_at < separator && separator < structured) << text;
    ASSERT_TRUE(coercion->forced_tool_choice);
    // The combined message keeps the forced tool of the one validator that sets it.
    EXPECT_EQ(coercion->forced_tool_choice->name, "StructuredOutput");
    // One message was built, but each validator counts the request it contributed.
    EXPECT_EQ(counters->coercions_emitted.load(), 2u);
    // Both have used their single attempt, so nothing is asked although both deliveries are still
    // owed.
    EXPECT_FALSE(both->validate(api::ModelTurnResponse{}));
    EXPECT_TRUE(counters->exhausted.load());
  }
  {
    // The report is there: only the structured result is asked for, without the header.
    ts::TempDir home("delivery-valid");
    const std::string valid = (home.path() / "v.report.md").string();
    std::FILE* f = std::fopen(valid.c_str(), "w");
    // The report carries the sections that the report check accepts, each with some content, so
    // this validator has nothing to ask.
    std::fputs("## Summary\nDone.\n## Files Changed / Inspected\na\n## Evidence\nb\n## Verification / Tests\nc\n"
               "## Blockers / Assumptions\nnone\n## Final Status\ndone\n",
               f);
    // Closing flushes the buffered text; the validator reads the path and could otherwise find an
    // empty file.
    std::fclose(f);
    auto counters = std::make_shared<CoercionCounters>();
    auto slot = std::make_shared<tool::SchemaOutputSlot>(kSchema);
    auto both = combine_post_turn_validators({std::make_shared<ReportFileValidator>(valid, "research", false, counters),
                                              std::make_shared<StructuredOutputValidator>(slot, counters)});
    auto coercion = both->validate(api::ModelTurnResponse{});
    ASSERT_TRUE(coercion);
    EXPECT_TRUE(text_of(*coercion).starts_with("StructuredOutput delivery is still missing.")) << text_of(*coercion);
    EXPECT_TRUE(coercion->forced_tool_choice);
  }
  // Nothing to combine, or one check: no wrapper.
  EXPECT_EQ(combine_post_turn_validators({nullptr, nullptr}), nullptr);
  // Neither slot nor counters are needed, since the validator is only passed through and never
  // run.
  auto single = std::make_shared<StructuredOutputValidator>(nullptr, nullptr);
  // Compares pointers: the very same validator comes back, not a wrapper around it.
  EXPECT_EQ(combine_post_turn_validators({nullptr, single}), single);
}

// A finished turn whose content is one text block.
api::ModelTurnResponse answer(std::string text) {
  api::ModelTurnResponse r;
  r.content.push_back(api::block::Text{std::move(text)});
  return r;
}

// An answer whose text already holds an object that conforms is the worker's result: the slot
// takes it and nothing is asked; an object that does not conform, or none, is still asked for.
TEST(DeliveryValidators, AConformingObjectInTheAnswerIsTakenAsDelivered) {
  // The accepted rows cover an answer that is only JSON with blanks around it, an object in a
  // fenced block, and a text with two objects, where {"title":1} does not conform and the later
  // one is taken. The rejected rows lack "tags", give "title" the wrong type, or hold no object at
  // all.
  const struct {
    const char* text;
    const char* taken;  // nullptr: asked again
  } rows[] = {
      {R"(  {"title":"t","tags":[]}  )", R"({"title":"t","tags":[]})"},
      {"Here it is:\n```json\n{\"title\":\"a\",\"tags\":[\"x\"]}\n```\nDone.", R"({"title":"a","tags":["x"]})"},
      {R"(Draft {"title":1} then the answer {"title":"b","tags":[]})", R"({"title":"b","tags":[]})"},
      {R"({"title":"t"})", nullptr},
      {R"({"title":5,"tags":[]})", nullptr},
      {"The title is t.", nullptr},
      {"", nullptr},
  };
  for (const auto& row : rows) {
    auto counters = std::make_shared<CoercionCounters>();
    auto slot = std::make_shared<tool::SchemaOutputSlot>(kSchema);
    StructuredOutputValidator validator(slot, counters);
    auto coercion = validator.validate(answer(row.text));
    if (row.taken) {
      EXPECT_FALSE(coercion) << row.text;
      EXPECT_EQ(slot->output(), json::Value::parse(row.taken)) << row.text;
      // A result found in the text is no coercion, so the attempt stays unused.
      EXPECT_EQ(counters->coercion_attempts, 0u) << row.text;
    } else {
      ASSERT_TRUE(coercion) << row.text;
      // A rejected object must not stay in the slot, or the next check would take it as delivered.
      EXPECT_FALSE(slot->is_filled()) << row.text;
      EXPECT_EQ(counters->coercion_attempts, 1u) << row.text;
    }
  }
}

// Real workers of a workflow call on the scripted server: how many model requests each answer
// costs, and what the run's statistics say about the delivery.
TEST(DeliveryValidators, AWorkerIsAskedAgainOnlyWhenItsAnswerHoldsNoConformingResult) {
  // The same object as in the text answers, so the tool route and the text route deliver equal
  // results.
  const json::Value result = {{"title", "t"}, {"tags", json::Value::array()}};
  struct Case {
    const char* what;
    std::vector<std::string> script;  // text answers; "<tool>" is a StructuredOutput call
    std::size_t requests;
    // At most 1, since the validator asks once per run.
    int attempts;
    bool exhausted;
    bool missing;  // "structured_output_missing" among the failures
  };
  // In "prose, then the tool" the first answer brings the request, the second is the tool call,
  // and the third is the model's turn after the tool result: three requests, one attempt. In
  // "prose twice" the second answer ends the run, because the attempt is spent. The script lengths
  // match the expected request counts exactly.
  const std::vector<Case> cases = {
      {"JSON as the answer", {R"({"title":"t","tags":[]})"}, 1, 0, false, false},
      {"JSON fenced in prose", {"Found it.\n```json\n{\"title\":\"t\",\"tags\":[]}\n```"}, 1, 0, false, false},
      {"prose, then the tool", {"The title is t.", "<tool>", "Delivered."}, 3, 1, false, true},
      {"non-conforming JSON, then conforming", {R"({"title":"t"})", R"({"title":"t","tags":[]})"}, 2, 1, false, true},
      {"prose twice", {"The title is t.", "Still prose."}, 2, 1, true, true},
  };
  for (const auto& c : cases) {
    std::vector<ts::ScriptedResponse> script;
    for (const auto& step : c.script) {
      script.push_back(step == "<tool>" ? ts::tool_use_response("t1", "StructuredOutput", result)
                                        : ts::text_response(step));
    }
    ts::ModelServer server(std::move(script));
    auto tools = std::make_shared<tool::ToolRegistry>();
    // Registered so that the scripted tool call has a tool to run and can fill the slot.
    tools->add(std::make_shared<tool::StructuredOutputTool>());
    auto spawner = std::make_shared<CoordinatorSubAgentSpawner>(ts::scripted_worker_engine(server.base_url(), tools),
                                                                nullptr, false);
    tool::SubAgentRequest r;
    r.prompt = "Name it.";
    r.metadata = json::Value::object();
    // The schema travels in the request's metadata under this key, which is what makes the worker
    // owe a structured result.
    r.metadata["__structured_output_schema"] = kSchema;
    async::Runtime rt;
    auto run = rt.block_on([&]() -> async::Task<Result<tool::SubAgentResult>> { co_return co_await spawner->run(r); }());
    ASSERT_TRUE(run) << c.what << ": " << run.error().message();
    // Holds for "prose twice" too: a delivery that never came is reported in the statistics, not
    // as a failed run.
    EXPECT_EQ(run->status, "completed") << c.what;
    EXPECT_EQ(server.requests().size(), c.requests) << c.what;
    if (c.attempts > 0) {
      // This provider takes no forced tool choice: the message goes alone.
      const auto second = server.request_json(1);
      EXPECT_NE(second["messages"].dump().find("StructuredOutput delivery is still missing."), std::string::npos)
          << c.what;
      EXPECT_FALSE(second.contains("tool_choice")) << c.what;
    }
    // This field holds the delivery statistics read below.
    const auto& stats = *run->structured_output;
    EXPECT_EQ(stats["structured_output"]["schema_present"], true) << c.what;
    EXPECT_EQ(stats["structured_output"]["coercion_attempts"], c.attempts) << c.what << stats.dump();
    EXPECT_EQ(stats["structured_output"]["coercion_exhausted"], c.exhausted) << c.what << stats.dump();
    EXPECT_EQ(stats["validators"]["structured_output_validator_installed"], true) << c.what;
    const auto& failures = stats["validators"]["validator_failures"];
    // A failure once recorded stays listed after a later success: "prose, then the tool" delivers
    // in the end and still names the missing output, while exhaustion is false.
    EXPECT_EQ(std::find(failures.begin(), failures.end(), json::Value("structured_output_missing")) != failures.end(),
              c.missing)
        << c.what << stats.dump();
  }
}

}  // namespace
