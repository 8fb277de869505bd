// A coordinator worker's report file: where it lies, the explore auto-report, and a real worker
// on the scripted model server asked once more when it ended without a report, failed when it
// still wrote none, and given its auto-report when it is an explore worker. With isolated
// implementation workers, a real git repository: the worker runs in a worktree of its own and
// completes only when it committed there and its report names that commit.
#include "coordinator/worker_report_file.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>

#include "api/client.hpp"
#include "api/riradidud/provider.hpp"
#include "coordinator/report_files.hpp"
#include "coordinator/spawner.hpp"
#include "coordinator/task_notification.hpp"
#include "engine-core/prompt/worker_report.hpp"
#include "tasks/task_list_ops.hpp"
#include "tasks/task_store.hpp"
#include "platform/async/runtime.hpp"
#include "platform/fs/files.hpp"
#include "coordinator/scripted_worker_engine.hpp"
#include "support/log_capture.hpp"
#include "support/model_server/model_server.hpp"
#include "support/shell_run.hpp"
#include "support/temp_dir.hpp"
#include "support/scoped_env.hpp"

namespace {

using namespace tavik;
using namespace tavik::coordinator;
namespace ts = tavik::testing;
namespace cm = tavik::engine::coordinator_mode;
using namespace std::chrono_literals;


// Each of the six sections has a body line. There is no "## Implementation Commit" section, so a
// test that needs one must append it; CommitWorkTool does, and relies on the final newline to
// start its heading on a fresh line.
const std::string kValidReport =
    "## Summary\nDone.\n## Files Changed / Inspected\na.cpp\n## Evidence\nline 1\n## Verification / Tests\nran\n"
    "## Blockers / Assumptions\nnone\n## Final Status\ncomplete\n";

TEST(WorkerReportFile, ThePathLiesInTheConfigurationDirectoryAndKeepsSafeCharacters) {
  ts::TempDir home("report-home");
  ts::TempDir config("report-config");
  {
    // HOME is replaced and TAVIK_CONFIG_DIR is given no value, so the path has to come from HOME.
    // A value inherited from the shell that runs the tests would win, as the second block shows.
    ts::ScopedEnv h("HOME", home.path().c_str());
    ts::ScopedEnv c("TAVIK_CONFIG_DIR", std::nullopt);
    // Letters, digits, "-" and "_" stay, and other characters become "_". "../../etc" has six such
    // characters before "etc", hence six underscores, so an id cannot climb out of the directory.
    // The last id is five bytes but two UTF-8 characters and gives two underscores: replacement
    // goes by character, not by byte. An empty id falls back to "agent-report".
    const struct {
      const char* id;
      const char* file;
    } rows[] = {{"agent-1_x", "agent-1_x.report.md"},
                {"a1/b:c", "a1_b_c.report.md"},
                {"../../etc", "______etc.report.md"},
                {"", "agent-report.report.md"},
                {"\xC3\xA9\xE2\x82\xAC", "__.report.md"}};
    for (const auto& row : rows) {
      EXPECT_EQ(worker_report_path(row.id), (home.path() / ".tavik" / "tasks" / row.file).string()) << row.id;
    }
    // Nothing in this test creates the directory, so asking for the path has to create it as a
    // side effect.
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / ".tavik" / "tasks"));
  }
  {
    // The configured directory holds the reports, as it holds everything else of the user's.
    ts::ScopedEnv h("HOME", home.path().c_str());
    // HOME is still set, so this also shows which variable wins. The configured directory takes
    // the place of the whole ".tavik" folder: "tasks" lies directly in it.
    ts::ScopedEnv c("TAVIK_CONFIG_DIR", config.path().c_str());
    EXPECT_EQ(worker_report_path("w"), (config.path() / "tasks" / "w.report.md").string());
  }
}

TEST(WorkerReportFile, TheExploreAutoReportIsAValidReportOfTheAnswer) {
  ts::TempDir dir("auto-report");
  // Neither "deep" nor "er" exists yet, so writing the report must create the missing parents as
  // well.
  const std::string path = (dir.path() / "deep" / "er" / "r.report.md").string();
  // The blank lines and spaces around the answer are there to be trimmed. The same trimmed text
  // must then appear under both Summary and Evidence.
  ASSERT_TRUE(write_auto_report(path, "\n\n  Found the parser in src/p.cpp:12.  \n\n"));
  const auto text = fs::read_file(path);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("# Explore Agent Report\n\n## Summary\n\nFound the parser in src/p.cpp:12.\n\n"));
  EXPECT_NE(text->find("## Evidence\n\nFound the parser in src/p.cpp:12.\n\n"), std::string::npos);
  // The generated text has to pass the same check that a report written by a worker passes, or an
  // explore worker would fail on a file it did not write itself.
  EXPECT_TRUE(cm::validate_worker_report(path, "research", false).valid);

  // An answer of whitespace alone counts as empty. Each section then gets a sentence of its own
  // saying so, which keeps the sections filled and the report valid.
  const std::string empty = explore_auto_report("  \n");
  EXPECT_NE(empty.find("## Summary\n\nAuto-report was generated from empty final text; no worker summary was provided."),
            std::string::npos);
  EXPECT_NE(empty.find("## Evidence\n\nAuto-report was generated from empty final text; no worker evidence was provided."),
            std::string::npos);
  EXPECT_TRUE(cm::validate_worker_report(dir.write("e.md", empty), std::nullopt, false).valid);

  // A parent that is a file: the error names the path and the cause.
  const std::string blocked = dir.write("file", "x") + "/r.md";
  auto failed = write_auto_report(blocked, "answer");
  ASSERT_FALSE(failed);
  // The text is compared up to the colon; what follows is the system's own wording of the cause,
  // which differs between platforms.
  EXPECT_TRUE(failed.error().message().starts_with("Worker completed but the harness could not write the report file at " +
                                                   blocked + ": "))
      << failed.error().message();
}

// Two validators look at the same path, one before the file exists and one after. Both get an
// empty model turn, so the difference in their answers comes from the file on disk and not from
// what the model said.
TEST(WorkerReportFile, TheValidatorAsksOnceAndOnlyWhileTheReportIsInvalid) {
  ts::TempDir dir("report-validator");
  const std::string path = dir.file("r.md");
  // Shared by both validators, so the counts add up across them. The last expectation still reads
  // 1 because the second validator found nothing to ask for.
  auto counters = std::make_shared<CoercionCounters>();
  ReportFileValidator missing(path, "research", false, counters);
  const auto first = missing.validate(api::ModelTurnResponse{});
  ASSERT_TRUE(first);
  ASSERT_EQ(first->message.content.size(), 1u);
  const auto* text = std::get_if<api::block::Text>(&first->message.content[0]);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->text.starts_with("[harness coercion]\n\nYou completed your task without writing the required "
                                     "structurally valid report file at:\n\n  " +
                                     path + "\n\n\nValidation failure detected: report file is missing or unreadable: "));
  // The request is plain text that leaves the model free to choose its next tool; it does not
  // force a particular call.
  EXPECT_FALSE(first->forced_tool_choice);
  // The file is still missing here, yet nothing is returned: the validator remembers that it has
  // asked. The second call is not counted as another failure either, so both counters below stay
  // at 1.
  EXPECT_FALSE(missing.validate(api::ModelTurnResponse{})) << "asked once only";
  EXPECT_EQ(counters->report_file_failures.load(), 1u);
  EXPECT_EQ(counters->coercions_emitted.load(), 1u);

  // A fresh validator is needed after the file is written. The first one has used up its single
  // request and would return nothing whether or not the report was valid.
  dir.write("r.md", kValidReport);
  ReportFileValidator present(path, "research", false, counters);
  EXPECT_FALSE(present.validate(api::ModelTurnResponse{}));
  EXPECT_EQ(counters->coercions_emitted.load(), 1u);
}

// Writes its "content" to the report path it is given: the worker's Write.
class WriteReportTool final : public tool::Tool {
 public:
  explicit WriteReportTool(std::string path) : path_(std::move(path)) {}
  std::string name() const override { return "WriteReport"; }
  std::string_view description() const override { return "Writes the report."; }
  std::string_view prompt() const override { return "Writes the report."; }
  json::Value input_schema() const override { return {{"type", "object"}}; }
  // The path is fixed when the tool is made, so the scripted input decides the content but not the
  // place. Input without "content" leaves an empty file.
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext&) const override {
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before the tool returns and the worker's report is checked.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << input.value("content", std::string());
    co_return json::Value("written");
  }

 private:
  std::string path_;
};

// Runs a command in the given folder and returns what the shell helper reads from it. The "&&"
// after "cd" keeps the command from running in the test's own directory when the folder cannot be
// entered. The folder is put in single quotes, so its path may hold spaces but not a single quote.
std::string sh_out(const std::filesystem::path& dir, const std::string& command) {
  const std::string line = "cd '" + dir.string() + "' && " + command + " 2>/dev/null";
  return ts::shell_value(line);
}

// An implementation worker's work in the folder it runs in: writes change.txt, commits it when
// "commit" is true, leaves an untracked file when "dirty" is true, and writes its report naming
// "names" ("HEAD": the hash HEAD has then; "SHORT": its first 8 digits in capitals).
class CommitWorkTool final : public tool::Tool {
 public:
  explicit CommitWorkTool(std::string report) : report_(std::move(report)) {}
  std::string name() const override { return "CommitWork"; }
  std::string_view description() const override { return "Commits the work."; }
  std::string_view prompt() const override { return "Commits the work."; }
  json::Value input_schema() const override { return {{"type", "object"}}; }
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext& context) const override {
    // The folder comes from the tool context, which is how the tests learn where the worker really
    // runs: under isolation change.txt must turn up in the worktree and not in the repository the
    // request named.
    const std::filesystem::path dir = context.cwd.value_or(".");
    std::ofstream(dir / "change.txt") << "changed\n";
    // "git add" names change.txt alone, so stray.txt is never part of the commit. Without
    // "commit", change.txt itself stays untracked and HEAD stays at the base.
    if (input.value("commit", false)) (void)sh_out(dir, "git add change.txt && git commit -qm change");
    if (input.value("dirty", false)) std::ofstream(dir / "stray.txt") << "stray\n";
    std::string names = input.value("names", std::string("HEAD"));
    // Read after the commit above, so the report names the new commit. When "commit" is false this
    // yields the base commit instead, which the "never committed" row relies on.
    if (names == "HEAD") names = sh_out(dir, "git rev-parse HEAD");
    // Covers a report that names the commit loosely: a hash starting 3fa94c1e would be written as
    // 3FA94C1E, and must still be accepted as naming HEAD.
    if (names == "SHORT") {
      names = sh_out(dir, "git rev-parse HEAD").substr(0, 8);
      // std::toupper is undefined for negative values other than EOF, hence the cast to unsigned
      // char first.
      for (char& c : names) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // The report goes to the path given at construction, not into the working folder, so writing
    // it does not itself leave the worktree with uncommitted changes.
    std::ofstream(report_, std::ios::binary | std::ios::trunc) << kValidReport << "## Implementation Commit\n" << names << "\n";
    co_return json::Value("done in " + dir.string());
  }

 private:
  std::string report_;
};

// A temporary home, a scripted model server, a git repository and a real spawner for one worker
// with the id "w1". Members are built in the order they are declared, and that order matters: HOME
// must point at the temporary directory before the later members are made, and "report" and "repo"
// are derived from it. Destruction runs the other way, so the spawner goes before the server and
// the directory it used.
struct CoordinatorWorld {
  ts::TempDir home{"report-world"};
  ts::ScopedEnv home_var{"HOME", home.path().c_str()};
  ts::ModelServer server;
  SharedTaskRegistry registry = new_task_registry();
  std::shared_ptr<CoordinatorSubAgentSpawner> spawner;
  // Spelled out by hand instead of calling worker_report_path, so the tests check the location
  // independently. It matches the id "w1" that run() sends, with TAVIK_CONFIG_DIR unset; changing
  // one means changing the other.
  std::string report = (home.path() / ".tavik" / "tasks" / "w1.report.md").string();
  std::filesystem::path repo = home.path() / "repo";

  CoordinatorWorld(std::vector<ts::ScriptedResponse> responses, bool coordinator = true, bool isolate = false)
      : server(std::move(responses)) {
    // The repository needs a first commit to serve as the base of a worktree. The commit identity
    // is set in the repository because HOME now points at an empty directory with no git
    // configuration of the user's. Worktrees share that configuration, so the worker's own commits
    // use it too.
    std::filesystem::create_directories(repo);
    (void)sh_out(repo, "git init -q -b main && git config user.email t@t && git config user.name t && "
                       "echo one > a.txt && git add a.txt && git commit -qm init");
    auto tools = std::make_shared<tool::ToolRegistry>();
    tools->add(std::make_shared<WriteReportTool>(report));
    tools->add(std::make_shared<CommitWorkTool>(report));
    auto engine = ts::scripted_worker_engine(server.base_url(), tools);
    // Decides whether the worker owes a report. Tests that pass false run the same engine and
    // tools outside coordinator mode.
    engine->coordinator_switch = std::make_shared<std::atomic<bool>>(coordinator);
    engine->isolate_implementation_workers = isolate;
    spawner = std::make_shared<CoordinatorSubAgentSpawner>(engine, registry, true);
  }

  // Runs the worker to its end and returns what the spawner returned. An error in the Result means
  // the worker did not start; a worker that ran but broke a rule comes back as a value whose
  // status is "failed". The tests depend on this difference.
  Result<tool::SubAgentResult> run(std::string agent_type = "worker",
                                   tool::CoordinatorTaskKind kind = tool::CoordinatorTaskKind::Research,
                                   json::Value isolation = nullptr, std::optional<std::string> task_list = std::nullopt) {
    tool::SubAgentRequest r;
    r.prompt = "Find the parser.";
    r.task_list_id = std::move(task_list);
    r.metadata = json::Value::object();
    r.metadata["agent_id"] = "w1";
    r.metadata["agent_type"] = agent_type;
    // A null isolation leaves the key out altogether, so the default stands for a request that
    // does not mention isolation.
    if (!isolation.is_null()) r.metadata["isolation"] = std::move(isolation);
    r.task_kind = kind;
    r.cwd = repo.string();
    async::Runtime rt;
    // The coroutine refers to the request and to this object through the lambda's captures. That
    // holds because block_on finishes it within this one expression, while the temporary lambda
    // still exists; keeping the task to await later would leave it with dangling captures.
    return rt.block_on([&]() -> async::Task<Result<tool::SubAgentResult>> { co_return co_await spawner->run(r); }());
  }

  // Reads the path back from the registry, as opposed to the returned result. The different texts
  // keep three cases apart: no task or result at all, a result without the key, and a key whose
  // value is not a string. A failed worker is expected to give "null", so the key is present but
  // empty.
  std::string stored_output_file() const {
    auto task = registry->get_task_snapshot("w1");
    if (!task || !task->result) return "<no result>";
    auto file = task->result->find("output_file");
    if (file == task->result->end()) return "<absent>";
    return file->is_string() ? file->get<std::string>() : "null";
  }
};

// The three responses follow the worker's turns: it ends without a report, it answers the
// harness's request by calling WriteReport, and it ends again, this time with a valid file on
// disk.
TEST(WorkerReportFile, AWorkerThatForgotItsReportIsAskedOnceAndThenWritesIt) {
  CoordinatorWorld w({ts::text_response("Found it."),
                      ts::tool_use_response("t1", "WriteReport", {{"content", kValidReport}}),
                      ts::text_response("Report written.")});
  const std::string report = w.report;
  auto result = w.run();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->status, "completed");
  EXPECT_EQ(result->output_file, report);
  EXPECT_EQ(w.stored_output_file(), report);
  const auto requests = w.server.requests();
  ASSERT_EQ(requests.size(), 3u);
  const auto first = w.server.request_json(0).dump();
  // The first request must state the duty and the exact path, so the later reminder is a second
  // chance and not the first the worker hears of it.
  EXPECT_NE(first.find("## Required Deliverable"), std::string::npos);
  EXPECT_NE(first.find(report), std::string::npos);
  EXPECT_NE(w.server.request_json(1).dump().find("[harness coercion]"), std::string::npos);
  const auto& validators = (*result->structured_output)["validators"];
  EXPECT_EQ(validators["validator_coercions_emitted"], 1);
  EXPECT_EQ(validators["report_file_validator_installed"], true);
}

TEST(WorkerReportFile, AWorkerThatStillWritesNoReportFailsWithTheReason) {
  // The third response exists to be left unused. If the harness asked a second time the worker
  // would take it, and the request count below would be 3 instead of 2.
  CoordinatorWorld w({ts::text_response("Found it."), ts::text_response("Still no file."),
                      ts::text_response("never asked")});
  const std::string report = w.report;
  auto result = w.run();
  // The run itself succeeded, so the Result holds a value; the missing report shows in its status
  // and error.
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->status, "failed");
  EXPECT_FALSE(result->output_file);
  EXPECT_EQ(w.stored_output_file(), "null");
  ASSERT_TRUE(result->error);
  EXPECT_TRUE(result->error->starts_with("Worker completed but did not write a structurally valid required report file at " +
                                         report + ". The harness coerced once"))
      << *result->error;
  EXPECT_EQ(w.server.requests().size(), 2u) << "coerced once, not twice";
  auto task = w.registry->get_task_snapshot("w1");
  ASSERT_TRUE(task);
  EXPECT_EQ(task->status, TaskStatus::Failed);
}

// An agent the user starts in coordinator mode owes a report like any worker, and its task keeps
// where the report lies beside its run's own record: the coordinator is told of the file in the
// agent's notification and may read it, as it may a tool's worker's.
TEST(WorkerReportFile, AUserStartedAgentsReportIsNamedToTheCoordinator) {
  CoordinatorWorld w({ts::tool_use_response("t1", "WriteReport", {{"content", kValidReport}}),
                      ts::text_response("Report written.")});
  const std::string report = w.report;
  tool::SubAgentRequest r;
  r.prompt = "Find the parser.";
  r.metadata = json::Value{{"agent_id", "w1"}, {"agent_type", "general-purpose"}, {"description", "find it"}};
  r.cwd = w.repo.string();
  r.started_by_user = true;
  r.run_in_background = true;
  async::Runtime rt;
  std::optional<TaskSnapshot> task;
  rt.block_on([&]() -> async::Task<void> {
    auto id = co_await w.spawner->launch_background(std::move(r));
    // EXPECT is used because ASSERT expands to a plain return on failure, which a coroutine may
    // not contain.
    EXPECT_TRUE(id) << id.error().message();
    // The launch returns before the worker is done, so the registry is polled for a final state:
    // at most 400 waits of 5 ms, about two seconds. If that runs out, the last snapshot is kept
    // and the expectations below fail instead of the test hanging.
    for (int i = 0; i < 400; ++i) {
      task = w.registry->get_task_snapshot("w1");
      if (task && is_terminal(task->status)) break;
      co_await async::sleep(5ms);
    }
  }());
  ASSERT_TRUE(task && task->result);
  EXPECT_EQ(task->status, TaskStatus::Completed) << task->error.value_or("");
  EXPECT_NE(w.server.request_json(0).dump().find("## Required Deliverable"), std::string::npos);
  // The stop reason belongs to the run's own record. Finding it next to the output file shows that
  // adding the path did not replace that record.
  EXPECT_EQ(task->result->value("stop_reason", ""), "EndTurn") << task->result->dump();
  EXPECT_EQ(w.stored_output_file(), report);
  EXPECT_FALSE(task->result->contains("git")) << "no worktree, no git facts: " << task->result->dump();
  EXPECT_NE(render_task_notification(*task).text.find("<output-file>" + report + "</output-file>"), std::string::npos);
  EXPECT_EQ(worker_report_files(*w.registry), std::vector<std::string>{report});
}

// The tasks a worker left in progress are completed only when its run completed: a worker that
// says it is done but fails its report check hands them back for somebody else.
TEST(WorkerReportFile, TheTasksOfAWorkerFailedByItsReportGoBackToPending) {
  // Both workers say they are done; the rows differ in whether a valid report was written, and
  // that alone decides what becomes of the task.
  const struct {
    const char* name;
    std::vector<ts::ScriptedResponse> responses;
    tasks::TaskListStatus left;
  } rows[] = {
      {"report missing", {ts::text_response("Found it."), ts::text_response("Still no file.")},
       tasks::TaskListStatus::Pending},
      {"report written",
       {ts::tool_use_response("t1", "WriteReport", {{"content", kValidReport}}), ts::text_response("Done.")},
       tasks::TaskListStatus::Completed},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CoordinatorWorld w(row.responses);
    tasks::NewTask held;
    held.subject = "Find the parser";
    held.description = "taken on by the worker";
    held.status = tasks::TaskListStatus::InProgress;
    // The same id that run() gives the worker, which marks this task as the one it holds. The task
    // is created before the run, already in progress, and in the list whose name is passed to
    // run().
    held.metadata = json::Value{{"agent_id", "w1"}};
    auto id = tasks::create_task("team-list", held);
    ASSERT_TRUE(id) << id.error().message();
    auto result = w.run("worker", tool::CoordinatorTaskKind::Research, nullptr, "team-list");
    ASSERT_TRUE(result) << result.error().message();
    auto task = tasks::read_task_file(tasks::task_file_path("team-list", *id));
    // Two things are checked: that reading went without error, and that a task was in fact there.
    ASSERT_TRUE(task && *task);
    EXPECT_EQ((*task)->status, row.left) << result->status;
  }
}

// An explore worker is neither told of a report nor asked for one: its prompt lacks the section
// and one request is enough. The harness writes the file from the final answer, and the result
// must still pass the validator.
TEST(WorkerReportFile, AnExploreWorkersAnswerBecomesItsReport) {
  CoordinatorWorld w({ts::text_response("The parser is in src/p.cpp."), ts::text_response("never asked")});
  const std::string report = w.report;
  auto result = w.run("Explore");
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->status, "completed");
  EXPECT_EQ(result->output_file, report);
  EXPECT_EQ(w.server.requests().size(), 1u);
  EXPECT_EQ(w.server.request_json(0).dump().find("## Required Deliverable"), std::string::npos);
  EXPECT_TRUE(cm::validate_worker_report(report, "research", false).valid);
  EXPECT_NE(fs::read_file(report)->find("The parser is in src/p.cpp."), std::string::npos);
}

TEST(WorkerReportFile, OutsideCoordinatorModeAWorkerOwesNoReport) {
  // The second response would be taken if the worker were asked for a report, so a count of one
  // request shows that it was not.
  CoordinatorWorld w({ts::text_response("Found it."), ts::text_response("never asked")}, false);
  auto result = w.run();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->status, "completed");
  EXPECT_FALSE(result->output_file);
  EXPECT_EQ(w.server.requests().size(), 1u);
  EXPECT_EQ(w.server.request_json(0).dump().find("## Required Deliverable"), std::string::npos);
}

// An implementation worker under isolation works in a worktree of its own and completes only
// when HEAD moved on from the base, nothing is left uncommitted and the report names HEAD.
TEST(ImplementationWorker, CompletesOnlyWithTheCommitItsReportNames) {
  // An empty error marks a row that must complete. "names" defaults to HEAD, so the "never
  // committed" row does name the current commit and still fails, because that commit is the base.
  // Its change.txt is uncommitted as well, yet the error has to mention that HEAD did not advance.
  const struct {
    const char* name;
    json::Value input;
    const char* status;
    const char* error;  // a part of the run's error
  } rows[] = {
      {"committed and named", {{"commit", true}}, "completed", nullptr},
      {"named by a short prefix in capitals", {{"commit", true}, {"names", "SHORT"}}, "completed", nullptr},
      {"another commit named", {{"commit", true}, {"names", "deadbeefdeadbeef"}}, "failed", "does not match runtime HEAD"},
      {"never committed", {{"commit", false}}, "failed", "HEAD did not advance beyond base commit"},
      {"committed with a stray file left", {{"commit", true}, {"dirty", true}}, "failed",
       "worktree has uncommitted changes after commit"},
  };
  for (const auto& row : rows) {
    CoordinatorWorld w({ts::tool_use_response("t1", "CommitWork", row.input), ts::text_response("Committed.")}, true,
                       true);
    // Taken from the user's repository before the run, to compare with the base the worktree was
    // made from.
    const std::string base = sh_out(w.repo, "git rev-parse HEAD");
    auto result = w.run("worker", tool::CoordinatorTaskKind::Implementation);
    ASSERT_TRUE(result) << row.name << ": " << result.error().message();
    EXPECT_EQ(result->status, row.status) << row.name << ": " << result->error.value_or("");
    // The worktree's facts are returned for failed runs too, so the caller can find the work that
    // was rejected.
    ASSERT_TRUE(result->worktree) << row.name;
    const auto& tree = *result->worktree;
    EXPECT_EQ(tree.base_commit, base) << row.name;
    ASSERT_TRUE(tree.worktree_path) << row.name;
    EXPECT_NE(std::filesystem::path(*tree.worktree_path), w.repo) << row.name;
    // The worktree must still be there after the run, whatever the outcome; the check of the
    // commit hash further down also runs git inside it.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(*tree.worktree_path) / "change.txt")) << row.name;
    EXPECT_FALSE(std::filesystem::exists(w.repo / "change.txt")) << row.name << ": the user's checkout is untouched";
    if (row.error) {
      ASSERT_TRUE(result->error) << row.name;
      EXPECT_NE(result->error->find(row.error), std::string::npos) << row.name << ": " << *result->error;
      EXPECT_EQ(tree.validation_status, "failed") << row.name;
      EXPECT_EQ(tree.validation_error, result->error) << row.name;
      auto task = w.registry->get_task_snapshot("w1");
      ASSERT_TRUE(task);
      EXPECT_EQ(task->status, TaskStatus::Failed) << row.name;
    } else {
      EXPECT_EQ(tree.validation_status, "passed") << row.name;
      EXPECT_EQ(tree.commit_hash, sh_out(*tree.worktree_path, "git rev-parse HEAD")) << row.name;
      EXPECT_EQ(result->output_file, w.report) << row.name;
    }
    // The worker was told the commit is part of its report.
    EXPECT_NE(w.server.request_json(0).dump().find("## Implementation Commit"), std::string::npos) << row.name;
  }
}

// Other kinds of work, and implementation work without isolation, need no worktree and no commit.
TEST(ImplementationWorker, OnlyIsolatedImplementationWorkIsHeldToACommit) {
  const struct {
    const char* name;
    bool isolate;
    tool::CoordinatorTaskKind kind;
  } rows[] = {{"research under isolation", true, tool::CoordinatorTaskKind::Research},
              {"implementation without isolation", false, tool::CoordinatorTaskKind::Implementation}};
  for (const auto& row : rows) {
    // The report written here has no commit section and nothing is committed, so a completed
    // status shows that no commit was demanded.
    CoordinatorWorld w({ts::tool_use_response("t1", "WriteReport", {{"content", kValidReport}}), ts::text_response("Done.")},
                       true, row.isolate);
    auto result = w.run("worker", row.kind);
    ASSERT_TRUE(result) << row.name << ": " << result.error().message();
    EXPECT_EQ(result->status, "completed") << row.name << ": " << result->error.value_or("");
    EXPECT_FALSE(result->worktree) << row.name;
    // The worker prompt of a coordinator's worker, with the implementation guidance of its setting.
    const std::string first = w.server.request_json(0).dump();
    EXPECT_NE(first.find("You are a worker agent executing a specific task assigned by a coordinator."), std::string::npos)
        << row.name;
    // Each find is turned into a yes or no and compared with the setting. The wording follows the
    // isolation setting and not the kind of task: the research row gets the commit guidance as
    // well, though it is not held to a commit.
    EXPECT_EQ(first.find("Commit your changes in your worker-local branch") != std::string::npos, row.isolate) << row.name;
    EXPECT_EQ(first.find("pass/fail results, and any remaining blockers.") != std::string::npos, !row.isolate) << row.name;
    if (!row.isolate) {
      EXPECT_EQ(w.server.request_json(0).dump().find("## Implementation Commit"), std::string::npos) << row.name;
    }
  }
}

// An implementation worker whose worktree cannot be made does not start in the user's checkout.
TEST(ImplementationWorker, WithoutAWorktreeItDoesNotStart) {
  CoordinatorWorld w({ts::text_response("never asked")}, true, true);
  // Removed after the world is built, so the folder the request names still exists but is no
  // longer a repository.
  std::filesystem::remove_all(w.repo / ".git");
  auto result = w.run("worker", tool::CoordinatorTaskKind::Implementation);
  // Here the Result is an error, unlike a worker that fails its checks: nothing ran, and the
  // server saw no request.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "required implementation worktree creation failed for w1: cannot create agent worktree: not in a git "
            "repository");
  EXPECT_TRUE(w.server.requests().empty());
}

// The metadata's "isolation" asks for a worktree when it is the word "worktree" in any letter
// case; another word or value runs the worker where it was sent.
TEST(WorkerIsolation, TheIsolationWordAsksForAWorktreeInAnyLetterCase) {
  // "worktrees" shows that the whole word must match, not just its beginning. The "not a string"
  // row sends the JSON value true. The "absent" row sends no key, since run() drops a null.
  const struct {
    const char* name;
    json::Value isolation;
    bool worktree;
  } rows[] = {{"worktree", "worktree", true},
              {"WorkTree", "WorkTree", true},
              {"worktrees", "worktrees", false},
              {"not a string", true, false},
              {"absent", nullptr, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Outside coordinator mode no report is owed, so one answer completes the run and the rows
    // differ in the worktree alone.
    CoordinatorWorld w({ts::text_response("Done.")}, false);
    auto result = w.run("general-purpose", tool::CoordinatorTaskKind::Research, row.isolation);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->status, "completed");
    ASSERT_EQ(result->worktree.has_value(), row.worktree);
    if (row.worktree) EXPECT_TRUE(result->worktree->base_commit);
  }
}

// Isolation asked for where no worktree can be made: the worker is not started in the user's
// checkout, the caller reads why, and the log names the worktree that could not be made.
TEST(WorkerIsolation, AWorktreeThatCannotBeMadeStopsTheRunAndIsLogged) {
  // Must be in place before the run, as the warning is logged while the spawner works. The filter
  // lets through warnings of the spawner's own target.
  ts::LogCapture capture("tavik_coordinator::spawner=warn");
  ASSERT_TRUE(capture.installed());
  CoordinatorWorld w({ts::text_response("never asked")}, false);
  std::filesystem::remove_all(w.repo / ".git");
  auto result = w.run("general-purpose", tool::CoordinatorTaskKind::Research, "worktree");
  // The capture is closed before the assertions, so the log is complete and can be printed if one
  // of them fails.
  const std::string log = capture.finish();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "isolation \"worktree\" was asked for but the agent's worktree could not be made (cannot create agent "
            "worktree: not in a git repository); the agent was not started");
  EXPECT_TRUE(w.server.requests().empty());
  // The worktree's slug is "agent-" followed by the agent id, so "w1" gives "agent-w1". The log
  // carries the bare cause, while the caller's message wraps the same cause in an explanation.
  EXPECT_NE(log.find("WARN agent worktree creation failed slug=agent-w1 error=\"cannot create agent worktree: not in a "
                     "git repository\""),
            std::string::npos)
      << log;
}

}  // namespace
