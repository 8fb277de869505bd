#pragma once
// The planning protocol an ultraplan run starts with: the run's id, the manifest checklist (or
// the instruction to build an acceptance-criteria ledger), the phases of the protocol, the round
// limit and, last, the user's task. Every such prompt begins with kStartPromptHead.

#include <optional>
#include <string>
#include <string_view>

#include "types/ultraplan/run_state.hpp"

namespace tavik::tui::runner::ultraplan_cmd {

inline constexpr std::string_view kStartPromptHead = "You are starting TAVIK LOCAL ULTRAPLAN";

std::string compose_start_prompt(std::string_view task, std::string_view run_id,
                                 const std::optional<ultraplan::ManifestSnapshot>& manifest);

// The round-limit sentence for `round` under the cap (0: no cap), with its line feed.
std::string round_limit_line(std::uint32_t round, std::uint32_t cap);

}  // namespace tavik::tui::runner::ultraplan_cmd
