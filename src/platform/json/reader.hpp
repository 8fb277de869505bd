#pragma once
// Typed reading of JSON records with the system's reader error texts.
//
// Every record reader is a short table:
//
//   json::ReadStatus read_json(const json::Node& n, PlanEntry& out) {
//     return json::Record(n, "struct PlanEntry")
//         .required("content", out.content)
//         .required("priority", out.priority)   // an enum with its own read_json (read_enum)
//         .optional("note", out.note)           // std::optional<std::string>
//         .finish();
//   }
//
// and callers use `read_value<T>(value)` for a value already parsed or `read_text<T>(text)` for
// untrusted text. `read_json` overloads are found by argument-dependent lookup, so a record type
// declares its reader next to itself; the overloads here cover bool, integers, doubles, strings,
// std::optional, std::vector, std::map<std::string, T> and Value. `required` on a std::optional
// target means "must be present, may be null". Enumerations: `EnumTable` + `read_enum`; unions:
// `read_tagged` (internally tagged, e.g. on `type`), `read_external` (a name, or a one-key
// object holding the variant's data) and `read_untagged` (trials).
//
// The texts are those of the reader the system's messages quote:
//   missing field `x`                         duplicate field `x` (only when reading from text)
//   unknown field `x`, expected one of `a`, `b`   (records that deny unknown fields)
//   unknown variant `x`, expected `a` | `a` or `b` | one of `a`, `b`, `c` | there are no variants
//   invalid type: string "abc", expected u32   invalid value: integer `-1`, expected u32
//   invalid length 3, expected struct X with 11 elements
//   data did not match any variant of untagged enum X
// where the found value is described as: null, boolean `true`, integer `5`, floating point
// `1.5`, string "a\"b", sequence, map. Reading from text appends " at line L column C" (the end
// of the offending value, of the object for a missing field, of the key for duplicate and
// unknown fields); errors inside tagged and untagged unions carry no position of their own and
// take the position of the enclosing record field or element, or none at the top level.
//
// Record semantics: keys match exactly; unknown keys are skipped (or collected with `rest`, or
// refused with `deny_unknown_fields`); when reading from text the keys are visited in document
// order, so the first fault in the text is the one reported, and a known key given twice is
// refused; on an already-parsed value a repeated key was already resolved to its last value.
// Missing required fields are reported after all keys, in declared order. A record may also be
// given as an array of its values in declared order (the positional form): `required` and
// `optional` fields must then be present (null for none), `defaulted` ones may be left off at
// the end; a longer array is refused.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"

namespace tavik::json {

inline constexpr std::size_t kNoOffset = static_cast<std::size_t>(-1);

// The outcome of a read: success, or a message and the source offset it points at.
class [[nodiscard]] ReadStatus {
 public:
  ReadStatus() = default;
  static ReadStatus failure(std::string message, std::size_t offset = kNoOffset) {
    ReadStatus s;
    s.failed_ = true;
    s.message_ = std::move(message);
    s.offset_ = offset;
    return s;
  }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& message() const { return message_; }
  std::size_t offset() const { return offset_; }

  // Gives a position to an error that has none yet (the enclosing value's).
  ReadStatus& at_if_unset(std::size_t offset) {
    if (failed_ && offset_ == kNoOffset) offset_ = offset;
    return *this;
  }

  // The error as text: the message, plus " at line L column C" when it has a position in `text`.
  std::string text(std::string_view source = {}) const;
  Error to_error(std::string_view source = {}) const { return Error(text(source)); }

 private:
  bool failed_ = false;
  std::string message_;
  std::size_t offset_ = kNoOffset;
};

// A value being read, with the positions of its source text when it came from text.
class Node {
 public:
  Node(const Value& value) : value_(&value) {}  // NOLINT: implicit by design
  Node(const Value& value, const SourceMap* map, bool positions = true)
      : value_(&value), map_(map), positions_(positions) {}

  const Value& value() const { return *value_; }
  const Value* operator->() const { return value_; }
  const Value& operator*() const { return *value_; }

  // A node for a part of this one (same source, same position policy).
  Node child(const Value& part) const { return Node(part, map_, positions_); }

  // This node with its positions hidden: for values re-read from a buffer (union trials).
  Node without_positions() const { return Node(*value_, map_, false); }

  // Keys of an object in document order with repeats, when the node came from text.
  const std::vector<KeyPosition>* source_keys() const;

  bool has_positions() const { return positions_ && map_ != nullptr; }
  std::size_t begin_offset() const;  // kNoOffset when unknown
  std::size_t end_offset() const;
  // Where a type error about this value points: past a scalar, at an array or object.
  std::size_t error_offset() const;

  // Where an error without a position of its own, raised while reading this value as a member of
  // an object (or an element of an array), is reported: past the value, the white space after
  // it and the closing brace (or bracket; past a comma and the white space after it) when one
  // follows. kNoOffset when unknown.
  std::size_t settled_member_end() const;
  std::size_t settled_element_end() const;

 private:
  const NodePosition* position() const { return map_ ? map_->find(value_) : nullptr; }

  const Value* value_;
  const SourceMap* map_ = nullptr;
  bool positions_ = false;
};

// ---- Error texts -------------------------------------------------------------------------------

// How the reader names a value it did not expect: null, boolean `true`, integer `5`, ...
std::string describe(const Value& value);

// `a` | `a` or `b` | one of `a`, `b`, `c` (empty for none).
std::string one_of(const std::vector<std::string_view>& names);

ReadStatus invalid_type(const Node& n, std::string_view expected);
ReadStatus invalid_value(const Node& n, std::string_view expected);
ReadStatus missing_field(std::string_view key, std::size_t offset = kNoOffset);
ReadStatus duplicate_field(std::string_view key, std::size_t offset = kNoOffset);
ReadStatus unknown_field(std::string_view key, const std::vector<std::string_view>& expected,
                         std::size_t offset = kNoOffset);
ReadStatus unknown_variant(std::string_view variant, const std::vector<std::string_view>& expected,
                           std::size_t offset = kNoOffset);
ReadStatus invalid_length(std::size_t length, std::string_view expected, std::size_t offset = kNoOffset);
ReadStatus untagged_mismatch(std::string_view enum_name);
ReadStatus custom_error(const Node& n, std::string message);

// ---- Reading built-in types --------------------------------------------------------------------

ReadStatus read_json(const Node& n, bool& out);
ReadStatus read_json(const Node& n, std::string& out);
ReadStatus read_json(const Node& n, std::uint8_t& out);
ReadStatus read_json(const Node& n, std::uint16_t& out);
ReadStatus read_json(const Node& n, std::uint32_t& out);
ReadStatus read_json(const Node& n, std::uint64_t& out);
ReadStatus read_json(const Node& n, std::int8_t& out);
ReadStatus read_json(const Node& n, std::int16_t& out);
ReadStatus read_json(const Node& n, std::int32_t& out);
ReadStatus read_json(const Node& n, std::int64_t& out);
ReadStatus read_json(const Node& n, double& out);
ReadStatus read_json(const Node& n, float& out);
ReadStatus read_json(const Node& n, Value& out);  // any value, copied
// std::size_t is std::uint64_t here ("u64"); fields the messages call "usize" read with this.
ReadStatus read_usize(const Node& n, std::size_t& out);

template <class T>
ReadStatus read_json(const Node& n, std::optional<T>& out);
template <class T>
ReadStatus read_json(const Node& n, std::vector<T>& out);
template <class T>
ReadStatus read_json(const Node& n, std::map<std::string, T>& out);

// null reads as none; anything else as T.
template <class T>
ReadStatus read_json(const Node& n, std::optional<T>& out) {
  if (n->is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  ReadStatus st = read_json(n, inner);
  if (st) out = std::move(inner);
  return st;
}

template <class T>
ReadStatus read_json(const Node& n, std::vector<T>& out) {
  if (!n->is_array()) return invalid_type(n, "a sequence");
  std::vector<T> items;
  items.reserve(n->size());
  for (const Value& item : *n) {
    const Node child = n.child(item);
    T value{};
    ReadStatus st = read_json(child, value);
    if (!st) return st.at_if_unset(child.settled_element_end());
    items.push_back(std::move(value));
  }
  out = std::move(items);
  return {};
}

template <class T>
ReadStatus read_json(const Node& n, std::map<std::string, T>& out) {
  if (!n->is_object()) return invalid_type(n, "a map");
  std::map<std::string, T> items;
  for (auto it = n->begin(); it != n->end(); ++it) {
    const Node child = n.child(it.value());
    T value{};
    ReadStatus st = read_json(child, value);
    if (!st) return st.at_if_unset(child.settled_member_end());
    items.emplace(it.key(), std::move(value));
  }
  out = std::move(items);
  return {};
}

// ---- Enumerations ------------------------------------------------------------------------------

template <class E>
struct EnumEntry {
  E value;
  std::string_view name;
};

// Names <-> values of an enumeration, in declared order (the order the error texts list them).
template <class E, std::size_t N>
class EnumTable {
 public:
  constexpr explicit EnumTable(const EnumEntry<E> (&entries)[N]) {
    for (std::size_t i = 0; i < N; ++i) entries_[i] = entries[i];
  }

  constexpr std::string_view name(E value) const {
    for (const auto& e : entries_) {
      if (e.value == value) return e.name;
    }
    return {};
  }
  constexpr std::optional<E> find(std::string_view name) const {
    for (const auto& e : entries_) {
      if (e.name == name) return e.value;
    }
    return std::nullopt;
  }
  std::vector<std::string_view> names() const {
    std::vector<std::string_view> out;
    for (const auto& e : entries_) out.push_back(e.name);
    return out;
  }

 private:
  EnumEntry<E> entries_[N]{};
};

template <class E, std::size_t N>
constexpr EnumTable<E, N> enum_table(const EnumEntry<E> (&entries)[N]) {
  return EnumTable<E, N>(entries);
}

// Reads an externally tagged enumeration value: a bare string names a variant without data
// (`payload` stays empty); an object with a single key names the variant and holds its data.
// For a variant without data that object holds null ({} is also accepted on parsed values).
// Any other value fails: read from text with "expected value" (the reader stops at its first
// byte), on a parsed value with "invalid type: ..., expected string or map"; an object with
// another number of keys with "invalid value: map, expected map with a single key" (from text:
// "expected value"). `name_offset` is where an unknown name is reported.
ReadStatus read_variant(const Node& n, std::string& name, std::optional<Node>& payload, std::size_t& name_offset);

// As read_variant, for a variant without data: the object form must hold null or {}
// ("invalid type: ..., expected unit").
ReadStatus read_variant_name(const Node& n, std::string& name, std::size_t& name_offset);

// The error for a bare string naming a variant that carries data; `expected` is e.g.
// "newtype variant" or "struct variant".
ReadStatus unit_where_data_expected(const Node& n, std::string_view expected);

// Reads a payload-less enumeration value.
template <class E, std::size_t N>
ReadStatus read_enum(const Node& n, E& out, const EnumTable<E, N>& table) {
  std::string name;
  std::size_t offset = kNoOffset;
  ReadStatus st = read_variant_name(n, name, offset);
  if (!st) return st;
  const std::optional<E> value = table.find(name);
  if (!value) return unknown_variant(name, table.names(), offset);
  out = *value;
  return {};
}

// Reads an externally tagged enumeration value whose variants are listed in `table`: an unknown
// name fails with "unknown variant". The caller reads `payload` (empty for a bare string) as
// the variant's data.
template <class E, std::size_t N>
ReadStatus read_external(const Node& n, const EnumTable<E, N>& table, E& variant, std::optional<Node>& payload) {
  std::string name;
  std::size_t offset = kNoOffset;
  ReadStatus st = read_variant(n, name, payload, offset);
  if (!st) return st;
  const std::optional<E> value = table.find(name);
  if (!value) return unknown_variant(name, table.names(), offset);
  variant = *value;
  return {};
}

// ---- Records -----------------------------------------------------------------------------------

class Record {
 public:
  // `expecting` names the record in type errors and in the positional form's length error,
  // serde-style: "struct PlanEntry".
  Record(Node node, std::string_view expecting) : node_(node), expecting_(expecting) {}

  // Absent: "missing field `key`"; in the positional form: required.
  template <class T>
  Record& required(std::string_view key, T& target) {
    return field(key, Presence::kRequired, [&target](const Node& n) { return read_json(n, target); });
  }
  // Absent: `target` is left as it is (std::nullopt for an optional); in the positional form the
  // value must still be present (null for none).
  template <class T>
  Record& optional(std::string_view key, T& target) {
    return field(key, Presence::kOptional, [&target](const Node& n) { return read_json(n, target); });
  }
  // Absent, also at the end of the positional form: `target` is left as it is.
  template <class T>
  Record& defaulted(std::string_view key, T& target) {
    return field(key, Presence::kDefaulted, [&target](const Node& n) { return read_json(n, target); });
  }

  enum class Presence { kRequired, kOptional, kDefaulted };

  // A field with its own reading function.
  Record& field(std::string_view key, Presence presence, std::function<ReadStatus(const Node&)> read) {
    fields_.push_back({key, presence, std::move(read), false});
    return *this;
  }

  // Keys outside the table are refused with "unknown field `k`, expected ...".
  Record& deny_unknown_fields() {
    deny_unknown_ = true;
    return *this;
  }
  // A key that is neither a field nor unknown (a union's tag, read elsewhere).
  Record& ignore_key(std::string_view key) {
    ignored_.push_back(key);
    return *this;
  }
  // Unknown keys are kept here (an object) instead of being skipped.
  Record& rest(Value& target) {
    rest_ = &target;
    return *this;
  }
  // Refuses the positional form.
  Record& no_positional() {
    positional_ = false;
    return *this;
  }

  ReadStatus finish();

 private:
  struct Field {
    std::string_view key;
    Presence presence;
    std::function<ReadStatus(const Node&)> read;
    bool seen;
  };

  ReadStatus read_object();
  ReadStatus read_array();
  ReadStatus visit_key(const std::string& key, std::size_t key_end, const Value& value);

  Node node_;
  std::string_view expecting_;
  std::vector<Field> fields_;
  std::vector<std::string_view> ignored_;
  Value* rest_ = nullptr;
  bool deny_unknown_ = false;
  bool positional_ = true;
};

// ---- Unions ------------------------------------------------------------------------------------

// Reads the tag of an internally tagged union (`{"type": "text", ...}`): the node must be an
// object ("invalid type: ..., expected internally tagged enum X" with `expecting` =
// "internally tagged enum X"), hold `tag_key` ("missing field `type`"), once when read from text
// ("duplicate field `type`"), as a string ("... expected variant identifier").
ReadStatus read_tag(const Node& n, std::string_view tag_key, std::string_view expecting, std::string& tag,
                    std::size_t& tag_offset);

// The tag as a value of `table`; an unknown tag fails with "unknown variant" unless
// `unknown` is given, which then receives it. The variant's record is read from
// `n.without_positions()` with `.ignore_key(tag_key)`.
template <class E, std::size_t N>
ReadStatus read_tagged(const Node& n, std::string_view tag_key, std::string_view expecting,
                       const EnumTable<E, N>& table, E& out, std::optional<E> unknown = std::nullopt) {
  std::string tag;
  std::size_t tag_offset = kNoOffset;
  ReadStatus st = read_tag(n, tag_key, expecting, tag, tag_offset);
  if (!st) return st;
  if (auto v = table.find(tag)) {
    out = *v;
  } else if (unknown) {
    out = *unknown;
  } else {
    return unknown_variant(tag, table.names(), tag_offset);
  }
  return {};
}

// Tries each reader in turn on the value (positions hidden) and keeps the first that succeeds;
// when none does: "data did not match any variant of untagged enum <name>". A trial must write
// its output only on success.
template <class... Trials>
ReadStatus read_untagged(const Node& n, std::string_view name, Trials&&... trials) {
  const Node inner = n.without_positions();
  const bool matched = (... || static_cast<bool>(trials(inner)));
  if (matched) return {};
  return untagged_mismatch(name);
}

// ---- Entry points ------------------------------------------------------------------------------

// Reads a T from a value already parsed (no positions, no duplicate-key detection).
template <class T>
Result<T> read_value(const Value& value) {
  T out{};
  ReadStatus st = read_json(Node(value), out);
  if (!st) return st.to_error();
  return out;
}

// The root of a parsed document as a node that knows its positions.
inline Node root_node(const Document& doc) { return Node(doc.root(), &doc.positions()); }

// Reads a T from a parsed document; errors end with " at line L column C" where they have one.
template <class T>
Result<T> read_document(const Document& doc) {
  T out{};
  ReadStatus st = read_json(root_node(doc), out);
  if (!st) return st.to_error(doc.text());
  return out;
}

// Parses untrusted text and reads a T from it.
template <class T>
Result<T> read_text(std::string_view text) {
  auto doc = parse_document(text);
  if (!doc) return std::move(doc).error();
  return read_document<T>(*doc);
}

// ---- Writing helpers ---------------------------------------------------------------------------

// Sets `key` only when `value` holds something: for records that leave a none out.
template <class J, class T>
void set_if(J& object, std::string_view key, const std::optional<T>& value) {
  if (value) object[std::string(key)] = *value;
}

}  // namespace tavik::json
