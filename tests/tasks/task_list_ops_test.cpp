// Changing task lists under their lock: ids never reused, edges kept on both sides, the bytes of
// a task file, and writers in several threads and processes that never collide or tear a file.
#include "tasks/task_list_ops.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/fs/owned_lock_file.hpp"
#include "support/temp_dir.hpp"
#include "platform/base/environment.hpp"

namespace tavik::tasks {
namespace {

namespace sfs = std::filesystem;

// Points the configuration directory at a fresh folder for the test's lifetime.
class TaskListTest : public ::testing::Test {
 protected:
  // The override is process-wide, so tests of this fixture can't share a process at the same time.
  // TearDown runs before config_ is destroyed, so the override is taken off while the folder it
  // points at still exists.
  void SetUp() override { tavik::env::set_override("TAVIK_CONFIG_DIR", config_.path().c_str()); }
  void TearDown() override { tavik::env::set_override("TAVIK_CONFIG_DIR", std::nullopt); }
  // Built by hand from the id, which works only because "L" is a safe name and is used unchanged
  // as its folder name.
  sfs::path list_dir() const { return config_.path() / "tasks" / "L"; }
  std::string file(const std::string& name) const {
    return tavik::testing::TempDir::read((list_dir() / name).string());
  }
  // A failed creation records a failure and returns "", which is no id, so a caller comparing ids
  // fails as well instead of reading an error as a value.
  std::string create(const std::string& subject) {
    auto id = create_task("L", NewTask{.subject = subject, .description = "d"});
    EXPECT_TRUE(id.ok()) << id.error().message();
    return id.ok() ? *id : "";
  }
  tavik::testing::TempDir config_{"tavik-task-list"};
};

TEST_F(TaskListTest, ATaskFileHoldsTheRecordInItsOwnOrder) {
  // The values are positional: id, subject, description, active form, owner, status, blocks,
  // blocked by, metadata. Fields set to nullopt leave their key out of the text, while the two
  // empty lists are still written as [].
  Task bare{"7", "Run tests", "all of them", std::nullopt, std::nullopt, TaskListStatus::Pending, {}, {}, std::nullopt};
  EXPECT_EQ(task_json_text(bare),
            "{\n  \"id\": \"7\",\n  \"subject\": \"Run tests\",\n  \"description\": \"all of them\",\n"
            "  \"status\": \"pending\",\n  \"blocks\": [],\n  \"blockedBy\": []\n}");
  // The metadata is given with b before a and y before x and comes out sorted at both levels. The
  // record's own keys are not sorted: id stays first and activeForm follows description.
  Task full{"8",       "s",        "d",
            "Running", "ana",      TaskListStatus::InProgress,
            {"9"},     {"1", "2"}, json::Value::parse(R"({"b": {"y": 1, "x": [true]}, "a": null})")};
  EXPECT_EQ(task_json_text(full),
            "{\n  \"id\": \"8\",\n  \"subject\": \"s\",\n  \"description\": \"d\",\n  \"activeForm\": \"Running\",\n"
            "  \"owner\": \"ana\",\n  \"status\": \"in_progress\",\n  \"blocks\": [\n    \"9\"\n  ],\n"
            "  \"blockedBy\": [\n    \"1\",\n    \"2\"\n  ],\n  \"metadata\": {\n    \"a\": null,\n    \"b\": {\n"
            "      \"x\": [\n        true\n      ],\n      \"y\": 1\n    }\n  }\n}");
  auto back = parse_task(task_json_text(full));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(task_json_text(*back), task_json_text(full));
}

TEST_F(TaskListTest, IdsClimbPastEveryIdStillOnDiskOrEverDeleted) {
  EXPECT_EQ(create("a"), "1");
  EXPECT_EQ(create("b"), "2");
  EXPECT_EQ(create("c"), "3");
  // Files only, no mark: the next id is above the largest numeric file name ("+4" counts, "plan" not).
  config_.write("tasks/L/+4.json", R"({"id":"+4","subject":"s","description":"d","status":"pending"})");
  config_.write("tasks/L/plan.json", R"({"id":"plan","subject":"s","description":"d","status":"pending"})");
  // The files on disk are 1, 2, 3, +4 and plan, so the largest number is 4 and the next id is 5.
  EXPECT_EQ(create("d"), "5");

  // With 5.json gone the files only reach 4, so without the mark the next creation would give 5 a
  // second time. The mark of 5 makes it 6.
  auto gone = delete_task("L", "5");
  ASSERT_TRUE(gone.ok());
  EXPECT_TRUE(*gone);
  EXPECT_EQ(file(".highwatermark"), "5");
  EXPECT_EQ(create("e"), "6");
  // An id without a file is answered with false, not an error, and must not move the mark: a mark
  // of 99 would make the next id 100.
  auto nothing = delete_task("L", "99");
  ASSERT_TRUE(nothing.ok());
  EXPECT_FALSE(*nothing);
  EXPECT_EQ(file(".highwatermark"), "5");

  // At this point the files reach 6 and the mark is still 5. Clearing has to raise the mark to 6,
  // since it is then all that stops the next task from starting over at a used id.
  ASSERT_TRUE(clear_task_list("L").ok());
  EXPECT_EQ(file(".highwatermark"), "6");
  EXPECT_FALSE(sfs::exists(list_dir() / "1.json"));
  EXPECT_EQ(create("f"), "7");
  // A mark that is not a number counts as none.
  config_.write("tasks/L/.highwatermark", "-40");
  // With the mark ignored, 7.json is the largest number left, so the next id is 8.
  EXPECT_EQ(create("g"), "8");
  EXPECT_FALSE(sfs::exists(list_dir() / ".lock"));
}

TEST_F(TaskListTest, EdgesAreRecordedOnBothSidesAndGoWithADeletedTask) {
  // The list is fresh, so the ids handed out are 1 to 5 and match the subjects.
  for (const char* s : {"1", "2", "3", "4", "5"}) create(s);
  // The first id blocks the second: 1 blocks 3 and 3 blocks 5, which puts task 3 in the middle
  // with an edge on each side.
  ASSERT_TRUE(*add_dependency("L", "1", "3"));
  ASSERT_TRUE(*add_dependency("L", "3", "5"));
  const auto before = sfs::last_write_time(list_dir() / "1.json");
  ASSERT_TRUE(*add_dependency("L", "1", "3"));  // already there: nothing rewritten
  EXPECT_EQ(sfs::last_write_time(list_dir() / "1.json"), before);
  // When the other end does not exist the answer is false and task 1 is not rewritten, so no half
  // edge to 42 is left behind.
  EXPECT_FALSE(*add_dependency("L", "1", "42"));
  EXPECT_EQ(sfs::last_write_time(list_dir() / "1.json"), before);

  auto three = read_task_file(list_dir() / "3.json");
  // Two checks in one: the outer result fails when the file can't be read, the inner optional is
  // empty when there is no such file.
  ASSERT_TRUE(three.ok() && *three);
  EXPECT_EQ((*three)->blocked_by, std::vector<std::string>{"1"});
  EXPECT_EQ((*three)->blocks, std::vector<std::string>{"5"});

  // Task 2 has no edge to 3, so deleting 3 must not touch its file; only 1 and 5 name the deleted
  // task.
  const auto untouched = sfs::last_write_time(list_dir() / "2.json");
  ASSERT_TRUE(*delete_task("L", "3"));
  auto listed = list_tasks("L");
  ASSERT_TRUE(listed.ok());
  // Task 1 loses 3 from its blocks and task 5 loses it from its blockedBy, so none of the four
  // remaining tasks has an edge.
  for (const Task& t : *listed) {
    EXPECT_TRUE(t.blocks.empty()) << t.id;
    EXPECT_TRUE(t.blocked_by.empty()) << t.id;
  }
  EXPECT_EQ(sfs::last_write_time(list_dir() / "2.json"), untouched);
}

TEST_F(TaskListTest, AnUpdateAppliesOnlyItsFieldsAndMergesMetadataUnderTheLock) {
  create("a");
  // The owner in a patch is an optional inside an optional. Left out, the field is kept; holding a
  // value, it is set; holding an empty inner optional, as in the last patch below, the owner is
  // removed.
  auto set = update_task("L", "1",
                         TaskPatch{.owner = std::optional<std::string>("ana"),
                                   .metadata = std::optional<json::Value>(json::Value{{"keep", 1}, {"drop", 2}})});
  ASSERT_TRUE(set.ok() && *set);
  // Two writers that each merge their own key: both keys survive, whatever the order.
  auto first = update_task("L", "1", TaskPatch{.merge_metadata = json::Value{{"drop", nullptr}, {"x", "1"}}});
  // Starting from keep and drop, the first merge removes drop, because null means delete, and adds
  // x. This one adds y, leaving keep, x and y. A patch that replaced the metadata would leave y
  // alone.
  auto second = update_task("L", "1", TaskPatch{.merge_metadata = json::Value{{"y", {{"n", 2}}}}});
  ASSERT_TRUE(first.ok() && second.ok());
  auto removed = update_task("L", "1", TaskPatch{.owner = std::optional<std::string>()});
  ASSERT_TRUE(removed.ok() && *removed);
  EXPECT_EQ(file("1.json"),
            "{\n  \"id\": \"1\",\n  \"subject\": \"a\",\n  \"description\": \"d\",\n  \"status\": \"pending\",\n"
            "  \"blocks\": [],\n  \"blockedBy\": [],\n  \"metadata\": {\n    \"keep\": 1,\n    \"x\": \"1\",\n"
            "    \"y\": {\n      \"n\": 2\n    }\n  }\n}");
  // An update never creates: an unknown id answers false and no 9.json appears.
  auto missing = update_task("L", "9", TaskPatch{.subject = "x"});
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(*missing);
  EXPECT_FALSE(sfs::exists(list_dir() / "9.json"));
  EXPECT_FALSE(sfs::exists(list_dir() / ".lock"));
}

TEST_F(TaskListTest, ReleasingAnAgentMovesOnlyItsInProgressTasks) {
  const auto make = [&](TaskListStatus status, json::Value metadata) {
    auto id = create_task("L", NewTask{.subject = "s", .description = "d", .status = status, .metadata = metadata});
    return *id;
  };
  // Blanks around the stored agent id are ignored, so "  A " belongs to agent A.
  const auto padded = make(TaskListStatus::InProgress, {{"agent_id", "  A "}});
  // This one belongs to A too, but it is not in progress, so the release must pass over it.
  const auto pending = make(TaskListStatus::Pending, {{"agent_id", "A"}});
  // The task's own agent is looked at before the parent. B is found first, so the parent A no
  // longer counts.
  const auto other_first = make(TaskListStatus::InProgress, {{"agent_id", "B"}, {"parentAgentId", "A"}});
  const auto parent = make(TaskListStatus::InProgress, {{"parent_agent_id", "A"}});
  // A key that is present but not a string still ends the search: agent_id 5 is not skipped in
  // favour of agentId.
  const auto number = make(TaskListStatus::InProgress, {{"agent_id", 5}, {"agentId", "A"}});
  auto released = release_tasks_of_agent("L", "A", TaskListStatus::Completed);
  ASSERT_TRUE(released.ok());
  // Only padded and parent qualify, hence 2 out of five tasks.
  EXPECT_EQ(*released, 2u);
  const auto status_of = [&](const std::string& id) { return (*read_task_file(list_dir() / (id + ".json")))->status; };
  EXPECT_EQ(status_of(padded), TaskListStatus::Completed);
  EXPECT_EQ(status_of(parent), TaskListStatus::Completed);
  EXPECT_EQ(status_of(pending), TaskListStatus::Pending);
  EXPECT_EQ(status_of(other_first), TaskListStatus::InProgress);
  EXPECT_EQ(status_of(number), TaskListStatus::InProgress);
}

TEST_F(TaskListTest, ThreadsCreatingAtOnceGetDistinctIdsAndReadersNeverMeetATornFile) {
  constexpr int kThreads = 6;
  constexpr int kEach = 15;
  std::atomic<bool> writing{true};
  std::atomic<int> read_failures{0};
  std::thread reader([&] {
    // The reader may run before the first task exists. A list without a folder reads as empty, not
    // as an error, so that start does not count as a failure.
    while (writing) {
      auto listed = list_tasks("L");
      if (!listed) ++read_failures;
    }
  });
  std::vector<std::thread> writers;
  // Sized before the threads start and never resized, so each writer appends to its own element
  // without a mutex.
  std::vector<std::vector<std::string>> ids(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    writers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto id = create_task("L", NewTask{.subject = "t" + std::to_string(t), .description = std::string(2000, 'x')});
        if (id) ids[t].push_back(*id);
        // Rewrites too, so the reader meets files being replaced, not only new ones.
        if (id) (void)update_task("L", *id, TaskPatch{.status = TaskListStatus::InProgress});
      }
    });
  }
  for (auto& w : writers) w.join();
  // Cleared only after the writers are joined, so the reader overlaps all of their work. Joining
  // it then makes the failure count final.
  writing = false;
  reader.join();
  std::set<std::string> all;
  for (const auto& v : ids) all.insert(v.begin(), v.end());
  // The set drops duplicates and failed creations add nothing, so 6 * 15 = 90 entries prove that
  // every creation succeeded with an id of its own.
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(*all.begin(), "1");
  EXPECT_EQ(read_failures.load(), 0);
  auto listed = list_tasks("L");
  ASSERT_TRUE(listed.ok());
  // 90 distinct ids with 90 as the highest also means that no number was skipped.
  EXPECT_EQ(listed->back().id, std::to_string(kThreads * kEach));
}

// A list whose lock a live writer keeps: a change gives up after its attempts (about two
// seconds), names the lock, and leaves the holder's file where it is; reads go on.
TEST_F(TaskListTest, AChangeGivesUpOnAListHeldByALiveWriterAfterAboutTwoSeconds) {
  // Puts one task in the list, so that the listing at the end has something to find while the lock
  // is held.
  ASSERT_EQ(create("first"), "1");
  const sfs::path lock_path = list_dir() / ".lock";
  auto held = fs::OwnedLockFile::acquire(lock_path);
  ASSERT_TRUE(held.ok()) << held.error().message();
  const auto start = std::chrono::steady_clock::now();
  auto refused = create_task("L", NewTask{.subject = "second", .description = "d"});
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "failed to acquire lock " + lock_path.string());
  // The lower bound shows that the change really kept trying; the upper one leaves room for a slow
  // machine but still catches a wait without end.
  EXPECT_GE(waited, std::chrono::milliseconds(2000));
  EXPECT_LT(waited, std::chrono::milliseconds(5000));
  EXPECT_TRUE(sfs::exists(lock_path));
  // Listing works with the lock held, so reads don't wait for it. The count of 1 also shows that
  // the refused creation left no task file.
  auto listed = list_tasks("L");
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->size(), 1u);
}

TEST_F(TaskListTest, AWriterKilledHoldingTheLockDoesNotBlockTheList) {
  ASSERT_TRUE(create("first") == "1");
  // The child reports through this pipe once it has tried the lock, so the parent can't kill it
  // too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // The child must not leave this block: returning would run the fixture's teardown and the
    // remaining tests in a second process, and would destroy the lock object in the normal way.
    auto lock = fs::OwnedLockFile::acquire(list_dir() / ".lock");
    const char byte = lock ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    // pause returns after a handled signal, hence the loop; SIGKILL is what ends the child.
    for (;;) ::pause();
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // SIGKILL runs no destructors, so the lock file stays. The child has also been reaped, so its
  // pid is not even a zombie when the next writer meets the lock.
  ASSERT_TRUE(sfs::exists(list_dir() / ".lock"));
  // The new writer takes over the dead one's lock, creates its task with the next id and removes
  // the lock file as after any other change.
  EXPECT_EQ(create("after the kill"), "2");
  EXPECT_FALSE(sfs::exists(list_dir() / ".lock"));
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace tavik::tasks
