// A worker's delivery checks: StructuredOutput asked for once with the tool forced (the exact
// message with and without a schema, the skeleton of a schema), and the combined message when a
// report and a structured result are both owed.
#include "coordinator/delivery_validators.hpp"

#include <gtest/gtest.h>

#include "coordinator/worker_report_file.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace tavik;
using namespace tavik::coordinator;
namespace ts = tavik::testing;

std::string text_of(const engine::TurnCoercion& c) {
  std::string out;
  for (const auto& block : c.message.content) {
    if (const auto* t = std::get_if<api::block::Text>(&block)) out += t->text;
  }
  return out;
}

const json::Value kSchema = json::Value::parse(R"({"type":"object","required":["title","tags"],
  "properties":{"title":{"type":"string"},"tags":{"type":"array"}}})");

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
      {R"({"type":"boolean"})", "{}"},
      {R"({})", "{}"},
      {R"("not a schema")", "{}"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(schema_required_properties(json::Value::parse(row.schema)), json::Value::parse(row.skeleton)) << row.schema;
  }
}

TEST(DeliveryValidators, StructuredOutputIsAskedForOnceWithTheToolForced) {
  auto counters = std::make_shared<CoercionCounters>();
  auto slot = std::make_shared<tool::SchemaOutputSlot>(kSchema);
  StructuredOutputValidator validator(slot, counters);
  auto first = validator.validate(api::ModelTurnResponse{});
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->forced_tool_choice);
  EXPECT_EQ(first->forced_tool_choice->kind, api::ToolChoice::Kind::Tool);
  EXPECT_EQ(first->forced_tool_choice->name, "StructuredOutput");
  EXPECT_EQ(text_of(*first),
            "StructuredOutput delivery is still missing.\n\n"
            "Call the StructuredOutput tool right now. Do not answer with prose. Do not summarize.\n"
            "The workflow runtime reads only the StructuredOutput tool call or schema-valid fallback JSON.\n\n"
            "Call StructuredOutput with one JSON object matching this schema:\n\n" +
                json::dump_pretty(kSchema) + "\n\nMinimal valid JSON skeleton:\n{\n  \"tags\": [],\n  \"title\": \"\"\n}");
  EXPECT_EQ(counters->coercion_attempts.load(), 1u);
  EXPECT_EQ(counters->structured_output_missing.load(), 1u);
  EXPECT_EQ(counters->coercions_emitted.load(), 1u);
  EXPECT_FALSE(counters->exhausted.load());
  EXPECT_FALSE(validator.validate(api::ModelTurnResponse{}));
  EXPECT_TRUE(counters->exhausted.load());
  EXPECT_EQ(counters->coercions_emitted.load(), 1u);
}

TEST(DeliveryValidators, ADeliveredResultEndsTheTurnAndWithoutASchemaTheSkeletonIsEmpty) {
  auto counters = std::make_shared<CoercionCounters>();
  auto filled = std::make_shared<tool::SchemaOutputSlot>(kSchema);
  filled->store(json::Value::parse(R"({"title":"t","tags":[]})"));
  StructuredOutputValidator delivered(filled, counters);
  EXPECT_FALSE(delivered.validate(api::ModelTurnResponse{}));
  EXPECT_FALSE(delivered.validate(api::ModelTurnResponse{}));
  EXPECT_FALSE(counters->exhausted.load());
  EXPECT_EQ(counters->coercions_emitted.load(), 0u);

  EXPECT_EQ(structured_output_coercion_text(std::nullopt),
            "StructuredOutput delivery is still missing.\n\n"
            "Call the StructuredOutput tool right now. Do not answer with prose. Do not summarize.\n"
            "The workflow runtime reads only the StructuredOutput tool call or schema-valid fallback JSON.\n\n"
            "Minimal valid JSON skeleton:\n{}");
}

TEST(DeliveryValidators, OneMessageAsksForEverythingStillMissing) {
  ts::TempDir dir("delivery");
  const std::string report = (dir.path() / "w.report.md").string();
  {
    auto counters = std::make_shared<CoercionCounters>();
    auto slot = std::make_shared<tool::SchemaOutputSlot>(kSchema);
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
    EXPECT_TRUE(report_at < separator && separator < structured) << text;
    ASSERT_TRUE(coercion->forced_tool_choice);
    EXPECT_EQ(coercion->forced_tool_choice->name, "StructuredOutput");
    EXPECT_EQ(counters->coercions_emitted.load(), 2u);
    EXPECT_FALSE(both->validate(api::ModelTurnResponse{}));
    EXPECT_TRUE(counters->exhausted.load());
  }
  {
    // The report is there: only the structured result is asked for, without the header.
    ts::TempDir home("delivery-valid");
    const std::string valid = (home.path() / "v.report.md").string();
    std::FILE* f = std::fopen(valid.c_str(), "w");
    std::fputs("## Summary\nDone.\n## Files Changed / Inspected\na\n## Evidence\nb\n## Verification / Tests\nc\n"
               "## Blockers / Assumptions\nnone\n## Final Status\ndone\n",
               f);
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
  auto single = std::make_shared<StructuredOutputValidator>(nullptr, nullptr);
  EXPECT_EQ(combine_post_turn_validators({nullptr, single}), single);
}

}  // namespace
