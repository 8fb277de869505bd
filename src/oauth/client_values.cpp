#include "oauth/client_values.hpp"

#include "platform/http/types.hpp"

#include <cstdlib>

#include "platform/log/log.hpp"
#include "platform/base/environment.hpp"

namespace tavik::oauth {
namespace {

bool is_loopback_http(std::string_view origin) {
  for (std::string_view host : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
    if (origin.substr(0, host.size()) != host) continue;
    const std::string_view rest = origin.substr(host.size());
    if (rest.empty() || rest.front() == ':' || rest.front() == '/') return true;
  }
  return false;
}

void append_form_component(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
                      c == '-' || c == '.' || c == '_';
    if (keep) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

}  // namespace

std::string token_endpoint_url() { return oauth_origin() + std::string(kTokenPath); }

std::string oauth_origin() {
  if (std::optional<std::string> value = env::get("TAVIK_OAUTH_ORIGIN")) {
    std::string origin = std::move(*value);
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    if (origin.starts_with("https://") || is_loopback_http(origin)) return origin;
    log::warn("tavik::oauth", "TAVIK_OAUTH_ORIGIN ignored: only https or a loopback http origin is accepted");
  }
  return std::string(kOAuthServerOrigin);
}


std::string chatgpt_responses_url() { return std::string(kChatGptBackendBaseUrl) + std::string(kChatGptResponsesPath); }

std::string form_urlencode(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    append_form_component(out, name);
    out += '=';
    append_form_component(out, value);
  }
  return out;
}

std::string status_line(int status) {
  std::string out = std::to_string(status);
  const std::string_view reason = http::reason_phrase(status);
  if (!reason.empty()) {
    out += ' ';
    out += reason;
  }
  return out;
}

}  // namespace tavik::oauth
