// Waiting for a worker to be gone waits for all of it: a process whose main thread has ended
// looks like a zombie while its other threads still run and hold its files open.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "background/worker_process.hpp"

namespace tavik::background {
namespace {

int g_release_fd = -1;

void* wait_for_release(void*) {
  char c = 0;
  (void)::read(g_release_fd, &c, 1);
  ::_exit(0);
}

TEST(WorkerProcess, WaitingForAnExitWaitsForTheLastThreadNotOnlyTheMainOne) {
  int release[2] = {-1, -1};
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(release[1]);
    g_release_fd = release[0];
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, wait_for_release, nullptr) != 0) ::_exit(1);
    // The main thread ends (the thread's own exit, no unwinding); the process lives on in the other.
    ::syscall(SYS_exit, 0);
  }
  ::close(release[0]);
  const auto pid = static_cast<std::uint32_t>(child);
  const std::optional<std::uint64_t> ticks = process_start_ticks(pid);
  ASSERT_TRUE(ticks);

  // The main thread has ended: on its own, the process reads as no longer running.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (process_is_running(pid, ticks) == Liveness::Running && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(process_is_running(pid, ticks), Liveness::NotRunning);

  std::atomic<bool> returned = false;
  std::thread waiter([&] {
    wait_for_exit(pid, ticks, 120);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(returned) << "the wait ended while a thread of the process still ran";
  ::close(release[1]);  // the last thread ends, and with it the process
  waiter.join();
  EXPECT_TRUE(returned);
  ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace tavik::background
