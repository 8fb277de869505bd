#include "hooks/executor.hpp"

#include "hooks/executors/command.hpp"
#include "hooks/executors/http.hpp"

namespace tavik::hooks {

HookError HookError::timed_out(std::chrono::nanoseconds limit) {
  HookError e;
  e.kind = Kind::TimedOut;
  e.timeout = limit;
  return e;
}

HookError HookError::transport(std::string text) {
  HookError e;
  e.kind = Kind::Transport;
  e.text = std::move(text);
  return e;
}

HookError HookError::unsupported(HookHandlerKind kind) {
  HookError e;
  e.kind = Kind::Unsupported;
  e.text = std::string(hook_handler_kind_name(kind));
  return e;
}

std::string HookError::display() const {
  switch (kind) {
    case Kind::TimedOut:
      return "hook timed out after " + format_duration(timeout);
    case Kind::Cancelled:
      return "hook was cancelled";
    case Kind::Transport:
      return "hook transport error: " + text;
    case Kind::Unsupported:
      return "hook handler unsupported for hook type '" + text + "'";
    case Kind::IfPredicate:
      return "hook if-predicate evaluation failed: " + text;
  }
  return text;
}

std::string format_duration(std::chrono::nanoseconds duration) {
  const auto ns = static_cast<std::uint64_t>(duration.count() < 0 ? 0 : duration.count());
  auto render = [](std::uint64_t whole, std::uint64_t fraction, int digits, const char* unit) {
    std::string out = std::to_string(whole);
    if (fraction != 0) {
      std::string frac = std::to_string(fraction);
      frac.insert(0, static_cast<std::size_t>(digits) - frac.size(), '0');
      while (!frac.empty() && frac.back() == '0') frac.pop_back();
      out += "." + frac;
    }
    return out + unit;
  };
  if (ns >= 1'000'000'000) return render(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return render(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000) return render(ns / 1'000, ns % 1'000, 3, "\u00b5s");
  return std::to_string(ns) + "ns";
}

std::chrono::nanoseconds effective_timeout(const HookHandlerConfig& handler, const HookRunOptions& options,
                                           std::chrono::seconds fallback) {
  if (options.timeout) return *options.timeout;
  if (handler.timeout_secs) {
    // Seconds beyond what a duration can hold are as good as forever.
    constexpr std::uint64_t kMaxSeconds = 9'000'000'000ULL;
    return std::chrono::seconds(static_cast<std::int64_t>(std::min(*handler.timeout_secs, kMaxSeconds)));
  }
  return fallback;
}

async::Task<HookExecution> HookExecutorSet::execute(const HookHandlerConfig& handler, const HookInput& input,
                                                    const HookRunOptions& options) const {
  const std::shared_ptr<const HookExecutor>* slot = nullptr;
  switch (handler.kind) {
    case HookHandlerKind::Command:
      slot = &command;
      break;
    case HookHandlerKind::Prompt:
      slot = &prompt;
      break;
    case HookHandlerKind::Agent:
      slot = &agent;
      break;
    case HookHandlerKind::Http:
      slot = &http;
      break;
  }
  if (!slot || !*slot) co_return HookError::unsupported(handler.kind);
  auto executor = *slot;
  co_return co_await executor->execute(handler, input, options);
}

std::shared_ptr<const HookExecutorSet> HookExecutorSet::standard() {
  static const auto set = [] {
    auto s = std::make_shared<HookExecutorSet>();
    s->command = std::make_shared<CommandHookExecutor>();
    s->http = std::make_shared<HttpHookExecutor>();
    return std::shared_ptr<const HookExecutorSet>(std::move(s));
  }();
  return set;
}

}  // namespace tavik::hooks
