// How the context report picks its usage rows and groups its skills by source.
#include "messages/context_usage.hpp"

#include <gtest/gtest.h>

namespace tavik::messages {
namespace {

std::vector<std::string> names(const std::vector<ContextCategory>& categories) {
  std::vector<std::string> out;
  for (const auto& c : categories) out.push_back(c.name);
  return out;
}

TEST(ContextUsageRows, OrdinaryRowsAndTheTwoNamedRows) {
  const std::vector<ContextCategory> categories = {
      {"Messages", "blue", 300, false},           {"Free space", "gray", 0, false},
      {"Free space", "gray", 5000, true},         {"Autocompact buffer", "amber", 1000, false},
      {"Tool calls", "red", 0, false},            {"Thinking", "purple", 40, true},
      {"free space", "gray", 7, false},           {"Free space ", "gray", 8, false},
  };
  // Names are compared exactly; empty and excluded categories are no ordinary row.
  EXPECT_EQ(names(context_usage_rows(categories)),
            (std::vector<std::string>{"Messages", "free space", "Free space "}));
  // The free space is the first such category with tokens, excluded or not.
  const auto free = context_free_space_row(categories, 200000);
  ASSERT_TRUE(free);
  EXPECT_EQ(free->tokens, 5000u);
  EXPECT_EQ(free->color, "gray");
  EXPECT_EQ(free->kind, ContextRowKind::FreeSpace);
  EXPECT_DOUBLE_EQ(free->percent, 2.5);
  const auto buffer = autocompact_buffer_label(categories, 0);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->tokens, 1000u);
  EXPECT_EQ(buffer->kind, ContextRowKind::AutocompactBuffer);
  EXPECT_DOUBLE_EQ(buffer->percent, 0.0);  // no window: no share
  EXPECT_DOUBLE_EQ(context_free_space_row({{"Free space", "", 25000, false}}, 200000)->percent, 12.5);
  EXPECT_FALSE(context_free_space_row({{"Free space", "", 0, false}}, 200000));
  EXPECT_FALSE(autocompact_buffer_label({{"Messages", "", 3, false}}, 200000));
}

TEST(ContextUsageSources, SkillsGroupedInTheFixedOrderMostTokensFirst) {
  const std::vector<SourcedTokenCount> skills = {
      {"u1", 800, 1}, {"p1", 10, 0}, {"b1", 5, 6}, {"u2", 900, 1}, {"u3", 800, 1},
      {"b2", 7, 9},   {"l1", 99, 3}, {"f1", 99, 4}, {"g1", 1, 5},   {"m1", 2, 2},
  };
  const std::vector<SourceGroup> expected = {
      {"Project", {{"p1", 10, 0}}},
      {"User", {{"u2", 900, 1}, {"u1", 800, 1}, {"u3", 800, 1}}},
      {"Managed", {{"m1", 2, 2}}},
      {"Plugin", {{"g1", 1, 5}}},
      {"Built-in", {{"b2", 7, 9}, {"b1", 5, 6}}},
  };
  EXPECT_EQ(source_label(skills), expected);
  // Local and flag skills are in no group.
  EXPECT_TRUE(source_label({{"l1", 1, 3}, {"f1", 2, 4}}).empty());
  EXPECT_TRUE(source_label({}).empty());
}

}  // namespace
}  // namespace tavik::messages
