#include "config/credentials.hpp"

#include "config/config_dir.hpp"
#include "config/config_document.hpp"
#include "platform/fs/files.hpp"
#include "platform/text/text.hpp"

namespace tavik::config {
namespace {

// Reader messages quote a mistyped string value ("invalid type: string "sk-...", expected
// u64"); in the credentials file that value may be a token, so it is left out.
std::string without_quoted_value(std::string message) {
  for (std::string_view lead : {"invalid type: string \"", "invalid value: string \""}) {
    const std::size_t at = message.find(lead);
    if (at == std::string::npos) continue;
    const std::size_t start = at + lead.size() - 1;
    const std::size_t end = message.find(", expected", start);
    if (end != std::string::npos) message.replace(start - 1, end - start + 1, " (value hidden)");
  }
  return message;
}

}  // namespace

json::ReadStatus read_json(const json::Node& n, OpenAIOAuthTokens& out) {
  OpenAIOAuthTokens t;
  json::ReadStatus st = json::Record(n, "struct OpenAIOAuthTokens")
                            .required("accessToken", t.access_token)
                            .optional("refreshToken", t.refresh_token)
                            .optional("expiresAt", t.expires_at)
                            .finish();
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

Result<Credentials> read_credentials(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / kCredentialsFileName;
  auto text = fs::read_file_if_exists(path);
  if (!text) return std::move(text).error().context("failed to read tavik credentials at " + path_text(path));
  if (!text->has_value()) return Credentials{};
  if (!text::is_valid_utf8(**text)) {
    return Error("stream did not contain valid UTF-8").context("failed to read tavik credentials at " + path_text(path));
  }
  auto creds = json::read_text<Credentials>(**text);
  if (!creds) {
    return Error("failed to parse tavik credentials at " + path_text(path) + ": " +
                 without_quoted_value(creds.error().message()) +
                 "; fix the JSON in that file, or remove it and run `/login` again");
  }
  return std::move(*creds);
}

}  // namespace tavik::config
