#pragma once
// Running one configured handler: the executor interface, the set of executors a hook run holds
// (one optional slot per handler kind), the per-run options, and the error of a run that
// produced no output.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "hooks/input.hpp"
#include "hooks/output.hpp"
#include "hooks/settings.hpp"
#include "platform/async/runtime.hpp"

namespace tavik::hooks {

struct HookRunOptions {
  std::optional<std::string> matcher;  // the hook's matcher; no executor reads it
  // When present, wins over the handler's own timeout.
  std::optional<std::chrono::nanoseconds> timeout;
};

struct HookError {
  enum class Kind : std::uint8_t { TimedOut, Cancelled, Transport, Unsupported, IfPredicate };
  Kind kind = Kind::Transport;
  std::chrono::nanoseconds timeout{0};  // TimedOut
  std::string text;                     // Transport, Unsupported (kind name), IfPredicate

  static HookError timed_out(std::chrono::nanoseconds limit);
  static HookError transport(std::string text);
  static HookError unsupported(HookHandlerKind kind);

  // "hook timed out after 60s", "hook transport error: ...", "hook handler unsupported for hook
  // type 'agent'", ...
  std::string display() const;
};

// "60s", "2.5s", "250ms", "1.5µs", "3ns".
std::string format_duration(std::chrono::nanoseconds duration);

using HookExecution = std::variant<HookRunOutput, HookError>;

class HookExecutor {
 public:
  virtual ~HookExecutor() = default;
  // The arguments are borrowed until the returned task completes.
  virtual async::Task<HookExecution> execute(const HookHandlerConfig& handler, const HookInput& input,
                                             const HookRunOptions& options) const = 0;
};

// The limit of one run: the options' timeout, else the handler's own, else `fallback`.
std::chrono::nanoseconds effective_timeout(const HookHandlerConfig& handler, const HookRunOptions& options,
                                           std::chrono::seconds fallback);

struct HookExecutorSet {
  std::shared_ptr<const HookExecutor> command;
  std::shared_ptr<const HookExecutor> prompt;
  std::shared_ptr<const HookExecutor> agent;
  std::shared_ptr<const HookExecutor> http;

  // Picks the slot of the handler's kind; an empty slot gives Unsupported at once.
  async::Task<HookExecution> execute(const HookHandlerConfig& handler, const HookInput& input,
                                     const HookRunOptions& options) const;

  // The set every engine and front-end run uses: command and HTTP executors, no prompt or agent
  // executor.
  static std::shared_ptr<const HookExecutorSet> standard();
};

}  // namespace tavik::hooks
