/*
 * Copies a JSON object through unchanged and refuses any other kind of value, while the overload
 * for optional fields first turns null into none.
 */
#include "protocol/record_json.hpp"

namespace tavik::protocol {

json::ReadStatus read_object(const json::Node& n, json::Value& out) {
  if (!n->is_object()) return json::invalid_type(n, "a map");
  out = n.value();
  return {};
}

json::ReadStatus read_object(const json::Node& n, std::optional<json::Value>& out) {
  if (n->is_null()) {
    out.reset();
    return {};
  }
  json::Value object;
  json::ReadStatus st = read_object(n, object);
  if (st) out = std::move(object);
  return st;
}

}  // namespace tavik::protocol
