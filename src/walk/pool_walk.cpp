/*
 * Runs one blocking-pool job per worker on a shared Walk, waits for them, then rethrows what the
 * walk recorded.
 */
#include "walk/pool_walk.hpp"

#include <vector>

namespace tavik::walk {

namespace {

// The job's own shared_ptr keeps the Walk alive while it works.
async::Task<void> pool_job(std::shared_ptr<Walk> walk) {
  co_await async::blocking([walk] { walk->work(); });
}

}  // namespace

async::Task<void> walk_on_pool(std::shared_ptr<Walk> walk, std::size_t jobs) {
  std::vector<async::JoinHandle<void>> workers;
  workers.reserve(jobs);
  for (std::size_t i = 0; i < jobs; ++i) workers.push_back(async::spawn(pool_job(walk)));
  try {
    for (auto& worker : workers) co_await worker.join();
  } catch (...) {
    walk->stop();
    throw;
  }
  walk->rethrow_if_failed();
}

}  // namespace tavik::walk
