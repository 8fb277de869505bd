#pragma once
// Runs workflow scripts in SpiderMonkey: one engine per thread (the script host process uses
// one), a fresh global with its own job queue per run and per nested run, and the host functions
// the prelude builds on. Everything that belongs to the run (call keys, budget, phases, logs,
// nested scripts, the agents themselves) is asked of the run through a `RunLink`; the engine
// holds only what JavaScript needs: globals, pending promises, resolvers and queued calls.
//
//   workflow_script::init_engine();                 // once per process
//   ScriptEngine engine(link);                      // on the thread that runs scripts
//   Result<json::Value> value = engine.run(body, args);
//
// `abort()` may be called from any thread: the script stops at its next interrupt check (also a
// script that never yields) and the run ends with "Workflow aborted".
//
// Limits: a script may hold at most `memory_bytes` (the engine's heap is capped there and a
// watchdog thread stops the script when the process's resident memory passes it) and may run
// JavaScript for at most `run_time` in all (time spent waiting for the run, for example for its
// agents, does not count). Either stop ends the script at once, whatever it is doing, with an
// error that names the limit; a script cannot catch it.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"
#include "platform/json/json.hpp"

namespace tavik::workflow_script {

// The run's side of the conversation, as the engine sees it.
class RunLink {
 public:
  virtual ~RunLink() = default;
  // Sends a request and blocks for its reply.
  virtual json::Value call(json::Value request) = 0;
  // Sends a notice; no reply comes.
  virtual void notify(json::Value notice) = 0;
  // Any thread: the script is being stopped, so a `call` waiting for its reply (or made from
  // now on) returns at once.
  virtual void stop_waiting() {}
};

// Starts the JavaScript engine for this process; later calls do nothing. False when it cannot
// start.
bool init_engine();

struct Limits {
  std::size_t memory_bytes = 0;         // 0: none
  std::chrono::milliseconds run_time{0};  // 0: none
};

// The most a run may log (nested workflows included); the script is stopped past it. Only the
// head of the log is kept for the run's result (workflow/kept_log.hpp), but every line still
// crosses to the driver and goes on to the run's watchers as an update: a script caught in a
// loop that logs would keep the host, the driver and the front ends busy with lines that nobody
// keeps until its time limit ended it, or for ever where that limit is off. Stopped here, it ends
// at once with a message that says what to change.
inline constexpr std::size_t kLogLineLimit = 100'000;
inline constexpr std::size_t kLogByteLimit = std::size_t{32} << 20;

// The texts of the three stops.
std::string memory_limit_message(std::size_t memory_bytes);
std::string time_limit_message(std::chrono::milliseconds run_time);
std::string log_limit_message();

// Caps the whole process's address space a little above `memory_bytes`, so that one native
// allocation far past the limit (which no interrupt check can cut short) fails as out of memory
// instead of taking the machine. For the script host process only; call before the engine
// starts its threads.
void cap_address_space(std::size_t memory_bytes);

class ScriptEngine {
 public:
  explicit ScriptEngine(RunLink& link, Limits limits = {});
  ~ScriptEngine();
  ScriptEngine(const ScriptEngine&) = delete;
  ScriptEngine& operator=(const ScriptEngine&) = delete;

  // Evaluates the script body (the text after its meta statement) as the body of an async
  // function with `args` as the global `args`, drives it to its end and returns its value as
  // JSON (undefined becomes null), or the error text that ended it.
  Result<json::Value> run(std::string_view body, const json::Value& args);

  // Any thread.
  void abort();
  bool aborted() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavik::workflow_script
