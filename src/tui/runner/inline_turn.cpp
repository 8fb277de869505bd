#include "tui/runner/inline_turn.hpp"

#include <algorithm>
#include <variant>

#include "platform/log/log.hpp"

namespace tavik::tui::runner {
namespace {

// Local lines and notices are the interface's own words, not part of the conversation's flow:
// they never hold back what comes after them.
bool carries_no_message(const Message& entry) { return std::holds_alternative<protocol::SystemMessage>(entry.value); }

}  // namespace

std::uint64_t inline_commit_bound(const App& app, const TurnCommitMarks* turn) {
  const auto& entries = app.transcript.entries;
  if (!turn) return entries.size();
  // The turn shows output while it has live segments or once some of them became entries.
  bool showing = turn->sealed || !app.transcript.segments.empty();
  for (std::size_t i = turn->after_prompt; !showing && i < entries.size(); ++i)
    showing = !carries_no_message(entries[i]);
  std::size_t bound = std::min(showing ? turn->after_prompt : turn->before_prompt, entries.size());
  while (bound < entries.size() && carries_no_message(entries[bound])) ++bound;
  return bound;
}

bool seal_overflowing_output(App& app, bool overflows, TurnCommitMarks* turn) {
  if (!overflows) return false;
  const std::size_t before = app.transcript.entries.size();
  state::apply_stream_event(app.transcript, FlushSealed{app::now_timestamp(), FlushPolicy::DrainClosedStable});
  const std::size_t after = app.transcript.entries.size();
  if (!turn) return false;
  log::debug("inline_flush", "live output outgrew the screen; sealing it for the scrollback",
             {{"sealed_entries", std::to_string(after - before)}, {"finished", std::to_string(after)}});
  // Everything finished may go now, whether this seal added entries or an earlier flush did:
  // the screen cannot hold the turn's output any longer.
  if (turn->sealed && turn->after_prompt == after) return false;
  turn->sealed = true;
  turn->after_prompt = std::max(turn->after_prompt, after);
  return true;
}

}  // namespace tavik::tui::runner
