/*
 * Checks how denials are numbered, kept, moved between states and sorted by a review. The list is
 * read and changed through the guard that lock() returns, while record() is called on the store
 * itself. New denials go to the front, so index 0 is the newest.
 */
#include <gtest/gtest.h>

#include "engine-core/permission/denial_store.hpp"

namespace tavik::permissions {
namespace {

AutoModeDenial denial(int n) {
  return make_auto_mode_denial("call-" + std::to_string(n), "Bash", json::Value{{"command", "rm " + std::to_string(n)}},
                               "denied");
}

// Gives "id:status" for each held denial, in list order, and releases the lock on return.
std::vector<std::string> ids(AutoModeDenialStore& store) {
  auto held = store.lock();
  std::vector<std::string> out;
  for (const auto& d : held->denials) out.push_back(d.id + ":" + std::string(denial_status_label(d.status)));
  return out;
}

TEST(DenialStore, KeepsTheNewestTwentyUnderIdsThatAreNeverReused) {
  auto store = denial_store::make();
  // Ids 0 to 24 are handed out; the five oldest, 0 to 4, drop off and leave 24 down to 5.
  for (int i = 0; i < 25; ++i) EXPECT_EQ(store->record(denial(i)), "auto-mode-denial-" + std::to_string(i));
  auto listed = ids(*store);
  ASSERT_EQ(listed.size(), 20u);
  EXPECT_EQ(listed.front(), "auto-mode-denial-24:pending");
  EXPECT_EQ(listed.back(), "auto-mode-denial-5:pending");
  {
    // The block releases the guard before record() runs again. Clearing empties the list but not
    // the counter, so the next id is 25.
    auto held = store->lock();
    denial_store::clear(*held);
  }
  EXPECT_EQ(store->record(denial(99)), "auto-mode-denial-25");
}

TEST(DenialStore, StatusTransitionsAndReview) {
  auto store = denial_store::make();
  for (int i = 0; i < 4; ++i) store->record(denial(i));
  auto held = store->lock();
  EXPECT_TRUE(denial_store::set_status(*held, "auto-mode-denial-0", DenialStatus::Approved, {DenialStatus::Pending}));
  // The same change fails now, because the status is no longer among the accepted starting ones.
  EXPECT_FALSE(denial_store::set_status(*held, "auto-mode-denial-0", DenialStatus::Approved, {DenialStatus::Pending}));
  EXPECT_FALSE(denial_store::set_status(*held, "nope", DenialStatus::Approved, {DenialStatus::Pending}));
  EXPECT_EQ(denial_store::remove_resolved(*held), 0u);

  // Retrying an approved one succeeds, a retried one fails; an id both approved and retried is
  // retried and nothing is said about the approval.
  DenialReview r = denial_store::review(*held, {"auto-mode-denial-1", "auto-mode-denial-2", "missing"},
                                        {"auto-mode-denial-0", "auto-mode-denial-2", "auto-mode-denial-2"});
  // Denial 2 is retried once; its second mention fails. Failures from retries come before those
  // from approvals.
  ASSERT_EQ(r.retries.size(), 2u);
  EXPECT_EQ(r.retries[0].id, "auto-mode-denial-0");
  EXPECT_EQ(r.retries[0].tool_call_id, "call-0");
  EXPECT_EQ(r.retries[0].input_json, R"({"command":"rm 0"})");
  EXPECT_EQ(r.retries[1].id, "auto-mode-denial-2");
  EXPECT_EQ(r.approved, std::vector<std::string>{"auto-mode-denial-1"});
  EXPECT_EQ(r.failed, (std::vector<std::string>{"auto-mode-denial-2", "missing"}));
  held->denials[3].status = DenialStatus::Resolved;  // the oldest
  EXPECT_EQ(denial_store::remove_resolved(*held), 1u);
  EXPECT_EQ(held->denials.size(), 3u);
}

}  // namespace
}  // namespace tavik::permissions
