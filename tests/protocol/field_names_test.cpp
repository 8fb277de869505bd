/*
 * Pins the tables that map JSON keys to field positions, and the tracker that uses such a table to
 * refuse a field given twice. Several keys may lead to one position, so duplicates are judged by
 * field and not by key text.
 */
#include "protocol/field_names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavik::protocol {
namespace {

TEST(FieldNames, KeysMapToTheirFieldPositions) {
  EXPECT_EQ(kResourceLinkContentFields.field_of("size"), 5u);
  EXPECT_EQ(kUserMessageFields.field_of("planContent"), 7u);
  EXPECT_EQ(kAssistantGeneratedImageBlockFields.field_of("saved_path"), 5u);
  // Positions count from 0 in declared order: id, name, description, category, type, currentValue,
  // options puts currentValue at 5.
  EXPECT_EQ(kConfigOptionFields.field_of("currentValue"), 5u);
  EXPECT_EQ(kPlanEntryFields.field_of("status"), 2u);
  EXPECT_EQ(kRawMcpServerConfigFields.field_of("timeoutMs"), 10u);
  // JSON spellings only: neither the declared snake_case name nor another case matches.
  EXPECT_FALSE(kImageContentFields.field_of("mime_type"));
  EXPECT_FALSE(kImageContentFields.field_of("MimeType"));
  EXPECT_FALSE(kUserToolResultBlockFields.field_of("toolUseId"));
  EXPECT_FALSE(kRawMcpServerConfigFields.field_of("comment"));
}

TEST(FieldNames, AliasesShareOneField) {
  for (const char* key : {"effort", "variant", "reasoningEffort", "reasoning_effort"}) {
    EXPECT_EQ(kModelProfileObjectFields.field_of(key), 1u) << key;
  }
  // The primary key is the name that error texts use for the field, whichever alias the input had.
  EXPECT_EQ(kModelProfileObjectFields.primary_key(1), "effort");
  EXPECT_FALSE(kModelProfileObjectFields.field_of("reasoning-effort"));
}

TEST(FieldNames, OnlyProviderOptionsKeepsOtherKeys) {
  EXPECT_TRUE(kProviderOptionsFields.keeps_other_keys);
  EXPECT_FALSE(kProviderOptionsFields.field_of("options"));
  EXPECT_FALSE(kProviderOptionsFields.field_of("temperature"));
  EXPECT_FALSE(kRawMcpServerConfigFields.keeps_other_keys);
  EXPECT_FALSE(kModelProfileObjectFields.keeps_other_keys);
}

TEST(FieldTracker, RefusesASecondKeyForTheSameField) {
  struct Case {
    std::vector<std::string> keys;
    std::string error;  // empty when the object reads
  };
  // In the second row "effort" marks field 1, then "variant" maps to field 1 again and is refused
  // under the primary name "effort". Unlisted keys have no position to mark, so "comment" may
  // repeat.
  const std::vector<Case> cases = {
      {{"model", "reasoning_effort"}, ""},
      {{"model", "effort", "variant"}, "duplicate field `effort`"},
      {{"reasoningEffort", "reasoning_effort"}, "duplicate field `effort`"},
      {{"model", "model"}, "duplicate field `model`"},
      {{"comment", "comment", "model"}, ""},  // keys outside the set are never errors
  };
  for (const auto& c : cases) {
    // A tracker remembers what it has seen, so a fresh one is needed for each object.
    FieldTracker tracker(kModelProfileObjectFields);
    std::string error;
    for (const auto& key : c.keys) {
      auto seen = tracker.see(key);
      if (!seen.ok()) {
        error = seen.error().message();
        break;
      }
    }
    EXPECT_EQ(error, c.error) << ::testing::PrintToString(c.keys);
  }

  FieldTracker tracker(kPlanEntryFields);
  // The outer dereference unwraps the result and leaves an optional position; an unlisted key
  // succeeds with no position.
  EXPECT_EQ(*tracker.see("status"), std::optional<std::size_t>(2));
  EXPECT_EQ(*tracker.see("note"), std::nullopt);
  EXPECT_TRUE(tracker.seen(2));
  EXPECT_FALSE(tracker.seen(0));
}

}  // namespace
}  // namespace tavik::protocol
