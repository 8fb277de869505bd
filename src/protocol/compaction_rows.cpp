#include "protocol/compaction_rows.hpp"

#include <string>

namespace tavik::protocol::compaction_rows {

std::optional<Outcome> outcome_of(const json::Value& meta) {
  if (!meta.is_object()) return std::nullopt;
  Outcome out;
  auto trigger = meta.find(kTriggerKey);
  out.manual = trigger != meta.end() && trigger->is_string() && trigger->get<std::string>() == "manual";
  auto changed = meta.find(kChangedKey);
  out.changed = changed == meta.end() || !changed->is_boolean() || changed->get<bool>();
  return out;
}

}  // namespace tavik::protocol::compaction_rows
