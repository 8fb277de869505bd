#include "protocol/compaction_rows.hpp"

#include <string>
#include <utility>

namespace tavik::protocol::compaction_rows {

json::Value to_meta(std::vector<json::Value> rows) {
  json::Value list = json::Value::array();
  for (json::Value& row : rows) list.push_back(std::move(row));
  json::Value out = json::Value::object();
  out[std::string(kKey)] = std::move(list);
  return out;
}

std::optional<Outcome> outcome_of(const json::Value& meta) {
  if (!meta.is_object()) return std::nullopt;
  Outcome out;
  auto trigger = meta.find(kTriggerKey);
  out.manual = trigger != meta.end() && trigger->is_string() && trigger->get<std::string>() == "manual";
  auto changed = meta.find(kChangedKey);
  out.changed = changed == meta.end() || !changed->is_boolean() || changed->get<bool>();
  return out;
}

std::vector<Message> from_meta(const json::Value& meta) {
  std::vector<Message> out;
  if (!meta.is_object()) return out;
  auto it = meta.find(kKey);
  if (it == meta.end() || !it->is_array()) return out;
  for (const json::Value& row : *it) {
    if (!row.is_object()) continue;
    if (auto message = read_transcript_row(row)) out.push_back(std::move(message).value());
  }
  return out;
}

}  // namespace tavik::protocol::compaction_rows
