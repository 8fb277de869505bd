#pragma once
// The standard base text of the system prompt: the instructions that do not depend on the
// session, kept byte-identical across turns so that providers can reuse their prompt cache.

#include <string_view>

namespace tavik::engine::prompt {

std::string_view base_system_prompt();

}  // namespace tavik::engine::prompt
