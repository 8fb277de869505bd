#pragma once
// What inline mode may write into the terminal's scrollback while a turn runs.
//
// A turn's output stays in the live viewport, where it can still change, until it no longer fits
// the screen; only then are its finished parts sealed into entries and written above the viewport.
// The prompt line that started the turn is held back too until the turn shows something, and local
// lines (notices, system lines) that follow the held position never hold anything back themselves.
//
//   marks = TurnCommitMarks::around_prompt(before, after);           // at dispatch
//   if (seal_overflowing_output(app, overflows, turn_running, &marks)) ...  // each inline frame
//   bound = inline_commit_bound(app, &marks);                         // then commit up to it

#include <cstddef>
#include <cstdint>

#include "tui/app/app.hpp"

namespace tavik::tui::runner {

struct TurnCommitMarks {
  std::size_t before_prompt = 0;  // finished entries before the turn's own prompt line
  std::size_t after_prompt = 0;   // finished entries once that line was added (later: after the last seal)
  bool sealed = false;            // the turn's output was sealed because it outgrew the screen

  static TurnCommitMarks around_prompt(std::size_t before, std::size_t after) { return {before, after, false}; }
};

// How many leading finished entries may be in the scrollback now: all of them between turns;
// during a turn, the position the turn recorded (its prompt line is held until the turn shows
// output), moved over the local lines right behind it, never past the finished entries.
std::uint64_t inline_commit_bound(const App& app, const TurnCommitMarks* turn);

// When the live output no longer fits the screen (`overflows`, measured by the caller), seals every
// finished live segment into entries. During a turn the turn is marked sealed and its held position
// moves to the end of the finished entries, so all of them may be committed. Returns whether the
// turn's held position moved.
bool seal_overflowing_output(App& app, bool overflows, TurnCommitMarks* turn);

}  // namespace tavik::tui::runner
