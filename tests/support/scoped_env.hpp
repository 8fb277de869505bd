#pragma once
// Sets (or, with nullopt, unsets) one environment variable for a test's scope and puts back what
// was there before. The value is laid over the program's environment reader, never written into
// the process environment, so other threads reading it meanwhile are safe; the program's own
// children (started through the process layer) see it too.

#include <optional>
#include <string>

#include "platform/base/environment.hpp"

namespace tavik::testing {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : override_(name, std::move(value)) {}
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  env::ScopedOverride override_;
};

}  // namespace tavik::testing
