/*
 * Keeps the account sign-in tokens in the credentials file and undoes a sign-in on logout. A
 * change takes the lock from `lock_credentials`, re-reads the file, swaps the tokens in the parsed
 * record and writes the whole record back, so keys this code does not know travel along in `rest`.
 * `write_credentials_locked` is that step without the locking, for callers that already hold the
 * lock. Logout also edits config.json, after the tokens are gone and the lock's scope has ended.
 */
#include "config/credentials.hpp"

#include "config/config_dir.hpp"
#include "config/config_document.hpp"
#include "config/provider_resolution.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/files.hpp"
#include "platform/text/text.hpp"

namespace tavik::config {
namespace {

// Absent optional tokens get no key at all rather than a null.
json::OrderedValue tokens_json(const OpenAIOAuthTokens& t) {
  json::OrderedValue out = json::OrderedValue::object();
  out["accessToken"] = t.access_token;
  if (t.refresh_token) out["refreshToken"] = *t.refresh_token;
  if (t.expires_at) out["expiresAt"] = *t.expires_at;
  return out;
}

// Writes the whole record; the caller holds the credentials lock.
Status store_credentials(const std::filesystem::path& dir, const Credentials& credentials) {
  if (auto st = fs::create_private_dirs(dir); !st) {
    return std::move(st).error().context("failed to create tavik config dir at " + path_text(dir));
  }
  return write_private_config_file(credentials_file_path(dir), serialize_credentials(credentials), "credentials");
}

void reset_sign_in_keys(TavikConfigRoundTrip& config) {
  if (config.active_custom_provider) {
    for (const CustomProvider& p : config.custom_providers) {
      // Only the first entry with the active name is looked at: the `break` ends the search
      // whether or not its key is the marker. A provider with an ordinary API key therefore stays
      // active after logout.
      if (p.name != *config.active_custom_provider) continue;
      if (p.api_key == kOpenAIOAuthTokenMarker) config.active_custom_provider.reset();
      break;
    }
  }
  // The keyed erase and writes below need an object, so any other value is replaced first.
  if (!config.rest.is_object()) config.rest = json::Value::object();
  config.rest.erase("oauthAccount");
  config.rest["hasCompletedOnboarding"] = false;
  config.rest["subscriptionNoticeCount"] = 0;
  config.rest["hasAvailableSubscription"] = false;
}

}  // namespace

std::string hide_quoted_values(std::string message) {
  for (std::string_view lead : {"invalid type: string \"", "invalid value: string \""}) {
    const std::size_t at = message.find(lead);
    if (at == std::string::npos) continue;
    // `start` is the opening quote, and the cut begins one earlier, at the space. In `invalid
    // type: string "abc", expected u64`, `start` is 21 and `end` is 26, so 6 characters from index
    // 20 are replaced, and the expected type stays readable.
    const std::size_t start = at + lead.size() - 1;
    const std::size_t end = message.find(", expected", start);
    if (end != std::string::npos) message.replace(start - 1, end - start + 1, " (value hidden)");
  }
  return message;
}

json::ReadStatus read_json(const json::Node& n, OpenAIOAuthTokens& out) {
  OpenAIOAuthTokens t;
  json::ReadStatus st = json::Record(n, "struct OpenAIOAuthTokens")
                            .required("accessToken", t.access_token)
                            .optional("refreshToken", t.refresh_token)
                            .optional("expiresAt", t.expires_at)
                            .finish();
  // The result is moved out only when the whole object was read, so a failure leaves the caller's
  // value as it was.
  if (st) out = std::move(t);
  return st;
}

json::ReadStatus read_json(const json::Node& n, Credentials& out) {
  Credentials c;
  json::ReadStatus st = json::Record(n, "struct Credentials")
                            .optional("openaiOAuth", c.openai_oauth)
                            .rest(c.rest)
                            .no_positional()
                            .finish();
  if (st) out = std::move(c);
  return st;
}

std::filesystem::path credentials_file_path(const std::filesystem::path& dir) { return dir / kCredentialsFileName; }

std::filesystem::path credentials_lock_path(const std::filesystem::path& dir) {
  return dir / (std::string(kCredentialsFileName) + ".lock");
}

Result<Credentials> read_credentials(const std::filesystem::path& dir) {
  const std::filesystem::path path = credentials_file_path(dir);
  auto text = fs::read_file_if_exists(path);
  if (!text) return std::move(text).error().context("failed to read tavik credentials at " + path_text(path));
  if (!text->has_value()) return Credentials{};
  // Checked ahead of the parser so that bad bytes are reported as a failed read, not as a JSON
  // error.
  if (!text::is_valid_utf8(**text)) {
    return Error("stream did not contain valid UTF-8")
        .context("failed to read tavik credentials at " + path_text(path));
  }
  auto creds = json::read_text<Credentials>(**text);
  if (!creds) {
    // The text goes on past the reader's message with the fix the user needs, as every error about
    // bad input does: a damaged file is never rewritten for them (the sign-in it holds would be
    // lost), so they must mend it or remove it and sign in again.
    return Error("failed to parse tavik credentials at " + path_text(path) + ": " +
                 hide_quoted_values(creds.error().message()) +
                 "; fix the JSON in that file, or remove it and run `/login` again");
  }
  return std::move(*creds);
}

std::string serialize_credentials(const Credentials& credentials) {
  json::OrderedValue out = json::OrderedValue::object();
  if (credentials.openai_oauth) out["openaiOAuth"] = tokens_json(*credentials.openai_oauth);
  if (credentials.rest.is_object()) {
    for (auto it = credentials.rest.begin(); it != credentials.rest.end(); ++it) {
      // The typed field is the one source of this key. A copy in `rest` would otherwise overwrite
      // new tokens, or bring back tokens that a logout has just cleared.
      if (it.key() == "openaiOAuth") continue;
      out[it.key()] = json::OrderedValue(it.value());
    }
  }
  return json::dump_pretty(out);
}

Result<fs::FileLock> lock_credentials(const std::filesystem::path& dir, std::chrono::milliseconds limit) {
  fs::LockOptions options;
  // The lock file lives in the configuration directory, which may not exist before the first
  // sign-in.
  options.create_parent_dirs = true;
  options.dir_mode = 0700;
  const std::filesystem::path path = credentials_lock_path(dir);
  auto lock = fs::FileLock::lock_for(path, limit, options);
  if (!lock) return std::move(lock).error().context("failed to lock tavik credentials at " + path_text(path));
  // Two outcomes are told apart: an error means the lock could not be tried, an empty result that
  // `limit` ran out while another holder kept it.
  if (!lock->has_value()) {
    return Error("timed out waiting for the lock on tavik credentials at " + path_text(path) +
                 ": another tavik process is updating the sign-in; try again");
  }
  return std::move(**lock);
}

Status write_credentials_locked(const std::filesystem::path& dir, const std::optional<OpenAIOAuthTokens>& tokens) {
  // Read under the caller's lock, not passed in, so that changes another writer made to the other
  // keys before the lock was taken are kept. A read error returns before anything is written.
  auto current = read_credentials(dir);
  if (!current) return std::move(current).error();
  current->openai_oauth = tokens;
  return store_credentials(dir, *current);
}

Status write_credentials(const std::filesystem::path& dir, const OpenAIOAuthTokens& tokens) {
  // `lock` must stay in scope until the write has returned; it covers both the read and the write.
  auto lock = lock_credentials(dir);
  if (!lock) return std::move(lock).error();
  return write_credentials_locked(dir, tokens);
}

Status logout_openai_oauth() { return logout_openai_oauth_in(resolve_config_dir()); }

Status logout_openai_oauth_in(const std::filesystem::path& dir) {
  {
    // The tokens go first: if they cannot be removed, config.json is not touched. If the config
    // update fails afterwards, the error is returned with the tokens already removed.
    auto lock = lock_credentials(dir);
    if (!lock) return std::move(lock).error();
    if (auto st = write_credentials_locked(dir, std::nullopt); !st) return st;
  }
  return update_config_file(dir, [](TavikConfigRoundTrip& config) {
    reset_sign_in_keys(config);
    return ok_status();
  });
}

}  // namespace tavik::config
