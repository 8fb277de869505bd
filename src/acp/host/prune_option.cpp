#include "acp/host/prune_option.hpp"

#include "engine-core/context/prune_layer.hpp"
#include "engine-core/context/prune_level.hpp"

namespace tavik::acp {
namespace {
constexpr std::string_view kOptionId = "context_prune";
}  // namespace

void connect_prune_option(AcpServerState& state, std::shared_ptr<api::PruneState> prune) {
  if (!prune) return;
  const auto options = state.config_options->snapshot();
  if (const auto* option = session::find_config_option(options, kOptionId)) {
    engine::context_prune::set_level(*prune, engine::context_prune::prune_level_from_value(option->current_value));
  }
  state.on_config_change = [prune, next = std::move(state.on_config_change)](const std::string& id,
                                                                             const std::string& value) {
    if (id == kOptionId) engine::context_prune::set_level(*prune, engine::context_prune::prune_level_from_value(value));
    return next ? next(id, value) : ok_status();
  };
}

}  // namespace tavik::acp
