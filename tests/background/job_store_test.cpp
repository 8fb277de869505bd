// The job record on disk: its exact written form, what its reader refuses, the id rule, the
// locked update and the private folder.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <regex>

#include "background/job_create.hpp"
#include "background/job_events.hpp"
#include "background/job_store.hpp"
#include "platform/fs/files.hpp"
#include "support/temp_dir.hpp"

namespace tavik::background {
namespace {

// Takes the value straight out of the Result, so it suits only files the test has already caused
// to be written.
std::string read(const std::filesystem::path& p) { return fs::read_file(p).value(); }

// Sets just the identifying texts and the two times. The rest keep the defaults of JobState, which
// the first test shows in written form: not pinned, sort order 0, queued, empty runtime and no
// events.
JobState minimal() {
  JobState s;
  s.job_id = "bg-1";
  s.cwd = "/w";
  s.prompt = "do it";
  s.name = "do it";
  s.created_at_ms = 5;
  s.updated_at_ms = 6;
  return s;
}

TEST(JobStateText, AMinimalRecordIsWrittenWithExactlyItsAlwaysWrittenKeys) {
  // The comparison is byte for byte, so the key order, the two-space indent and the final line
  // feed are all part of the form. Unset optionals such as the session id, and empty lists such as
  // the images, leave no key behind.
  EXPECT_EQ(serialize_job_state(minimal()),
            "{\n"
            "  \"jobId\": \"bg-1\",\n"
            "  \"cwd\": \"/w\",\n"
            "  \"prompt\": \"do it\",\n"
            "  \"name\": \"do it\",\n"
            "  \"pinned\": false,\n"
            "  \"sortOrder\": 0,\n"
            "  \"status\": \"queued\",\n"
            "  \"createdAtMs\": 5,\n"
            "  \"updatedAtMs\": 6,\n"
            "  \"runtime\": {},\n"
            "  \"eventCount\": 0\n"
            "}\n");
}

TEST(JobStateText, AFullRecordReadsBackAndWritesTheSameBytes) {
  JobState s = minimal();
  s.session_id = "sess";
  s.resume_only = true;
  s.prompt_images.push_back({3, "AAAA", "image/png", "a.png", std::nullopt});
  // A quote and a line feed must be escaped in JSON while the accented letter need not be, so this
  // one text exercises both paths of the writer.
  s.pending_prompt = "more \"quoted\"\n\u00e9";
  s.pending_prompt_images.push_back({1, "BBBB", "image/jpeg", std::nullopt, std::nullopt});
  // The largest value a 16-bit port can hold. The reader's other side of that limit is the 70000
  // refused in the next test.
  s.ipc_port = 65535;
  s.ipc_token = "tok";
  s.pinned = true;
  s.sort_order = -4;
  s.agent_type = "Explore";
  s.status = JobStatus::NeedsInput;
  s.pid = 17;
  s.pid_start_ticks = 99;
  s.started_at_ms = 7;
  s.completed_at_ms = 8;
  s.runtime.model = "m";
  s.runtime.channels = {"server:x"};
  s.runtime.permission_mode = "dontAsk";
  s.runtime.strict_mcp_config = true;
  s.worktree_path = "/w/.tavik/worktrees/bg-1";
  s.exit_code = -1;
  s.error = "e";
  s.summary = "sum";
  s.summary_updated_at_ms = 9;
  s.pull_requests.push_back({"https://x/pull/1", "o", "r", 1, "ready", "OPEN", std::nullopt, std::nullopt,
                             std::nullopt, std::nullopt, 10});
  // Unlike an unset optional at the top of the record, the missing tool name here is written out
  // as null and the empty option list as an empty array. The searches below pin both.
  s.pending_permission = PermissionQuerySnapshot{4, std::nullopt, "tc", "sess", {}};
  s.event_count = 12;
  const std::string text = serialize_job_state(s);
  EXPECT_NE(text.find("\"sortOrder\": -4"), std::string::npos);
  EXPECT_NE(text.find("\"tool\": null"), std::string::npos);
  EXPECT_NE(text.find("\"options\": []"), std::string::npos);
  EXPECT_NE(text.find("\u00e9"), std::string::npos);  // written as UTF-8, not escaped
  auto back = parse_job_state(text);
  ASSERT_TRUE(back) << back.error().debug_string();
  // Equality of the states shows that nothing was lost in reading. Writing the state again then
  // shows that the text is stable, so a read followed by a write does not alter an unchanged
  // record.
  EXPECT_EQ(*back, s);
  EXPECT_EQ(serialize_job_state(*back), text);
  // One line feed follows the closing brace; without it the file reads the same.
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), "}\n");
  EXPECT_TRUE(parse_job_state(text.substr(0, text.size() - 1)));
}

TEST(JobStateText, TheReaderRefusesWhatIsNotARecordAndSkipsWhatItDoesNotKnow) {
  const std::string base = serialize_job_state(minimal());
  // Replaces the first occurrence of a text in the minimal record. That text must occur there: a
  // failed find yields npos, and replace then throws std::out_of_range. A key is inserted by
  // replacing "pinned" with the new key followed by "pinned" itself.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string t = base;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  struct Case {
    const char* what;
    std::string text;
    bool ok;
  };
  // Adds a pending permission holding one option. The query carries only its id and its options,
  // so the accepted case below also shows that its other keys may be absent.
  auto asking = [&](const std::string& option) {
    return with("\"pinned\"", "\"pendingPermission\": {\"queryId\": 1, \"options\": [" + option + "]},\n  \"pinned\"");
  };
  // Each record case makes one change to a record that reads well, so a refusal can be put down to
  // that change. Taking out the runtime line, for example, leaves valid JSON, and only the missing
  // key can be the cause.
  const Case cases[] = {
      {"unknown status", with("\"queued\"", "\"done\""), false},
      {"missing runtime", with("\"runtime\": {},\n", ""), false},
      {"negative time", with("\"createdAtMs\": 5", "\"createdAtMs\": -1"), false},
      {"fractional time", with("\"createdAtMs\": 5", "\"createdAtMs\": 1.5"), false},
      {"port too large", with("\"pinned\"", "\"ipcPort\": 70000,\n  \"pinned\""), false},
      {"repeated key", with("\"pinned\": false", "\"pinned\": false,\n  \"pinned\": true"), false},
      {"trailing text", base + "x", false},
      {"empty file", "", false},
      {"string for a number", with("\"sortOrder\": 0", "\"sortOrder\": \"0\""), false},
      {"extra key at the top", with("\"pinned\"", "\"later\": [1,{}],\n  \"pinned\""), true},
      {"extra key in runtime", with("\"runtime\": {}", "\"runtime\": {\"x\": 1}"), true},
      {"null for an optional", with("\"pinned\"", "\"sessionId\": null,\n  \"pinned\""), true},
      {"option kind of another spelling", asking(R"({"optionId": "a", "label": "Allow", "kind": "allow_once"})"), true},
      {"option without its kind", asking(R"({"optionId": "a", "label": "Allow"})"), false},
      {"option kind not a text", asking(R"({"optionId": "a", "label": "Allow", "kind": 1})"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(static_cast<bool>(parse_job_state(c.text)), c.ok) << c.what;
  // The array form: the values in the record's order, up to `runtime` at least.
  const std::string first20 =
      R"(["bg-1", null, "/w", "do it", false, [], null, null, null, "do it", true, 3, null, "idle", 17, 5, 6, null, null, {})";
  // The text so far holds 20 values and lacks its closing bracket, so that each use can end it
  // differently. Runtime is the 20th value; closing the array right there leaves the later fields
  // at their defaults.
  auto positional = parse_job_state(first20 + "]");
  ASSERT_TRUE(positional) << positional.error().message();
  EXPECT_EQ(positional->status, JobStatus::Idle);
  EXPECT_EQ(positional->pid, 17u);
  EXPECT_TRUE(positional->pinned);
  EXPECT_EQ(positional->sort_order, 3);
  EXPECT_EQ(positional->updated_at_ms, 6u);
  // Eight more values make 28, the full length: the exit code 1 is the 22nd and the event count 40
  // is the last.
  auto whole = parse_job_state(first20 + R"(, null, 1, "e", null, null, [], null, 40])");
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->exit_code, 1);
  EXPECT_EQ(whole->event_count, 40u);
  // This array stops at 19 values, one short of runtime. The message names the full length of 28
  // as expected, although 20 values would have been enough.
  auto short_one = parse_job_state(R"(["bg-1", null, "/w", "do it", false, [], null, null, null, "do it", true, 3, null, "idle", 17, 5, 6, null, null])");
  ASSERT_FALSE(short_one);
  // Finding the text with rfind at position 0 checks only how the message begins, so whatever
  // follows it is left open.
  EXPECT_EQ(short_one.error().message().rfind("invalid length 19, expected struct BackgroundJobState with 28 elements", 0), 0u)
      << short_one.error().message();
  // With 29 values the array is one longer than the record, and the surplus is refused. An unknown
  // key in the object form is skipped instead.
  EXPECT_FALSE(parse_job_state(first20 + R"(, null, 1, "e", null, null, [], null, 40, 1])"));
  // A skipped key is not kept: once the record is written again, "later" is gone and the bytes
  // equal those of the plain record.
  EXPECT_EQ(serialize_job_state(parse_job_state(with("\"pinned\"", "\"later\": 1,\n  \"pinned\"")).value()), base);
}

TEST(JobStore, IdsAreCheckedBeforeAnyFileIsTouched) {
  testing::TempDir dir;
  for (const char* good : {"Ab-9_z", "supervisor"}) EXPECT_TRUE(validate_job_id(good)) << good;
  for (const char* bad : {"", "a.b", "a/b", "..", "\u00e9", "a b"}) {
    auto st = validate_job_id(bad);
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().message(), std::string("invalid background job id `") + bad + "`");
    // Reading and updating must both make the id check themselves, since a caller may come to them
    // without having called validate_job_id.
    EXPECT_FALSE(read_job_state(dir.path(), bad));
    EXPECT_FALSE(mutate_job_state(dir.path(), bad, [](JobState s) -> Result<JobState> { return s; }));
  }
  // A control character in the id shows escaped: the message reaches a terminal.
  EXPECT_EQ(validate_job_id("a\x1b]0;x\x07\nb").error().message(),
            "invalid background job id `a\\u{1b}]0;x\\u{7}\\u{a}b`");
  // The refused updates above must not have made even a folder for their lock. A well-formed id of
  // a missing job does get one, as a later test shows.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "jobs"));
}

TEST(JobStore, AJobIsCreatedQueuedInAPrivateFolderWithItsCreatedEvent) {
  testing::TempDir dir;
  auto job = create_job(dir.path(), "  fix the build  ", "/repo", {}, std::nullopt);
  ASSERT_TRUE(job) << job.error().debug_string();
  // The prompt is stored with its surrounding blanks as given; only the name made from it is
  // trimmed.
  EXPECT_EQ(job->prompt, "  fix the build  ");
  EXPECT_EQ(job->name, "fix the build");
  EXPECT_EQ(job->status, JobStatus::Queued);
  // The created event is already counted in the state that create_job returns.
  EXPECT_EQ(job->event_count, 1u);
  // A new job takes its creation time as its sort order, not the 0 that a bare JobState has.
  EXPECT_EQ(job->sort_order, static_cast<std::int64_t>(job->created_at_ms));
  EXPECT_TRUE(std::regex_match(job->job_id, std::regex("bg-[0-9]{13}[0-9a-f]{8}"))) << job->job_id;
  // Keeps only the permission bits, without the file type. If the path is missing, the zeroed
  // struct yields 0 and the comparison fails.
  auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  };
  EXPECT_EQ(mode(jobs_dir(dir.path())), 0700u);
  EXPECT_EQ(mode(job_dir(dir.path(), job->job_id)), 0700u);
  EXPECT_EQ(mode(job_state_path(dir.path(), job->job_id)), 0600u);
  EXPECT_EQ(mode(job_events_path(dir.path(), job->job_id)), 0600u);
  auto events = read_job_events(dir.path(), job->job_id, 10).value();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, "created");
  EXPECT_EQ(json::dump(events[0].data), "{\"cwd\":\"/repo\",\"imageCount\":0,\"name\":\"fix the build\"}");

  // Characters count, not bytes; a blank name is no name; long prompts name the job by 80 chars.
  EXPECT_EQ(create_job(dir.path(), "  abc ", "/r", {}, std::nullopt).error().message(),
            "background prompt is too short");
  // Four characters are just enough, while the three left of "  abc " after trimming were refused
  // above.
  EXPECT_TRUE(create_job(dir.path(), "\U0001F600\U0001F600\U0001F600\U0001F600", "/r", {}, std::nullopt));
  // The name of blanks is passed over, so the name comes from the prompt and its 200 characters
  // are cut to 80.
  auto named = create_job(dir.path(), std::string(200, 'x'), "/r", {}, std::string("   "));
  EXPECT_EQ(named->name, std::string(80, 'x'));
}

TEST(JobStore, AFailedMutationLeavesTheFileAsItWasAndAnUpdateOfAMissingJobFailsOnRead) {
  testing::TempDir dir;
  auto job = create_job(dir.path(), "do the thing", "/r", {}, std::nullopt).value();
  const std::string before = read(job_state_path(dir.path(), job.job_id));
  // The callback's own error comes back unchanged, and the comparison with the earlier bytes shows
  // that nothing was written on the way.
  auto failed = mutate_job_state(dir.path(), job.job_id, [](JobState) -> Result<JobState> { return Error("no"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "no");
  EXPECT_EQ(read(job_state_path(dir.path(), job.job_id)), before);

  auto missing = mutate_job_state(dir.path(), "bg-none", [](JobState s) -> Result<JobState> { return s; });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to read background job state for bg-none");
  // The lock is taken before the record is read, so the failed update still leaves the job's
  // folder and its lock file behind, but no state.json.
  EXPECT_TRUE(std::filesystem::exists(job_dir(dir.path(), "bg-none") / "state.lock"));
  EXPECT_FALSE(std::filesystem::exists(job_state_path(dir.path(), "bg-none")));
}

// A temporary file that cannot be written is the system's error alone: only a failed move over
// state.json is reported as a failed replacement of the record. The record stays as it was.
TEST(JobStore, ATemporaryFileThatCannotBeWrittenIsTheSystemsErrorAlone) {
  testing::TempDir dir;
  // The job's folder is gone: nothing can be written into it.
  JobState gone = minimal();
  // The id is well formed, so the write gets past the id check and fails on the folder that was
  // never made. write_job_state does not create it; that is left to steps such as create_job.
  gone.job_id = "bg-gone";
  auto st = write_job_state(dir.path(), gone);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message().find("failed to atomically replace"), std::string::npos) << st.error().message();
  EXPECT_NE(st.error().message().find("No such file or directory"), std::string::npos) << st.error().message();
  EXPECT_FALSE(std::filesystem::exists(job_state_path(dir.path(), "bg-gone")));

  // A file-size limit below the record's text fails the temporary file's write (as a full disk does).
  auto job = create_job(dir.path(), std::string(4096, 'p'), "/r", {}, std::nullopt).value();
  // The job has to be created and its bytes read before the limit is lowered, because the limit
  // holds for every file this process writes.
  const std::string before = read(job_state_path(dir.path(), job.job_id));
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past the limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored the write returns an error instead, which is what the test needs to see.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit goes down. The hard limit stays, so the process may raise the soft one
  // again afterwards without special rights.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  st = write_job_state(dir.path(), job);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);
  // The limit and the signal handler are already back in place here. ASSERT returns from the test
  // at once on failure, so checking earlier could leave the limit on the tests that follow.
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message().find("failed to atomically replace"), std::string::npos) << st.error().message();
  EXPECT_NE(st.error().message().find("File too large"), std::string::npos) << st.error().message();
  EXPECT_EQ(read(job_state_path(dir.path(), job.job_id)), before);
}

TEST(JobStore, ClearingTheWorkerRecordsThePidItHad) {
  testing::TempDir dir;
  auto job = create_job(dir.path(), "do the thing", "/r", {}, std::nullopt).value();
  job = mutate_job_state(dir.path(), job.job_id, [](JobState s) -> Result<JobState> {
          s.pid = 17;
          s.ipc_port = 4;
          s.ipc_token = "t";
          s.status = JobStatus::Idle;
          return s;
        }).value();
  // The job is passed by reference and brought up to date in place, which is why the next line can
  // check it without reading the file again. The status is left as it was.
  ASSERT_TRUE(clear_job_worker(dir.path(), job, "terminal_process_exited", 42));
  EXPECT_FALSE(job.pid || job.ipc_port || job.ipc_token);
  EXPECT_EQ(job.status, JobStatus::Idle);
  // Clearing a job that has no worker still succeeds and still writes its event.
  ASSERT_TRUE(clear_job_worker(dir.path(), job, "idle_process_stopped", 43));
  // Three events exist by now: created and the two clearings. A limit of 2 returns the newest two,
  // oldest first, so index 0 is the first clearing, with the pid taken before it was removed.
  auto events = read_job_events(dir.path(), job.job_id, 2).value();
  EXPECT_EQ(json::dump(events[0].data), "{\"pid\":17}");
  EXPECT_EQ(json::dump(events[1].data), "{\"pid\":null}");
}

TEST(JobRuntime, FivePermissionModesReadBackAndOtherNamesAreRefused) {
  for (auto mode : permissions::kAllPermissionModes) {
    const std::string name(permissions::permission_mode_name(mode));
    launch::LaunchOptions o;
    o.permission_mode = mode;
    o.effort = launch::EffortLevel::XHigh;
    // The runtime fields hold the mode as text. Turning that text back into a mode, and refusing
    // names that are not accepted, happens only in launch_options_from_runtime.
    const RuntimeFields stored = runtime_fields_from_options(o);
    EXPECT_EQ(stored.permission_mode, name);
    auto back = launch_options_from_runtime(stored);
    if (mode == permissions::PermissionMode::DontAsk || mode == permissions::PermissionMode::Bubble) {
      // Written, never read back.
      ASSERT_FALSE(back) << name;
      EXPECT_EQ(back.error().message(), "unknown background job permission mode `" + name + "`");
      continue;
    }
    ASSERT_TRUE(back) << name;
    EXPECT_EQ(back->permission_mode, mode);
    EXPECT_EQ(back->effort, launch::EffortLevel::XHigh);
  }
  RuntimeFields r;
  r.ui_mode = "Inline";
  EXPECT_EQ(launch_options_from_runtime(r).error().message(), "unknown background job ui mode `Inline`");
  // Starts afresh, since the bad ui mode left in place could be reported ahead of the permission
  // mode under test.
  r = {};
  r.permission_mode = "yolo";
  EXPECT_EQ(launch_options_from_runtime(r).error().message(), "unknown background job permission mode `yolo`");
  r = {};
  r.channels = {"nonsense"};
  EXPECT_FALSE(launch_options_from_runtime(r));
}

TEST(JobRuntime, ARespawnStartsFromTheWaitingReply) {
  testing::TempDir dir;
  auto job = create_job(dir.path(), "first prompt", "/r", {}, std::string("named")).value();
  // These changes are made to the state in memory and never written, so the copy must be built
  // from the state passed in and not from the job's file.
  job.pending_prompt = "the reply";
  job.agent_type = "Explore";
  auto copy = clone_job_for_respawn(dir.path(), job);
  ASSERT_TRUE(copy) << copy.error().debug_string();
  EXPECT_NE(copy->job_id, job.job_id);
  EXPECT_EQ(copy->prompt, "the reply");
  EXPECT_EQ(copy->name, "named");
  EXPECT_EQ(copy->agent_type, "Explore");
  EXPECT_FALSE(copy->session_id);
}

// A picture sent with no words, or with fewer than four characters, is a job of its own: its
// images are the work. Words alone that short are not, nor is a short reply waiting on a job,
// whose images are those of the first prompt.
TEST(JobStore, ImagesMakeAJobOfAPromptTooShortToRunOnItsOwn) {
  testing::TempDir dir;
  ImageAttachment image;
  image.id = 1;
  image.data = "iVBORw0KGgo=";
  image.media_type = "image/png";
  // create_job applies this shape to the new state before it judges the length of the prompt;
  // otherwise the empty prompt below would be refused before its image was seen.
  const auto with_image = [&image](JobState& s) { attach_images_and_agent_type(s, {image}, std::nullopt); };
  struct Case {
    std::string prompt;
    bool images;
    std::string name;  // empty: refused as too short
  };
  // The name comes from the trimmed prompt, so "  ok " gives "ok". With nothing left after
  // trimming, the fixed name "background job" takes its place.
  const std::vector<Case> cases = {
      {"", true, "background job"},
      {"  ok ", true, "ok"},
      {"ok", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("prompt \"" + c.prompt + "\"" + (c.images ? " with an image" : ""));
    auto job = create_job(dir.path(), c.prompt, "/r", {}, std::nullopt, c.images ? JobShape(with_image) : JobShape());
    if (c.name.empty()) {
      ASSERT_FALSE(job);
      EXPECT_EQ(job.error().message(), "background prompt is too short");
      continue;
    }
    ASSERT_TRUE(job) << job.error().message();
    EXPECT_EQ(job->name, c.name);
    // Read back from disk, so the image is known to be in the stored record and not just in the
    // state that create_job returned.
    EXPECT_EQ(read_job_state(dir.path(), job->job_id)->prompt_images, std::vector<ImageAttachment>{image});
    const auto events = read_job_events(dir.path(), job->job_id, 10).value();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data["name"], c.name);
  }

  // A respawn of the picture's job is the same job again; a short reply waiting on it is refused.
  auto picture = create_job(dir.path(), "", "/r", {}, std::nullopt, with_image).value();
  // The empty prompt passes again because the images are copied along with it.
  auto again = clone_job_for_respawn(dir.path(), picture);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->prompt_images, std::vector<ImageAttachment>{image});
  // The waiting reply takes the place of the prompt in the copy. Its two characters are refused
  // here, although the same text with an image was accepted as a first prompt above.
  picture.pending_prompt = "ok";
  EXPECT_EQ(clone_job_for_respawn(dir.path(), picture).error().message(), "background prompt is too short");
}

}  // namespace
}  // namespace tavik::background
