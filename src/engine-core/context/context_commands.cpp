/*
 * Turns a typed line into a change on the session's shared pruning records and a reply text. A
 * parser first yields a typed command or no match, without touching any state; the handler then
 * acts on it through the PruneState. Sweeps and compactions are only queued here for the next
 * model request, while a level change is stored at once.
 */
#include "engine-core/context/context_commands.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "platform/text/text.hpp"

namespace tavik::engine::context_prune {
namespace {

constexpr std::string_view kPruneHelp =
    "/prune \xE2\x80\x94 Context pruning commands\n\n"
    "/prune context   \xE2\x80\x94 Show token usage and context window info\n"
    "/prune stats     \xE2\x80\x94 Show cumulative pruning statistics\n"
    "/prune sweep [n] \xE2\x80\x94 Clear recent tool results (optional count)\n"
    "/prune manual [on|off] \xE2\x80\x94 Toggle prune level: on=aggressive, off=off";

// Returns views into `s`, so the text behind it must outlive the result. Leading or repeated white
// space gives no empty words, because a piece is kept only when `i` moved past `start`.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    while (i < s.size() && !text::is_white_space(static_cast<unsigned char>(s[i]))) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
    while (i < s.size() && text::is_white_space(static_cast<unsigned char>(s[i]))) ++i;
  }
  return out;
}

// Takes digits with at most one leading plus sign. A number beyond 64 bits ends as nullopt through
// the range error of `from_chars`, like "-3" or "5x"; for a sweep, nullopt means no limit.
std::optional<std::uint64_t> unsigned_decimal(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<PruneCommand> parse_prune_command(std::string_view line) {
  line = text::trim_end(line);
  if (line == "/prune") return PruneHelp{};
  // The blank is part of the prefix, so "/prunes" is no match and stays a prompt. "/prune" with
  // trailing blanks was trimmed and got the help above.
  if (!line.starts_with("/prune ")) return std::nullopt;
  const auto parts = words(text::trim(line.substr(7)));
  if (parts.empty()) return std::nullopt;
  if (parts[0] == "context") return PruneContext{};
  if (parts[0] == "stats") return PruneStatsCommand{};
  if (parts[0] == "sweep") return PruneSweep{parts.size() > 1 ? unsigned_decimal(parts[1]) : std::nullopt};
  if (parts[0] == "manual") {
    // The mode starts as Toggle and stays so for a missing or unknown word, so a plain "/prune
    // manual" flips the level.
    PruneManual manual;
    if (parts.size() > 1 && (parts[1] == "on" || parts[1] == "true")) manual.mode = PruneManual::Mode::On;
    if (parts.size() > 1 && (parts[1] == "off" || parts[1] == "false")) manual.mode = PruneManual::Mode::Off;
    return manual;
  }
  return std::nullopt;
}

std::string handle_prune_command(const PruneState& state, const PruneCommand& command) {
  if (std::holds_alternative<PruneHelp>(command)) return std::string(kPruneHelp);
  if (std::holds_alternative<PruneContext>(command)) return status_label(*state.context);
  if (std::holds_alternative<PruneStatsCommand>(command)) {
    return "Prune level: " + std::string(prune_level_name(read_level(state))) + "\n" +
           api::to_string(state.stats->snapshot());
  }
  if (const auto* sweep = std::get_if<PruneSweep>(&command)) {
    // A count too large for the sweep cell clears as many results as the cell can name.
    queue_sweep(state, sweep->count ? SweepRequest::at_most(
                                          static_cast<std::uint32_t>(std::min<std::uint64_t>(*sweep->count, INT32_MAX)))
                                    : SweepRequest::all());
    return "Sweep queued (count: " + (sweep->count ? std::to_string(*sweep->count) : std::string("all")) +
           "). Tool results will be cleared on the next model request.";
  }
  // The other alternatives have returned by now, so the variant holds PruneManual. A new
  // alternative needs its own branch above, or `std::get` throws here.
  const auto& manual = std::get<PruneManual>(command);
  switch (manual.mode) {
    case PruneManual::Mode::On:
      set_level(state, PruneLevel::Aggressive);
      return "Context pruning set to aggressive (manual mode on).";
    case PruneManual::Mode::Off:
      set_level(state, PruneLevel::Off);
      return "Context pruning disabled (manual mode off).";
    case PruneManual::Mode::Toggle:
      break;
  }
  const PruneLevel old = read_level(state);
  // Whatever level is not Off goes to Off, and it is not remembered: toggling twice from such a
  // level ends at Aggressive.
  const PruneLevel next = old == PruneLevel::Off ? PruneLevel::Aggressive : PruneLevel::Off;
  set_level(state, next);
  return "Context pruning toggled: " + std::string(prune_level_name(old)) + " \xE2\x86\x92 " +
         std::string(prune_level_name(next));
}

std::optional<CompactCommand> parse_compact_command(std::string_view line) {
  line = text::trim_end(line);
  if (line.size() < 8 || !line.starts_with("/compact")) return std::nullopt;
  if (line.size() == 8) return CompactCommand{};
  // The command name has 8 characters, so index 8 is the first one after it and exists once the
  // size checks have passed. "/compactor" stops here, while "/compact: keep paths" goes on and
  // yields "keep paths".
  if (line[8] != ':' && line[8] != ' ') return std::nullopt;
  std::string_view rest = line.substr(8);
  while (!rest.empty() && (rest.front() == ':' || rest.front() == ' ')) rest.remove_prefix(1);
  rest = text::trim(rest);
  if (rest.empty()) return CompactCommand{};
  return CompactCommand{std::string(rest)};
}

std::string handle_compact_command(const PruneState& state, const std::optional<std::string>& instructions) {
  // Both figures are read before the request is placed, since the query loop may take it as soon
  // as it is pending and the reply shows them as the state before.
  const api::PruneStats before_stats = state.stats->snapshot();
  const std::string before = status_label(*state.context);
  std::string part;
  const std::string_view trimmed = instructions ? text::trim(*instructions) : std::string_view();
  if (!trimmed.empty()) {
    state.context->request_manual_compact(trimmed);
    part = "\n\nCompact instructions:\n" + std::string(trimmed);
  } else {
    state.context->request_manual_compact(std::nullopt);
  }
  return "Manual compact triggered. Old messages will be compacted on the next model request." + part +
         "\n\nBefore compact:\n" + before + "\n\nCumulative stats: " + api::to_string(before_stats);
}

std::optional<std::string> run_context_command(const PruneState& state, std::string_view line) {
  if (auto prune = parse_prune_command(line)) return handle_prune_command(state, *prune);
  if (auto compact = parse_compact_command(line)) return handle_compact_command(state, compact->instructions);
  return std::nullopt;
}

}  // namespace tavik::engine::context_prune
