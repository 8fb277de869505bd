/*
 * Checks the data behind a permission prompt: how option ids become labels and kinds, which
 * options a prompt gets, and how a decision is written to and read from JSON. The tests share no
 * state and build their inputs in place.
 */
#include <gtest/gtest.h>

#include "permissions/permission.hpp"

namespace tavik::permissions {
namespace {

TEST(PermissionOptions, LabelsAndKindsFollowTheTable) {
  struct Case {
    const char* id;
    const char* label;
    PermissionOptionKind kind;
  };
  // Ids are matched with their case: "Allow_Once" is unknown, so it becomes a rejection although
  // it reads like an approval. The kind cannot be told from the label alone, since "deny always"
  // and "reject always" share RejectAlways.
  const Case cases[] = {
      {"allow_once", "allow once", PermissionOptionKind::AllowOnce},
      {"allow_always", "allow always", PermissionOptionKind::AllowAlways},
      {"reject_once", "reject once", PermissionOptionKind::RejectOnce},
      {"reject_always", "reject always", PermissionOptionKind::RejectAlways},
      {"deny_always", "deny always", PermissionOptionKind::RejectAlways},
      {"yes_clear_context_accept", "Yes, clear context and auto-accept edits", PermissionOptionKind::AllowOnce},
      {"yes_bypass_permissions", "Yes, and bypass permissions", PermissionOptionKind::AllowOnce},
      // Unknown ids are rejections labelled with their own words.
      {"some_new_choice", "some new choice", PermissionOptionKind::RejectOnce},
      {"Allow_Once", "Allow Once", PermissionOptionKind::RejectOnce},
  };
  for (const auto& c : cases) {
    auto option = permission_option_for_id(c.id);
    EXPECT_EQ(option.id, c.id);
    EXPECT_EQ(option.label, c.label) << c.id;
    EXPECT_EQ(option.kind, c.kind) << c.id;
  }
}

// An empty id list yields the two capitalised defaults, whereas the same id passed explicitly
// takes its lower-case table label: "Allow once" against "allow once".
TEST(PermissionOptions, PromptWithoutOptionsGetsCapitalisedDefaults) {
  auto options = permission_options_for({});
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0], (PermissionOption{"allow_once", "Allow once", PermissionOptionKind::AllowOnce}));
  EXPECT_EQ(options[1], (PermissionOption{"reject_once", "Reject once", PermissionOptionKind::RejectOnce}));

  auto two = permission_options_for({"allow_once", "yes_clear_context_accept"});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].label, "allow once");
  EXPECT_EQ(two[1].label, "Yes, clear context and auto-accept edits");
}

TEST(PermissionCheck, AskCarriesTheStandardOptionsAndTheInput) {
  json::Value input = {{"command", "ls"}};
  auto check = PermissionCheck::ask(input, "Run shell command", "Bash wants to run: ls");
  EXPECT_EQ(check.behavior, PermissionBehavior::Ask);
  // The prompt is asserted before the next line dereferences it.
  ASSERT_TRUE(check.prompt);
  EXPECT_EQ(check.prompt->options, (std::vector<std::string>{"allow_once", "allow_always", "reject_once"}));
  EXPECT_EQ(*check.updated_input, input);
  EXPECT_FALSE(check.message);
}

TEST(PermissionDecision, HookOutputFormRoundTrips) {
  // A default-constructed decision already allows, as the dump below shows. Its unset message and
  // interrupt are left out of the JSON.
  PermissionDecision allow;
  allow.updated_input = json::Value{{"command", "ls -la"}};
  EXPECT_EQ(json::dump(allow.to_json()), R"({"behavior":"allow","updatedInput":{"command":"ls -la"}})");
  auto back = PermissionDecision::from_json(allow.to_json());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->behavior, PermissionDecision::Behavior::Allow);
  EXPECT_EQ(*back->updated_input, *allow.updated_input);

  auto deny = PermissionDecision::from_json(json::Value{{"behavior", "deny"}, {"message", "no"}, {"interrupt", true}});
  ASSERT_TRUE(deny.ok());
  EXPECT_EQ(deny->behavior, PermissionDecision::Behavior::Deny);
  EXPECT_EQ(deny->message, "no");
  EXPECT_TRUE(deny->interrupt);

  // An unknown behavior, a value that is not an object and a non-boolean interrupt are errors;
  // none of them falls back to a default, which here would be to allow.
  EXPECT_FALSE(PermissionDecision::from_json(json::Value{{"behavior", "maybe"}}).ok());
  EXPECT_FALSE(PermissionDecision::from_json(json::Value::array()).ok());
  EXPECT_FALSE(PermissionDecision::from_json(json::Value{{"behavior", "deny"}, {"interrupt", "yes"}}).ok());
}

}  // namespace
}  // namespace tavik::permissions
