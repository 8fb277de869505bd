#pragma once
// `.credentials.json` in the configuration directory: the tokens of the OpenAI account sign-in.
// Read here for provider resolution; keys of the file other than the tokens are kept as they are.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/error.hpp"
#include "platform/json/reader.hpp"

namespace tavik::config {

struct OpenAIOAuthTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_at;  // milliseconds since the Unix epoch
};

struct Credentials {
  std::optional<OpenAIOAuthTokens> openai_oauth;
  json::Value rest = json::Value::object();
};

json::ReadStatus read_json(const json::Node& n, OpenAIOAuthTokens& out);
json::ReadStatus read_json(const json::Node& n, Credentials& out);

// The credentials of `<dir>/.credentials.json`; the empty record when the file does not exist.
// Errors: "failed to read tavik credentials at ..." / "failed to parse tavik credentials at ...:
// <reader message>" (never quoting a token: reader messages on this file name types and keys only).
Result<Credentials> read_credentials(const std::filesystem::path& dir);

}  // namespace tavik::config
