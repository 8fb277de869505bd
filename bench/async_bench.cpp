// Costs of the runtime's building blocks: what a turn pays per event, per task, per pool hop
// and per child process.
#include "platform/async/channel.hpp"
#include "platform/async/runtime.hpp"
#include "platform/process/process.hpp"

#include <benchmark/benchmark.h>

#include <thread>

namespace async = tavik::async;
using async::Task;

namespace {

// Times channel, task, thread pool and child process operations, each inside a coroutine that
// block_on drives to its end on a fresh Runtime. The benchmark state is passed as a parameter, so
// the coroutine frame holds the reference itself and needs no lambda capture.
void BM_ChannelSameThread(benchmark::State& state) {
  async::Runtime rt;
  rt.block_on([](benchmark::State& st) -> Task<void> {
    auto [tx, rx] = async::channel<int>();
    for (auto _ : st) {
      for (int i = 0; i < 1000; ++i) tx.send(i);
      for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(co_await rx.recv());
    }
    st.SetItemsProcessed(st.iterations() * 1000);
  }(state));
}
BENCHMARK(BM_ChannelSameThread);

void BM_ChannelFromForeignThread(benchmark::State& state) {
  async::Runtime rt;
  rt.block_on([](benchmark::State& st) -> Task<void> {
    for (auto _ : st) {
      auto [tx, rx] = async::channel<int>();
      // The thread takes over the sender; once its callable is destroyed no sender is left, which
      // lets recv() come back empty and end the loop below.
      std::thread producer([s = std::move(tx)] {
        for (int i = 0; i < 10000; ++i) s.send(i);
      });
      while (auto v = co_await rx.recv()) benchmark::DoNotOptimize(*v);
      // Must come before the thread object goes out of scope, since destroying a joinable thread
      // terminates the program.
      producer.join();
    }
    st.SetItemsProcessed(st.iterations() * 10000);
  }(state));
}
BENCHMARK(BM_ChannelFromForeignThread)->UseRealTime();

void BM_SpawnJoin(benchmark::State& state) {
  async::Runtime rt;
  rt.block_on([](benchmark::State& st) -> Task<void> {
    for (auto _ : st) {
      // The lambda object dies with this statement while its task may still run, which is fine
      // only because it captures nothing.
      auto h = async::spawn([]() -> Task<int> { co_return 1; }());
      benchmark::DoNotOptimize((co_await h.join()).value());
    }
  }(state));
}
BENCHMARK(BM_SpawnJoin);

void BM_BlockingRoundTrip(benchmark::State& state) {
  async::Runtime rt;
  rt.block_on([](benchmark::State& st) -> Task<void> {
    for (auto _ : st) benchmark::DoNotOptimize(co_await async::blocking([] { return 1; }));
  }(state));
}
BENCHMARK(BM_BlockingRoundTrip)->UseRealTime();

void BM_ProcessRunTrue(benchmark::State& state) {
  async::Runtime rt;
  rt.block_on([](benchmark::State& st) -> Task<void> {
    for (auto _ : st) {
      tavik::process::Command c;
      c.program = "true";
      auto r = co_await tavik::process::run(std::move(c));
      benchmark::DoNotOptimize(r.ok());
    }
  }(state));
}
// Wall time is used because waiting for the child costs this thread hardly any CPU time.
BENCHMARK(BM_ProcessRunTrue)->UseRealTime();

}  // namespace
