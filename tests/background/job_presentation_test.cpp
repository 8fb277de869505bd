// The name, pin and place of a job in the list, as the Agent View changes them.
#include <gtest/gtest.h>

#include "background/job_create.hpp"
#include "background/job_events.hpp"
#include "background/job_list.hpp"
#include "background/job_presentation.hpp"
#include "background/job_store.hpp"
#include "support/temp_dir.hpp"

namespace tavik::background {
namespace {

TEST(JobPresentation, ChangesKeepANameAndGiveAnUnorderedJobItsCreationPlace) {
  testing::TempDir dir;
  // A job from before places were given at creation.
  const JobState job = mutate_job_state(dir.path(), create_job(dir.path(), "first job", "/r", {}, std::nullopt)->job_id,
                                        [](JobState s) -> Result<JobState> {
                                          // A place of 0 stands for a job that was not given one,
                                          // which the first change below fills in.
                                          s.sort_order = 0;
                                          return s;
                                        })
                           .value();

  auto renamed = update_job_presentation(dir.path(), job.job_id, {.name = "  tidy name  "});
  ASSERT_TRUE(renamed) << renamed.error().message();
  EXPECT_EQ(renamed->name, "tidy name");
  // Renaming alone gives the job its place, taken from its creation time.
  EXPECT_EQ(renamed->sort_order, static_cast<std::int64_t>(job.created_at_ms));
  // A blank name is ignored instead of stored, while the pin in the same call still takes effect.
  renamed = update_job_presentation(dir.path(), job.job_id, {.name = "   ", .pinned = true});
  EXPECT_EQ(renamed->name, "tidy name");
  EXPECT_TRUE(renamed->pinned);
  // A 0 asked for explicitly is kept, not replaced by the creation time.
  renamed = update_job_presentation(dir.path(), job.job_id, {.sort_order = 0});
  EXPECT_EQ(renamed->sort_order, 0);
  const auto events = read_job_events(dir.path(), job.job_id, 1).value();
  EXPECT_EQ(events.back().kind, "presentation_updated");
  // The event holds the resulting name, pin and place, although this last call changed only the
  // place.
  EXPECT_EQ(events.back().data, (json::Value{{"name", "tidy name"}, {"pinned", true}, {"sortOrder", 0}}));
  EXPECT_FALSE(update_job_presentation(dir.path(), "../x", {.pinned = true}));
  EXPECT_FALSE(update_job_presentation(dir.path(), "bg-missing", {.pinned = true}));
}

TEST(JobPresentation, RenumberingListsTheJobsInTheOrderGivenAndStopsAtAMissingOne) {
  testing::TempDir dir;
  std::vector<std::string> ids;
  for (const char* p : {"job a", "job b", "job c"})
    ids.push_back(create_job(dir.path(), p, "/r", {}, std::nullopt)->job_id);
  const std::vector<std::string> wanted = {ids[1], ids[2], ids[0]};
  ASSERT_TRUE(set_job_sort_order(dir.path(), wanted));
  std::vector<std::string> listed;
  const auto jobs = list_jobs(dir.path()).value();
  for (const auto& j : jobs) listed.push_back(j.job_id);
  EXPECT_EQ(listed, wanted);
  const auto b = read_job_state(dir.path(), ids[1]).value();
  // Places fall by one along the list: if the first job has T, the second has T - 1 and the third
  // T - 2, as higher places are listed first.
  EXPECT_EQ(read_job_state(dir.path(), ids[2])->sort_order, b.sort_order - 1);

  // The ids are worked through in order, and what was done before the missing one stays: the first
  // job moves from the last place to above `b`, while the job after the gap keeps its old place.
  EXPECT_FALSE(set_job_sort_order(dir.path(), {ids[0], "bg-gone", ids[1]}));
  EXPECT_GT(read_job_state(dir.path(), ids[0])->sort_order, b.sort_order);
  EXPECT_EQ(read_job_state(dir.path(), ids[1])->sort_order, b.sort_order);
}

}  // namespace
}  // namespace tavik::background
