// A job is made whole in one write. A supervisor ticking between a bare queued record and the
// caller's own changes would start a worker for a session the terminal still holds, or run the
// prompt without its images or agent type; every record that reaches the disk has to be final.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "background/detach.hpp"
#include "background/detached_turn.hpp"
#include "background/job_commands.hpp"
#include "background/job_create.hpp"
#include "background/job_events.hpp"
#include "background/job_store.hpp"
#include "background/supervisor.hpp"
#include "support/temp_dir.hpp"

namespace tavik::background {
namespace {

// Every record written while it lives, in order.
class WriteLog {
 public:
  // The callback holds `this`, so the object must stay where it is while it is registered; that is
  // why copying is deleted below.
  WriteLog() {
    watch_job_state_writes([this](const JobState& s) {
      std::lock_guard guard(mutex_);
      written_.push_back(s);
    });
  }
  // Setting an empty callback before the members are destroyed keeps a later write from reaching a
  // dead log.
  ~WriteLog() { watch_job_state_writes({}); }
  WriteLog(const WriteLog&) = delete;
  WriteLog& operator=(const WriteLog&) = delete;

  // Returns copies made under the lock, so the caller can go through them while further writes
  // come in. Repeated writes of one job all stay in the list, oldest first.
  std::vector<JobState> of(const std::string& job_id) {
    std::lock_guard guard(mutex_);
    std::vector<JobState> out;
    for (const auto& s : written_)
      if (s.job_id == job_id) out.push_back(s);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<JobState> written_;
};

// The limit of 50 is well above the three events the longest case expects, so the list compared is
// the job's whole log, oldest first.
std::vector<std::string> event_kinds(const std::filesystem::path& dir, const std::string& job_id) {
  std::vector<std::string> kinds;
  const auto events = read_job_events(dir, job_id, 50).value();
  for (const auto& e : events) kinds.push_back(e.kind);
  return kinds;
}

// Each call gives an equal value, so a stored attachment can be compared with a fresh one.
ImageAttachment picture() {
  ImageAttachment image;
  image.id = 1;
  image.data = "iVBORw0KGgo=";
  image.media_type = "image/png";
  image.filename = "shot.png";
  return image;
}

TEST(JobFirstWrite, EveryWayOfMakingAJobWritesItInItsFinalShapeFromTheStart) {
  const auto self = static_cast<std::uint32_t>(::getpid());
  // `make` creates the job by one route, `expect_shape` must hold for each record written on the
  // way as well as the stored one, and `events` is the exact list of kinds logged.
  struct Case {
    std::string name;
    std::function<Result<JobState>(const std::filesystem::path&)> make;
    std::function<void(const JobState&)> expect_shape;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"idle detach",
       [](const std::filesystem::path& dir) {
         IdleDetach d;
         d.session_id = "sess-idle-0001";
         d.cwd = "/work/project";
         return background_idle_session(dir, d);
       },
       [](const JobState& s) {
         EXPECT_EQ(s.status, JobStatus::Idle);
         EXPECT_EQ(s.session_id, "sess-idle-0001");
       },
       {"created", "session_adopted"}},
      {"running detach",
       [](const std::filesystem::path& dir) {
         RunningDetach d;
         d.session_id = "sess-run-0001";
         d.cwd = "/work/project";
         d.prompt = "keep fixing the parser";
         // The pending prompt must be in the record from its first write, and it accounts for the
         // third event of this case.
         d.pending_prompt = "then run the tests";
         return detach_running_session(dir, d);
       },
       [self](const JobState& s) {
         EXPECT_EQ(s.status, JobStatus::Running);
         // The turn goes on in the process that detached it, so the record names the test itself
         // as the worker.
         EXPECT_EQ(s.pid, self);
         EXPECT_EQ(s.session_id, "sess-run-0001");
         EXPECT_EQ(s.pending_prompt, "then run the tests");
       },
       {"created", "session_detached_running", "reply_queued_for_detached_turn"}},
      {"start with images and an agent",
       [self](const std::filesystem::path& dir) -> Result<JobState> {
         // A live supervisor of record (this process), so the start starts none of its own.
         Roster roster;
         roster.supervisor_pid = self;
         roster.updated_at_ms = now_unix_ms();
         if (auto st = write_roster(dir, roster); !st) return std::move(st).error();
         StartRequest r;
         r.prompt = "describe the screenshot";
         r.images = {picture()};
         r.cwd = "/work/project";
         // The blanks are there to be trimmed: the record has to read "reviewer" from its first
         // write.
         r.agent = "  reviewer  ";
         return start_background_job(dir, r);
       },
       [](const JobState& s) {
         EXPECT_EQ(s.status, JobStatus::Queued);
         EXPECT_EQ(s.prompt_images, std::vector<ImageAttachment>{picture()});
         EXPECT_EQ(s.agent_type, "reviewer");
       },
       {"created", "queued_for_supervisor"}},
      {"respawn",
       [](const std::filesystem::path& dir) -> Result<JobState> {
         // The source is filled in by hand and never stored, so the clone can only take its values
         // from this struct.
         JobState source;
         source.prompt = "describe the screenshot";
         source.pending_prompt = "and the second one";
         source.cwd = "/work/project";
         source.name = "screens";
         source.prompt_images = {picture()};
         source.agent_type = "reviewer";
         return clone_job_for_respawn(dir, source);
       },
       [](const JobState& s) {
         EXPECT_EQ(s.status, JobStatus::Queued);
         // The pending prompt replaces the original one, while the images and agent type are
         // carried over.
         EXPECT_EQ(s.prompt, "and the second one");
         EXPECT_EQ(s.prompt_images, std::vector<ImageAttachment>{picture()});
         EXPECT_EQ(s.agent_type, "reviewer");
       },
       {"created"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets its own folder, so the roster written for the start case is not seen by the
    // others.
    testing::TempDir dir;
    // The log has to be watching before the job is made, or the first write, the one that matters
    // here, would be missed.
    WriteLog log;
    auto made = c.make(dir.path());
    ASSERT_TRUE(made) << made.error().message();
    // The id is known only once the job is made, so the records are picked out afterwards.
    const auto written = log.of(made->job_id);
    // Without this check, the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(written.empty());
    // Checking the final record alone would not do: a job written first as Queued and then changed
    // to Idle ends up right but fails here on its first record.
    for (const auto& s : written) c.expect_shape(s);
    c.expect_shape(read_job_state(dir.path(), made->job_id).value());
    EXPECT_EQ(event_kinds(dir.path(), made->job_id), c.events);
  }
}

}  // namespace
}  // namespace tavik::background
