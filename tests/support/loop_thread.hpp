#pragma once
// A runtime whose loop runs on a thread of its own, as under a front end's blocking thread: the
// test's own thread stands outside the runtime and may block on work it hands the loop.

#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "platform/async/oneshot.hpp"
#include "platform/async/runtime.hpp"

namespace tavik::testing {

struct LoopThread {
  async::Runtime rt;
  std::optional<async::LoopHandle> handle;
  std::thread thread;
  std::shared_ptr<async::OneshotSender<bool>> stop;

  LoopThread() {
    auto [tx, rx] = async::oneshot<bool>();
    stop = std::make_shared<async::OneshotSender<bool>>(std::move(tx));
    std::promise<async::LoopHandle> ready;
    auto got = ready.get_future();
    thread = std::thread([this, &ready, rx = std::move(rx)]() mutable {
      rt.block_on([](std::promise<async::LoopHandle>* r, async::OneshotReceiver<bool> done) -> async::Task<void> {
        r->set_value(*async::LoopHandle::current());
        co_await done.recv();
      }(&ready, std::move(rx)));
    });
    handle = got.get();
  }
  ~LoopThread() {
    handle->post([stop = stop] { stop->send(true); });
    thread.join();
  }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;
};

}  // namespace tavik::testing
