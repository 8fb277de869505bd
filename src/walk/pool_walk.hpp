#pragma once
// Runs a Walk on the runtime's blocking pool: the caller's coroutine stays on the loop thread
// and resumes when every worker has finished. Cancelling the caller stops the walk; the workers
// already running return soon after.

#include <cstddef>
#include <memory>

#include "platform/async/runtime.hpp"
#include "walk/walker.hpp"

namespace tavik::walk {

async::Task<void> walk_on_pool(std::shared_ptr<Walk> walk, std::size_t jobs = default_walk_threads());

}  // namespace tavik::walk
