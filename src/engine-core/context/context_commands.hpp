#pragma once
// The user's commands over the session's context: /prune (show the counters and statistics,
// queue a sweep of old tool results, switch the prune level) and /compact (ask for a compaction
// at the next model request, optionally with instructions for the summary).
//
// The recognisers read the right-trimmed line; a line that is not the command is no match and
// goes on to the model as a prompt. The handlers only read and write the session's shared
// pruning records; the pruning layer and the query loop act on them at the next request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine-core/context/prune_layer.hpp"

namespace tavik::engine::context_prune {

struct PruneHelp {};
struct PruneContext {};
struct PruneStatsCommand {};
struct PruneSweep {
  std::optional<std::uint64_t> count;
};
struct PruneManual {
  enum class Mode : std::uint8_t { On, Off, Toggle } mode = Mode::Toggle;
};
using PruneCommand = std::variant<PruneHelp, PruneContext, PruneStatsCommand, PruneSweep, PruneManual>;

struct CompactCommand {
  std::optional<std::string> instructions;
};

std::optional<PruneCommand> parse_prune_command(std::string_view line);
std::string handle_prune_command(const PruneState& state, const PruneCommand& command);

std::optional<CompactCommand> parse_compact_command(std::string_view line);
std::string handle_compact_command(const PruneState& state, const std::optional<std::string>& instructions);

// Either command's reply when `line` is one of them; nothing otherwise.
std::optional<std::string> run_context_command(const PruneState& state, std::string_view line);

}  // namespace tavik::engine::context_prune
