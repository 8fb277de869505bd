#pragma once
// How much the model may think and answer in each turn the interface or a job's worker starts, from the effort
// level (none: "auto", the model's default) and whether the provider is OpenAI-style:
//
//   effort   thinking budget   max output tokens
//   low      4096              16000
//   medium   16000             32000
//   high     63999             64000
//   xhigh    127999            128000
//   unset    63999             64000
//
// The budget stays one token below the limit, since the limit has to hold the answer too. An
// OpenAI-style provider reasons by effort instead: budget 16000, limit 32000, and the effort
// itself (high when unset) as the request's reasoning effort.

#include <optional>
#include <string_view>

#include "launch/launch_options.hpp"
#include "session/prompt_executor.hpp"

namespace tavik::local_session {

session::ThinkingSettings thinking_settings(bool openai_style, std::optional<launch::EffortLevel> effort);

// The name says OpenAI-style: it holds "openai", "codex", "gpt" or "deepseek" in any ASCII case.
bool is_openai_compatible_name(std::string_view name);

// The provider's or the model's name says OpenAI-style.
bool openai_style(std::string_view provider, std::string_view model);

}  // namespace tavik::local_session
