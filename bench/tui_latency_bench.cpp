// The interactive interface as a person meets it: the real binary on a pseudo-terminal, timed
// from the process start to its first frame, and from a key written to the terminal to the
// character drawn back, at rest and while an answer streams in at 1000 tokens a second.
// Keys are typed at a person's pace: keys that follow each other within a few milliseconds are
// taken for a paste and shown together once the run goes quiet, which is not what is measured.
// The idle cases point at a closed port; the streaming case talks to the scripted model server.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tui_pty.hpp"

#ifdef TAVIK_BENCH_TEST_SERVERS
#include "support/model_server/model_server.hpp"
#include "support/term/vt_screen.hpp"
#endif

namespace {

using tavik::bench::Clock;
using tavik::bench::PtyTavik;
using tavik::bench::Sandbox;

// A gap between two typed keys that no detector takes for a paste (a fast typist leaves 60 to
// 100 ms); it is waited out before each key and not counted.
constexpr std::chrono::milliseconds kTypingGap{60};

// A mean hides the one slow key in a hundred that a person notices: the median and the slowest
// tenth are reported beside it, in microseconds.
void report_spread(benchmark::State& state, std::vector<double> seconds) {
  if (seconds.empty()) return;
  std::sort(seconds.begin(), seconds.end());
  auto at = [&](double q) {
    return seconds[std::min(seconds.size() - 1, std::size_t(q * double(seconds.size())))] * 1e6;
  };
  state.counters["p50_us"] = at(0.5);
  state.counters["p90_us"] = at(0.9);
  state.counters["max_us"] = seconds.back() * 1e6;
}

constexpr std::string_view kFirstFrameMark = " Tavik";  // the header of the first frame

void BM_TuiFirstFrame(benchmark::State& state) {
  Sandbox box;
  std::vector<double> times;
  for (auto _ : state) {
    PtyTavik tavik(box);
    if (!tavik.read_until(kFirstFrameMark, std::chrono::seconds(20))) {
      state.SkipWithError("no first frame within 20 s");
      break;
    }
    times.push_back(std::chrono::duration<double>(Clock::now() - tavik.started()).count());
    state.SetIterationTime(times.back());
  }
  report_spread(state, std::move(times));
}
BENCHMARK(BM_TuiFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_TuiKeystrokeToScreen(benchmark::State& state) {
  Sandbox box;
  PtyTavik tavik(box);
  if (!tavik.read_until(kFirstFrameMark, std::chrono::seconds(20))) {
    state.SkipWithError("no first frame within 20 s");
    return;
  }
  tavik.read_until("\x07never", std::chrono::milliseconds(500));  // let the start settle
  std::vector<double> times;
  for (auto _ : state) {
    std::this_thread::sleep_for(kTypingGap);
    const auto sent = Clock::now();
    tavik.write("z");
    if (!tavik.read_until("z", std::chrono::seconds(5))) {
      state.SkipWithError("the key was not drawn within 5 s");
      break;
    }
    times.push_back(std::chrono::duration<double>(Clock::now() - sent).count());
    state.SetIterationTime(times.back());
    if (state.iterations() % 60 == 59) tavik.write("\x15");  // Ctrl+U keeps the composer one row
  }
  report_spread(state, std::move(times));
}
BENCHMARK(BM_TuiKeystrokeToScreen)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

#ifdef TAVIK_BENCH_TEST_SERVERS
// Keys typed while an answer streams in at 1000 tokens a second, one token per event (the
// finest chunking a provider sends): each iteration is one key, timed until it is drawn. The
// answer is long enough to outlast the typing, and the keys are counted as typed while streaming
// only when they went out before the server sent the answer's last event. Once the answer is done
// the typed line is sent as the next prompt, and `dropped` counts the keys that did not reach it.
//
// The rates come from both ends: `sent_tokens_per_s` is what the server managed, and
// `shown_tokens_per_s` runs until the end mark is on a screen model fed with everything tavik
// wrote (the raw bytes need not hold it whole: a frame writes only the cells that changed).
// `tavik_cpu_pct` is what keeping up costs tavik.
// `end_lag_ms` is how far the screen trailed the server's last event (the three closing events
// follow the end mark by about 3 ms, so a screen that keeps up shows a few milliseconds less
// than its true lag).
constexpr int kStreamingKeys = 30;
constexpr int kStreamedTokens = 6000;
constexpr std::chrono::microseconds kTokenPeriod{1000};
constexpr std::string_view kStreamEnd = "ZQXend";

bool screen_shows(const tavik::testing::VtScreen& screen, std::string_view needle) {
  for (const auto& row : screen.rows()) {
    if (row.find(needle) != std::string::npos) return true;
  }
  return false;
}

void BM_TuiKeystrokeWhileStreaming(benchmark::State& state) {
  tavik::testing::Script script;
  std::vector<std::string> tokens(kStreamedTokens, "ab ");
  tokens.emplace_back(kStreamEnd);
  std::string text;
  for (const auto& t : tokens) text += t;
  tavik::testing::ScriptedResponse answer = tavik::testing::text_response(text, tokens);
  answer.event_period = kTokenPeriod;
  script.responses.push_back(std::move(answer));
  script.fallback = tavik::testing::text_response("ok");
  tavik::testing::ModelServer server(script);

  Sandbox box(server.port());
  // Before tavik, which still reads into them while it is taken down.
  tavik::testing::VtScreen screen(100, 30);
  std::optional<Clock::time_point> end_shown;
  PtyTavik tavik(box);
  tavik.on_output([&](std::string_view bytes) {
    screen.feed(bytes);
    if (!end_shown && screen_shows(screen, kStreamEnd)) end_shown = Clock::now();
  });
  const auto shows = [&](std::string needle) { return [&screen, needle] { return screen_shows(screen, needle); }; };
  if (!tavik.read_until(shows(std::string(kFirstFrameMark)), std::chrono::seconds(20))) {
    state.SkipWithError("no first frame within 20 s");
    return;
  }
  tavik.drain_for(std::chrono::milliseconds(500));
  tavik.write("go");
  tavik.drain_for(std::chrono::milliseconds(200));
  tavik.write("\r");
  if (!tavik.read_until(shows("ab ab ab"), std::chrono::seconds(20))) {
    state.SkipWithError("the answer did not start streaming");
    return;
  }
  const auto stream_seen = Clock::now();
  const double cpu_at_start = tavik.cpu_seconds();
  int typed = 0;
  std::vector<Clock::time_point> sent_at;
  std::vector<double> times;
  for (auto _ : state) {
    tavik.drain_for(kTypingGap);
    const auto sent = Clock::now();
    tavik.write("^");
    // The composer holds every key typed so far: the key is drawn when the row shows one more.
    if (!tavik.read_until(shows(std::string(std::size_t(typed) + 1, '^')), std::chrono::seconds(5))) {
      state.SkipWithError("the key was not drawn within 5 s");
      break;
    }
    times.push_back(std::chrono::duration<double>(Clock::now() - sent).count());
    state.SetIterationTime(times.back());
    sent_at.push_back(sent);
    ++typed;
  }
  // Reading on while waiting, as a terminal does: a full pseudo-terminal would stall tavik.
  const auto answer_sent = [&] { return server.wait_for_streams(1, std::chrono::milliseconds(0)); };
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!answer_sent() && Clock::now() < deadline) tavik.drain_for(std::chrono::milliseconds(20));
  if (!answer_sent()) {
    state.SkipWithError("the server did not finish the answer within 60 s");
    return;
  }
  if (!tavik.read_until([&] { return end_shown.has_value(); }, std::chrono::seconds(30))) {
    state.SkipWithError("the end of the answer was not on the screen within 30 s of the server sending it");
    return;
  }
  const double cpu_in_stream = tavik.cpu_seconds() - cpu_at_start;
  tavik.drain_for(std::chrono::milliseconds(300));
  tavik.write("\r");
  if (!server.wait_for_requests(2, std::chrono::seconds(20))) {
    state.SkipWithError("the typed line was not sent as the next prompt");
    return;
  }
  const std::string body = server.requests()[1].body;
  int longest = 0;
  for (int run = 0; const char c : body) {
    run = c == '^' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  tavik::testing::StreamRecord stream;
  for (const auto& s : server.streams()) {
    if (!s.title) {
      stream = s;
      break;
    }
  }
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  const int typed_while_streaming = static_cast<int>(
      std::count_if(sent_at.begin(), sent_at.end(), [&](Clock::time_point t) { return t < stream.last_event_sent; }));
  report_spread(state, std::move(times));
  state.counters["typed_while_streaming"] = typed_while_streaming;
  state.counters["dropped"] = typed - longest;
  state.counters["sent_tokens_per_s"] = kStreamedTokens / seconds(stream.last_event_sent - stream.head_sent);
  state.counters["shown_tokens_per_s"] = kStreamedTokens / seconds(*end_shown - stream.head_sent);
  state.counters["end_lag_ms"] = seconds(*end_shown - stream.last_event_sent) * 1e3;
  // Of one core, from the first streamed frame to the end on the screen, keys included.
  state.counters["tavik_cpu_pct"] = 100 * cpu_in_stream / seconds(*end_shown - stream_seen);
}
BENCHMARK(BM_TuiKeystrokeWhileStreaming)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kStreamingKeys);
#endif  // TAVIK_BENCH_TEST_SERVERS

}  // namespace
