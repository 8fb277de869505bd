#pragma once
// The process environment, read in one place: the one reader of the variables the program was
// started with. Everything else asks it (or, better, takes the value as an option from whoever
// read it here), so that no library reads the environment behind its callers' backs, and a test
// lays the values it means over it instead of changing the process environment, which can crash
// a process whose other threads read it.
//
//   env::get("TAVIK_MAX_RETRIES")        // the variable's value, or nullopt when unset
//   env::ScopedOverride o({{"HOME", "/tmp/h"}, {"TAVIK_LOG", std::nullopt}});   // tests
//
// The program never writes its own environment (children get theirs through the process layer),
// so what is read here is what it was started with.

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavik::env {

using Variables = std::map<std::string, std::string, std::less<>>;

// Every variable, the overrides of a test applied.
Variables snapshot();

// Any thread. The value of `name`, or nullopt when it is not set.
std::optional<std::string> get(std::string_view name);

// Set and not empty.
std::optional<std::string> non_empty(std::string_view name);

// Set and valid UTF-8 (a value that is not counts as unset: it cannot be shown or compared as
// text).
std::optional<std::string> utf8(std::string_view name);

// A value read as a boolean switch: 1, on, yes and true in any case are on.
bool is_truthy(std::string_view value);

// For tests: while alive, these values are read instead (nullopt: unset). Overrides nest; each
// puts back what it found. Not for production code.
// For tests written as set-up and tear-down: lays one value over the reader until the next call
// for that name (nullopt: reads as unset), as setenv and unsetenv would, without writing the
// process environment. Not for production code.
void set_override(std::string name, std::optional<std::string> value);

class ScopedOverride {
 public:
  explicit ScopedOverride(std::initializer_list<std::pair<std::string, std::optional<std::string>>> values);
  ScopedOverride(std::string name, std::optional<std::string> value);
  ~ScopedOverride();
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

 private:
  // Per name: the override it replaced, or none when the process's own value showed.
  std::map<std::string, std::optional<std::optional<std::string>>, std::less<>> previous_;
};

}  // namespace tavik::env
