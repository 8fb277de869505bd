/*
 * Copies the stored option values into the shared pruning state once, then does the same for later
 * changes through a callback placed in front of the existing one.
 */
#include "acp/host/prune_option.hpp"

#include "engine-core/context/prune_layer.hpp"
#include "engine-core/context/prune_level.hpp"

namespace tavik::acp {
namespace {
constexpr std::string_view kOptionId = "context_prune";
constexpr std::string_view kAutoCompactId = "auto_compact";

// Every session's context shares the base's automatic-compaction switch, so the one option of
// the server reaches the sessions already open and those opened later.
void apply_auto_compact(const api::PruneState& prune, std::string_view value) {
  // Exact match: "on" enables, while "off" or "On" disables.
  if (prune.context) prune.context->set_auto_compact(value == "on");
}
}  // namespace

void connect_prune_option(AcpServerState& state, std::shared_ptr<api::PruneState> prune) {
  if (!prune) return;
  const auto options = state.config_options->snapshot();
  // An option missing from the store leaves the current level as it is.
  if (const auto* option = session::find_config_option(options, kOptionId)) {
    engine::context_prune::set_level(*prune, engine::context_prune::prune_level_from_value(option->current_value));
  }
  if (const auto* option = session::find_config_option(options, kAutoCompactId)) {
    apply_auto_compact(*prune, option->current_value);
  }
  // The old handler moves into the capture before the assignment replaces it; the captured shared
  // pointer keeps the pruning state alive after this call returns.
  state.on_config_change = [prune, next = std::move(state.on_config_change)](const std::string& id,
                                                                             const std::string& value) {
    if (id == kOptionId) engine::context_prune::set_level(*prune, engine::context_prune::prune_level_from_value(value));
    if (id == kAutoCompactId) apply_auto_compact(*prune, value);
    // The two ids handled above are passed on as well.
    return next ? next(id, value) : ok_status();
  };
}

}  // namespace tavik::acp
