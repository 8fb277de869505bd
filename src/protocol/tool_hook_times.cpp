/*
 * Converts hook timings to the `_meta` object of an update and back; a list written by `to_meta`
 * comes back from `from_meta` equal and in the same order.
 */
#include "protocol/tool_hook_times.hpp"

namespace tavik::protocol::tool_hook_times {

json::Value to_meta(const std::vector<HookTime>& times) {
  json::Value list = json::Value::array();
  for (const HookTime& t : times) list.push_back(json::Value{{"durationMs", t.duration_ms}, {"name", t.name}});
  json::Value out = json::Value::object();
  out[std::string(kKey)] = std::move(list);
  return out;
}

std::optional<std::vector<HookTime>> from_meta(const json::Value& meta) {
  if (!meta.is_object()) return std::nullopt;
  auto it = meta.find(kKey);
  if (it == meta.end() || !it->is_array()) return std::nullopt;
  std::vector<HookTime> times;
  for (const json::Value& entry : *it) {
    if (!entry.is_object()) continue;
    auto name = entry.find("name");
    auto ms = entry.find("durationMs");
    if (name == entry.end() || !name->is_string() || ms == entry.end() || !ms->is_number_integer()) continue;
    // Only signed numbers are tested for a sign: an unsigned one above the int64 maximum would
    // turn negative in this conversion.
    if (!ms->is_number_unsigned() && ms->get<std::int64_t>() < 0) continue;
    times.push_back(HookTime{name->get<std::string>(), ms->get<std::uint64_t>()});
  }
  // May be empty: the list was there, but held no usable entry.
  return times;
}

}  // namespace tavik::protocol::tool_hook_times
