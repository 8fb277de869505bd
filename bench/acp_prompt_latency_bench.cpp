// What tavik adds before a prompt's model request: the real `tavik --acp` binary against the
// scripted model server, timed from the `session/prompt` line written to its standard input to
// the moment the server had read the whole request (before the server parses it or answers, so
// none of the server's own work is counted). The turn's work before the request (the transcript,
// the system prompt with its git snapshot, instruction files and memory, the tool set) is all in
// it. One untimed prompt goes first: a session's first prompt also detects the platform and
// starts the title job, which later prompts never repeat.
// Arg: 0 for a plain folder, 1 for a git project (a few commits, a changed and an untracked
// file). The difference between the two is what the git snapshot costs a prompt.
// BM_AcpFirstChunkGitAgainstPlain times the same to the first message chunk the editor sees,
// with a plain-folder session and a git-project session prompted in turn in one run.
#ifdef TAVIK_BENCH_TEST_SERVERS

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "acp_peer.hpp"
#include "support/model_server/model_server.hpp"

namespace {

using tavik::bench::AcpPeer;
using tavik::bench::AcpWorld;
using tavik::bench::Clock;

void BM_AcpPromptToModelRequest(benchmark::State& state) {
  const bool git = state.range(0) != 0;
  tavik::testing::Script script;
  script.fallback = tavik::testing::text_response("ok");
  tavik::testing::ModelServer server(script);
  std::mutex mutex;
  std::condition_variable arrived_cv;
  std::optional<Clock::time_point> arrived;
  server.on_request([&](const tavik::testing::RecordedRequest& request) {
    std::lock_guard lock(mutex);
    if (!arrived) arrived = request.received;
    arrived_cv.notify_all();
  });

  AcpWorld world(git, server.port());
  if (!world.ok()) {
    state.SkipWithError("git could not make the project");
    return;
  }
  AcpPeer tavik(world);
  auto opened = tavik::bench::open_session(tavik, world);
  if (!opened) {
    state.SkipWithError("no session");
    return;
  }
  const std::string session_id = *opened;

  auto send_prompt = [&](int id) {
    return tavik.request(id, "session/prompt", tavik::bench::text_prompt(session_id, "say ok"));
  };
  send_prompt(3);
  if (auto first = tavik.reply(3); !first || !first->message.contains("result")) {
    state.SkipWithError("the first prompt did not finish");
    return;
  }

  int id = 4;
  std::vector<double> samples;
  for (auto _ : state) {
    {
      std::lock_guard lock(mutex);
      arrived.reset();
    }
    const auto sent = Clock::now();
    send_prompt(id);
    std::optional<Clock::time_point> at;
    {
      std::unique_lock lock(mutex);
      arrived_cv.wait_for(lock, std::chrono::seconds(30), [&] { return arrived.has_value(); });
      at = arrived;
    }
    auto done = tavik.reply(id++);
    if (!at || !done || !done->message.contains("result")) {
      state.SkipWithError("the prompt did not reach the model server");
      break;
    }
    const double seconds = std::chrono::duration<double>(*at - sent).count();
    samples.push_back(seconds);
    state.SetIterationTime(seconds);
  }
  if (!samples.empty()) {
    std::sort(samples.begin(), samples.end());
    state.counters["median_ms"] = samples[samples.size() / 2] * 1000.0;
    state.counters["min_ms"] = samples.front() * 1000.0;
  }
}
BENCHMARK(BM_AcpPromptToModelRequest)
    ->ArgName("git")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

// A session opened in `world`, its first (untimed) prompt done.
struct OpenSession {
  explicit OpenSession(const AcpWorld& world) : peer(world) {
    peer.request(1, "initialize", tavik::bench::initialize_params());
    peer.request(2, "session/new", {{"cwd", world.work().string()}, {"mcpServers", nlohmann::json::array()}});
    auto created = peer.reply(2);
    if (!created || !created->message.contains("result")) return;
    id = created->message["result"]["sessionId"];
    ok = tavik::bench::timed_prompt(peer, 3, id, "say ok").ok;
  }
  AcpPeer peer;
  std::string id;
  bool ok = false;
  int next_request = 4;
};

// The first message chunk of a prompt in a git project against a plain folder, in one run: two
// sessions side by side, prompted in turn, so both see the same machine. The counters are the
// medians (ms) and their ratio, git over plain.
void BM_AcpFirstChunkGitAgainstPlain(benchmark::State& state) {
  tavik::testing::Script script;
  script.fallback = tavik::testing::text_response("ok");
  tavik::testing::ModelServer server(script);
  AcpWorld plain_world(false, server.port());
  AcpWorld git_world(true, server.port());
  if (!git_world.ok()) {
    state.SkipWithError("git could not make the project");
    return;
  }
  OpenSession plain(plain_world);
  OpenSession git(git_world);
  if (!plain.ok || !git.ok) {
    state.SkipWithError("a first prompt did not finish");
    return;
  }
  std::vector<double> plain_ms;
  std::vector<double> git_ms;
  for (auto _ : state) {
    const auto a = tavik::bench::timed_prompt(plain.peer, plain.next_request++, plain.id, "say ok");
    const auto b = tavik::bench::timed_prompt(git.peer, git.next_request++, git.id, "say ok");
    if (!a.ok || !b.ok) {
      state.SkipWithError("a prompt did not stream its answer");
      break;
    }
    plain_ms.push_back(a.first_chunk_ms);
    git_ms.push_back(b.first_chunk_ms);
    state.SetIterationTime((a.first_chunk_ms + b.first_chunk_ms) / 1000.0);
  }
  const double p = tavik::bench::median(plain_ms);
  const double g = tavik::bench::median(git_ms);
  state.counters["plain_ms"] = p;
  state.counters["git_ms"] = g;
  state.counters["git_over_plain"] = p > 0 ? g / p : 0;
}
BENCHMARK(BM_AcpFirstChunkGitAgainstPlain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// Fifty sessions of one process prompted at once against one of them prompted alone, in the same
// process: from the prompts written (the fifty in one write) to the moment the server had read the
// first of their model requests, and the last. The first request should leave about when a lone
// prompt's does: each prompt's preparation runs beside the others', never queued behind them.
// Every session has had one untimed prompt first. Counters: the medians (ms) of the lone prompt,
// of the first and last of the fifty requests and of the last of the fifty replies read, the ratio
// of the first request to the lone one, and the least and greatest of that ratio iteration by
// iteration.
// Arg: 0 for a plain folder, 1 for a git project.
void BM_AcpFiftyPromptsAtOnce(benchmark::State& state) {
  constexpr int kSessions = 50;
  const bool git = state.range(0) != 0;
  tavik::testing::Script script;
  script.fallback = tavik::testing::text_response("ok");
  tavik::testing::ModelServer server(script);
  std::mutex mutex;
  std::condition_variable arrived_cv;
  std::vector<Clock::time_point> arrivals;
  server.on_request([&](const tavik::testing::RecordedRequest& request) {
    std::lock_guard lock(mutex);
    arrivals.push_back(request.received);
    arrived_cv.notify_all();
  });
  AcpWorld world(git, server.port());
  if (!world.ok()) {
    state.SkipWithError("git could not make the project");
    return;
  }
  AcpPeer peer(world);
  peer.request(1, "initialize", tavik::bench::initialize_params());
  if (!peer.reply(1)) {
    state.SkipWithError("no initialize reply");
    return;
  }
  int id = 2;
  std::vector<std::string> sessions;
  for (int i = 0; i <= kSessions; ++i) {
    peer.request(id, "session/new", {{"cwd", world.work().string()}, {"mcpServers", nlohmann::json::array()}});
    auto created = peer.reply(id++);
    if (!created || !created->message.contains("result")) {
      state.SkipWithError("session/new failed");
      return;
    }
    sessions.push_back(created->message["result"]["sessionId"]);
    if (!tavik::bench::timed_prompt(peer, id++, sessions.back(), "say ok").ok) {
      state.SkipWithError("a first prompt did not finish");
      return;
    }
  }
  auto wait_arrivals = [&](std::size_t count) {
    std::unique_lock lock(mutex);
    arrived_cv.wait_for(lock, std::chrono::seconds(60), [&] { return arrivals.size() >= count; });
    return arrivals;
  };
  auto reset = [&] {
    std::lock_guard lock(mutex);
    arrivals.clear();
  };
  auto ms = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
  };
  std::vector<double> lone_ms;
  std::vector<double> first_ms;
  std::vector<double> last_ms;
  std::vector<double> replied_ms;
  for (auto _ : state) {
    reset();
    const auto lone_sent = Clock::now();
    peer.request(id, "session/prompt", tavik::bench::text_prompt(sessions[0], "say ok"));
    auto lone = wait_arrivals(1);
    if (lone.empty() || !peer.reply(id++)) {
      state.SkipWithError("the lone prompt did not reach the server");
      return;
    }
    lone_ms.push_back(ms(lone_sent, lone.front()));

    reset();
    std::string lines;
    const int first_id = id;
    for (int i = 1; i <= kSessions; ++i) {
      lines += nlohmann::json{{"jsonrpc", "2.0"}, {"id", id++}, {"method", "session/prompt"},
                              {"params", tavik::bench::text_prompt(sessions[static_cast<std::size_t>(i)], "say ok")}}
                   .dump() +
               "\n";
    }
    const auto sent = Clock::now();
    if (!peer.send_raw(lines)) {
      state.SkipWithError("the prompts could not be written");
      return;
    }
    auto all = wait_arrivals(kSessions);
    int replies = 0;
    while (replies < kSessions) {
      auto got = peer.next();
      if (!got) break;
      const auto& m = got->message;
      if (m.contains("id") && !m.contains("method") && m["id"].is_number_integer() && m["id"].get<int>() >= first_id) ++replies;
    }
    const auto replied = Clock::now();
    if (all.size() < static_cast<std::size_t>(kSessions) || replies < kSessions) {
      state.SkipWithError("not every prompt was answered");
      return;
    }
    std::sort(all.begin(), all.end());
    first_ms.push_back(ms(sent, all.front()));
    last_ms.push_back(ms(sent, all.back()));
    replied_ms.push_back(ms(sent, replied));
    state.SetIterationTime(ms(sent, all.back()) / 1000.0);
  }
  const double lone = tavik::bench::median(lone_ms);
  const double first = tavik::bench::median(first_ms);
  state.counters["lone_ms"] = lone;
  state.counters["first_of_50_ms"] = first;
  state.counters["last_of_50_ms"] = tavik::bench::median(last_ms);
  state.counters["all_replied_ms"] = tavik::bench::median(replied_ms);
  state.counters["first_over_lone"] = lone > 0 ? first / lone : 0;
  // The spread: each iteration's first request against the lone prompt just before it.
  std::vector<double> ratios;
  for (std::size_t i = 0; i < first_ms.size() && i < lone_ms.size(); ++i) {
    if (lone_ms[i] > 0) ratios.push_back(first_ms[i] / lone_ms[i]);
  }
  if (!ratios.empty()) {
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_max"] = ratios.back();
  }
}
BENCHMARK(BM_AcpFiftyPromptsAtOnce)
    ->ArgName("git")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

#endif  // TAVIK_BENCH_TEST_SERVERS
