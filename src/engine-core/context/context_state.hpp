#pragma once
// What a session knows about its context window: the window of the current model, the usage at
// which automatic compaction starts, the last recorded usage and its source, and a pending
// request for a manual compaction with the user's instructions.
//
// Shared by handle between the pruning layer (which follows the window of each request's model),
// the query loop (records usage, reads the threshold, takes manual compaction requests) and the
// commands that show it or ask for a compaction. The numbers are single atomic words; only the
// instructions sit behind a mutex. A request is placed by writing the instructions before the
// pending flag and taken by clearing the flag before reading them, so it is taken at most once.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::engine::context_prune {

enum class UsageSource : std::uint8_t { Unknown = 0, Server = 1, Estimated = 2 };

// 80 % of w up to 20000; 80 % of (w - 20000) up to 400000; w - 400000 above (rounded down).
std::uint32_t compaction_threshold(std::uint32_t window);

// The room a request leaves the answer: 3000 tokens, or a quarter of a smaller window.
std::uint32_t answer_room(std::uint32_t window);

// What a compaction puts back at the least: the summary, whose request allows 4096 tokens.
inline constexpr std::uint64_t kSummaryRoom = 4096;

// The threshold for requests whose fixed part (system text, tool definitions, runtime context and
// the newest turn, which no compaction can remove) takes `fixed` tokens. The figure above stands
// while it leaves room for a summary above that part and the answer's room. It assumes that part
// is small beside the window; where it is not (a local model's 16k or 32k window, mostly taken by
// it, or a window just above 400000, whose figure is a few tokens), a compaction could never get
// under it and would run, losing the history, on every turn. There the threshold is the fixed
// part, the answer's room and 60 % of the room left between them and the window. `fixed` 0 (not
// measured yet) gives the figure above.
std::uint32_t compaction_threshold(std::uint32_t window, std::uint32_t fixed);

class ContextState {
 public:
  explicit ContextState(std::uint32_t window) : window_(window), threshold_(compaction_threshold(window)) {}
  // A session's own context that follows the automatic-compaction switch of `shared_with`: the
  // switch is the user's choice for every session of a front end, its usage is the session's own.
  ContextState(std::uint32_t window, const ContextState& shared_with)
      : window_(window), threshold_(compaction_threshold(window)), auto_compact_(shared_with.auto_compact_) {}

  std::uint32_t context_window() const { return window_.load(); }
  // The threshold in force: the window's own, raised for the fixed part last measured.
  std::uint32_t threshold() const {
    const std::uint32_t fixed = fixed_tokens_.load();
    const std::uint32_t own = threshold_.load();
    return fixed == 0 ? own : std::max(own, compaction_threshold(window_.load(), fixed));
  }
  void set_threshold(std::uint32_t value) { threshold_.store(value); }
  // What the fixed part of the latest request took (see compaction_threshold above).
  std::uint32_t fixed_tokens() const { return fixed_tokens_.load(); }
  void note_fixed_tokens(std::uint32_t tokens) { fixed_tokens_.store(tokens); }
  std::uint32_t usage() const { return usage_.load(); }
  UsageSource usage_source() const { return static_cast<UsageSource>(source_.load()); }
  void record_usage(std::uint32_t tokens, UsageSource source) {
    usage_.store(tokens);
    source_.store(static_cast<std::uint8_t>(source));
  }
  std::uint32_t ineffective_compactions() const { return ineffective_.load(); }
  void set_ineffective_compactions(std::uint32_t value) { ineffective_.store(value); }
  bool auto_compact() const { return auto_compact_->load(); }
  void set_auto_compact(bool on) { auto_compact_->store(on); }

  // A new window recomputes the threshold; the same window leaves everything as it is.
  void refresh_window(std::uint32_t window);

  // Places a manual compaction request; instructions are trimmed, and blank ones count as none.
  void request_manual_compact(std::optional<std::string_view> instructions);
  // Takes the pending request, if any: the outer optional says whether there was one.
  std::optional<std::optional<std::string>> take_manual_compact();

 private:
  std::atomic<std::uint32_t> window_;
  std::atomic<std::uint32_t> threshold_;
  std::atomic<std::uint32_t> usage_{0};
  std::atomic<std::uint32_t> fixed_tokens_{0};
  std::atomic<std::uint32_t> ineffective_{0};
  std::atomic<std::uint8_t> source_{0};
  std::shared_ptr<std::atomic<bool>> auto_compact_ = std::make_shared<std::atomic<bool>>(true);
  std::atomic<bool> pending_{false};
  std::mutex instructions_mutex_;
  std::optional<std::string> instructions_;
};

using ModelWindows = std::map<std::string, std::uint32_t, std::less<>>;

// Makes the state follow `model`'s window: its entry in `windows` (name trimmed, exact match),
// else `default_window`.
void lookup_by_name(const ModelWindows& windows, std::uint32_t default_window, ContextState& state,
                    std::string_view model);

// "Context window: W tokens\nCurrent usage:  U tokens (P%, source: S)\nAuto-compact:   on|off
// (threshold: T tokens)".
std::string status_label(const ContextState& state);

}  // namespace tavik::engine::context_prune
