// The run's records: call keys and the checks of an agent() call, the launch request's reading and
// combination rules, structured output, the journal reader, run-file names, progress records and
// the log a run keeps.

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "platform/fs/files.hpp"
#include "support/temp_dir.hpp"
#include "workflow/agent_calls.hpp"
#include "workflow/call_key.hpp"
#include "workflow/kept_log.hpp"
#include "workflow/launch_spec.hpp"
#include "workflow/progress.hpp"
#include "workflow/resolve.hpp"
#include "workflow/run_files.hpp"
#include "workflow/structured.hpp"
#include "workflow/task.hpp"

namespace tavik::workflow {
namespace {

// Meant for fixture text known to be valid JSON: the parse result is unwrapped without a check, so
// malformed text would never reach the code under test.
json::Value j(const char* text) { return json::parse(text).value(); }

TEST(WorkflowCallKey, OneCallOneKey) {
  const std::string plain = agent_call_key("p", nullptr);
  // Options that are absent, null, not an object or empty all key alike; whole numbers written
  // either way are one value; key order never matters, array order does.
  EXPECT_EQ(agent_call_key("p", j("{}")), plain);
  // Options that are not an object are ignored rather than refused, so a bare string gives the
  // same key as no options.
  EXPECT_EQ(agent_call_key("p", j("\"a string\"")), plain);
  EXPECT_EQ(agent_call_key("p", j(R"({"label":"a","phase":"b"})")), agent_call_key("p", j(R"({"phase":"b","label":"a"})")));
  EXPECT_EQ(agent_call_key("p", j(R"({"maxIterations":1})")), agent_call_key("p", j(R"({"maxIterations":1.0})")));
  EXPECT_EQ(agent_call_key("p", j(R"({"schema":{"b":[1,2],"a":1}})")),
            agent_call_key("p", j(R"({"schema":{"a":1.0,"b":[1,2]}})")));
  // Array order carries meaning in a schema, so [2,1] and [1,2] must not share a key, unlike the
  // reordered object members above.
  EXPECT_NE(agent_call_key("p", j(R"({"schema":{"b":[2,1]}})")), agent_call_key("p", j(R"({"schema":{"b":[1,2]}})")));
  EXPECT_NE(agent_call_key("p", j(R"({"label":"a"})")), plain);
  EXPECT_NE(agent_call_key("q", nullptr), plain);
  // Null in place of the whole options object means no options, but a null member inside the
  // object still counts as given: {"label":null} keys apart from the plain call.
  EXPECT_NE(agent_call_key("p", j(R"({"label":null})")), plain);
  // The prefix "agent:" takes 6 characters and the remaining 64 make up the rest of the key.
  EXPECT_EQ(plain.size(), 6u + 64u);
  EXPECT_TRUE(plain.starts_with("agent:"));
}

TEST(WorkflowCallKey, CountingRefusalsAndSuffixes) {
  // One state serves all the calls below, so their order matters: the occurrence suffixes, the
  // call count, the budget and the interrupt each carry over from one block to the next.
  RunState state;
  // Null and {} share one base key, so these three count as repeats of one call. The first keeps
  // the bare key, the second gets "#1" and the third "#2", which keeps every key in the run
  // distinct.
  auto first = count_agent_call(state, "p", nullptr);
  auto second = count_agent_call(state, "p", j("{}"));
  auto third = count_agent_call(state, "p", nullptr);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(second->key, first->key + "#1");
  EXPECT_EQ(third->key, first->key + "#2");
  // The call number runs over the whole run and starts at 1, while the suffix counts repeats of
  // one key and starts at the second use. Hence the third call has number 3 but suffix "#2".
  EXPECT_EQ(third->call_number, 3u);

  // Only the unsupported names are listed, and in sorted order: notes is given first but reported
  // after context, and label is missing from the message because it is allowed.
  auto refused = count_agent_call(state, "p", j(R"({"notes":1,"context":2,"label":"x"})"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("Unsupported workflow agent option(s): context, notes. agent() "));
  EXPECT_EQ(state.agent_call_count, 3u);  // a refused option set is not counted

  // A budget of 0 is a limit already spent, whereas an unset budget is no limit. It has to be
  // reset afterwards, or the call for "x" below, which must succeed, would be refused as well.
  state.token_budget = 0;
  EXPECT_EQ(count_agent_call(state, "p", nullptr).error().message(),
            "Workflow token budget exhausted (0); no more agents may be spawned");
  state.token_budget.reset();

  // From 999, "x" becomes call 1000 and is still allowed. "y" and "z" are refused, yet both raise
  // the counter, which ends at 1002. A call over the limit is therefore counted, unlike one with
  // refused options.
  state.agent_call_count = 999;
  EXPECT_TRUE(count_agent_call(state, "x", nullptr));
  EXPECT_EQ(count_agent_call(state, "y", nullptr).error().message(), "Workflow agent call limit exceeded (1000)");
  EXPECT_FALSE(count_agent_call(state, "z", nullptr));
  EXPECT_EQ(state.agent_call_count, 1002u);

  // The interrupt is looked at before anything else. This call also has an unsupported option and
  // comes after the limit is passed, but the message speaks only of the abort.
  state.interrupt.raise();
  EXPECT_EQ(count_agent_call(state, "p", j(R"({"bad":1})")).error().message(), "Workflow aborted");
}

TEST(WorkflowLaunchSpec, ReadingAndCombinations) {
  struct Case {
    const char* input;
    std::string outcome;  // "" valid, else the message's start
  };
  // Blank text is treated differently by field. A blank resumeFromRunId or status counts as
  // absent, and so does a blank script beside a status query, but an empty name still counts as a
  // name. Status is trimmed and compared without case, so " RUNNING " is accepted. An array is
  // read by position and must have exactly 9 elements, with null for a field left out.
  const std::vector<Case> cases = {
      {R"({"script":"x"})", ""},
      {R"({"name":""})", ""},
      {R"({"scriptPath":"a.js","name":"n"})", ""},
      {R"({"resumeFromRunId":"wf_1","scriptPath":"a.js"})", ""},
      {R"({"resumeFromRunId":"  ","name":"n"})", ""},
      {R"({"status":" RUNNING "})", ""},
      {R"({"status":"running","name":"n"})", ""},
      {R"({"status":"running","script":"   "})", ""},
      {R"({"resumeFromRunId":"wf_1","name":"n"})", "resumeFromRunId may only be used by itself or with scriptPath"},
      {R"({"status":"running","script":"x"})", "status: \"running\" is a query and cannot be combined"},
      {R"({"status":"done"})", "Unsupported workflow status query"},
      {R"({"status":"  "})", "Must provide script, name, scriptPath, resumeFromRunId, or status: \"running\""},
      {R"({"args":{"a":1}})", "Must provide script, name, scriptPath, resumeFromRunId"},
      {R"({"budget":-1,"name":"n"})", "invalid type: integer `-1`, expected u64"},
      {R"({"budget":1.5,"name":"n"})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"script":3})", "invalid type: integer `3`, expected a string"},
      {R"(3)", "invalid type: integer `3`, expected struct WorkflowLaunchSpec"},
      {R"([null,"n",null,null,null,null,null,null,5])", ""},
      {R"([null])", "invalid length 1, expected struct WorkflowLaunchSpec with 9 elements"},
  };
  for (const auto& c : cases) {
    // A request can fail at two stages, and both end up in one string: reading reports wrong types
    // such as a budget of -1, and validation reports combinations that are not allowed. Validation
    // runs only on a request that could be read, and its value is set only when it refuses.
    auto spec = read_launch_spec(j(c.input));
    std::string outcome;
    if (!spec) {
      outcome = spec.error().message();
    } else if (auto refused = validate_launch_input(*spec)) {
      outcome = *refused;
    }
    // Valid rows need an exact comparison: every string starts with "", so the prefix check below
    // would let any error message through.
    if (c.outcome.empty()) {
      EXPECT_EQ(outcome, "") << c.input;
    } else {
      EXPECT_TRUE(outcome.starts_with(c.outcome)) << c.input << " gave " << outcome;
    }
  }
  WorkflowLaunchSpec big;
  // The limit is inclusive: a script of exactly 524288 bytes passes and one more byte is refused.
  big.script = std::string(kMaxScriptBytes, 'x');
  EXPECT_FALSE(validate_launch_input(big));
  big.script->push_back('x');
  EXPECT_EQ(validate_launch_input(big), "Script exceeds 524288 bytes");
}

// The defaults describe an agent that completed without any tool call records. An absent list is
// reported as 0 StructuredOutput calls, as the "nothing to find" row shows.
SubAgentOutcome outcome(std::string text, std::string status = "completed",
                        std::optional<std::vector<json::Value>> records = std::nullopt) {
  SubAgentOutcome o;
  o.final_text = std::move(text);
  o.status = std::move(status);
  o.tool_call_records = std::move(records);
  return o;
}

TEST(WorkflowStructuredOutput, FindsTheValueOrSaysWhy) {
  const json::Value schema = j(R"({"type":"object","required":["a"]})");
  // Each record carries a different value for a, so the value that comes back tells which record,
  // or which part of the text, was used.
  const json::Value good = j(R"({"name":"StructuredOutput","ok":true,"input":{"a":1}})");
  const json::Value later = j(R"({"name":"StructuredOutput","ok":true,"input":{"a":2}})");
  const json::Value failed = j(R"({"name":"StructuredOutput","ok":false,"input":{"a":3}})");
  struct Case {
    const char* what;
    SubAgentOutcome o;
    std::optional<json::Value> schema;
    // When data is set the row expects success and the last field names the source of the value.
    // When it is unset the last field is the whole error message.
    std::optional<json::Value> data;
    std::string source_or_error;
  };
  // A successful tool call is preferred, and the text is searched only when there is none: the
  // failed call's 3 is passed over for the text's 4. A successful call that breaks the schema is
  // an error even if the text holds a fitting object. Among fenced blocks the tag json matches in
  // either case but json5 does not, so 6 wins over 7. When searching for balanced objects, a brace
  // inside a string does not close one.
  const std::vector<Case> cases = {
      {"no schema: the text, even JSON", outcome("{\"a\":1}"), std::nullopt, json::Value("{\"a\":1}"), "final_text"},
      {"last successful call wins", outcome("", "completed", std::vector{good, later}), schema, j(R"({"a":2})"),
       "structured_output_tool"},
      {"failed call, text fallback", outcome(" {\"a\":4} ", "completed", std::vector{failed}), schema, j(R"({"a":4})"),
       "final_text_fallback"},
      {"fenced: the last json block", outcome("x\n```JSON\n{\"a\":5}\n```\n```json\n{\"a\":6}\n```\n```json5\n{\"a\":7}\n```"),
       schema, j(R"({"a":6})"), "final_text_fallback"},
      {"last balanced object", outcome("{\"a\":1} then {\"a\":\"}\"} and {\"a\":8}"), schema, j(R"({"a":8})"),
       "final_text_fallback"},
      {"not completed", outcome("{\"a\":1}", "failed", std::vector{good}), schema, std::nullopt,
       "MissingStructuredOutput: schema workflow agent did not complete successfully; label=L; phase=<none>; "
       "status=failed; StructuredOutput tool calls=1; successful StructuredOutput tool calls=1; "
       "final_text_excerpt={\"a\":1}"},
      {"call fails the schema", outcome("{\"a\":1}", "completed", std::vector{j(R"({"name":"StructuredOutput","ok":true})")}),
       schema, std::nullopt, "StructuredOutputToolCallSchemaError: label=L; phase=<none>; status=completed; "
                             "StructuredOutput tool calls=1; successful StructuredOutput tool calls=1; "
                             "schema_validation_error=StructuredOutput value does not match the schema type; "
                             "final_text_excerpt={\"a\":1}"},
      {"nothing to find", outcome(""), schema, std::nullopt,
       "StructuredOutputFallbackParseError: label=L; phase=<none>; status=completed; StructuredOutput tool calls=0; "
       "successful StructuredOutput tool calls=0; json_extract_error=could not extract a JSON object from final_text; "
       "final_text_excerpt="},
      {"fallback fails the schema", outcome("{\"b\":1}"), schema, std::nullopt,
       "StructuredOutputFallbackSchemaError: label=L; phase=<none>; status=completed; StructuredOutput tool calls=0; "
       "successful StructuredOutput tool calls=0; fallback_source=pure_json; "
       "schema_validation_error=StructuredOutput missing required property `a`; final_text_excerpt={\"b\":1}"},
  };
  for (const auto& c : cases) {
    auto got = extract_structured_output(c.o, c.schema, "L", std::nullopt);
    if (c.data) {
      // The streamed text is evaluated only when the check fails, so error() is not asked of a
      // successful result. A failure here leaves the test at once, since the lines below
      // dereference the result.
      ASSERT_TRUE(got) << c.what << ": " << got.error().message();
      EXPECT_EQ(got->data, *c.data) << c.what;
      EXPECT_EQ(got->diagnostics["final_data_source"], c.source_or_error) << c.what;
      EXPECT_EQ(got->stats.size(), 10u) << c.what;
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error().message(), c.source_or_error) << c.what;
    }
  }
  const std::string long_text = std::string(239, 'a') + "\u00E9" + std::string(240, 'b') + "c";
  EXPECT_EQ(final_text_excerpt(long_text), std::string(239, 'a') + "\u00E9\u2026" + std::string(239, 'b') + "c");
  EXPECT_EQ(final_text_excerpt(std::string(480, 'z')), std::string(480, 'z'));
}

TEST(WorkflowRunFiles, JournalReaderKeepsTheLastResultPerKey) {
  testing::TempDir dir;
  // The directory "deep" does not exist yet, so the first append has to create it along with the
  // file.
  const auto journal = dir.path() / "deep" / "journal.jsonl";
  // Of these five records only the two results for k1 are usable, and the later one replaces the
  // earlier. A started record, a result whose key is a number and a line that is not an object are
  // all skipped without an error.
  ASSERT_TRUE(append_journal_record(journal, j(R"({"type":"started","key":"k1"})")));
  ASSERT_TRUE(append_journal_record(journal, j(R"({"type":"result","key":"k1","data":1})")));
  ASSERT_TRUE(append_journal_record(journal, j(R"({"type":"result","key":"k1","data":2})")));
  ASSERT_TRUE(append_journal_record(journal, j(R"({"type":"result","key":5,"data":3})")));
  ASSERT_TRUE(append_journal_record(journal, j(R"([1,2])")));
  {
    // Written directly because append_journal_record takes only JSON values. The inner scope
    // closes the stream, so the text is in the file before the reader opens it.
    std::ofstream out(journal, std::ios::app);
    out << "not json\r\n\n   \n{\"type\":\"result\",\"key\":\"k2\",\"data\":4}";  // no final line feed
  }
  const auto results = load_journal_results(journal);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results.at("k1")["data"], 2);
  EXPECT_EQ(results.at("k2")["data"], 4);
  // A missing journal reads as one with no results, so a caller cannot tell the two apart from the
  // return value.
  EXPECT_TRUE(load_journal_results(dir.path() / "missing.jsonl").empty());
  // One byte that is not UTF-8 anywhere in the file: nothing is taken from it.
  {
    std::ofstream out(journal, std::ios::app);
    // The leading line feed ends the k2 line, which was left open above, so the bad byte sits in a
    // record of its own. That record is not even a result, yet k1 and k2 are lost with it.
    out << "\n{\"type\":\"note\",\"text\":\"\xff\"}\n";
  }
  EXPECT_TRUE(load_journal_results(journal).empty());
  // Records are written compactly with sorted keys.
  std::ifstream in(journal);
  // The first line is the first record appended. It was given with type before key, and is read
  // back with key first and no spaces.
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, R"({"key":"k1","type":"started"})");
}

// A journal that cannot be opened says so, with the system's reason and the path named once.
TEST(WorkflowRunFiles, AJournalThatCannotBeOpenedSaysSo) {
  testing::TempDir dir;
  const auto journal = dir.path() / "journal.jsonl";
  // A directory in the journal's place makes opening for writing fail with EISDIR, whatever
  // permissions the user running the test has.
  std::filesystem::create_directory(journal);
  const auto appended = append_journal_record(journal, j(R"({"type":"started","key":"k1"})"));
  ASSERT_FALSE(appended);
  const std::string shown = tavik::fs::path_display(journal);
  EXPECT_EQ(appended.error().message(), "Failed to open workflow journal " + shown + ": " +
                                            tavik::fs::os_error_text(EISDIR))
      << appended.error().message();
}

// The calling session's id first, then the launcher's own; an empty one is taken as it is, one
// that would lead out of the projects directory is refused.
TEST(WorkflowRunFiles, TheLaunchSessionIdComesFromTheCallerThenTheLauncher) {
  LauncherPaths paths;
  tool::ToolContext context;
  // Both paths and context are captured by reference, so each change below is seen by the next
  // call. The "id " and "error " prefixes keep an accepted empty id distinct from a refusal.
  auto shown = [&](const tool::ToolContext* c) {
    auto id = launch_session_id(paths, c);
    return id ? "id " + *id : "error " + id.error().message();
  };
  EXPECT_EQ(shown(nullptr), "error Workflow launcher requires a session id");
  EXPECT_EQ(shown(&context), "error Workflow launcher requires a session id");
  paths.session_id = "own";
  EXPECT_EQ(shown(nullptr), "id own");
  EXPECT_EQ(shown(&context), "id own");
  // An id that is set but empty still wins over the launcher's "own"; only an unset one falls back
  // to it.
  context.session_id = "";
  EXPECT_EQ(shown(&context), "id ");
  // A backslash is an ordinary character in a name here, not a path separator, so the id is
  // accepted unchanged.
  context.session_id = "sess\\1";
  EXPECT_EQ(shown(&context), "id sess\\1");
  context.session_id = "..";
  EXPECT_EQ(shown(&context),
            "error The workflow session id \"..\" must be one plain name (no path separators, not \".\" or \"..\")");
}

TEST(WorkflowRunFiles, IdsThatNameFilesAreOnePlainComponent) {
  // A returned value means the name is refused. Unlike the launch session id above, an empty name
  // is refused here.
  for (const char* bad : {"", ".", "..", "a/b", "../x", "/abs", "x/.."}) {
    EXPECT_TRUE(path_component_error(bad, "run id")) << bad;
  }
  // Only a name that is exactly "." or ".." is special, so "..a" passes, and surrounding spaces
  // are neither trimmed nor refused.
  for (const char* good : {"wf_1700000000000", "  spaced  ", "a.b", "..a", "a\\b"}) {
    EXPECT_FALSE(path_component_error(good, "run id")) << good;
  }
  EXPECT_EQ(sanitize_script_name("caf\u00E9-flow"), "caf_-flow");
  EXPECT_EQ(sanitize_script_name("\u00E9\u00E9"), "__");
  EXPECT_EQ(sanitize_script_name(""), "inline");
}

TEST(WorkflowProgress, RecordedInTheTaskAndServedAsStatus) {
  auto registry = coordinator::new_task_registry();
  coordinator::TaskSnapshot task;
  task.kind = coordinator::TaskKind::LocalWorkflow;
  task.status = coordinator::TaskStatus::Running;
  coordinator::WorkflowTaskDetail flow;
  flow.run_id = "wf_1";
  flow.name = "flow";
  flow.label = "Summary";
  task.detail = flow;
  task.started_at_ms = 5;
  // Progress is recorded only against a registered task that is still running, so this has to come
  // before the records below.
  registry->register_task("w1", task, async::InterruptSignal());

  AgentProgress start;
  start.index = 3;
  start.state = "start";
  start.label = "reviewer";
  start.phase_title = "Review";
  AgentProgress done = start;
  done.state = "completed";
  done.tokens = 40;
  done.tool_calls = 2;
  // The return value is the entry's sequence number in the run, starting at 1. An unknown task
  // gives 0, which is never the number of a stored entry.
  EXPECT_EQ(record_workflow_progress(*registry, "w1", start), 1u);
  EXPECT_EQ(record_workflow_progress(*registry, "w1", done), 2u);
  EXPECT_EQ(record_workflow_progress(*registry, "w1", PhaseProgress{"Review", "completed"}), 3u);
  EXPECT_EQ(record_workflow_progress(*registry, "nope", LogProgress{"x"}), 0u);
  EXPECT_EQ(progress_line(start, true), "Review: agent start: reviewer");
  EXPECT_EQ(progress_line(start, false), "agent start: reviewer");

  auto snapshot = registry->get_task_snapshot("w1");
  ASSERT_TRUE(snapshot);
  // The summary follows the latest entry, here the phase record rather than the agent's.
  EXPECT_EQ(snapshot->summary, "phase completed: Review");
  auto status = running_workflow_status_entry(*snapshot, std::nullopt, std::string("flow"));
  ASSERT_TRUE(status);
  // The agent count is the highest index seen, not the number of distinct agents: only one agent
  // reported, with index 3, and the count is 3.
  EXPECT_EQ((*status)["agentCount"], 3);
  EXPECT_EQ((*status)["tokenCount"], 40);
  EXPECT_EQ((*status)["toolUseCount"], 2);
  EXPECT_EQ((*status)["workflowProgress"]["entries"][1]["sequence"], 2);
  // The run id and name arguments are filters, and a run that does not match a given one yields no
  // entry.
  EXPECT_FALSE(running_workflow_status_entry(*snapshot, std::string("wf_2"), std::nullopt));

  // Once the task has ended, late progress is turned away with 0 and the run no longer shows up as
  // running.
  registry->update("w1", [](coordinator::TaskSnapshot& t) { t.status = coordinator::TaskStatus::Completed; });
  EXPECT_EQ(record_workflow_progress(*registry, "w1", LogProgress{"late"}), 0u);
  EXPECT_FALSE(running_workflow_status_entry(*registry->get_task_snapshot("w1"), std::nullopt, std::nullopt));
}


// A run's task from its start to its one end: it runs in the background from the start, a
// kill from the task list outlasts the run's own end, and the notify flag decides whether the
// model hears of the end.
WorkflowTaskStart starting(const char* task_id, const char* run_id) {
  // The label is left unset, so the task's description falls back to the name "flow"; w2 below
  // sets a label and is described by it.
  WorkflowTaskStart start;
  start.task_id = task_id;
  start.run_id = run_id;
  start.name = "flow";
  return start;
}

TEST(WorkflowTask, StartsInTheBackgroundAndEndsOnce) {
  auto registry = coordinator::new_task_registry();
  const std::string plain = start_workflow_task(*registry, starting("w1", "wf_1"), async::InterruptSignal());
  EXPECT_EQ(plain, "w1");
  WorkflowTaskStart labelled = starting("w2", "wf_2");
  labelled.label = "Review the branch";
  labelled.launch_value = j(R"({"depth":2})");
  start_workflow_task(*registry, labelled, async::InterruptSignal());
  start_workflow_task(*registry, starting("w3", "wf_3"), async::InterruptSignal());

  auto first = registry->get_task_snapshot("w1").value();
  EXPECT_EQ(first.description, "flow");
  EXPECT_EQ(first.summary, "starting workflow");
  EXPECT_TRUE(first.background);
  EXPECT_FALSE(first.notified);
  EXPECT_EQ(first.status, coordinator::TaskStatus::Running);
  EXPECT_EQ(first.metadata, j(R"({"workflow_run_id":"wf_1"})"));
  auto second = registry->get_task_snapshot("w2").value();
  EXPECT_EQ(second.description, "Review the branch");
  EXPECT_EQ(std::get<coordinator::WorkflowTaskDetail>(second.detail).launch_value, j(R"({"depth":2})"));

  // Index 3 is reported before index 1 to show that a lower index does not bring the agent count
  // down. Each record carries the maximum minus 1 tokens, so the sum has to stop at the maximum;
  // plain unsigned addition would wrap round to the maximum minus 3.
  AgentProgress third;
  third.index = 3;
  third.state = "start";
  third.tokens = std::numeric_limits<std::uint64_t>::max() - 1;
  AgentProgress one = third;
  one.index = 1;
  record_workflow_progress(*registry, "w1", third);
  record_workflow_progress(*registry, "w1", one);
  auto counted = std::get<coordinator::WorkflowTaskDetail>(registry->get_task_snapshot("w1")->detail);
  EXPECT_EQ(counted.agent_count, 3u);
  EXPECT_EQ(counted.total_tokens, std::numeric_limits<std::uint64_t>::max());

  // The first end stands: the failure that follows changes neither status, summary nor result. The
  // 5 replaces the agent count of 3 gathered from progress. With the notify flag false the task is
  // marked notified at once, so no notice is left to give, and the later call's true does not undo
  // that.
  complete_workflow_task(*registry, "w1", j(R"({"ok":true})"), 5, false);
  fail_workflow_task(*registry, "w1", "late", true);
  auto done = registry->get_task_snapshot("w1").value();
  EXPECT_EQ(done.status, coordinator::TaskStatus::Completed);
  EXPECT_EQ(done.summary, "workflow completed");
  EXPECT_EQ(done.result, j(R"({"ok":true})"));
  EXPECT_TRUE(done.notified);
  EXPECT_TRUE(done.ended_at_ms);
  EXPECT_EQ(std::get<coordinator::WorkflowTaskDetail>(done.detail).agent_count, 5u);

  // With the notify flag true, notified stays false, which leaves the notice still to be
  // delivered. The error holds the bare reason, while the summary puts "workflow failed: " before
  // it.
  fail_workflow_task(*registry, "w2", "agent budget spent", true);
  auto failed = registry->get_task_snapshot("w2").value();
  EXPECT_EQ(failed.status, coordinator::TaskStatus::Failed);
  EXPECT_EQ(failed.summary, "workflow failed: agent budget spent");
  EXPECT_EQ(failed.error, "agent budget spent");
  EXPECT_FALSE(failed.notified);

  // The kill counts as the task's end, so later progress gets 0 and the run's own completion
  // cannot turn Killed into Completed.
  ASSERT_TRUE(registry->kill_task("w3"));
  EXPECT_EQ(record_workflow_progress(*registry, "w3", LogProgress{"after the kill"}), 0u);
  complete_workflow_task(*registry, "w3", j("{}"), 1, true);
  EXPECT_EQ(registry->get_task_snapshot("w3")->status, coordinator::TaskStatus::Killed);
  // Completing an unknown task is silently ignored and does not create one.
  complete_workflow_task(*registry, "nope", j("{}"), 1, true);
  EXPECT_FALSE(registry->get_task_snapshot("nope"));
}


// What a run keeps of its log: the head, whole lines in order, as long as it fits as JSON text;
// a line that does not fit ends the head, and the rest are counted in one closing note.
TEST(WorkflowKeptLog, KeepsTheHeadAndCountsTheRest) {
  const std::size_t budget = KeptLog::kByteBudget;
  struct Row {
    const char* name;
    std::vector<std::string> lines;
    std::size_t kept;
    const char* note;  // nullptr: none
  };
  // The budget is 80000, so this is 39996 characters. Two quotes and a comma make it 39999, and
  // two such lines take 79998. The 2 bytes left are too few for "x", which needs 4.
  const std::string half(budget / 2 - 4, 'a');  // fits twice: quotes and comma counted
  // That is 20000 quotes, or 40003 bytes once escaped, quoted and followed by a comma. One line
  // fits, but a second would reach 80006.
  const std::string quotes(budget / 4, '"');     // each doubles when escaped
  // The closing note counts raw bytes, not escaped ones: two dropped lines of 20000 quotes are
  // reported as 40000. In the third and fourth rows a long line is followed by short ones that
  // would have fitted, but they are dropped too, so the kept part has no gaps. An empty line
  // counts as a line.
  const std::vector<Row> rows = {
      {"short lines all fit", {"a", "b", ""}, 3, nullptr},
      {"two halves fit, a third line does not", {half, half, "x"}, 2, "[1 more log line (1 bytes) not kept]"},
      {"a line too long alone keeps nothing", {std::string(budget + 1, 'z'), "a"}, 0,
       "[2 more log lines (80002 bytes) not kept]"},
      {"after a line left out, none fits again", {half, std::string(budget, 'b'), "c", "d"}, 1,
       "[3 more log lines (80002 bytes) not kept]"},
      {"escapes count as written", {quotes, quotes, quotes}, 1, "[2 more log lines (40000 bytes) not kept]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    KeptLog log;
    std::size_t kept = 0;
    for (const auto& l : row.lines) kept += log.add(l) ? 1 : 0;
    EXPECT_EQ(kept, row.kept);
    // Stops here on a mismatch, because the loop below indexes both lists up to the expected
    // count.
    ASSERT_EQ(log.lines().size(), row.kept);
    for (std::size_t i = 0; i < row.kept; ++i) EXPECT_EQ(log.lines()[i], row.lines[i]);
    // The note is added only in the JSON form, as one extra last element; lines() holds just the
    // kept lines.
    const json::Value out = log.to_json();
    ASSERT_EQ(out.size(), row.kept + (row.note ? 1 : 0));
    if (row.note) EXPECT_EQ(out.back(), row.note);
    // Each line is charged for a comma, but the last one has none, and the two brackets are not
    // charged. The array can therefore be one byte longer than the budget.
    EXPECT_LE(json::dump(json::Value(log.lines())).size(), budget + 1);
  }
}

// A log line past what the run keeps is not in the run's list: its record carries sequence 0 and
// takes no place, so the n-th entry kept is still numbered n. It still names the run's activity.
TEST(WorkflowProgress, LogLinesNotKeptTakeNoPlace) {
  auto registry = coordinator::new_task_registry();
  coordinator::TaskSnapshot task;
  task.kind = coordinator::TaskKind::LocalWorkflow;
  task.status = coordinator::TaskStatus::Running;
  coordinator::WorkflowTaskDetail flow;
  flow.run_id = "wf_1";
  flow.name = "flow";
  task.detail = flow;
  registry->register_task("w1", task, async::InterruptSignal());

  // The last argument says whether the log kept the line. A dropped line still returns the run it
  // belongs to and still becomes the summary, so current activity stays visible after the log is
  // full.
  EXPECT_EQ(record_workflow_progress_of_run(registry.get(), "w1", LogProgress{"kept"}, true).sequence, 1u);
  const RecordedProgress dropped = record_workflow_progress_of_run(registry.get(), "w1", LogProgress{"not kept"}, false);
  EXPECT_EQ(dropped.sequence, 0u);
  ASSERT_TRUE(dropped.run);
  EXPECT_EQ(dropped.run->run_id, "wf_1");
  EXPECT_EQ(registry->get_task_snapshot("w1")->summary, "not kept");
  // With the argument left out the record counts as kept. It gets 2, not 3, because the dropped
  // line used up no number.
  EXPECT_EQ(record_workflow_progress_of_run(registry.get(), "w1", PhaseProgress{"P", "start"}).sequence, 2u);

  auto snapshot = registry->get_task_snapshot("w1");
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->summary, "phase start: P");
  const json::Value all = task_workflow_progress(*snapshot).value();
  // Two entries from three records: the dropped line leaves no gap, and positions 0 and 1 hold
  // sequences 1 and 2.
  ASSERT_EQ(all["entries"].size(), 2u);
  EXPECT_EQ(all["entries"][0]["entry"]["message"], "kept");
  EXPECT_EQ(all["entries"][0]["sequence"], 1);
  EXPECT_EQ(all["entries"][1]["sequence"], 2);
}

}  // namespace
}  // namespace tavik::workflow
