#pragma once
// The session's pruning settings, with overrides from the environment:
// TAVIK_PRUNE_PROTECTED_TURNS replaces the protected recent turns; TAVIK_PRUNE_MAX_AGE_TURNS
// replaces both the tool-result and the failed-input age. Each override is logged at info level
// (target tavik::tui::wiring, "prune config override from env"); an unusable value is ignored
// without a message.

#include <cstdint>
#include <optional>

#include "engine-core/context/prune.hpp"

namespace tavik::engine::wiring {

// The whole value, untrimmed: an optional "+" and one or more ASCII digits fitting 64 bits.
// Unset, empty, invalid UTF-8, signed with "-", blanks or overflow give none.
std::optional<std::uint64_t> parse_prune_turns(const char* value);

context_prune::PruneConfig prune_config_from_env();

}  // namespace tavik::engine::wiring
