#pragma once
// The output limit, thinking and reasoning effort of a turn's model requests: what the turn's
// request chose (the terminal interface fills it from its effort setting), else the executor's
// own. A thinking budget of 0 turns thinking off; an effort above 3 counts as high.

#include <cstdint>
#include <optional>

#include "api/request.hpp"
#include "engine-core/prompt/request.hpp"
#include "session/prompt_executor.hpp"

namespace tavik::engine::executor {

void apply_thinking_settings(prompt::QueryRequestSettings& request, const session::ThinkingSettings& turn,
                             std::uint32_t default_max_tokens,
                             const std::optional<api::ThinkingConfig>& default_thinking);

}  // namespace tavik::engine::executor
