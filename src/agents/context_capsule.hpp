#pragma once
// The hand-off block the Agent tool writes itself when a call asks for context and nothing has
// built one from the conversation yet. It carries no history: only the kind of hand-off, the
// caller's instructions, the parent task's description and the policy that the facts are the
// parent's. Its id is the SHA-256 of the body, so the same hand-off always reads the same.

#include "platform/json/json.hpp"
#include "tool/sub_agent.hpp"

namespace tavik::agents {

// Called only with a mode other than none. `metadata` is the request's; its "description", when
// a string, becomes the parent task's description.
tool::ContextCapsule build_context_capsule(const tool::ContextRequest& context, const json::Value& metadata);

// Tokens of a capsule's text: each character outside ASCII counts as one, ASCII ones four to a
// token (rounded up); held at the largest 32-bit value.
std::uint32_t estimate_capsule_tokens(std::string_view text);

}  // namespace tavik::agents
