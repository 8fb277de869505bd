#pragma once
// The loopback HTTP listener the browser is redirected to at the end of the sign-in: it listens
// on 127.0.0.1 only, waits at most five minutes, takes `code` and `state` from the callback's
// query and answers the browser with a short page.
//
// Only a request that carries this attempt's state speaks for the sign-in: it ends the wait with
// the code (or, for a refusal from the sign-in server, with its error). Every other request (a
// wrong or missing state, a favicon, another path) gets a 400 error page that tells nothing about
// the sign-in, and the wait goes on; so does it past connections that send nothing, send too much
// or stall, which are dropped unanswered when their own read time-out is up. A request is read up
// to the end of its request line, all the answer rests on. Each connection is read on its own,
// one request each, so none holds up another. Blocking: run it on a thread of its own; the cancel flag stops it within
// 100 ms.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "oauth/authorize_request.hpp"
#include "oauth/callback_input.hpp"
#include "oauth/callback_listener_error.hpp"

namespace tavik::oauth::listener {

struct ListenerOptions {
  std::uint16_t port = kCallbackPort;
  std::chrono::milliseconds deadline{std::chrono::minutes(5)};
  std::chrono::milliseconds io_timeout{std::chrono::seconds(3)};
};

using ListenerResult = std::variant<CallbackParams, OAuthCallbackError>;

ListenerResult serve_callback(std::string expected_state, const std::atomic<bool>& cancel,
                              ListenerOptions options = {});

// Percent-decoding of the listener ("+" stays; invalid UTF-8 becomes U+FFFD).
std::string percent_decode(std::string_view value);

// The pages the browser is shown.
std::string success_page();
std::string error_page(std::string_view message);

}  // namespace tavik::oauth::listener
