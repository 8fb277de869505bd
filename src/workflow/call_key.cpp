/*
 * Gives an agent() call a key that stays the same across runs, and words the refusal of options it
 * does not take. agent_call_key passes each accepted option through canonical_json before hashing,
 * so neither the key order nor the number spelling of the caller's object changes the key.
 */
#include "workflow/call_key.hpp"
#include "platform/text/sha256.hpp"

#include <algorithm>
#include <cmath>

#include "api/cache_trace.hpp"

namespace tavik::workflow {

// Rebuilds the value depth first; a leaf that is not a float comes back as it is.
json::Value canonical_json(const json::Value& value) {
  if (value.is_object()) {
    json::Value out = json::Value::object();  // sorted by key
    for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = canonical_json(it.value());
    return out;
  }
  if (value.is_array()) {
    json::Value out = json::Value::array();
    for (const auto& v : value) out.push_back(canonical_json(v));
    return out;
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // Whole values within the exactly representable range are written as integers.
    constexpr double kExact = 9007199254740992.0;  // 2^53
    // 3.0 becomes unsigned 3 and -2.0 signed -2; 0.5, infinities, -0.0 and anything beyond 2^53
    // stay floating point, which also keeps both casts in range.
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= kExact && !(d == 0 && std::signbit(d))) {
      if (d < 0) return static_cast<std::int64_t>(d);
      return static_cast<std::uint64_t>(d);
    }
  }
  return value;
}

std::string agent_call_key(std::string_view prompt, const json::Value& options) {
  json::Value accepted = json::Value::object();
  if (options.is_object()) {
    for (auto name : kAgentOptionNames) {
      if (auto it = options.find(std::string(name)); it != options.end()) accepted[std::string(name)] = canonical_json(*it);
    }
  }
  std::string bytes(prompt);
  // The zero byte marks where the prompt ends: prompt "a" without options hashes the bytes a, 0,
  // {}.
  bytes += '\0';
  bytes += json::dump(accepted);
  return "agent:" + text::sha256_hex(bytes);
}

std::optional<std::string> unsupported_options_message(const json::Value& options) {
  if (!options.is_object()) return std::nullopt;
  std::string names;
  for (auto it = options.begin(); it != options.end(); ++it) {
    // {"notes": 1, "model": "x"} puts only notes in the list.
    if (std::find(kAgentOptionNames.begin(), kAgentOptionNames.end(), it.key()) != kAgentOptionNames.end()) continue;
    if (!names.empty()) names += ", ";
    names += it.key();
  }
  if (names.empty()) return std::nullopt;
  return "Unsupported workflow agent option(s): " + names +
         ". agent() options are control metadata only; put handoff data such as notes/results into the prompt text "
         "with json(value) or JSON.stringify(value, null, 2).";
}

}  // namespace tavik::workflow
