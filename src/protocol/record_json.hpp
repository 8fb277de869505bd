#pragma once
// Small pieces shared by the record readers and writers of this directory.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/reader.hpp"

namespace tavik::protocol {

// Reads the record of one kind of an internally tagged union from the union's object (its tag
// is skipped by the kind's reader) and stores it in `out` only when it reads whole. Errors carry
// no position of their own: they take that of the enclosing value.
template <class Record, class Union>
json::ReadStatus read_alternative(const json::Node& n, Union& out) {
  Record record{};
  json::ReadStatus st = read_json(n.without_positions(), record);
  if (st) out = std::move(record);
  return st;
}

// A JSON object held unchanged (raw tool input and output, `_meta`): only an object reads;
// null reads as none where the field is optional.
json::ReadStatus read_object(const json::Node& n, json::Value& out);
json::ReadStatus read_object(const json::Node& n, std::optional<json::Value>& out);

// The reading function of an object-valued field, for `Record::field`.
inline auto object_field(std::optional<json::Value>& target) {
  return [&target](const json::Node& n) { return read_object(n, target); };
}

// Writers of optional fields: the key is set only when the field holds a value.
template <class T>
void put_if(json::Value& object, std::string_view key, const std::optional<T>& value) {
  if (value) object[std::string(key)] = *value;
}

// A JSON array of the written elements, in list order.
template <class T, class Write>
json::Value write_list(const std::vector<T>& items, Write&& write) {
  json::Value out = json::Value::array();
  for (const T& item : items) out.push_back(write(item));
  return out;
}

}  // namespace tavik::protocol
