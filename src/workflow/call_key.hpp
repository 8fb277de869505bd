#pragma once
// The key of an agent() call: a pure function of its prompt and its accepted options, so a
// resumed run that makes the same calls in the same order finds their journaled results.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"

namespace tavik::workflow {

// The option names agent() accepts, in key order. They are control metadata for the sub-agent
// run; anything else is refused so that hand-off data goes into the prompt, where the agent sees
// it.
inline constexpr std::array<std::string_view, 13> kAgentOptionNames = {
    "schema",    "label",   "phase",     "model",   "provider",      "modelProfile",  "model_profile",
    "isolation", "agentType", "agent_type", "cwd",   "maxIterations", "max_iterations"};

// A copy with every object's keys in ascending byte order at every depth, and every number that
// is a whole value written as an integer: 1 and 1.0 are one key.
json::Value canonical_json(const json::Value& value);

// "agent:" + SHA-256 (lowercase hex) of the prompt, a zero byte and the compact canonical JSON of
// the accepted options present (an empty object without options or for non-object options).
std::string agent_call_key(std::string_view prompt, const json::Value& options);

// The refusal for options naming keys outside the accepted set, or nothing.
std::optional<std::string> unsupported_options_message(const json::Value& options);

}  // namespace tavik::workflow
