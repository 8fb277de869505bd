#pragma once
// Runs http handlers: the hook input JSON is POSTed to the handler's URL and the reply body is
// read as the hook's output; the status code stands in for an exit code. Header values are sent
// exactly as configured (no substitution); variables named in `allowedEnvVars` are sent as
// "X-Hook-Env-<name>" headers. Headers never appear in an error text.

#include "hooks/executor.hpp"

namespace tavik::hooks {

class HttpHookExecutor final : public HookExecutor {
 public:
  async::Task<HookExecution> execute(const HookHandlerConfig& handler, const HookInput& input,
                                     const HookRunOptions& options) const override;
};

inline constexpr std::chrono::seconds kHttpHookDefaultTimeout{30};

// "HTTP 503 — <body, cut at 512 characters with …>" for a status outside 200..299, else empty.
std::string http_status_text(int status, std::string_view body);

}  // namespace tavik::hooks
