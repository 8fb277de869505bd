/*
 * Works out when a conversation should be compacted and hands manual compaction requests from the
 * command side to the query loop. A model name leads to a window, a changed window to a new base
 * threshold, and the fixed part of a request can raise that figure when it is read. The status
 * text draws on the same shared state.
 */
#include "engine-core/context/context_state.hpp"

#include "platform/text/text.hpp"

namespace tavik::engine::context_prune {

std::uint32_t compaction_threshold(std::uint32_t window) {
  const std::uint64_t w = window;
  if (w <= 20000) return static_cast<std::uint32_t>(w * 80 / 100);
  if (w <= 400000) return static_cast<std::uint32_t>((w - 20000) * 80 / 100);
  return static_cast<std::uint32_t>(w - 400000);
}

std::uint32_t answer_room(std::uint32_t window) { return std::min<std::uint32_t>(3000, window / 4); }

// Example: window 32768 and fixed 12000 give own 10214 and floor 15000. Own is below 15000 + 4096,
// so the result is 15000 + 60 % of 17768 = 25660.
std::uint32_t compaction_threshold(std::uint32_t window, std::uint32_t fixed) {
  const std::uint32_t own = compaction_threshold(window);
  if (fixed == 0) return own;
  const std::uint64_t floor = std::uint64_t{fixed} + answer_room(window);
  if (own >= floor + kSummaryRoom) return own;
  // Must come before the subtraction below: with floor above the window, the unsigned difference
  // would wrap to a huge value.
  if (floor >= window) return static_cast<std::uint32_t>(std::max<std::uint64_t>(own, std::min<std::uint64_t>(floor, UINT32_MAX)));
  const std::uint64_t raised = floor + (window - floor) * 60 / 100;
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(own, raised));
}

void ContextState::refresh_window(std::uint32_t window) {
  // A value stored through `set_threshold` therefore lasts until the window really changes.
  if (window_.load() == window) return;
  window_.store(window);
  threshold_.store(compaction_threshold(window));
}

void ContextState::request_manual_compact(std::optional<std::string_view> instructions) {
  std::optional<std::string> value;
  if (instructions) {
    const std::string_view trimmed = text::trim(*instructions);
    if (!trimmed.empty()) value = std::string(trimmed);
  }
  {
    std::lock_guard lock(instructions_mutex_);
    instructions_ = std::move(value);
  }
  pending_.store(true);
}

std::optional<std::optional<std::string>> ContextState::take_manual_compact() {
  // The exchange lets just one of several concurrent callers take a request.
  if (!pending_.exchange(false)) return std::nullopt;
  std::lock_guard lock(instructions_mutex_);
  std::optional<std::string> taken = std::move(instructions_);
  // A moved-from optional still counts as holding a value, so it is emptied explicitly.
  instructions_.reset();
  return std::optional<std::optional<std::string>>(std::move(taken));
}

void lookup_by_name(const ModelWindows& windows, std::uint32_t default_window, ContextState& state,
                    std::string_view model) {
  auto it = windows.find(text::trim(model));
  state.refresh_window(it == windows.end() ? default_window : it->second);
}

std::string status_label(const ContextState& state) {
  const std::uint64_t window = state.context_window();
  const std::uint64_t usage = state.usage();
  // The product is 64 bits wide, as usage above 42949672 times 100 would overflow 32; a zero
  // window shows 0 %.
  const std::uint64_t percent = window == 0 ? 0 : usage * 100 / window;
  std::string_view source = "unknown";
  if (state.usage_source() == UsageSource::Server) source = "server";
  if (state.usage_source() == UsageSource::Estimated) source = "estimated";
  std::string out = "Context window: " + std::to_string(window) + " tokens\nCurrent usage:  " + std::to_string(usage) +
                    " tokens (" + std::to_string(percent) + "%, source: ";
  out += source;
  out += ")\nAuto-compact:   ";
  out += state.auto_compact() ? "on" : "off";
  out += " (threshold: " + std::to_string(state.threshold()) + " tokens)";
  return out;
}

}  // namespace tavik::engine::context_prune
