#pragma once
// The hand-off block a fresh worker gets before its task when its caller asked for context but
// handed over no prepared capsule: the hand-off settings and the rules that follow from them,
// wrapped in a <ContextCapsule> whose id is the SHA-256 of the body, so equal settings give
// byte-identical blocks.

#include <string>

#include "tool/sub_agent.hpp"

namespace tavik::tool {

std::string worker_handoff_instructions(const ContextRequest& settings);

}  // namespace tavik::tool
