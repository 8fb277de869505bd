#pragma once
// The texts and kinds of the engine's failures: one place that turns what libcurl reports about
// a transfer into an error that names the host and the fix, so that no caller reads libcurl's
// own words. Internal to the HTTP library.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/types.hpp"

namespace tavik::http::detail {

Error make_error(ErrorKind kind, std::string message, std::string_view detail = {});
Error cancelled_error(const std::string& host);

// What is known of a transfer that libcurl ended with a failure.
struct TransferFailure {
  int code = 0;              // the CURLcode
  std::string code_text;     // libcurl's text for the code
  std::string detail;        // the error buffer's text, else `code_text`
  std::string host;
  bool connected = false;    // the request reached a connection (fresh or reused)
  std::chrono::milliseconds connect_timeout{0};
  std::optional<std::chrono::milliseconds> total_timeout;
  long os_errno = 0;         // of a failed connect
};

Error map_transfer_error(const TransferFailure& failure);

}  // namespace tavik::http::detail
