#pragma once
// Renewal of the OpenAI OAuth access token with the refresh-token grant; the renewed tokens are
// stored in .credentials.json before they are returned.
//
// Refresh tokens rotate: the server hands out a new one with every refresh and refuses the old
// one from then on. So refreshes must never race with the same token:
// - within the process, one refresh per configuration directory runs at a time; callers that
//   arrive meanwhile wait for it and share its outcome;
// - across processes, the refresh holds the credentials lock from before it reads the store
//   until the new tokens are written, and it re-reads the store under the lock: when the stored
//   refresh token differs from the caller's (someone else refreshed, or signed in again), the
//   stored access token is returned if it is still fresh, and otherwise the stored refresh token
//   is the one sent;
// - a refresh that was sent always runs on to storing its answer, even when every caller has
//   given up waiting, so a rotated token is never lost.
// A store that cannot be read stops the refresh before anything is sent for the same reason.

#include <chrono>
#include <filesystem>
#include <string>

#include "config/credentials.hpp"
#include "oauth/token_endpoint.hpp"
#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"

namespace tavik::oauth {

inline constexpr std::chrono::seconds kRefreshTimeout{15};

// Errors (none quotes a token): "tavik OpenAI OAuth refresh token is empty — run `tavik` and
// `/login`"; "OAuth refresh HTTP request failed: ..."; "failed to read OAuth refresh response
// body: ..."; "OAuth refresh returned <status>: <body> — run `tavik` and `/login` to
// re-authenticate"; "failed to parse OAuth refresh response: ..."; the store's own errors.
async::Task<Result<config::OpenAIOAuthTokens>> refresh_openai_oauth_token(std::filesystem::path config_dir,
                                                                          std::string refresh_token,
                                                                          TokenEndpoint endpoint = {});

}  // namespace tavik::oauth
