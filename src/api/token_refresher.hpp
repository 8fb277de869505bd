#pragma once
// The way a provider asks for a fresh OAuth access token when the server refuses the one it
// holds. Providers own a shared handle and never look inside; the front end's wiring supplies the
// implementation that reads and rotates the stored sign-in.

#include <memory>
#include <string>

#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"

namespace tavik::api {

class TokenRefresher {
 public:
  virtual ~TokenRefresher() = default;

  // A developer-facing description (never the token itself).
  virtual std::string debug_text() const = 0;

  // Yields a new access token, or an error whose message is meant for the user.
  virtual async::Task<Result<std::string>> refresh() = 0;
};

using SharedTokenRefresher = std::shared_ptr<TokenRefresher>;

}  // namespace tavik::api
