#include "tools-shell/fallback_session_id.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace tavik::tools_shell {

namespace {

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
  return ns < 0 ? 0 : static_cast<unsigned __int128>(ns);
}

}  // namespace

std::string format_fallback_session_id(long long pid, unsigned __int128 nanoseconds) {
  return "sess-" + std::to_string(pid) + "-" + decimal(nanoseconds);
}

const std::string& fallback_session_id() {
  static const std::string id =
      format_fallback_session_id(static_cast<long long>(::getpid()), nanoseconds_since_epoch());
  return id;
}

}  // namespace tavik::tools_shell
