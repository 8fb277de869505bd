// /permissions: the forms of the line, and what each does to a real denial store.

#include "tui/runner/permissions_review.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::tui::runner {
namespace {

using Kind = PermissionsCommand::Kind;

TEST(PermissionsReview, TheFormsOfTheLine) {
  struct Case {
    std::string line;
    // Empty when the line is not accepted as a command at all. `id` is filled only for approve and
    // retry.
    std::optional<Kind> kind;
    std::string id;
  };
  // Words after an id are ignored, so "approve x y" yields x, but an unknown word after clear
  // rejects the line, so a mistyped "all" clears nothing. Retry without an id is rejected too. The
  // command must start the line, and the last case shows that a wide space straight after it does
  // not separate it from its arguments, although the same character parts later words.
  const std::vector<Case> cases = {
      {"/permissions", Kind::List, ""},
      {"/permissions    ", Kind::List, ""},
      {"/permissions approve x y", Kind::Approve, "x"},
      {"/permissions retry   auto-mode-denial-3", Kind::Retry, "auto-mode-denial-3"},
      {"/permissions clear", Kind::Clear, ""},
      {"/permissions clear all", Kind::ClearAll, ""},
      {"/permissions clear everything", std::nullopt, ""},
      {"/permissions retry", std::nullopt, ""},
      {"/permissions foo", std::nullopt, ""},
      {"/permissionsx", std::nullopt, ""},
      {" /permissions", std::nullopt, ""},
      // Words part at any Unicode white space, not at ASCII blanks alone.
      {"/permissions approve\u3000auto-mode-denial-0", Kind::Approve, "auto-mode-denial-0"},
      {"/permissions \u00a0retry\u2003x\tz", Kind::Retry, "x"},
      {"/permissions clear\u2028all", Kind::ClearAll, ""},
      {"/permissions\u3000approve x", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    auto parsed = parse_permissions_command(c.line);
    // Has to stop the test on a mismatch, since `c.kind` is dereferenced below and is empty for
    // rejected lines.
    ASSERT_EQ(parsed.has_value(), c.kind.has_value()) << c.line;
    if (!parsed) continue;
    EXPECT_EQ(parsed->kind, *c.kind) << c.line;
    EXPECT_EQ(parsed->id, c.id) << c.line;
  }
}

permissions::AutoModeDenial denial(std::string call, std::string command) {
  permissions::AutoModeDenial d;
  d.tool_call_id = std::move(call);
  d.tool = "Bash";
  // The command is placed into the JSON unescaped, so callers must pass text without quotes or
  // backslashes.
  d.input_json = "{\"command\":\"" + command + "\"}";
  d.message = "Permission to use Bash has been denied.";
  d.summary = "Bash: " + command;
  return d;
}

TEST(PermissionsReview, ListApproveRetryAndClear) {
  auto store = permissions::denial_store::make();
  EXPECT_EQ(run_permissions_command(*store, {Kind::List, {}}).text, "No auto-mode denials captured in this session.");
  const auto older = store->record(denial("toolu_1", "rm -rf build"));
  const auto newer = store->record(denial("toolu_2", "git push"));
  // record() may return no id, and both ids are dereferenced from here on.
  ASSERT_TRUE(older && newer);
  // The newest denial comes first, so `newer` is listed above `older` although it was recorded
  // second.
  EXPECT_EQ(run_permissions_command(*store, {Kind::List, {}}).text,
            "Auto-mode denials: 2 total. Use `/permissions approve <id>` or `/permissions retry <id>`.\n"
            "  [pending] " + *newer + " \u2014 Bash: git push (Permission to use Bash has been denied.)\n"
            "  [pending] " + *older + " \u2014 Bash: rm -rf build (Permission to use Bash has been denied.)");

  EXPECT_EQ(run_permissions_command(*store, {Kind::Approve, *older}).text, "\u2713 marked " + *older + " as approved");
  // Approving works from pending only. A second attempt gets the same answer as an id that was
  // never recorded.
  EXPECT_EQ(run_permissions_command(*store, {Kind::Approve, *older}).text, "! no pending denial with id " + *older);
  EXPECT_EQ(run_permissions_command(*store, {Kind::Approve, "nope"}).text, "! no pending denial with id nope");

  // Retry also takes a denial that is already approved. Its replay carries the original call id,
  // tool name and input unchanged, which is what is needed to run the call again.
  PermissionsOutcome retried = run_permissions_command(*store, {Kind::Retry, *older});
  EXPECT_EQ(retried.text, "\u21bb retrying " + *older);
  ASSERT_EQ(retried.replays.size(), 1u);
  EXPECT_EQ(retried.replays[0].denial_id, *older);
  EXPECT_EQ(retried.replays[0].tool_use_id, "toolu_1");
  EXPECT_EQ(retried.replays[0].tool_name, "Bash");
  EXPECT_EQ(retried.replays[0].tool_input, "{\"command\":\"rm -rf build\"}");
  // A retry uses the denial up: the second one finds nothing to retry and returns no replay.
  PermissionsOutcome again = run_permissions_command(*store, {Kind::Retry, *older});
  EXPECT_EQ(again.text, "! no pending/approved denial with id " + *older);
  EXPECT_TRUE(again.replays.empty());

  {
    // set_status works on the locked contents, so the guard must live through the call. The inner
    // block ends it before the next command uses the store.
    auto held = store->lock();
    // The last argument lists the states the change may start from. `newer` was never approved or
    // retried, so it is still pending and the change applies.
    permissions::denial_store::set_status(*held, *newer, permissions::DenialStatus::Resolved,
                                          {permissions::DenialStatus::Pending});
  }
  // Plain clear removes resolved denials only, here `newer`. The retried `older` does not count as
  // resolved and is left for clear all, which then reports 1 as well.
  EXPECT_EQ(run_permissions_command(*store, {Kind::Clear, {}}).text, "cleared 1 resolved denial(s)");
  EXPECT_EQ(run_permissions_command(*store, {Kind::ClearAll, {}}).text, "cleared 1 denial(s)");
  EXPECT_EQ(run_permissions_command(*store, {Kind::List, {}}).text, "No auto-mode denials captured in this session.");
}

// A retry while a turn runs is refused and changes nothing: the denial is still there to retry
// once the turn is over, as the refusal tells the person to do.
TEST(PermissionsReview, ARetryRefusedWhileATurnRunsLeavesTheDenialRetryable) {
  auto store = permissions::denial_store::make();
  const auto retried = store->record(denial("toolu_0", "ls"));
  const auto approved = store->record(denial("toolu_1", "rm -rf build"));
  const auto pending = store->record(denial("toolu_2", "git push"));
  ASSERT_TRUE(retried && approved && pending);
  // Puts the three denials into different states before the turn starts: one retried, one
  // approved, one still pending.
  ASSERT_EQ(run_permissions_command(*store, {Kind::Retry, *retried}).replays.size(), 1u);
  ASSERT_EQ(run_permissions_command(*store, {Kind::Approve, *approved}).text, "\u2713 marked " + *approved + " as approved");
  // The listing shows state, id and order, so comparing it later reveals a change to any denial.
  const std::string before = run_permissions_command(*store, {Kind::List, {}}).text;

  const std::string refused =
      "Cannot retry permissions while a prompt is running. Please retry after the current turn finishes.";
  const struct {
    std::string id;
    std::string text;
  } cases[] = {
      {*pending, refused},
      {*approved, refused},
      {*retried, "! no pending/approved denial with id " + *retried},
      {"nope", "! no pending/approved denial with id nope"},
  };
  for (const auto& c : cases) {
    const PermissionsOutcome out = run_permissions_command(*store, {Kind::Retry, c.id}, /*turn_running=*/true);
    EXPECT_EQ(out.text, c.text) << c.id;
    EXPECT_TRUE(out.replays.empty()) << c.id;
  }
  // An equal listing shows that the refused retries moved no denial to another state, not even for
  // a moment that lasted until here.
  EXPECT_EQ(run_permissions_command(*store, {Kind::List, {}}).text, before);
  // The other forms do not wait for the turn.
  EXPECT_EQ(run_permissions_command(*store, {Kind::Approve, *pending}, true).text,
            "\u2713 marked " + *pending + " as approved");

  // The denial was approved during the turn and is retried without the running flag, so it now
  // goes through. "toolu_2" confirms that the replay belongs to the third recorded call.
  const PermissionsOutcome later = run_permissions_command(*store, {Kind::Retry, *pending});
  EXPECT_EQ(later.text, "\u21bb retrying " + *pending);
  ASSERT_EQ(later.replays.size(), 1u);
  EXPECT_EQ(later.replays[0].tool_use_id, "toolu_2");
}

}  // namespace
}  // namespace tavik::tui::runner
