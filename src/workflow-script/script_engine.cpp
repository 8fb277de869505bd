/*
 * Runs workflow JavaScript in SpiderMonkey and turns its host calls into messages on a RunLink.
 * `ScriptEngine::run` evaluates the prelude and the script in a new Frame; `job_loop` then
 * alternates between running promise jobs and asking the run to settle queued agent calls. A
 * nested workflow does the same on a Frame above its caller's, inside the caller's host call. The
 * host functions find the shared Impl through the context's private pointer. An abort, the
 * watchdog thread or the log limit records a stop reason, which interrupt checks and host
 * functions turn into an end the script cannot catch.
 */
#include "workflow-script/script_engine.hpp"

#include <jsapi.h>
#include <jsfriendapi.h>

#include <js/CallAndConstruct.h>
#include <js/CharacterEncoding.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/JSON.h>
#include <js/Object.h>
#include <js/Promise.h>
#include <js/PropertyAndElement.h>
#include <js/SourceText.h>
#include <js/String.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/text.hpp"
#include "workflow-script/prelude.hpp"
#include "workflow-script/protocol.hpp"

namespace tavik::workflow_script {

namespace proto = protocol;

namespace {

// Has static storage because the globals made from it keep pointing at their class.
JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};

// One agent() call waiting for the run to take it.
struct PendingCall {
  // Names the resolver in the frame's `__wfResolvers`, and comes back in the run's `settle` list.
  std::uint64_t id = 0;
  // Taken, like `call_number`, from the run's reply to the `agent` request and sent back unchanged
  // with `wait`.
  std::string key;
  std::string prompt;
  json::Value options;  // null when the script passed none
  std::uint64_t call_number = 0;
};

// One evaluation (the run's script or a nested one): its global, the promise jobs created in it
// and the agent calls it queued. Each has its own job queue, so a nested run never drives the
// continuations of the script that called it.
struct Frame {
  // The persistent roots keep the global and its waiting jobs alive across garbage collections.
  // They must be released before the context is destroyed.
  Frame(JSContext* cx, JSObject* g) : global(cx, g) {}
  JS::PersistentRootedObject global;
  std::deque<JS::PersistentRootedObject> jobs;
  // Filled by `host_agent`, emptied by `job_loop` into the next `wait` request.
  std::deque<PendingCall> queue;
  // Starts at 0 in each frame. A nested frame may reuse its caller's ids because each global has
  // its own resolver registry.
  std::uint64_t next_id = 0;
};

// ---- Text ------------------------------------------------------------------------------------

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char32_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra increment skips the low half, which would otherwise be read again as a lone
      // surrogate.
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    text::append_utf8(out, c);
  }
  return out;
}

// The UTF-8 text of a string (lone surrogates become U+FFFD); nullopt on out-of-memory.
std::optional<std::string> string_utf8(JSContext* cx, JSString* str) {
  const std::size_t length = JS_GetStringLength(str);
  // Three bytes per UTF-16 unit is the worst case: a unit on its own needs at most three, and a
  // surrogate pair needs four for its two units. The buffer is therefore large enough for the
  // whole string, and is cut to the bytes written afterwards.
  std::string out(length * 3, '\0');
  auto written = JS_EncodeStringToUTF8BufferPartial(cx, str, mozilla::Span<char>(out.data(), out.size()));
  if (!written) return std::nullopt;
  out.resize(mozilla::Get<1>(*written));
  return out;
}

// Returns null when the engine cannot make the string, so callers test the result before using it.
JSString* new_string(JSContext* cx, std::string_view text) {
  return JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(text.data(), text.size()));
}

// ---- Errors ----------------------------------------------------------------------------------

const JSErrorFormatString kTypeErrorFormat = {"TypeError", "{0}", 1, JSEXN_TYPEERR};

// There is one format for every error raised here, so the error number is ignored. The message
// goes in as the argument of "{0}", which means braces within it are not read as placeholders.
const JSErrorFormatString* type_error_format(void*, unsigned) { return &kTypeErrorFormat; }

// Throws a TypeError whose message is `message`; returns false for the native's return.
bool throw_type_error(JSContext* cx, const std::string& message) {
  JS_ReportErrorNumberUTF8(cx, type_error_format, nullptr, 0, message.c_str());
  return false;
}

// ToString of a thrown value; "workflow JavaScript error" when that throws too.
std::string thrown_value_text(JSContext* cx, JS::HandleValue value) {
  // ToString may run script code, such as an object's own `toString`, so it can throw in its turn.
  // For `new Error('boom')` it gives "Error: boom".
  JS::RootedString str(cx, JS::ToString(cx, value));
  if (!str) {
    JS_ClearPendingException(cx);
    return "workflow JavaScript error";
  }
  auto text = string_utf8(cx, str);
  return text ? *text : "workflow JavaScript error";
}

// ---- Values ----------------------------------------------------------------------------------

bool collect_utf16(const char16_t* buf, std::uint32_t len, void* data) {
  // Appends rather than assigns, so the text comes out whole even if the engine delivers it in
  // several pieces. Returning true lets the conversion go on.
  static_cast<std::u16string*>(data)->append(buf, len);
  return true;
}

// The engine's value-to-JSON conversion. False with an exception pending when it fails;
// undefined reads as null.
bool to_json(JSContext* cx, JS::HandleValue value, json::Value& out) {
  if (value.isUndefined()) {
    out = nullptr;
    return true;
  }
  // JS_Stringify takes a mutable handle, so it works on a copy and the caller's value stays as it
  // was.
  JS::RootedValue copy(cx, value);
  std::u16string text;
  if (!JS_Stringify(cx, &copy, nullptr, JS::NullHandleValue, collect_utf16, &text)) return false;
  if (text.empty()) return throw_type_error(cx, "value cannot be converted to JSON");
  // Goes by way of text, so the result shares nothing with the JavaScript heap and can outlive the
  // value and its global.
  auto parsed = json::parse(utf16_to_utf8(text));
  if (!parsed) return throw_type_error(cx, parsed.error().message());
  out = std::move(*parsed);
  return true;
}

// Builds the value in the realm that is current, so the caller must have entered the one that is
// to own it. False means the string could not be made or the parse failed.
bool from_json(JSContext* cx, const json::Value& value, JS::MutableHandleValue out) {
  const std::string text = json::dump(value);
  JS::RootedString str(cx, new_string(cx, text));
  if (!str) return false;
  return JS_ParseJSON(cx, str, out);
}

// The prompt text of a value: "" for null or undefined, sorted pretty JSON for an object,
// ToString for the rest. False with an exception pending when a conversion throws.
bool prompt_text(JSContext* cx, JS::HandleValue value, std::string& out) {
  if (value.isNullOrUndefined()) {
    out.clear();
    return true;
  }
  if (value.isObject()) {
    json::Value converted;
    if (!to_json(cx, value, converted)) return false;
    out = json::dump_pretty(converted);
    return true;
  }
  JS::RootedString str(cx, JS::ToString(cx, value));
  if (!str) return false;
  auto text = string_utf8(cx, str);
  if (!text) return false;
  out = std::move(*text);
  return true;
}

// Plain ToString, unlike `prompt_text`: null becomes "null" and an object goes through its own
// `toString`. A symbol makes it fail with a TypeError pending.
bool arg_text(JSContext* cx, JS::HandleValue value, std::string& out) {
  JS::RootedString str(cx, JS::ToString(cx, value));
  if (!str) return false;
  auto text = string_utf8(cx, str);
  if (!text) return false;
  out = std::move(*text);
  return true;
}

// Unsigned is tested first so that a count above the signed 64-bit range keeps its value. Integers
// above 2^53 may be rounded by the double; anything that is not a number reads as 0.
double as_number(const json::Value& v) {
  if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
  if (v.is_number()) return v.get<double>();
  return 0;
}

// The text of a refusal, or nullopt when the reply may be used. An "error" member that is null or
// not a string does not count as a refusal, while an empty string does.
std::optional<std::string> reply_error(const json::Value& reply) {
  if (!reply.is_object()) return std::string("workflow run sent a malformed reply");
  if (auto it = reply.find("error"); it != reply.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

// An absent member and one of another type both read as empty text.
std::string member_text(const json::Value& v, const char* key) {
  if (auto it = v.find(key); it != v.end() && it->is_string()) return it->get<std::string>();
  return {};
}

// Accepts unsigned integers alone: a negative, fractional or absent member reads as 0.
std::uint64_t member_count(const json::Value& v, const char* key) {
  if (auto it = v.find(key); it != v.end() && it->is_number_unsigned()) return it->get<std::uint64_t>();
  return 0;
}

// JS_Init may run once per process, while `init_engine` is called both by main and by each
// ScriptEngine. The flag keeps the outcome for the later callers.
std::once_flag g_init_once;
bool g_init_ok = false;

// How often the watchdog looks at the clock and the memory: often enough that a runaway script
// is stopped well inside a second, rarely enough to cost nothing.
constexpr auto kWatchInterval = std::chrono::milliseconds(10);

// The process's resident memory in bytes; 0 when it cannot be read.
std::size_t resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long size = 0;
  unsigned long resident = 0;
  const int read = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  if (read != 2) return 0;
  // statm counts pages, and its second field is the resident part: 25600 pages of 4096 bytes are
  // 104857600 bytes, or 100 MB. The figure covers the whole process, the host's own memory
  // included.
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The first field of statm, the mapped address space, in bytes. 0 when it cannot be read, which
// `cap_address_space` takes as a reason to set no cap.
std::size_t virtual_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long size = 0;
  const int read = std::fscanf(f, "%lu", &size);
  std::fclose(f);
  if (read != 1) return 0;
  return static_cast<std::size_t>(size) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Rounds up, so a small limit is not shown as 0: 1 byte gives "1", 1048576 bytes give "1" and
// 1048577 give "2".
std::string megabytes(std::size_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20); }

}  // namespace

// Names the setting to raise, since this text reaches the run as the error of the failed script.
std::string memory_limit_message(std::size_t memory_bytes) {
  return "Workflow script exceeded its memory limit of " + megabytes(memory_bytes) + " MB and was stopped; set " +
         std::string(proto::kMemoryLimitVariable) + " (megabytes) to allow more";
}

// The remark about waiting matches `ask` and `tell`, which pause the clock around traffic with the
// run.
std::string time_limit_message(std::chrono::milliseconds run_time) {
  return "Workflow script exceeded its time limit of " + std::to_string(run_time.count()) +
         " ms of JavaScript execution (time spent waiting for agents does not count) and was stopped; set " +
         std::string(proto::kTimeLimitVariable) + " (milliseconds) to allow more";
}

// Gives both bounds because `host_log` stops the script when either one is passed.
std::string log_limit_message() {
  return "Workflow script exceeded the log limit of " + std::to_string(kLogLineLimit) + " lines or " +
         megabytes(kLogByteLimit) + " MB and was stopped; log less, for example one line per step rather than one per item";
}

// Call this once the engine exists, because the cap is measured from what is already mapped. A
// limit of 0 leaves the process uncapped.
void cap_address_space(std::size_t memory_bytes) {
  if (memory_bytes == 0) return;
  // What the engine has mapped by now (its code area among it) plus room for the heap, its
  // collector's copies and the host's own threads.
  const std::size_t now = virtual_bytes();
  if (now == 0) return;
  const std::size_t headroom = std::size_t{1} << 30;
  // With 200 MB mapped and a limit of 512 MB the cap is 200 + 2 * 512 + 1024 = 2248 MB. Address
  // space is counted even where it is not resident, so the cap lies well above the limit the
  // watchdog enforces.
  const std::size_t cap = now + 2 * memory_bytes + headroom;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0) return;
  // A limit already below the cap, hard or soft, is stricter than this one and stays in force.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < cap) return;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < cap) return;
  limit.rlim_cur = cap;
  (void)::setrlimit(RLIMIT_AS, &limit);
}

// Later calls return the first outcome, so a failed start is not tried again.
bool init_engine() {
  std::call_once(g_init_once, [] {
    g_init_ok = JS_Init();
    // The engine's own threads and locks must be wound down before static destructors run; every
    // context is gone by then (a process that ends with _Exit skips this).
    if (g_init_ok) std::atexit([] { JS_ShutDown(); });
  });
  return g_init_ok;
}

// The engine's state, and also the job queue SpiderMonkey hands promise jobs to. The context and
// the frames belong to the thread that runs the script. Other threads come in through
// `request_stop` and `run_time`, which is why the stop reason is atomic and the clock has a mutex.
struct ScriptEngine::Impl final : JS::JobQueue {
  Impl(RunLink& l, Limits lim) : link(l), limits(lim) {}

  enum class Stop : int { None, Aborted, Memory, Time, Log };

  RunLink& link;
  Limits limits;
  // Null when the engine could not be set up, which `run` reports as an error.
  JSContext* cx = nullptr;
  std::atomic<Stop> stop{Stop::None};
  // Both log counts run over the life of the engine, nested workflows included, and are not reset
  // between runs.
  std::size_t log_lines = 0;
  std::size_t log_bytes = 0;

  // JavaScript run time: what has been spent, and since when the script is running again.
  std::mutex clock_mutex;
  std::chrono::steady_clock::duration spent{};
  std::optional<std::chrono::steady_clock::time_point> running_since;

  std::mutex watch_mutex;
  std::condition_variable watch_wake;
  bool watch_done = false;
  std::thread watchdog;
  // Held by pointer so that a Frame keeps its address when a nested run makes the vector grow;
  // `run_frame` and `job_loop` hold references across such a run.
  std::vector<std::unique_ptr<Frame>> frames;  // the innermost last
  // Carries the resolver from `capture_resolve` to `host_agent`, and is empty outside the making
  // of a promise.
  std::optional<JS::PersistentRootedObject> captured_resolve;

  // Works because the constructor stores this object as the context's private pointer before a
  // script can run.
  static Impl& of(JSContext* cx) { return *static_cast<Impl*>(JS_GetContextPrivate(cx)); }

  bool stopped() const { return stop.load() != Stop::None; }

  // The first reason wins; the script stops at its next interrupt check.
  void request_stop(Stop why) {
    Stop none = Stop::None;
    // Succeeds only from None: when the memory limit has been hit and an abort follows, the script
    // still ends with the memory message.
    stop.compare_exchange_strong(none, why);
    // An interrupt reaches JavaScript that is running. A script thread inside `link.call` is not
    // running any, so the link has to be told as well.
    if (cx) JS_RequestInterruptCallback(cx);
    link.stop_waiting();
  }

  // Without a recorded reason this gives the abort text too, so callers check `stopped` first.
  std::string stop_text() const {
    switch (stop.load()) {
      case Stop::Memory:
        return memory_limit_message(limits.memory_bytes);
      case Stop::Time:
        return time_limit_message(limits.run_time);
      case Stop::Log:
        return log_limit_message();
      case Stop::Aborted:
      case Stop::None:
        break;
    }
    return std::string(proto::kAborted);
  }

  // Calling this while the clock runs keeps the earlier start, and `pause_clock` adds nothing when
  // it is already paused. Neither a doubled resume nor a doubled pause miscounts.
  void resume_clock() {
    std::lock_guard lock(clock_mutex);
    if (!running_since) running_since = std::chrono::steady_clock::now();
  }
  void pause_clock() {
    std::lock_guard lock(clock_mutex);
    if (running_since) spent += std::chrono::steady_clock::now() - *running_since;
    running_since.reset();
  }
  // Includes the stretch now under way, without ending it: 300 ms spent and 200 ms since the last
  // resume give 500 ms. The watchdog calls this while the script runs, hence the lock.
  std::chrono::steady_clock::duration run_time() {
    std::lock_guard lock(clock_mutex);
    auto total = spent;
    if (running_since) total += std::chrono::steady_clock::now() - *running_since;
    return total;
  }

  // A request to the run; its wait is not the script's run time.
  json::Value ask(json::Value request) {
    // The clock resumes even when the run was stopped meanwhile. Callers therefore check `stopped`
    // before they look at the reply, which may then be no real answer.
    pause_clock();
    json::Value reply = link.call(std::move(request));
    resume_clock();
    return reply;
  }
  // A notice; a write that waits for the run to catch up is not the script's run time either
  // (the log limit bounds a script that does nothing but write).
  void tell(json::Value notice) {
    pause_clock();
    link.notify(std::move(notice));
    resume_clock();
  }

  void start_watchdog() {
    // With neither limit set there is nothing to watch, and no thread is started.
    if (limits.memory_bytes == 0 && limits.run_time.count() == 0) return;
    watchdog = std::thread([this] {
      std::unique_lock lock(watch_mutex);
      // The wait gives up the mutex while it sleeps and returns true once `watch_done` is set,
      // which ends the loop. A timeout returns false and leads to one more look.
      while (!watch_wake.wait_for(lock, kWatchInterval, [this] { return watch_done; })) {
        // After a stop the thread merely idles until `stop_watchdog` ends it.
        if (stopped()) continue;
        // Memory is looked at first, so a script past both limits in the same round is reported
        // for its memory.
        if (limits.memory_bytes != 0 && resident_bytes() > limits.memory_bytes) {
          request_stop(Stop::Memory);
        } else if (limits.run_time.count() != 0 && run_time() > limits.run_time) {
          request_stop(Stop::Time);
        }
      }
    });
  }
  void stop_watchdog() {
    if (!watchdog.joinable()) return;
    {
      // The flag is set under the mutex so that the wake-up cannot fall between the thread's test
      // of it and its sleep. The inner scope then gives the mutex up before the join, since the
      // thread needs it to leave its wait.
      std::lock_guard lock(watch_mutex);
      watch_done = true;
    }
    watch_wake.notify_all();
    watchdog.join();
  }

  // Searches from the innermost frame outwards. Null when the global belongs to no evaluation
  // still in progress.
  Frame* frame_of(JSObject* global) {
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
      if ((*it)->global.get() == global) return it->get();
    }
    return nullptr;
  }
  // The frame whose code is running, or the innermost one when the current global has none. It
  // needs at least one frame, which holds inside a host function because `run_frame` adds the
  // frame before it evaluates anything.
  Frame& current_frame() {
    if (Frame* f = frame_of(JS::CurrentGlobalOrNull(cx))) return *f;
    return *frames.back();
  }

  // ---- JS::JobQueue ----
  JSObject* getIncumbentGlobal(JSContext* c) override { return JS::CurrentGlobalOrNull(c); }
  bool enqueuePromiseJob(JSContext* c, JS::HandleObject, JS::HandleObject job, JS::HandleObject,
                         JS::HandleObject incumbent) override {
    // The job goes to the frame of the script it came from, found by the incumbent global, then by
    // the current one, and last to the innermost frame. With no frame at all nothing could run the
    // job, so it is dropped and success is reported.
    Frame* frame = incumbent ? frame_of(incumbent) : nullptr;
    if (!frame) frame = frame_of(JS::CurrentGlobalOrNull(c));
    if (!frame && !frames.empty()) frame = frames.back().get();
    if (!frame) return true;
    frame->jobs.emplace_back(c, job);
    return true;
  }
  void runJobs(JSContext*) override {
    // The engine's own request to run jobs drives the innermost frame alone, leaving those of its
    // callers waiting.
    if (!frames.empty()) (void)run_jobs(*frames.back());
  }
  // Looks at the jobs of all frames, not just the innermost.
  bool empty() const override {
    for (const auto& f : frames) {
      if (!f->jobs.empty()) return false;
    }
    return true;
  }
  // The object returned holds nothing: the frames already keep their queues apart.
  js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext*) override { return js::MakeUnique<SavedJobQueue>(); }

  // The text of the failure now pending: the thrown value's ToString, or the stop.
  std::string failure_text() {
    // The stop is tested first because a stopped script ends without a pending exception, and its
    // reason is what the run should be told.
    if (stopped()) {
      JS_ClearPendingException(cx);
      return stop_text();
    }
    if (!JS_IsExceptionPending(cx)) return "workflow JavaScript error";
    JS::RootedValue thrown(cx);
    if (!JS_GetPendingException(cx, &thrown)) {
      JS_ClearPendingException(cx);
      return "workflow JavaScript error";
    }
    // The exception is cleared before the value is turned into text, because that conversion can
    // run JavaScript, which must not start with an exception pending.
    JS_ClearPendingException(cx);
    return thrown_value_text(cx, thrown);
  }

  // Runs every promise job of the frame, including the ones the jobs add. An error only when
  // the run is being stopped (a job's own exceptions become promise rejections).
  std::optional<std::string> run_jobs(Frame& frame) {
    while (!frame.jobs.empty()) {
      // The job is rooted and taken off the queue before it runs, so jobs it adds line up behind
      // those already waiting.
      JS::RootedObject job(cx, frame.jobs.front());
      frame.jobs.pop_front();
      // Jobs of one frame are entered through their own realm, whatever realm the caller was in.
      JSAutoRealm realm(cx, job);
      JS::RootedValue rval(cx);
      if (!JS::Call(cx, JS::UndefinedHandleValue, job, JS::HandleValueArray::empty(), &rval)) {
        // A failed call with no exception pending is how the engine reports an end that cannot be
        // caught, so it ends the loop. An ordinary exception is cleared and the next job runs.
        if (stopped() || !JS_IsExceptionPending(cx)) return failure_text();
        JS_ClearPendingException(cx);
      }
    }
    return std::nullopt;
  }

  // Hands the run's answer to the promise that `host_agent` returned for this id. It only queues
  // the script's continuations; they run in the next `run_jobs`. The registry keeps no reject
  // function, so an agent's outcome reaches the script as a value.
  std::optional<std::string> settle_pending_call(Frame& frame, std::uint64_t id, const json::Value& value) {
    // The registry and the value must belong to this frame's global, so its realm is entered
    // first.
    JS::RootedObject global(cx, frame.global);
    JSAutoRealm realm(cx, global);
    JS::RootedValue registry(cx);
    if (!JS_GetProperty(cx, global, "__wfResolvers", &registry)) return failure_text();
    if (!registry.isObject()) return "workflow resolver registry missing";
    JS::RootedObject resolvers(cx, &registry.toObject());
    const std::string name = std::to_string(id);
    JS::RootedValue resolve(cx);
    if (!JS_GetProperty(cx, resolvers, name.c_str(), &resolve)) return failure_text();
    if (!resolve.isObject() || !JS::IsCallable(&resolve.toObject())) return "workflow resolver " + name + " missing";
    JS::RootedValue arg(cx);
    if (!from_json(cx, value, &arg)) return failure_text();
    JS::RootedValue rval(cx);
    if (!JS::Call(cx, JS::UndefinedHandleValue, resolve, JS::HandleValueArray(arg), &rval)) return failure_text();
    JS::RootedValue cleared(cx);
    // Overwriting the entry with undefined lets the resolver be collected. It also means an id can
    // be settled once: a second answer for id 3 ends with "workflow resolver 3 missing".
    if (!JS_SetProperty(cx, resolvers, name.c_str(), cleared)) return failure_text();
    return std::nullopt;
  }

  // Drives the script's promise: jobs, then the queued calls go to the run, whose answer settles
  // them, until the promise is settled or the run says it cannot be.
  Result<json::Value> job_loop(Frame& frame, JS::HandleObject promise) {
    for (;;) {
      // Jobs run before the promise is looked at, since its state can change through them alone.
      if (auto stopped = run_jobs(frame)) return Error(*stopped);
      switch (JS::GetPromiseState(promise)) {
        case JS::PromiseState::Fulfilled: {
          JS::RootedValue value(cx, JS::GetPromiseResult(promise));
          json::Value out;
          if (!to_json(cx, value, out)) return Error(failure_text());
          return out;
        }
        case JS::PromiseState::Rejected: {
          JS::RootedValue reason(cx, JS::GetPromiseResult(promise));
          return Error(thrown_value_text(cx, reason));
        }
        case JS::PromiseState::Pending:
          break;
      }
      // Calls made since the last round go out together: three `agent` calls started by one
      // `parallel` make one `wait` with three entries. The array is empty when the script is still
      // waiting for calls sent earlier.
      json::Value calls = json::Value::array();
      while (!frame.queue.empty()) {
        PendingCall& c = frame.queue.front();
        calls.push_back({{"id", c.id},
                         {"key", std::move(c.key)},
                         {"prompt", std::move(c.prompt)},
                         {"options", std::move(c.options)},
                         {"call_number", c.call_number}});
        frame.queue.pop_front();
      }
      json::Value reply = ask({{"t", proto::kWait}, {"calls", std::move(calls)}});
      // Checked before the reply is read, so that a limit's own message is not replaced by the
      // text in the reply.
      if (stopped()) return Error(stop_text());
      if (auto it = reply.find("fail"); it != reply.end() && it->is_string()) return Error(it->get<std::string>());
      auto settle = reply.find("settle");
      if (settle == reply.end() || !settle->is_array()) return Error("workflow run sent a malformed reply");
      for (const auto& s : *settle) {
        // An answer without a value resolves the call to null.
        const json::Value value = s.contains("value") ? s["value"] : json::Value(nullptr);
        if (auto failed = settle_pending_call(frame, member_count(s, "id"), value)) return Error(*failed);
      }
    }
  }

  // Evaluates a script body in a new global of its own.
  Result<json::Value> run_frame(std::string_view body, const json::Value& args);
};

namespace {

ScriptEngine::Impl& impl(JSContext* cx) { return ScriptEngine::Impl::of(cx); }

// Every host function first: a stopped run ends the script without a catchable error.
#define TAVIK_WORKFLOW_HOST_ENTRY()            \
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp); \
  ScriptEngine::Impl& self = impl(cx);         \
  if (self.stopped()) return false

// Lets the prelude turn a value into prompt text by the same rules `host_agent` applies. The
// string it returns passes through those rules unchanged.
bool host_prompt(JSContext* cx, unsigned argc, JS::Value* vp) {
  TAVIK_WORKFLOW_HOST_ENTRY();
  std::string text;
  if (!prompt_text(cx, args.get(0), text)) return false;
  JS::RootedString str(cx, new_string(cx, text));
  if (!str) return false;
  args.rval().setString(str);
  return true;
}

// The executor of the promises `host_agent` makes. The engine calls it while the promise is being
// constructed; it keeps the resolve function and ignores reject.
bool capture_resolve(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  ScriptEngine::Impl& self = impl(cx);
  if (args.get(0).isObject()) self.captured_resolve.emplace(cx, &args.get(0).toObject());
  args.rval().setUndefined();
  return true;
}

// Asks the run for a key and call number at once, so calls are counted in the order the script
// makes them. The call itself waits in the frame's queue until `job_loop` sends it. The script
// gets back a promise that `settle_pending_call` resolves. A refusal by the run is thrown here as
// a TypeError and nothing is queued.
bool host_agent(JSContext* cx, unsigned argc, JS::Value* vp) {
  TAVIK_WORKFLOW_HOST_ENTRY();
  std::string prompt;
  if (!prompt_text(cx, args.get(0), prompt)) return false;
  json::Value options = nullptr;
  if (!args.get(1).isNullOrUndefined() && !to_json(cx, args.get(1), options)) return false;

  json::Value reply = self.ask({{"t", proto::kAgent}, {"prompt", prompt}, {"options", options}});
  if (self.stopped()) return false;
  if (auto refused = reply_error(reply)) return throw_type_error(cx, *refused);

  Frame& frame = self.current_frame();
  PendingCall call;
  call.id = frame.next_id++;
  call.key = member_text(reply, "key");
  call.prompt = std::move(prompt);
  call.options = std::move(options);
  call.call_number = member_count(reply, "call_number");
  const std::uint64_t id = call.id;
  frame.queue.push_back(std::move(call));

  JS::RootedObject executor(cx, JS_GetFunctionObject(JS_NewFunction(cx, capture_resolve, 2, 0, "executor")));
  if (!executor) return false;
  // Emptied first, so that a resolver found afterwards can only come from this promise.
  self.captured_resolve.reset();
  JS::RootedObject promise(cx, JS::NewPromiseObject(cx, executor));
  if (!promise) return false;
  if (!self.captured_resolve) return throw_type_error(cx, "workflow promise could not be created");
  // The resolver moves to a local root before the shared slot is cleared, which keeps it alive
  // until the registry holds it.
  JS::RootedValue resolve(cx, JS::ObjectValue(*self.captured_resolve->get()));
  self.captured_resolve.reset();

  JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
  JS::RootedValue registry(cx);
  if (!JS_GetProperty(cx, global, "__wfResolvers", &registry)) return false;
  if (!registry.isObject()) return throw_type_error(cx, "workflow resolver registry missing");
  JS::RootedObject resolvers(cx, &registry.toObject());
  // The registry entry keeps the resolver reachable while the agent works, and is looked up by the
  // same decimal id.
  if (!JS_SetProperty(cx, resolvers, std::to_string(id).c_str(), resolve)) return false;
  args.rval().setObject(*promise);
  return true;
}

// Bytes are counted in UTF-8 after the conversion to text. The line that passes a limit stops the
// script and is not sent.
bool host_log(JSContext* cx, unsigned argc, JS::Value* vp) {
  TAVIK_WORKFLOW_HOST_ENTRY();
  std::string message;
  if (!arg_text(cx, args.get(0), message)) return false;
  self.log_lines += 1;
  self.log_bytes += message.size();
  // A runaway logging loop ends here (see kLogLineLimit).
  if (self.log_lines > kLogLineLimit || self.log_bytes > kLogByteLimit) {
    self.request_stop(ScriptEngine::Impl::Stop::Log);
    return false;
  }
  self.tell({{"t", proto::kLog}, {"message", std::move(message)}});
  args.rval().setUndefined();
  return true;
}

// Returns the title of the phase that was current, or null when the run names none. The prelude
// hands that value back to `host_phase_exit`.
bool host_phase_enter(JSContext* cx, unsigned argc, JS::Value* vp) {
  TAVIK_WORKFLOW_HOST_ENTRY();
  std::string title;
  if (!arg_text(cx, args.get(0), title)) return false;
  json::Value reply = self.ask({{"t", proto::kPhaseEnter}, {"title", std::move(title)}});
  if (self.stopped()) return false;
  if (auto refused = reply_error(reply)) return throw_type_error(cx, *refused);
  if (auto it = reply.find("previous"); it != reply.end() && it->is_string()) {
    JS::RootedString str(cx, new_string(cx, it->get<std::string>()));
    if (!str) return false;
    args.rval().setString(str);
  } else {
    args.rval().setNull();
  }
  return true;
}

// Sends a notice, so there is no reply to check and the run cannot refuse.
bool host_phase_exit(JSContext* cx, unsigned argc, JS::Value* vp) {
  TAVIK_WORKFLOW_HOST_ENTRY();
  std::string title;
  if (!arg_text(cx, args.get(0), title)) return false;
  json::Value previous = nullptr;
  // A null title stays null here, because `arg_text` would turn it into the string "null".
  if (!args.get(1).isNullOrUndefined()) {
    std::string text;
    if (!arg_text(cx, args.get(1), text)) return false;
    previous = std::move(text);
  }
  const bool ok = JS::ToBoolean(args.get(2));
  self.tell({{"t", proto::kPhaseExit}, {"title", std::move(title)}, {"previous", previous}, {"ok", ok}});
  args.rval().setUndefined();
  return true;
}

// {total, spent} of the run.
bool budget_of(JSContext* cx, ScriptEngine::Impl& self, json::Value& out) {
  // Asks the run anew at each read, so two reads in one script can differ as agents spend tokens.
  out = self.ask({{"t", proto::kBudget}});
  if (self.stopped()) return false;
  if (auto refused = reply_error(out)) return throw_type_error(cx, *refused);
  return true;
}

// Null tells the script that the run has no budget.
bool host_budget_total(JSContext* cx, unsigned argc, JS::Value* vp) {
  TAVIK_WORKFLOW_HOST_ENTRY();
  json::Value budget;
  if (!budget_of(cx, self, budget)) return false;
  auto total = budget.find("total");
  if (total == budget.end() || !total->is_number()) {
    args.rval().setNull();
  } else {
    args.rval().setNumber(as_number(*total));
  }
  return true;
}

// A reply without "spent" reads as 0.
bool host_budget_spent(JSContext* cx, unsigned argc, JS::Value* vp) {
  TAVIK_WORKFLOW_HOST_ENTRY();
  json::Value budget;
  if (!budget_of(cx, self, budget)) return false;
  args.rval().setNumber(as_number(budget.value("spent", json::Value(0))));
  return true;
}

// Both figures come from one reply, so they belong together. With a total of 1000, 400 spent
// leaves 600, and 1200 spent leaves 0 rather than -200.
bool host_budget_remaining(JSContext* cx, unsigned argc, JS::Value* vp) {
  TAVIK_WORKFLOW_HOST_ENTRY();
  json::Value budget;
  if (!budget_of(cx, self, budget)) return false;
  auto total = budget.find("total");
  if (total == budget.end() || !total->is_number()) {
    // Without a total the answer is infinity, so a script's test such as `remaining() > 5000`
    // holds without a case of its own.
    args.rval().setNumber(std::numeric_limits<double>::infinity());
    return true;
  }
  const double limit = as_number(*total);
  const double spent = as_number(budget.value("spent", json::Value(0)));
  args.rval().setNumber(spent >= limit ? 0 : limit - spent);
  return true;
}

// Runs another workflow to its end inside this call: the run supplies the body, `run_frame`
// evaluates it, and `nested_end` reports the outcome. The caller's own promise jobs do not advance
// meanwhile. Arguments and result cross as JSON, so the two globals share no objects.
bool host_nested(JSContext* cx, unsigned argc, JS::Value* vp) {
  TAVIK_WORKFLOW_HOST_ENTRY();
  json::Value request = {{"t", proto::kNested}};
  bool is_path = false;
  if (args.get(0).isObject()) {
    JS::RootedObject ref(cx, &args.get(0).toObject());
    JS::RootedValue path(cx);
    if (!JS_GetProperty(cx, ref, "scriptPath", &path)) return false;
    if (path.isString()) {
      auto text = string_utf8(cx, path.toString());
      if (!text) return false;
      // A blank `scriptPath` counts as absent and the argument is then read as a name. The
      // trimming is for the test alone; the path is sent as written.
      if (!text::trim(*text).empty()) {
        request["path"] = std::move(*text);
        is_path = true;
      }
    }
  }
  if (!is_path) {
    std::string name;
    if (!arg_text(cx, args.get(0), name)) return false;
    request["name"] = std::move(name);
  }
  json::Value nested_args = nullptr;
  if (!args.get(1).isNullOrUndefined() && !to_json(cx, args.get(1), nested_args)) return false;
  request["args"] = std::move(nested_args);

  json::Value reply = self.ask(std::move(request));
  if (self.stopped()) return false;
  if (auto refused = reply_error(reply)) return throw_type_error(cx, *refused);

  const std::string body = member_text(reply, "body");
  const json::Value run_args = reply.contains("args") ? reply["args"] : json::Value(nullptr);
  Result<json::Value> result = self.run_frame(body, run_args);
  if (self.stopped()) return false;

  // The end is reported for a failed workflow as well, before its error is thrown, so the run sees
  // each nested start closed unless the script is being stopped.
  json::Value end = {{"t", proto::kNestedEnd}, {"error", nullptr}};
  if (!result) end["error"] = result.error().message();
  json::Value ended = self.ask(std::move(end));
  if (self.stopped()) return false;
  if (auto refused = reply_error(ended)) return throw_type_error(cx, *refused);
  if (!result) return throw_type_error(cx, result.error().message());
  // `run_frame` has left the nested realm by now, so the result is built in the caller's.
  return from_json(cx, *result, args.rval());
}

#undef TAVIK_WORKFLOW_HOST_ENTRY

// `length` is what the function shows as its JavaScript `length`. It does not force that many
// arguments; a missing one reads as undefined.
struct HostFunction {
  const char* name;
  JSNative fn;
  unsigned length;
};

// The names must match the ones the prelude calls.
constexpr HostFunction kHostFunctions[] = {
    {"__workflowPrompt", host_prompt, 1},
    {"__workflowAgent", host_agent, 2},
    {"__workflowLog", host_log, 1},
    {"__workflowPhaseEnter", host_phase_enter, 1},
    {"__workflowPhaseExit", host_phase_exit, 3},
    {"__workflowBudgetTotal", host_budget_total, 0},
    {"__workflowBudgetSpent", host_budget_spent, 0},
    {"__workflowBudgetRemaining", host_budget_remaining, 0},
    {"__workflowNested", host_nested, 2},
};

// False ends the running script with no exception it could catch, which is how a loop that makes
// no host call is stopped.
bool interrupt_check(JSContext* cx) { return !impl(cx).stopped(); }

bool evaluate(JSContext* cx, std::string_view source, const char* file, JS::MutableHandleValue out) {
  JS::CompileOptions options(cx);
  options.setFileAndLine(file, 1);
  JS::SourceText<mozilla::Utf8Unit> text;
  if (!text.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed)) return false;
  return JS::Evaluate(cx, options, text, out);
}

}  // namespace

// Sets up a global with the host functions, `args` and the prelude, then evaluates the body and
// drives it to a result. It is entered again from `host_nested`, so what belongs to one evaluation
// lives in its Frame.
Result<json::Value> ScriptEngine::Impl::run_frame(std::string_view body, const json::Value& args) {
  JS::RealmOptions options;
  JS::RootedObject global(cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
  if (!global) return Error(failure_text());
  // Added before the global is filled, so jobs and host calls made from here on find their frame.
  frames.push_back(std::make_unique<Frame>(cx, global));
  Frame& frame = *frames.back();
  // The frame (its jobs and queued calls) ends with this evaluation, whatever its outcome.
  struct PopFrame {
    std::vector<std::unique_ptr<Frame>>& frames;
    ~PopFrame() { frames.pop_back(); }
  } pop{frames};

  // Declared after `pop`, so the realm is left before the frame and its roots go away.
  JSAutoRealm realm(cx, global);
  if (!JS::InitRealmStandardClasses(cx)) return Error(failure_text());
  for (const HostFunction& h : kHostFunctions) {
    if (!JS_DefineFunction(cx, global, h.name, h.fn, h.length, 0)) return Error(failure_text());
  }
  JS::RootedValue script_args(cx);
  if (!from_json(cx, args, &script_args)) return Error(failure_text());
  if (!JS_DefineProperty(cx, global, "args", script_args, JSPROP_ENUMERATE)) return Error(failure_text());

  JS::RootedValue ignored(cx);
  if (!evaluate(cx, prelude_source(), "workflow-prelude.js", &ignored)) return Error(failure_text());

  std::string wrapped = "(async () => {\n";
  wrapped.append(body);
  wrapped += "\n})()";
  JS::RootedValue completion(cx);
  if (!evaluate(cx, wrapped, "workflow.js", &completion)) return Error(failure_text());

  if (completion.isObject()) {
    JS::RootedObject promise(cx, &completion.toObject());
    if (JS::IsPromiseObject(promise)) return job_loop(frame, promise);
  }
  // A completion value that is not a promise is itself the result, once the queued jobs have run.
  if (auto stopped = run_jobs(frame)) return Error(*stopped);
  json::Value out;
  if (!to_json(cx, completion, out)) return Error(failure_text());
  return out;
}

// Each early return leaves `impl_->cx` null, and `run` then reports that the engine could not
// start. The heap limit is a 32-bit count, so a setting of 6 GB is held at 4294967295 bytes.
ScriptEngine::ScriptEngine(RunLink& link, Limits limits) : impl_(std::make_unique<Impl>(link, limits)) {
  if (!init_engine()) return;
  // The engine's heap alone never grows past the limit (an allocation beyond it fails as out of
  // memory); the watchdog covers what lives outside it (array storage, buffers).
  const std::uint32_t heap_max =
      limits.memory_bytes == 0 ? JS::DefaultHeapMaxBytes
                               : static_cast<std::uint32_t>(std::min<std::size_t>(
                                     limits.memory_bytes, std::numeric_limits<std::uint32_t>::max()));
  JSContext* cx = JS_NewContext(heap_max);
  if (!cx) return;
  if (limits.memory_bytes != 0) JS_SetGCParameter(cx, JSGC_MAX_BYTES, heap_max);
  JS::SetJobQueue(cx, impl_.get());
  if (!JS::InitSelfHostedCode(cx)) {
    JS_DestroyContext(cx);
    return;
  }
  // Set before the interrupt callback is added, because `interrupt_check` reads it.
  JS_SetContextPrivate(cx, impl_.get());
  JS_AddInterruptCallback(cx, interrupt_check);
  // Stored before the watchdog starts, since that thread uses it to interrupt the script.
  impl_->cx = cx;
  impl_->start_watchdog();
}

// The order matters: the watchdog is joined first because it uses the context, and the frames and
// the captured resolver release their persistent roots before the context that owns them is
// destroyed.
ScriptEngine::~ScriptEngine() {
  impl_->stop_watchdog();
  if (!impl_->cx) return;
  impl_->frames.clear();
  impl_->captured_resolve.reset();
  JS_DestroyContext(impl_->cx);
}

Result<json::Value> ScriptEngine::run(std::string_view body, const json::Value& args) {
  if (!impl_->cx) return Error("the JavaScript engine could not start");
  // A stop that came in before the start is reported without evaluating anything.
  if (impl_->stopped()) return Error(impl_->stop_text());
  // The clock covers the evaluation of the prelude too. Time spent is not set back, so further
  // runs on the same engine would draw on the same limit.
  impl_->resume_clock();
  auto result = impl_->run_frame(body, args);
  impl_->pause_clock();
  return result;
}

// Meant to be called from another thread while `run` is busy, as the link's callback in main does.
// It does not wait for the script to end.
void ScriptEngine::abort() { impl_->request_stop(Impl::Stop::Aborted); }

// True for a stop of whatever reason, the memory, time and log limits included.
bool ScriptEngine::aborted() const { return impl_->stopped(); }

}  // namespace tavik::workflow_script
