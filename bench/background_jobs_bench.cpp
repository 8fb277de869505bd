// Background jobs through the real binary against the scripted model server: how long `tavik
// --bg` takes to get a worker running its job (with no supervisor running, so one is started, and
// queued behind a supervisor that is already running),
// what a worker holds in memory once its job is done, and how fast a long answer streams through
// a worker (which records every update in the job's files) against the same answer through an
// interactive session (`tavik --acp`).
#ifdef TAVIK_BENCH_TEST_SERVERS

#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "acp_peer.hpp"
#include "support/model_server/model_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tavik::bench::AcpWorld;
using tavik::bench::Clock;

constexpr int kAnswerTokens = 2000;

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// `tavik --bg <prompt>` in the world's folder: the job's id, or none.
std::optional<std::string> submit(const AcpWorld& world, const std::string& prompt) {
  const std::string command =
      "cd " + quoted(world.work().string()) + " && env -u TAVIK_LOG HOME=" + quoted((world.root() / "home").string()) +
      " TAVIK_CONFIG_DIR=" + quoted(world.config().string()) + " TAVIK_LOG_DIR=" + quoted(world.root().string()) +
      " TAVIK_UPDATE_REGISTRY_URL=http://127.0.0.1:9/ " + quoted(tavik::bench::tavik_binary()) + " --bg " +
      quoted(prompt) + " 2>/dev/null";
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
  ::pclose(out);
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("backgrounded \u00b7 (bg-[0-9a-f]+)"))) return std::nullopt;
  return m[1].str();
}

fs::path job_dir(const AcpWorld& world, const std::string& id) { return world.config() / "jobs" / id; }

json job_state(const AcpWorld& world, const std::string& id) {
  return json::parse(read_file(job_dir(world, id) / "state.json"), nullptr, false);
}

std::vector<json> job_events(const AcpWorld& world, const std::string& id) {
  std::vector<json> out;
  std::istringstream in(read_file(job_dir(world, id) / "events.jsonl"));
  for (std::string line; std::getline(in, line);) {
    json e = json::parse(line, nullptr, false);
    if (e.is_object()) out.push_back(std::move(e));
  }
  return out;
}

std::optional<std::uint64_t> event_time(const AcpWorld& world, const std::string& id, const std::string& kind) {
  for (const json& e : job_events(world, id)) {
    if (e.value("kind", "") == kind) return e.value("timestampMs", std::uint64_t{0});
  }
  return std::nullopt;
}

bool wait_until(const std::function<bool()>& ok, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (ok()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return ok();
}

bool alive(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }

bool supervisor_gone(const AcpWorld& world) {
  const json roster = json::parse(read_file(world.config() / "daemon" / "roster.json"), nullptr, false);
  return !roster.is_object() || !alive(roster.value("supervisorPid", 0));
}

// A finished job's worker stays an hour for replies; the benchmark ends it at once.
void end_worker(const AcpWorld& world, const std::string& id) {
  const json s = job_state(world, id);
  if (s.is_object() && s.contains("pid")) ::kill(s["pid"].get<int>(), SIGKILL);
}

// Every process started with this world's configuration folder (supervisors, workers).
void end_processes(const AcpWorld& world) {
  const std::string marker = "TAVIK_CONFIG_DIR=" + world.config().string() + std::string(1, '\0');
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string env = read_file(entry.path() / "environ") + std::string(1, '\0');
    if (env.find(marker) != std::string::npos) ::kill(std::stoi(name), SIGKILL);
  }
}

tavik::testing::ScriptedResponse long_answer() {
  std::vector<std::string> chunks(kAnswerTokens, "tok ");
  std::string text;
  for (const auto& c : chunks) text += c;
  auto r = tavik::testing::text_response(text, chunks);
  r.output_tokens = kAnswerTokens;
  return r;
}

bool supervisor_running(const AcpWorld& world) { return !supervisor_gone(world); }

// A watcher's lease (as a front end showing the jobs writes it) keeps the supervisor running
// between jobs; it holds while it is refreshed and this process lives.
void write_lease(const AcpWorld& world) {
  const fs::path dir = world.config() / "daemon" / "clients";
  fs::create_directories(dir);
  const std::string id = "agent-view-" + std::to_string(::getpid());
  const json lease = {{"clientId", id}, {"kind", "agent-view"}, {"pid", ::getpid()}, {"updatedAtMs", now_ms()}};
  const fs::path tmp = dir / ("." + id + ".tmp");
  std::ofstream(tmp) << lease.dump();
  fs::rename(tmp, dir / (id + ".json"));
}

// From `tavik --bg` to the worker's start. Arg 0: no supervisor running beforehand (the submit,
// the supervisor's start and first tick, the worker's start and its claim of the job). Arg 1: the
// job is queued behind a supervisor that is already running (kept by a watcher's lease).
void BM_BgSubmitToWorkerStart(benchmark::State& state) {
  const bool behind = state.range(0) != 0;
  tavik::testing::Script script;
  script.fallback = tavik::testing::text_response("ok");
  tavik::testing::ModelServer server(script);
  AcpWorld world(false, server.port());
  std::vector<double> submit_ms;
  if (behind) {
    write_lease(world);
    auto first = submit(world, "start the supervisor");
    if (!first || !wait_until([&] { return event_time(world, *first, "completed").has_value(); }, 60s)) {
      state.SkipWithError("the first job did not finish");
      end_processes(world);
      return;
    }
    end_worker(world, *first);
  }
  for (auto _ : state) {
    if (behind) {
      write_lease(world);
      // At a different point of the supervisor's second each time: a job waiting for the next
      // tick waits for whatever is left of it.
      std::this_thread::sleep_for(std::chrono::milliseconds(300 + 137 * (state.iterations() % 5)));
      if (!supervisor_running(world)) {
        state.SkipWithError("the supervisor left");
        break;
      }
    } else if (!wait_until([&] { return supervisor_gone(world); }, 20s)) {
      state.SkipWithError("the supervisor did not leave");
      break;
    }
    const std::uint64_t started = now_ms();
    const auto t0 = Clock::now();
    auto id = submit(world, "say ok");
    submit_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    std::optional<std::uint64_t> worker;
    if (!id || !wait_until([&] { return (worker = event_time(world, *id, "worker_started")).has_value(); }, 30s)) {
      state.SkipWithError("no worker started");
      break;
    }
    state.SetIterationTime(static_cast<double>(*worker - started) / 1000.0);
    wait_until([&] { return event_time(world, *id, "completed").has_value(); }, 30s);
    end_worker(world, *id);
  }
  end_processes(world);
  state.counters["submit_command_ms"] = tavik::bench::median(submit_ms);
}
BENCHMARK(BM_BgSubmitToWorkerStart)->Arg(0)->Arg(1)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// The resident memory of a worker whose job has just finished (it stays for replies), and its
// peak while it ran.
void BM_BgWorkerRss(benchmark::State& state) {
  tavik::testing::Script script;
  script.fallback = tavik::testing::text_response("ok");
  tavik::testing::ModelServer server(script);
  AcpWorld world(false, server.port());
  std::vector<double> rss;
  std::vector<double> peak;
  for (auto _ : state) {
    auto id = submit(world, "say ok");
    if (!id || !wait_until([&] { return event_time(world, *id, "completed").has_value(); }, 60s)) {
      state.SkipWithError("the job did not finish");
      return;
    }
    const int pid = job_state(world, *id).value("pid", 0);
    std::this_thread::sleep_for(500ms);
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) rss.push_back(std::strtod(line.c_str() + 6, nullptr) / 1024.0);
      if (line.rfind("VmHWM:", 0) == 0) peak.push_back(std::strtod(line.c_str() + 6, nullptr) / 1024.0);
    }
    end_worker(world, *id);
  }
  end_processes(world);
  state.counters["worker_rss_mib"] = tavik::bench::median(rss);
  state.counters["worker_peak_rss_mib"] = tavik::bench::median(peak);
}
BENCHMARK(BM_BgWorkerRss)->Iterations(5)->Unit(benchmark::kMillisecond);

// A 2,000-token answer streamed as fast as the server can send it. Arg 0: an interactive session
// (`tavik --acp`), timed from its first message chunk to the end of the turn. Arg 1: a background
// job, timed from the first recorded chunk to the last (event times, in milliseconds).
void BM_BgStreamedTokensPerSecond(benchmark::State& state) {
  const bool job = state.range(0) != 0;
  tavik::testing::Script script;
  script.fallback = long_answer();
  tavik::testing::ModelServer server(script);
  AcpWorld world(false, server.port());
  std::vector<double> rates;
  std::vector<double> to_completed_rates;
  if (!job) {
    tavik::bench::AcpPeer peer(world);
    auto session = tavik::bench::open_session(peer, world);
    if (!session || !tavik::bench::timed_prompt(peer, 3, *session, "warm up").ok) {
      state.SkipWithError("no session");
      return;
    }
    int id = 4;
    for (auto _ : state) {
      const auto t = tavik::bench::timed_prompt(peer, id++, *session, "stream");
      if (!t.ok) {
        state.SkipWithError("the prompt failed");
        return;
      }
      state.SetIterationTime(t.chunk_to_reply_ms / 1000.0);
      rates.push_back(kAnswerTokens / (t.chunk_to_reply_ms / 1000.0));
    }
  } else {
    for (auto _ : state) {
      auto id = submit(world, "stream");
      if (!id || !wait_until([&] { return event_time(world, *id, "completed").has_value(); }, 120s)) {
        state.SkipWithError("the job did not finish");
        return;
      }
      std::optional<std::uint64_t> first;
      std::uint64_t last = 0;
      std::uint64_t completed = 0;
      std::size_t chunks = 0;
      for (const json& e : job_events(world, *id)) {
        if (e.value("kind", "") == "completed") completed = e.value("timestampMs", std::uint64_t{0});
        if (e.value("kind", "") != "session_update") continue;
        if (e["data"]["update"].value("sessionUpdate", "") != "agent_message_chunk") continue;
        const std::uint64_t at = e.value("timestampMs", std::uint64_t{0});
        if (!first) first = at;
        last = at;
        ++chunks;
      }
      const double seconds = first && last > *first ? static_cast<double>(last - *first) / 1000.0 : 0.001;
      state.SetIterationTime(seconds);
      rates.push_back(static_cast<double>(chunks) / seconds);
      // A batch's events share one time stamp, so the span above can flatter a batching worker;
      // up to the job's "completed" event (after its closing summary call) it cannot.
      const double to_completed = first && completed > *first ? static_cast<double>(completed - *first) / 1000.0 : 0.001;
      to_completed_rates.push_back(static_cast<double>(chunks) / to_completed);
      end_worker(world, *id);
    }
  }
  end_processes(world);
  state.counters["tokens_per_s"] = tavik::bench::median(rates);
  if (job) state.counters["tokens_per_s_to_completed"] = tavik::bench::median(to_completed_rates);
}
BENCHMARK(BM_BgStreamedTokensPerSecond)->Arg(0)->Arg(1)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

#endif  // TAVIK_BENCH_TEST_SERVERS
