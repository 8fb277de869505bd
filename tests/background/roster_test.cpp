// The supervisor's roster and the front ends' leases: their exact written form, what their
// readers take and refuse, and that each write replaces the file whole.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>

#include "background/job_create.hpp"
#include "background/job_store.hpp"
#include "background/supervisor.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/files.hpp"
#include "support/temp_dir.hpp"

namespace tavik::background {
namespace {

std::string read(const std::filesystem::path& p) { return fs::read_file(p).value(); }

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 0777) : 0;
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Roster, IsWrittenPrivatelyInItsExactFormAndReadsBack) {
  testing::TempDir dir("tavik-roster");
  Roster roster;
  roster.supervisor_pid = 4242;
  roster.updated_at_ms = 1700000000123;
  roster.jobs.push_back({"bg-a", std::string("sess-1"), "/src/app", JobStatus::Running, 77, 5});
  roster.jobs.push_back({"bg-b", std::nullopt, "/src/other", JobStatus::NeedsInput, std::nullopt, 6});
  ASSERT_TRUE(write_roster(dir.path(), roster));
  const auto path = dir.path() / "daemon" / "roster.json";
  EXPECT_EQ(read(path),
            "{\n"
            "  \"supervisorPid\": 4242,\n"
            "  \"updatedAtMs\": 1700000000123,\n"
            "  \"jobs\": [\n"
            "    {\n"
            "      \"jobId\": \"bg-a\",\n"
            "      \"sessionId\": \"sess-1\",\n"
            "      \"cwd\": \"/src/app\",\n"
            "      \"status\": \"running\",\n"
            "      \"pid\": 77,\n"
            "      \"updatedAtMs\": 5\n"
            "    },\n"
            "    {\n"
            "      \"jobId\": \"bg-b\",\n"
            "      \"sessionId\": null,\n"
            "      \"cwd\": \"/src/other\",\n"
            "      \"status\": \"needs_input\",\n"
            "      \"pid\": null,\n"
            "      \"updatedAtMs\": 6\n"
            "    }\n"
            "  ]\n"
            "}\n");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(names_in(dir.path() / "daemon"), (std::vector<std::string>{"roster.json", "roster.lock"}));

  auto back = read_roster(dir.path()).value();
  EXPECT_EQ(back.supervisor_pid, 4242u);
  EXPECT_EQ(back.updated_at_ms, 1700000000123u);
  ASSERT_EQ(back.jobs.size(), 2u);
  EXPECT_EQ(back.jobs[0].session_id, "sess-1");
  EXPECT_EQ(back.jobs[0].pid, 77u);
  EXPECT_EQ(back.jobs[1].status, JobStatus::NeedsInput);
  EXPECT_FALSE(back.jobs[1].session_id);
  EXPECT_FALSE(back.jobs[1].pid);

  // A second pass replaces the file whole.
  roster.jobs.clear();
  roster.updated_at_ms = 9;
  ASSERT_TRUE(write_roster(dir.path(), roster));
  EXPECT_EQ(read(path), "{\n  \"supervisorPid\": 4242,\n  \"updatedAtMs\": 9,\n  \"jobs\": []\n}\n");
}

TEST(Roster, TheReaderTakesEitherFormAndNamesWhatWentWrong) {
  const struct {
    const char* text;  // nullptr: no file at all
    const char* error;  // nullptr: reads
  } cases[] = {
      {nullptr, "failed to read supervisor roster"},
      {R"({"supervisorPid": 1, "updatedAtMs": 2, "jobs": [{"jobId": "bg-a", "cwd": "/w", "status": "idle", "updatedAtMs": 3}]})", nullptr},
      {R"({"jobs": [{"updatedAtMs": 3, "status": "idle", "cwd": "/w", "jobId": "bg-a", "sessionId": null, "pid": null, "extra": [1]}], "updatedAtMs": 2, "supervisorPid": 1, "other": true})", nullptr},
      {R"([1, 2, [["bg-a", null, "/w", "idle", null, 3]]])", nullptr},
      {R"({"supervisorPid": 1, "updatedAtMs": 2})", "failed to parse supervisor roster"},
      {R"({"supervisorPid": 1, "supervisorPid": 1, "updatedAtMs": 2, "jobs": []})", "failed to parse supervisor roster"},
      {R"({"supervisorPid": 1, "updatedAtMs": 2, "jobs": [{"jobId": "bg-a", "cwd": "/w", "status": "paused", "updatedAtMs": 3}]})", "failed to parse supervisor roster"},
      {R"({"supervisorPid": -1, "updatedAtMs": 2, "jobs": []})", "failed to parse supervisor roster"},
      {R"({"supervisorPid": 1, "updatedAtMs": 2, "jobs": []} trailing)", "failed to parse supervisor roster"},
      {"", "failed to parse supervisor roster"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir("tavik-roster-read");
    if (c.text) dir.write("daemon/roster.json", c.text);
    auto roster = read_roster(dir.path());
    if (!c.error) {
      ASSERT_TRUE(roster) << c.text << ": " << roster.error().debug_string();
      EXPECT_EQ(roster->supervisor_pid, 1u);
      EXPECT_EQ(roster->updated_at_ms, 2u);
      ASSERT_EQ(roster->jobs.size(), 1u) << c.text;
      EXPECT_EQ(roster->jobs[0].job_id, "bg-a");
      EXPECT_EQ(roster->jobs[0].cwd, "/w");
      EXPECT_EQ(roster->jobs[0].status, JobStatus::Idle);
      EXPECT_EQ(roster->jobs[0].updated_at_ms, 3u);
      EXPECT_FALSE(roster->jobs[0].session_id);
      EXPECT_FALSE(roster->jobs[0].pid);
    } else {
      ASSERT_FALSE(roster) << (c.text ? c.text : "(no file)");
      EXPECT_EQ(roster.error().message(), c.error) << (c.text ? c.text : "(no file)");
      EXPECT_FALSE(roster.error().causes().empty()) << "the cause says what failed";
    }
  }
}

// A row's positional form holds all six values in the written key order, absent ones as null; its
// process id takes only a whole number that fits 32 bits.
TEST(Roster, ARowReadsItsPositionalFormInKeyOrderAndChecksItsProcessId) {
  const struct {
    const char* row;
    const char* cause;  // the cause pinned, when one is (the first row reads)
  } cases[] = {
      {R"(["bg-a", "s", "/w", "idle", 4294967295, 3])", nullptr},
      {R"(["bg-a", "/w", "idle", 3, "s", 4294967295])", nullptr},
      {R"(["bg-a", null, "/w", "idle", null])", "invalid length 5, expected struct BackgroundRosterJob with 6 elements"},
      {R"({"jobId": "bg-a", "cwd": "/w", "status": "idle", "pid": -1, "updatedAtMs": 3})", nullptr},
      {R"({"jobId": "bg-a", "cwd": "/w", "status": "idle", "pid": 4294967296, "updatedAtMs": 3})", nullptr},
      {R"({"jobId": "bg-a", "cwd": "/w", "status": "idle", "pid": 12.5, "updatedAtMs": 3})", nullptr},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    testing::TempDir dir("tavik-roster-row");
    dir.write("daemon/roster.json", std::string(R"({"supervisorPid": 1, "updatedAtMs": 2, "jobs": [)") + cases[i].row + "]}");
    auto roster = read_roster(dir.path());
    if (i == 0) {
      ASSERT_TRUE(roster) << roster.error().debug_string();
      EXPECT_EQ(roster->jobs[0].session_id, "s");
      EXPECT_EQ(roster->jobs[0].pid, 4294967295u);
      EXPECT_EQ(roster->jobs[0].updated_at_ms, 3u);
      continue;
    }
    ASSERT_FALSE(roster) << cases[i].row;
    if (cases[i].cause) {
      EXPECT_NE(roster.error().debug_string().find(cases[i].cause), std::string::npos) << roster.error().debug_string();
    }
  }
}

// Queued jobs are stuck only while no supervisor runs: none named, one that is gone, or one that
// has not ticked for a minute. A job that is not queued is never stuck.
// The supervisor records a worker it started after the fact; a worker quick enough to have
// claimed the job by then keeps its endpoint, while a record of any other process loses its own.
TEST(Roster, RecordingASpawnedWorkerKeepsTheEndpointItAlreadyClaimed) {
  JobState claimed;
  claimed.job_id = "bg-1";
  claimed.status = JobStatus::Running;
  claimed.pid = 42;
  claimed.pid_start_ticks = 7;
  claimed.ipc_port = 5555;
  claimed.ipc_token = "t";
  const JobState kept = mark_spawned(claimed, Spawned{42, 7}, 100);
  EXPECT_EQ(kept.ipc_port, std::optional<std::uint16_t>(5555));
  EXPECT_EQ(kept.ipc_token, std::optional<std::string>("t"));
  EXPECT_EQ(kept.status, JobStatus::Running);

  JobState earlier = claimed;
  earlier.pid = 41;  // a worker of an earlier run
  const JobState fresh = mark_spawned(earlier, Spawned{42, 7}, 100);
  EXPECT_EQ(fresh.pid, std::optional<std::uint32_t>(42));
  EXPECT_FALSE(fresh.ipc_port);
  EXPECT_FALSE(fresh.ipc_token);
  EXPECT_EQ(fresh.started_at_ms, std::optional<std::uint64_t>(100));
}

TEST(Roster, QueuedJobsAreStalledOnlyWithoutARunningSupervisor) {
  testing::TempDir dir("tavik-stalled");
  EXPECT_FALSE(queued_jobs_stalled(dir.path())) << "no jobs at all";
  const auto job = create_job(dir.path(), "wait in the queue", "/r", {}, std::nullopt);
  ASSERT_TRUE(job) << job.error().message();
  EXPECT_TRUE(queued_jobs_stalled(dir.path())) << "no roster";

  const std::uint64_t now = now_unix_ms();
  struct Case {
    const char* what;
    std::uint32_t pid;
    std::uint64_t updated_at_ms;
    bool stalled;
  };
  const Case cases[] = {
      {"this process, ticked just now", static_cast<std::uint32_t>(::getpid()), now, false},
      {"this process, silent for two minutes", static_cast<std::uint32_t>(::getpid()), now - 120'000, true},
      {"a pid nobody holds", 0x7ffffff0u, now, true},
  };
  for (const Case& c : cases) {
    Roster roster;
    roster.supervisor_pid = c.pid;
    roster.updated_at_ms = c.updated_at_ms;
    ASSERT_TRUE(write_roster(dir.path(), roster));
    EXPECT_EQ(queued_jobs_stalled(dir.path()), c.stalled) << c.what;
  }

  ASSERT_TRUE(mutate_job_state(dir.path(), job->job_id, [](JobState s) -> Result<JobState> {
    s.status = JobStatus::Succeeded;
    return s;
  }));
  EXPECT_FALSE(queued_jobs_stalled(dir.path())) << "the job has finished";
}

// A datagram socket bound where the supervisor listens for nudges: whether one came.
class WakeListener {
 public:
  explicit WakeListener(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.string().size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~WakeListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool bound() const { return bound_; }
  bool nudged() const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char b[16];
    return ::recv(fd_, b, sizeof b, MSG_DONTWAIT) > 0;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

// A front end that queues a job behind a running supervisor wakes it rather than leaving the job
// to its next tick; what sits at the socket's path when it is not a socket of this user's gets
// nothing, and the call still succeeds.
TEST(Roster, EnsuringARunningSupervisorNudgesItsWakeSocket) {
  testing::TempDir dir("tavik-nudge");
  Roster roster;
  roster.supervisor_pid = static_cast<std::uint32_t>(::getpid());
  roster.updated_at_ms = now_unix_ms();
  ASSERT_TRUE(write_roster(dir.path(), roster));
  const auto path = daemon_dir(dir.path()) / "wake.sock";
  {
    WakeListener listener(path);
    ASSERT_TRUE(listener.bound());
    EXPECT_FALSE(listener.nudged());
    ASSERT_TRUE(ensure_supervisor_running(dir.path()));
    EXPECT_TRUE(listener.nudged());
  }
  std::filesystem::remove(path);

  const auto elsewhere = dir.path() / "elsewhere.sock";
  WakeListener target(elsewhere);
  ASSERT_TRUE(target.bound());
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"nothing there", [] {}},
      {"a plain file", [&] { ASSERT_TRUE(fs::write_file_atomic(path, "x")); }},
      {"a link to another socket", [&] { std::filesystem::create_symlink(elsewhere, path); }},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(path);
    c.plant();
    EXPECT_TRUE(ensure_supervisor_running(dir.path())) << c.what;
    EXPECT_FALSE(target.nudged()) << c.what;
  }
}

TEST(ClientLease, OneFilePerProcessInItsExactFormReplacedOnEachRefresh) {
  testing::TempDir dir("tavik-lease");
  const std::string pid = std::to_string(::getpid());
  const auto id = write_client_lease(dir.path());
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(*id, "agent-view-" + pid);
  const auto clients = dir.path() / "daemon" / "clients";
  EXPECT_EQ(names_in(clients), (std::vector<std::string>{"agent-view-" + pid + ".json"}));
  const auto path = clients / ("agent-view-" + pid + ".json");
  EXPECT_EQ(mode_of(path), 0600u);
  const std::string first = read(path);
  const std::string head = "{\n  \"clientId\": \"agent-view-" + pid + "\",\n  \"kind\": \"agent-view\",\n  \"pid\": " + pid +
                           ",\n  \"updatedAtMs\": ";
  ASSERT_TRUE(first.starts_with(head)) << first;
  ASSERT_TRUE(first.ends_with("\n}\n")) << first;
  const std::string stamp = first.substr(head.size(), first.size() - head.size() - 3);
  EXPECT_FALSE(stamp.empty());
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;

  // A refresh rewrites the same file and leaves nothing beside it.
  ASSERT_TRUE(write_client_lease(dir.path()));
  EXPECT_EQ(names_in(clients), (std::vector<std::string>{"agent-view-" + pid + ".json"}));
  EXPECT_TRUE(read(path).starts_with(head));
}

TEST(ClientLease, AnUnwritableConfigurationFolderIsAnError) {
  testing::TempDir dir("tavik-lease-blocked");
  dir.write("daemon", "a file where the folder should be");
  EXPECT_FALSE(write_client_lease(dir.path()));
  EXPECT_FALSE(write_roster(dir.path(), Roster{}));
}

// A temporary file that cannot be written is the system's error alone (only the move over
// roster.json is reported as a failed replacement of the roster), and the roster is left as it was.
TEST(Roster, AFailedTemporaryFileIsTheSystemsErrorAndLeavesTheRoster) {
  Roster roster;
  roster.supervisor_pid = 7;
  roster.updated_at_ms = 1;
  RosterJob row;
  row.job_id = "bg-1";
  row.cwd = "/work/project/with/a/path/long/enough/to/pass/the/size/limit";
  row.status = JobStatus::Running;
  row.updated_at_ms = 1;
  roster.jobs = {row, row, row};

  testing::TempDir dir("tavik-roster-temp");
  ASSERT_TRUE(write_roster(dir.path(), Roster{}));
  const auto target = dir.path() / "daemon" / "roster.json";
  const std::string before = read(target);
  // A file-size limit below the roster's text fails the temporary file's write.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto st = write_roster(dir.path(), roster);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message().find("failed to atomically replace roster"), std::string::npos)
      << st.error().message();
  EXPECT_NE(st.error().message().find("File too large"), std::string::npos) << st.error().message();
  EXPECT_EQ(read(target), before);
}

}  // namespace
}  // namespace tavik::background
