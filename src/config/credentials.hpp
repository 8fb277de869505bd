#pragma once
// `.credentials.json` in the configuration directory: the tokens of the OpenAI account sign-in.
//
// Keys of the file other than `openaiOAuth` survive every rewrite (inside `openaiOAuth` only the
// three known keys are kept). Rewrites are read, change, write: a file that cannot be read or
// parsed stops the change before anything is written, so a damaged file is never replaced. The
// file is written whole through a temporary file renamed over it, mode 0600 in a 0700 directory;
// readers see the old or the new file, never a torn one.
//
// Writers take the lock file `.credentials.json.lock` beside it, so two writers (a sign-in, a
// token refresh, a logout, in this process or another) never interleave their read and write.
// The token refresh holds it across its network exchange (see oauth/token_refresh.hpp) and
// writes through `write_credentials_locked`.
//
// No token ever appears in an error text: reader messages that would quote a value are cut.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/error.hpp"
#include "platform/fs/file_lock.hpp"
#include "platform/json/reader.hpp"

namespace tavik::config {

struct OpenAIOAuthTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_at;  // milliseconds since the Unix epoch

  bool operator==(const OpenAIOAuthTokens&) const = default;
};

struct Credentials {
  std::optional<OpenAIOAuthTokens> openai_oauth;
  json::Value rest = json::Value::object();  // every other top-level key, ordered by key
};

json::ReadStatus read_json(const json::Node& n, OpenAIOAuthTokens& out);
json::ReadStatus read_json(const json::Node& n, Credentials& out);

// A JSON reader message with any quoted string value cut out ("invalid type: string "...",
// expected u64" becomes "invalid type: string (value hidden), expected u64"): in files and answers
// that hold tokens, that value may be one.
std::string hide_quoted_values(std::string reader_message);

// `<dir>/.credentials.json` and `<dir>/.credentials.json.lock`.
std::filesystem::path credentials_file_path(const std::filesystem::path& dir);
std::filesystem::path credentials_lock_path(const std::filesystem::path& dir);

// The credentials of `<dir>/.credentials.json`; the empty record when the file does not exist.
// Errors: "failed to read tavik credentials at ..." / "failed to parse tavik credentials at ...:
// <reader message>; <fix>".
Result<Credentials> read_credentials(const std::filesystem::path& dir);

// The written form: two-space indentation, no final line break; `openaiOAuth` (accessToken, then
// refreshToken and expiresAt when present) first, then the other keys in byte order. Never fails.
std::string serialize_credentials(const Credentials& credentials);

// Replaces the stored tokens and keeps everything else in the file. Takes the credentials lock
// (waiting at most a minute for another writer); blocks on the file system.
Status write_credentials(const std::filesystem::path& dir, const OpenAIOAuthTokens& tokens);

// The same change for a caller that already holds the credentials lock; none removes the tokens.
Status write_credentials_locked(const std::filesystem::path& dir, const std::optional<OpenAIOAuthTokens>& tokens);

// Waits (at most `limit`) for the credentials lock of `dir`, creating the directory when needed.
Result<fs::FileLock> lock_credentials(const std::filesystem::path& dir,
                                      std::chrono::milliseconds limit = std::chrono::seconds(60));

// Signs out: removes the stored tokens, then in config.json clears `activeCustomProvider` when it
// names an entry whose apiKey is the OAuth token marker, removes `oauthAccount` and sets
// `hasCompletedOnboarding` false, `subscriptionNoticeCount` 0 and `hasAvailableSubscription`
// false. Nothing is changed when the credentials cannot be read.
Status logout_openai_oauth();
Status logout_openai_oauth_in(const std::filesystem::path& dir);

}  // namespace tavik::config
