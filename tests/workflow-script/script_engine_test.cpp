// The script engine in this process with a scripted run on the other end of its link: the prelude's
// globals, the job loop, settlement, errors, nested runs with their own job queues, and the abort
// of a script that never yields.

#include "workflow-script/script_engine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace tavik::workflow_script {
namespace {

// Plays the run: counts agent calls, settles every queued call with `answer(prompt)`, keeps the
// phase, the log and the budget, and serves nested scripts by name.
class FakeRun final : public RunLink {
 public:
  // Echoes the prompt unless a test replaces it. It runs inside the `wait` request, so a slow
  // answer holds up that reply.
  std::function<json::Value(const std::string&)> answer = [](const std::string& p) { return json::Value(p); };
  std::vector<json::Value> agent_requests;
  std::vector<std::string> logs;
  std::vector<std::string> phases;  // "enter:x", "exit:x:ok"
  std::map<std::string, std::string> nested_bodies;
  // A null total stands for no limit; the script then sees an infinite remainder.
  json::Value budget = {{"total", nullptr}, {"spent", 0}};
  std::optional<std::string> current_phase;
  std::uint64_t calls = 0;

  // Answers one request according to its `t`. A reply with `error` refuses that request, and the
  // script can catch it; a reply with `fail` to a `wait` ends the whole run with that message.
  json::Value call(json::Value request) override {
    const std::string t = request["t"];
    if (t == "agent") {
      // The request is only recorded and numbered here (k1, k2 and so on). Its value comes later,
      // in the reply to a `wait`, which is what lets a script hold several unsettled calls.
      agent_requests.push_back(request);
      ++calls;
      return {{"key", "k" + std::to_string(calls)}, {"call_number", calls}};
    }
    if (t == "budget") return budget;
    if (t == "phase_enter") {
      phases.push_back("enter:" + request["title"].get<std::string>());
      // The title being replaced is handed back so that the matching exit notice can carry it and
      // restore it; this is how nested phases unwind.
      auto previous = current_phase;
      current_phase = request["title"].get<std::string>();
      return {{"previous", previous ? json::Value(*previous) : json::Value(nullptr)}};
    }
    if (t == "nested") {
      auto it = nested_bodies.find(request.value("name", ""));
      // An unknown name is refused before any body runs, so no `nested_end` belongs to it.
      if (it == nested_bodies.end()) return {{"error", "Workflow \"" + request.value("name", "") + "\" not found"}};
      return {{"body", it->second}, {"args", request["args"]}};
    }
    if (t == "nested_end") {
      // A failed child is reported with a string error, which is reworded here to become what the
      // parent catches. Any other value counts as success and gets an empty object.
      if (request["error"].is_string()) return {{"error", "Nested workflow x failed: " + request["error"].get<std::string>()}};
      return json::Value::object();
    }
    if (t == "wait") {
      // Nothing is queued, so no answer could ever wake the script; failing here is what ends a
      // run that awaits a promise nobody settles.
      if (request["calls"].empty()) return {{"fail", "Workflow promise did not settle"}};
      json::Value settle = json::Value::array();
      // Settles every queued call in one reply, in the order given. The `id` is passed back
      // unchanged, as the engine uses it to find the promise to resolve.
      for (const auto& c : request["calls"]) settle.push_back({{"id", c["id"]}, {"value", answer(c["prompt"])}});
      return {{"settle", settle}};
    }
    return {{"error", "unexpected " + t}};
  }

  // Takes the one-way messages, which have no reply. Log lines are kept in arrival order, and a
  // phase exit puts back the title that was current before it, or none.
  void notify(json::Value notice) override {
    const std::string t = notice["t"];
    if (t == "log") logs.push_back(notice["message"]);
    if (t == "phase_exit") {
      phases.push_back("exit:" + notice["title"].get<std::string>() + ":" + (notice["ok"].get<bool>() ? "ok" : "error"));
      current_phase = notice["previous"].is_string() ? std::optional<std::string>(notice["previous"]) : std::nullopt;
    }
  }
};

// Runs one body on a fresh engine with default limits, so no global set by one script can reach
// the next. The fake belongs to the caller and can be inspected afterwards.
Result<json::Value> run(FakeRun& fake, std::string_view body, json::Value args = nullptr) {
  ScriptEngine engine(fake);
  return engine.run(body, args);
}

TEST(WorkflowScriptEngine, ScriptValuesAndErrors) {
  struct Case {
    const char* body;
    // Without a value the run is expected to fail with exactly `error`; a JSON null is a value,
    // and means that the script succeeded without returning anything.
    std::optional<json::Value> value;
    std::string error;
  };
  // Results pass through JSON: an undefined property vanishes, and a BigInt fails the run. A
  // thrown Error is reported as name and message, any other thrown value as its text alone. The
  // parser trips over a '}' in `return (` because the body is placed inside a function.
  const std::vector<Case> cases = {
      {"return 42", json::Value(42), ""},
      {"const x = 1;", json::Value(nullptr), ""},
      {"return {a: [1, 'x', null], b: {c: true}}", json::parse(R"({"a":[1,"x",null],"b":{"c":true}})").value(), ""},
      {"return {a: undefined, b: 1}", json::parse(R"({"b":1})").value(), ""},
      {"return args.n + 1", json::Value(3), ""},
      {"throw new Error('boom')", std::nullopt, "Error: boom"},
      {"await null; throw new Error('x')", std::nullopt, "Error: x"},
      {"throw 'plain'", std::nullopt, "plain"},
      {"return 10n", std::nullopt, "TypeError: BigInt value can't be serialized in JSON"},
      {"await new Promise(() => {})", std::nullopt, "Workflow promise did not settle"},
      {"return (", std::nullopt, "SyntaxError: expected expression, got '}'"},
      {"typeof meta", json::Value(nullptr), ""},
      {"return typeof meta", json::Value("undefined"), ""},
  };
  for (const auto& c : cases) {
    FakeRun fake;
    // Every case gets the same arguments; `args.n + 1` gives 2 + 1 = 3.
    auto result = run(fake, c.body, json::Value{{"n", 2}});
    if (c.value) {
      ASSERT_TRUE(result) << c.body << ": " << result.error().message();
      EXPECT_EQ(*result, *c.value) << c.body;
    } else {
      ASSERT_FALSE(result) << c.body;
      EXPECT_EQ(result.error().message(), c.error) << c.body;
    }
  }
}

TEST(WorkflowScriptEngine, ClockAndRandomStayDisabled) {
  struct Case {
    const char* body;
    const char* expected;
  };
  // A plain assignment to a protected global neither throws nor takes effect, so the call after it
  // still meets the disabled function, while defineProperty throws a TypeError. `__workflowAgent`
  // is not protected: a script may assign it and reads back its own number.
  const std::vector<Case> cases = {
      {"try { new Date() } catch (e) { return e.message }", "Date is disabled in Workflow scripts"},
      {"try { Date() } catch (e) { return e.message }", "Date is disabled in Workflow scripts"},
      {"try { Date.now() } catch (e) { return e.message }", "Date.now is disabled in Workflow scripts"},
      {"try { Math.random() } catch (e) { return e.message }", "Math.random is disabled in Workflow scripts"},
      // The originals cannot be put back.
      {"Math.random = () => 4; try { Math.random() } catch (e) { return e.message }",
       "Math.random is disabled in Workflow scripts"},
      {"try { Object.defineProperty(globalThis, 'Date', {value: 1}) } catch (e) { return e.name }", "TypeError"},
      {"agent = 1; return typeof agent", "function"},
      {"try { Object.defineProperty(globalThis, 'budget', {value: 1}) } catch (e) { return e.name }", "TypeError"},
      {"__workflowAgent = 1; return typeof __workflowAgent", "number"},
  };
  for (const auto& c : cases) {
    FakeRun fake;
    auto result = run(fake, c.body);
    ASSERT_TRUE(result) << c.body << ": " << result.error().message();
    EXPECT_EQ(*result, json::Value(c.expected)) << c.body;
  }
}

TEST(WorkflowScriptEngine, ParallelAndPipelineNeverReject) {
  FakeRun fake;
  auto result = run(fake,
                    "const p = await parallel([() => { throw 1 }, Promise.reject(2), 3, undefined]);\n"
                    "const q = await pipeline([1, null], x => x + 1, 'k');\n"
                    "const r = await pipeline([1, 2], x => x * 10, (v, item, i) => v + item + i);\n"
                    "return {p, q, r};");
  ASSERT_TRUE(result) << result.error().message();
  // In `p` a throwing function and a rejected promise both become null, and a plain 3 passes
  // through. In `q` the null item skips every stage, or it would have ended as 'k' too, and the
  // stage 'k', not being a function, is itself the result. In `r` later stages also get the item
  // and its index: 10 + 1 + 0 = 11 and 20 + 2 + 1 = 23.
  EXPECT_EQ(*result, json::parse(R"({"p":[null,null,3,null],"q":["k",null],"r":[11,23]})").value());
}

TEST(WorkflowScriptEngine, AgentCallsCarryPromptAndOptionsAndResolveInArrivalOrder) {
  FakeRun fake;
  fake.answer = [](const std::string& p) { return json::Value("<" + p + ">"); };
  auto result = run(fake,
                    "const a = await agent({prompt: 'x', opts: {label: 'a'}, model: 'm'});\n"
                    "const b = await agent({prompt: 'y'});\n"
                    "const c = await agent('z', {label: 'c'});\n"
                    "const d = await agent({b: 1, a: [true]});\n"
                    "const e = await agent(null);\n"
                    "return [a, b, c, d, e];");
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_EQ(fake.agent_requests.size(), 5u);
  // The contents of `opts` are merged with the fields beside the prompt into one flat object.
  EXPECT_EQ(fake.agent_requests[0]["options"], json::parse(R"({"model":"m","label":"a"})").value());
  // With nothing but a prompt, the options are null rather than an empty object.
  EXPECT_EQ(fake.agent_requests[1]["options"], json::Value(nullptr));
  EXPECT_EQ(fake.agent_requests[2]["options"], json::parse(R"({"label":"c"})").value());
  // An object prompt is its sorted pretty JSON, not "[object Object]".
  EXPECT_EQ(fake.agent_requests[3]["prompt"], "{\n  \"a\": [\n    true\n  ],\n  \"b\": 1\n}");
  // A null prompt is sent as empty text, not as the word "null".
  EXPECT_EQ(fake.agent_requests[4]["prompt"], "");
  EXPECT_EQ((*result)[0], "<x>");
  EXPECT_EQ((*result)[2], "<z>");
}

TEST(WorkflowScriptEngine, RefusalsAreCatchableTypeErrors) {
  FakeRun fake;
  // Refuses agent calls only and passes everything else on to the fake, so the rest of the run
  // behaves as usual.
  struct RefusingRun final : RunLink {
    FakeRun& inner;
    explicit RefusingRun(FakeRun& f) : inner(f) {}
    json::Value call(json::Value request) override {
      if (request["t"] == "agent") return {{"error", "Workflow token budget exhausted (0); no more agents may be spawned"}};
      return inner.call(std::move(request));
    }
    void notify(json::Value notice) override { inner.notify(std::move(notice)); }
  } refusing(fake);
  ScriptEngine engine(refusing);
  // The refusal surfaces at the `await` inside the try block, and the returned text shows both the
  // type and the unchanged message.
  auto result = engine.run("try { await agent('x') } catch (e) { return e.name + ': ' + e.message }", nullptr);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, "TypeError: Workflow token budget exhausted (0); no more agents may be spawned");
}

TEST(WorkflowScriptEngine, DeletedResolverFailsTheRun) {
  FakeRun fake;
  // The first call has id 0, and its resolver sits in a global table that the script can reach.
  // Once it is deleted, the reply for id 0 has nothing to resolve, and the run must fail with a
  // clear message instead of waiting forever.
  auto result = run(fake, "const p = agent('x'); delete __wfResolvers['0']; return await p;");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "workflow resolver 0 missing");
}

TEST(WorkflowScriptEngine, PromptJsonPhaseLogAndBudget) {
  FakeRun fake;
  // More is spent than the total allows: the remainder is reported as 0, not as 1000 - 1200 =
  // -200.
  fake.budget = {{"total", 1000}, {"spent", 1200}};
  auto result = run(fake,
                    "log({});\n"
                    "const inner = await phase('A', () => phase('B', async () => 7));\n"
                    "phase('C');\n"
                    "let failed = null;\n"
                    "try { await phase('D', async () => { throw new Error('no') }) } catch (e) { failed = e.message }\n"
                    "return [prompt(), prompt(null), prompt(42), prompt({b: 1, a: 2}), json({b: 1, a: 2}), inner,\n"
                    "        failed, budget.total, budget.spent(), budget.remaining(), typeof budget.spent];");
  ASSERT_TRUE(result) << result.error().message();
  // `prompt` sorts the keys and turns a missing or null argument into empty text, while `json`
  // keeps the keys in the order they were written. The 7 comes out through both phases unchanged.
  EXPECT_EQ(*result, json::parse(R"(["", "", "42", "{\n  \"a\": 2,\n  \"b\": 1\n}", "{\n  \"b\": 1,\n  \"a\": 2\n}", 7,
                                    "no", 1000, 1200, 0, "function"])")
                         .value());
  EXPECT_EQ(fake.logs, std::vector<std::string>{"[object Object]"});
  // Inner phases exit before outer ones. A phase without a callback, such as C, is entered but
  // never exited, and D reports its error on exit before the script catches it.
  EXPECT_EQ(fake.phases, (std::vector<std::string>{"enter:A", "enter:B", "exit:B:ok", "exit:A:ok", "enter:C", "enter:D",
                                                   "exit:D:error"}));

  FakeRun unbounded;
  // The comparison with Infinity is made inside the script, because JSON has no way to carry that
  // value out.
  auto free = run(unbounded, "return [budget.total, budget.remaining() === Infinity]");
  ASSERT_TRUE(free);
  EXPECT_EQ(*free, json::parse(R"([null, true])").value());
}

TEST(WorkflowScriptEngine, NestedRunKeepsItsOwnJobQueue) {
  FakeRun fake;
  // The `await null` matters: the child needs its own jobs run to get past it, which is where a
  // shared queue would let the parent's job in too early.
  fake.nested_bodies["child"] = "log('child start'); await null; log('child end'); return args.y * 2;";
  fake.nested_bodies["broken"] = "throw new Error('bad')";
  // The first line queues a parent job before the child starts. The unknown workflow is called
  // without `await`, so its error has to be thrown by the call itself for the catch to see it.
  auto result = run(fake,
                    "Promise.resolve().then(() => log('parent job'));\n"
                    "const v = await workflow('child', {y: 4});\n"
                    "let failed = null;\n"
                    "try { await workflow('broken') } catch (e) { failed = e.message }\n"
                    "let missing = null;\n"
                    "try { workflow('nope') } catch (e) { missing = e.message }\n"
                    "return [v, failed, missing];");
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, json::parse(R"([8, "Nested workflow x failed: Error: bad", "Workflow \"nope\" not found"])").value());
  // The child ran to its end before the parent's pending job: it never drove the parent's queue.
  EXPECT_EQ(fake.logs, (std::vector<std::string>{"child start", "child end", "parent job"}));
}

TEST(WorkflowScriptEngine, AbortStopsAScriptThatNeverYields) {
  FakeRun fake;
  ScriptEngine engine(fake);
  std::thread stopper([&engine] {
    // Gives the script time to enter its loop, so that the abort meets running code.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    engine.abort();
  });
  auto result = engine.run("try { while (true) {} } catch (e) { return 'caught' }", nullptr);
  // Joined before the assertions: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable would end the process.
  stopper.join();
  // Had the abort been an ordinary exception, the script would have succeeded with 'caught'.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Workflow aborted");
}

// Every runaway form is stopped by its limit with the limit's own message, try/catch or not; the
// stop is not an exception the script can swallow.
TEST(WorkflowScriptEngine, LimitsStopRunawayScripts) {
  // Each of the two sets one limit and leaves the other at zero, which keeps it out of play, so a
  // row can only be stopped by the limit it names. 256 << 20 is 256 MiB.
  const Limits memory{std::size_t{256} << 20, std::chrono::milliseconds(0)};
  const Limits time{0, std::chrono::milliseconds(300)};
  struct Case {
    const char* name;
    Limits limits;
    const char* body;
    std::string message;
  };
  // The memory rows grow in different ways: plain numbers, many small objects, and buffers of 4
  // MiB each, of which 64 already make up the limit. The logging rows use the default limits and
  // reach the same stop with many short lines or with a few of about a million characters.
  const Case cases[] = {
      {"numbers pushed onto an array", memory, "const a = []; for (let i = 0; ; i++) a.push(i);",
       memory_limit_message(memory.memory_bytes)},
      {"objects kept alive", memory, "const a = []; for (let i = 0; ; i++) a.push({i, s: 'x' + i});",
       memory_limit_message(memory.memory_bytes)},
      {"buffers filled", memory, "const a = []; for (;;) a.push(new Uint8Array(1 << 22).fill(1));",
       memory_limit_message(memory.memory_bytes)},
      {"out of memory caught and retried", memory,
       "const a = []; for (;;) { try { a.push(new Array(1 << 20).fill(7)) } catch (e) {} }",
       memory_limit_message(memory.memory_bytes)},
      {"a loop that never yields", time, "while (true) {}", time_limit_message(time.run_time)},
      {"a loop behind try/catch", time, "for (;;) { try { while (true) {} } catch (e) {} }",
       time_limit_message(time.run_time)},
      {"a loop in a promise job", time, "await null; for (;;) {}", time_limit_message(time.run_time)},
      {"endless logging", {}, "for (let i = 0; ; i++) { try { log('line ' + i) } catch (e) {} }", log_limit_message()},
      {"a few huge log lines", {}, "const big = 'x'.repeat(1 << 20); for (;;) log(big);", log_limit_message()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new run and engine for every row, so that memory, time or log lines used by one do not
    // count against the next.
    FakeRun fake;
    ScriptEngine engine(fake, c.limits);
    const auto started = std::chrono::steady_clock::now();
    auto result = engine.run(c.body, nullptr);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.message);
    // Generous: a loaded machine; the figures that matter come from the bench.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  }
}

// The run-time limit counts JavaScript only: a script that waits for its agents longer than the
// limit finishes, and a nested workflow's loop counts against the same clock.
TEST(WorkflowScriptEngine, TimeLimitCountsOnlyJavaScript) {
  // One engine at a time on a thread.
  {
    FakeRun slow;
    slow.answer = [](const std::string& p) {
      // Three answers of 150 ms add up to 450 ms of waiting, well past the 200 ms limit, while the
      // script itself computes almost nothing.
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      return json::Value(p);
    };
    ScriptEngine waiting(slow, Limits{0, std::chrono::milliseconds(200)});
    auto done =
        waiting.run("const out = []; for (const p of ['a', 'b', 'c']) out.push(await agent(p)); return out;", nullptr);
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(*done, json::parse(R"(["a", "b", "c"])").value());
  }
  FakeRun nested;
  // The child never ends by itself, and the parent is given the same 200 ms.
  nested.nested_bodies["spin"] = "for (;;) {}";
  ScriptEngine parent(nested, Limits{0, std::chrono::milliseconds(200)});
  auto stopped = parent.run("try { await workflow('spin') } catch (e) { return 'caught ' + e.message }", nullptr);
  // The stop goes through the parent's catch as well; otherwise the run would have succeeded with
  // 'caught ...'.
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), time_limit_message(std::chrono::milliseconds(200)));
}

// An abort reaches a script whatever it is doing, also while it waits for the run's answer.
TEST(WorkflowScriptEngine, AbortStopsAScriptWaitingForTheRun) {
  // Accepts an agent call at once, then blocks on the next request until it is told to stop, which
  // leaves the engine's thread stuck outside JavaScript, where interrupting the script alone would
  // not help.
  class HangingRun final : public RunLink {
   public:
    json::Value call(json::Value request) override {
      std::unique_lock lock(mutex);
      if (request["t"] == "agent") return {{"key", "k"}, {"call_number", 1}};
      // The predicate covers a stop that arrives before the wait begins, as well as spurious
      // wake-ups.
      woken.wait(lock, [this] { return stopped; });
      return {{"error", "Workflow aborted"}, {"fail", "Workflow aborted"}};
    }
    void notify(json::Value) override {}
    // The test never calls this itself: the engine has to when it is aborted, or the blocked
    // request would never return. It runs on another thread than `call`, so the flag is set under
    // the same mutex.
    void stop_waiting() override {
      std::lock_guard lock(mutex);
      stopped = true;
      woken.notify_all();
    }
    std::mutex mutex;
    std::condition_variable woken;
    bool stopped = false;
  } hanging;
  ScriptEngine engine(hanging);
  std::thread stopper([&engine] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    engine.abort();
  });
  auto result = engine.run("return await agent('forever');", nullptr);
  stopper.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Workflow aborted");
}

}  // namespace
}  // namespace tavik::workflow_script
