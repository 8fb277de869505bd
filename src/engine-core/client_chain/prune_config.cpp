#include "engine-core/client_chain/prune_config.hpp"

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/log/log.hpp"
#include "platform/base/environment.hpp"

namespace tavik::engine::wiring {

std::optional<std::uint64_t> parse_prune_turns(const char* value) {
  if (value == nullptr) return std::nullopt;
  std::string_view text(value);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Digits only (from_chars alone would take a sign); any byte that is not a digit, invalid
  // UTF-8 included, refuses the value.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

context_prune::PruneConfig prune_config_from_env() {
  constexpr std::string_view kTarget = "tavik::tui::wiring";
  context_prune::PruneConfig config;
  const std::optional<std::string> protected_turns = env::get("TAVIK_PRUNE_PROTECTED_TURNS");
  const std::optional<std::string> max_age_turns = env::get("TAVIK_PRUNE_MAX_AGE_TURNS");
  if (auto turns = parse_prune_turns(protected_turns ? protected_turns->c_str() : nullptr)) {
    config.protected_recent_turns = *turns;
    log::info(kTarget, "prune config override from env", {{"protected_recent_turns", std::to_string(*turns)}});
  }
  if (auto turns = parse_prune_turns(max_age_turns ? max_age_turns->c_str() : nullptr)) {
    config.tool_result_max_age_turns = *turns;
    config.error_input_max_age_turns = *turns;
    log::info(kTarget, "prune config override from env", {{"tool_result_max_age_turns", std::to_string(*turns)}});
  }
  return config;
}

}  // namespace tavik::engine::wiring
