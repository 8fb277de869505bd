#include "hooks/executors/http.hpp"

#include <cstdlib>

#include "platform/http/client.hpp"
#include "platform/text/text.hpp"
#include "platform/base/environment.hpp"

namespace tavik::hooks {

namespace {

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::optional<std::string> header_name_problem(std::string_view name) {
  if (name.empty()) return "empty header name";
  for (unsigned char c : name) {
    if (!is_token_char(c)) return "invalid HTTP header name";
  }
  return std::nullopt;
}

std::optional<std::string> header_value_problem(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 32 && c != '\t') || c == 127) return "failed to parse header value";
  }
  return std::nullopt;
}

}  // namespace

std::string http_status_text(int status, std::string_view body) {
  if (status >= 200 && status <= 299) return {};
  std::string excerpt(text::take_scalars(body, 512));
  if (excerpt.size() < body.size()) excerpt += "\u2026";
  return "HTTP " + std::to_string(status) + " \u2014 " + excerpt;
}

async::Task<HookExecution> HttpHookExecutor::execute(const HookHandlerConfig& handler, const HookInput& input,
                                                     const HookRunOptions& options) const {
  if (handler.kind != HookHandlerKind::Http) co_return HookError::unsupported(handler.kind);
  const auto limit = effective_timeout(handler, options, kHttpHookDefaultTimeout);

  http::Request request;
  request.method = "POST";
  request.url = handler.url;
  request.total_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(limit);
  request.headers.set("Content-Type", "application/json");
  if (handler.headers) {
    for (const auto& [name, value] : *handler.headers) {
      if (auto problem = header_name_problem(name)) {
        co_return HookError::transport("build headers: invalid header name `" + name + "`: " + *problem);
      }
      if (auto problem = header_value_problem(value)) {
        co_return HookError::transport("build headers: invalid header value for `" + name + "`: " + *problem);
      }
      request.headers.set(name, value);
    }
  }
  if (handler.allowed_env_vars) {
    for (const auto& variable : *handler.allowed_env_vars) {
      std::optional<std::string> value = env::utf8(variable);
      if (!value) continue;
      std::string name = "X-Hook-Env-" + variable;
      if (auto problem = header_name_problem(name)) {
        co_return HookError::transport("build headers: invalid env header name `" + variable + "`: " + *problem);
      }
      if (auto problem = header_value_problem(*value)) {
        co_return HookError::transport("build headers: env var `" + variable +
                                       "` is not a valid header value: " + *problem);
      }
      request.headers.set(std::move(name), std::move(*value));
    }
  }
  auto body = input.to_json();
  if (!body) co_return HookError::transport("serialize input: " + body.error().message());
  request.body = std::move(*body);
  const std::string label = handler.label();

  http::Client client;
  auto response = co_await client.send(std::move(request));
  if (!response) {
    if (response.error().is_timeout()) co_return HookError::timed_out(limit);
    co_return HookError::transport("send: " + response.error().message());
  }
  const int status = response->status();
  auto bytes = co_await response->read_all();
  if (!bytes) {
    if (bytes.error().is_timeout()) co_return HookError::timed_out(limit);
    co_return HookError::transport("read body: " + bytes.error().message());
  }
  std::string text_body = text::to_valid_utf8(*bytes);
  ParsedHookOutput parsed = parse_http_response_body(text_body);
  HookRunOutput run;
  run.output = std::move(parsed.output);
  run.stdout_text = std::move(parsed.plain_text);
  run.output_error = std::move(parsed.error);
  run.stderr_text = http_status_text(status, text_body);
  run.command = label;
  run.exit_code = status;
  co_return run;
}

}  // namespace tavik::hooks
