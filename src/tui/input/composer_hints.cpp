/*
 * Turns app state, clock readings and token counts supplied by the caller into the short strings
 * shown around the composer. The hint takes two steps: choose_hint picks one tip by priority, then
 * rotate_hint compares that tip with the caller's HintRotation and returns the line due at this
 * moment. The same HintRotation has to be passed on every call, because it is the only memory
 * between frames. The remaining functions keep no state and can be called in any order. Nothing
 * here reads a clock, so equal arguments give equal results.
 */
#include "tui/input/composer_hints.hpp"

#include <array>
#include <cstdio>

#include "platform/text/compact_count.hpp"

namespace tavik::tui::input {

namespace {

// The array length is written out by hand, so it has to change along with the list. Too many
// entries fail to compile, but too few compile quietly and leave empty verbs at the end, which
// spinner_verb would then return now and then. A few verbs hold non-ASCII letters, such as
// "Flambéing", so their byte length is larger than their width on screen.
constexpr std::array<std::string_view, 187> kVerbs = {"Accomplishing",
                                                      "Actioning",
                                                      "Actualizing",
                                                      "Architecting",
                                                      "Baking",
                                                      "Beaming",
                                                      "Beboppin'",
                                                      "Befuddling",
                                                      "Billowing",
                                                      "Blanching",
                                                      "Bloviating",
                                                      "Boogieing",
                                                      "Boondoggling",
                                                      "Booping",
                                                      "Bootstrapping",
                                                      "Brewing",
                                                      "Bunning",
                                                      "Burrowing",
                                                      "Calculating",
                                                      "Canoodling",
                                                      "Caramelizing",
                                                      "Cascading",
                                                      "Catapulting",
                                                      "Cerebrating",
                                                      "Channeling",
                                                      "Channelling",
                                                      "Choreographing",
                                                      "Churning",
                                                      "Zadivuva",
                                                      "Coalescing",
                                                      "Cogitating",
                                                      "Combobulating",
                                                      "Composing",
                                                      "Computing",
                                                      "Concocting",
                                                      "Considering",
                                                      "Contemplating",
                                                      "Cooking",
                                                      "Crafting",
                                                      "Creating",
                                                      "Crunching",
                                                      "Crystallizing",
                                                      "Cultivating",
                                                      "Deciphering",
                                                      "Deliberating",
                                                      "Determining",
                                                      "Dilly-dallying",
                                                      "Discombobulating",
                                                      "Doing",
                                                      "Doodling",
                                                      "Drizzling",
                                                      "Ebbing",
                                                      "Effecting",
                                                      "Elucidating",
                                                      "Embellishing",
                                                      "Enchanting",
                                                      "Envisioning",
                                                      "Evaporating",
                                                      "Fermenting",
                                                      "Fiddle-faddling",
                                                      "Finagling",
                                                      "Flambéing",
                                                      "Flibbertigibbeting",
                                                      "Flowing",
                                                      "Flummoxing",
                                                      "Fluttering",
                                                      "Forging",
                                                      "Forming",
                                                      "Frolicking",
                                                      "Frosting",
                                                      "Gallivanting",
                                                      "Galloping",
                                                      "Garnishing",
                                                      "Generating",
                                                      "Gesticulating",
                                                      "Germinating",
                                                      "Gitifying",
                                                      "Grooving",
                                                      "Gusting",
                                                      "Harmonizing",
                                                      "Hashing",
                                                      "Hatching",
                                                      "Herding",
                                                      "Honking",
                                                      "Hullaballooing",
                                                      "Hyperspacing",
                                                      "Ideating",
                                                      "Imagining",
                                                      "Improvising",
                                                      "Incubating",
                                                      "Inferring",
                                                      "Infusing",
                                                      "Ionizing",
                                                      "Jitterbugging",
                                                      "Julienning",
                                                      "Kneading",
                                                      "Leavening",
                                                      "Levitating",
                                                      "Lollygagging",
                                                      "Manifesting",
                                                      "Marinating",
                                                      "Meandering",
                                                      "Metamorphosing",
                                                      "Misting",
                                                      "Moonwalking",
                                                      "Moseying",
                                                      "Mulling",
                                                      "Mustering",
                                                      "Musing",
                                                      "Nebulizing",
                                                      "Nesting",
                                                      "Newspapering",
                                                      "Noodling",
                                                      "Nucleating",
                                                      "Orbiting",
                                                      "Orchestrating",
                                                      "Osmosing",
                                                      "Perambulating",
                                                      "Percolating",
                                                      "Perusing",
                                                      "Philosophising",
                                                      "Photosynthesizing",
                                                      "Pollinating",
                                                      "Pondering",
                                                      "Pontificating",
                                                      "Pouncing",
                                                      "Precipitating",
                                                      "Prestidigitating",
                                                      "Processing",
                                                      "Proofing",
                                                      "Propagating",
                                                      "Puttering",
                                                      "Puzzling",
                                                      "Quantumizing",
                                                      "Razzle-dazzling",
                                                      "Razzmatazzing",
                                                      "Recombobulating",
                                                      "Reticulating",
                                                      "Roosting",
                                                      "Ruminating",
                                                      "Sautéing",
                                                      "Scampering",
                                                      "Schlepping",
                                                      "Scurrying",
                                                      "Seasoning",
                                                      "Shenaniganing",
                                                      "Shimmying",
                                                      "Simmering",
                                                      "Skedaddling",
                                                      "Sketching",
                                                      "Slithering",
                                                      "Smooshing",
                                                      "Sock-hopping",
                                                      "Spelunking",
                                                      "Spinning",
                                                      "Sprouting",
                                                      "Stewing",
                                                      "Sublimating",
                                                      "Swirling",
                                                      "Swooping",
                                                      "Symbioting",
                                                      "Synthesizing",
                                                      "Tempering",
                                                      "Thinking",
                                                      "Thundering",
                                                      "Tinkering",
                                                      "Tomfoolering",
                                                      "Topsy-turvying",
                                                      "Transfiguring",
                                                      "Transmuting",
                                                      "Twisting",
                                                      "Undulating",
                                                      "Unfurling",
                                                      "Unravelling",
                                                      "Vibing",
                                                      "Waddling",
                                                      "Wandering",
                                                      "Warping",
                                                      "Whatchamacalliting",
                                                      "Whirlpooling",
                                                      "Whirring",
                                                      "Whisking",
                                                      "Wibbling",
                                                      "Working",
                                                      "Wrangling",
                                                      "Zesting",
                                                      "Zigzagging"};

// Gives the permission mode's name for use inside a hint id. The numbers are those of the mode
// cell and must stay in step with kPermissionModeDefault in the header.
std::string_view mode_name(std::uint8_t mode) {
  switch (mode) {
    case 0:
      return "acceptEdits";
    case 1:
      return "bypassPermissions";
    case 3:
      return "dontAsk";
    case 4:
      return "plan";
    case 5:
      return "auto";
    case 6:
      return "bubble";
    // Mode 2 has no case of its own and lands here, as does any number above 6. Since choose_hint
    // asks for a name only when the mode is not 2, a hint id ending in "default" comes from an
    // unlisted number: mode 9 gives "permission-mode:default".
    default:
      return "default";
  }
}

// Elapsed time that stops at zero. The values are unsigned, so with now = 100 and then = 500 a
// plain subtraction would wrap to a huge number and a press just made would look long expired.
// Here the result is 0, which counts as inside every time window.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now >= then ? now - then : 0; }

}  // namespace

// The checks run from top to bottom and the first true one returns, so their order is the
// priority. Moving a block changes which hint wins when several conditions hold at once. The id
// and both lines of the chosen tip feed the key in rotate_hint, so editing either one restarts the
// rotation.
Hint choose_hint(const HintConditions& c) {
  using prompt_tips::make_tip;
  // An open picker comes before everything else because its tip explains the keys in use right
  // now. With the slash picker open during a busy turn, the result is "slash-picker" and not
  // "loading".
  if (c.slash_picker_open) {
    return make_tip("slash-picker", "Use ↑/↓ to choose a command, Enter to insert it.",
                    "Keep typing to filter slash commands.");
  }
  if (c.at_mention_picker_open) {
    return make_tip("at-mention-picker", "Use @ to attach files or mention teammates.",
                    "Keep typing after @ to narrow file matches.");
  }
  // Tested ahead of the mode and busy checks, so a waiting permission request is not hidden by the
  // more general tips below it.
  if (c.permission_modal_open) {
    return make_tip("permission-pending", "Review the permission request before continuing.",
                    "Use the permission choices to allow, deny, or remember a decision.");
  }
  // Any mode other than the default stops the search here, even while the agent is busy: mode 4
  // with busy set gives "permission-mode:plan", not "loading".
  if (c.permission_mode != kPermissionModeDefault) {
    // The mode name is part of the id although the two lines are the same for every mode. Going
    // from plan to auto therefore changes the key in rotate_hint, and the hint starts again at its
    // first line.
    return make_tip("permission-mode:" + std::string(mode_name(c.permission_mode)),
                    "Shift+Tab cycles permission modes.", "Permission mode changes affect the next tool calls.");
  }
  // Reached only with no picker or modal open and the default permission mode. It outranks the
  // agent, task and goal tips, so busy together with active_goal gives "loading".
  if (c.busy) {
    return make_tip("loading", "You can keep typing while the agent works; Enter will queue it.",
                    "Esc twice can open message selection while work is active.");
  }
  if (c.agent_foregrounded) {
    return make_tip("foreground-agent", "Messages go to the foregrounded agent until you return to main.",
                    "Use the agent footer to switch back to the main session.");
  }
  if (c.coordinator_or_tasks) {
    return make_tip("coordinator-tasks", "Use /tasks to inspect coordinator and background work.",
                    "Coordinator agents can continue while you draft the next prompt.");
  }
  if (c.active_goal) {
    return make_tip("active-goal", "Use /goal to view or update the active goal.",
                    "The active goal can continue across completed turns.");
  }
  // No condition held, so the general tip is used. This makes the function total: callers get a
  // hint for every combination of flags.
  return prompt_tips::idle_default_tip("Type / for commands, @ for files, or ask a question.",
                                       "Paste code or logs directly; multi-line pastes are grouped.",
                                       "Use Shift+Tab to cycle permission modes.");
}

// The key is built from the id and all the lines, not from the id alone, so a tip that keeps its
// id but changes its wording also counts as new.
std::optional<std::string> rotate_hint(HintRotation& r, const Hint& hint, std::uint64_t now_ms) {
  std::string key = hint.id;
  // Control characters serve as separators because they do not turn up in ordinary hint text.
  // Without them the lines "ab", "c" and "a", "bc" would join to the same key, and a changed hint
  // could pass for the old one.
  key += '\x1E';
  for (std::size_t i = 0; i < hint.lines.size(); ++i) {
    if (i > 0) key += '\x1F';
    key += hint.lines[i];
  }
  if (key != r.key) {
    r.key = std::move(key);
    r.index = 0;
    r.next_rotation_ms = now_ms + kHintRotationMs;
  } else if (now_ms >= r.next_rotation_ms) {
    // The size test keeps the modulo away from zero for a hint with no lines and leaves a single
    // line in place. With two lines the index goes 0, 1, 0 and so on.
    if (hint.lines.size() >= 2) r.index = (r.index + 1) % hint.lines.size();
    // The new deadline counts from now, not from the old deadline. If a change was due at 17000 ms
    // and the next call comes at 40000 ms, the hint moves one line and the next change is due at
    // 52000 ms, with no run of quick catch-up changes.
    r.next_rotation_ms = now_ms + kHintRotationMs;
  }
  // After a reset the index is 0, so this catches a hint without lines, and also an index set out
  // of range by the caller. The caller then gets no text instead of a read past the end.
  if (r.index >= hint.lines.size()) return std::nullopt;
  return hint.lines[r.index];
}

// The remainder always falls inside the table: 374 gives index 0, "Accomplishing", and 375 gives
// index 1, "Actioning". No choice is remembered, so a caller that wants one verb to stay on screen
// must keep the number or the verb itself. The returned view points at a string literal and stays
// valid for the whole program.
std::string_view spinner_verb(std::uint64_t subsec_nanos) { return kVerbs[subsec_nanos % kVerbs.size()]; }
std::size_t spinner_verb_count() { return kVerbs.size(); }

// Joins symbol, word and name, all picked by the same level: level 0 without thinking gives "○
// effort low", and level 3 with thinking gives "◉ thinking xhigh".
std::string effort_text(std::uint8_t level, bool thinking) {
  static constexpr std::array<std::string_view, 4> kSymbols = {"○", "◐", "●", "◉"};
  static constexpr std::array<std::string_view, 4> kNames = {"low", "medium", "high", "xhigh"};
  // The level is unsigned, so one upper bound is enough, and every level from 4 up gives an empty
  // string. The test uses the size of kSymbols but also guards kNames, so the two tables must keep
  // the same length and order.
  if (level >= kSymbols.size()) return {};
  std::string out(kSymbols[level]);
  out += thinking ? " thinking " : " effort ";
  out += kNames[level];
  return out;
}

// With nothing used yet the result has known = false, which lets the caller tell "no figure" from
// a real 0 percent.
ContextLeft context_left(std::uint64_t used, std::uint64_t window) {
  if (used == 0) return {};
  // Covers a full or overrun window, and also a window of 0 with some tokens used. From here on
  // used is below window, so the subtraction cannot wrap and the division cannot be by zero.
  if (used >= window) return {true, 0};
  const std::uint64_t left = window - used;
  // Rounded to the nearest whole percent without overflowing for any window.
  const long double pct = 100.0L * static_cast<long double>(left) / static_cast<long double>(window);
  // Adding 0.5 before the cast, which drops the fraction, does the rounding. With 50000 of 200000
  // used, 75.0 becomes 75. The ends round too: 1 of 200000 used still shows 100, and 199999 of
  // 200000 used shows 0 although one token is left.
  return {true, static_cast<std::uint32_t>(pct + 0.5L)};
}

// A missing Left press is an empty optional, while a missing Ctrl+C is the time 0, so 0 is a real
// time for the first and "never" for the second.
std::optional<std::string> double_press_hint(std::optional<std::uint64_t> last_left_ms, std::uint64_t last_ctrl_c_ms,
                                             std::uint64_t now_ms) {
  // Left is tested first and so hides a pending Ctrl+C hint for a moment. With Ctrl+C at 1000 ms
  // and Left at 1500 ms, the Left text shows through 1900 ms, then the Ctrl+C text returns and
  // stays through 3000 ms. Both limits are inclusive.
  if (last_left_ms && since(now_ms, *last_left_ms) <= kDoublePressMs) return "press ← again for agents view";
  if (last_ctrl_c_ms != 0 && since(now_ms, last_ctrl_c_ms) <= kCtrlCConfirmMs) return "press Ctrl+C again to exit";
  return std::nullopt;
}

std::optional<std::string> long_idle_suggestion(std::uint64_t idle_ms, bool anything_running,
                                                std::uint64_t used_tokens) {
  // All three conditions must be met, and both thresholds are inclusive: exactly 3600000 ms idle
  // with exactly 8000 tokens and nothing running gives the suggestion, while one millisecond or
  // one token less gives none.
  if (idle_ms < kLongIdleMs || anything_running || used_tokens < kLongIdleTokens) return std::nullopt;
  return "/new to save ~" + text::format_compact_count(used_tokens) + " tokens";
}

}  // namespace tavik::tui::input
