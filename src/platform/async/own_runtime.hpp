#pragma once
// Runs one task to its end for a caller that is not a coroutine: on a runtime of its own and on a
// thread of its own, so it never nests inside a runtime the calling thread may already be driving.

#include <exception>
#include <optional>
#include <thread>

#include "platform/async/runtime.hpp"

namespace tavik::async {

template <class T>
T run_on_own_runtime(Task<T> task) {
  std::optional<T> out;
  std::exception_ptr failure;
  std::thread([&] {
    try {
      Runtime runtime;
      out.emplace(runtime.block_on(std::move(task)));
    } catch (...) {
      failure = std::current_exception();
    }
  }).join();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

}  // namespace tavik::async
