#pragma once
// Every way the OAuth callback listener's wait can fail, and the one-line text of each. They live
// with the listener, in the sign-in library.

#include "oauth/callback_listener_error.hpp"

namespace tavik::cli {

namespace oauth_listener = oauth::listener;

}  // namespace tavik::cli
