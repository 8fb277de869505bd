/*
 * Picks the id that scopes a task list: one named by the environment first, then a non-empty
 * session id where the caller has one, then an id built from the process id and the clock. That
 * last one is made once and kept for the life of the process.
 */
#include "tools-shell/fallback_session_id.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/process/inherited_env.hpp"

namespace tavik::tools_shell {

namespace {

// `std::to_string` has no 128-bit form. Digits come out lowest first, 120 as "021", and are then
// reversed; the do-while makes 0 give "0".
std::string decimal(unsigned __int128 n) {
  std::string digits;
  do {
    digits += static_cast<char>('0' + static_cast<int>(n % 10));
    n /= 10;
  } while (n != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

unsigned __int128 nanoseconds_since_epoch() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A clock set before the epoch gives 0, as a negative count would turn into a huge unsigned one.
  return ns < 0 ? 0 : static_cast<unsigned __int128>(ns);
}

}  // namespace

std::string format_fallback_session_id(long long pid, unsigned __int128 nanoseconds) {
  return "sess-" + std::to_string(pid) + "-" + decimal(nanoseconds);
}

const std::string& fallback_session_id() {
  // Initialisation of a local static runs once even when threads race here.
  static const std::string id =
      format_fallback_session_id(static_cast<long long>(::getpid()), nanoseconds_since_epoch());
  return id;
}

std::string task_list_id(const tasks::EnvReader& env) {
  return tasks::task_list_id_from_env(env).value_or(fallback_session_id());
}

std::string task_list_id(const std::optional<std::string>& session_id) {
  if (auto named = tasks::task_list_id_from_env([](std::string_view name) { return process::child_variable(name); }))
    return *named;
  if (session_id && !session_id->empty()) return *session_id;
  return fallback_session_id();
}

std::string task_list_id() {
  // The interface hands TAVIK_SESSION_ID to children without writing the environment.
  return task_list_id([](std::string_view name) { return process::child_variable(name); });
}

}  // namespace tavik::tools_shell
