#pragma once
// The hand-off block a sub-agent gets instead of its parent's transcript: the kind of hand-off,
// the caller's instructions and the parent task's description, and a policy that the facts are
// the parent's and must not be replayed. Its id is the SHA-256 of its body, so the same hand-off
// always gets the same id and text.

#include "platform/json/json.hpp"
#include "tool/sub_agent.hpp"

namespace tavik::tools_agent {

// Only for a mode other than none.
tool::ContextCapsule build_context_capsule(const tool::ContextRequest& context, const json::Value& metadata);

}  // namespace tavik::tools_agent
