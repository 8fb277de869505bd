/*
 * Converts nodes of a parsed JSON value into typed C++ values and reports a mismatch as a
 * ReadStatus holding a message and, when known, a source offset. The reader that finds a fault
 * sets the offset from its node; enclosing record fields and elements fill it in only when it is
 * still unset, so the innermost known position wins. Nodes with hidden positions keep their source
 * map, so key order and repeats stay available while offsets stay unknown. Record::finish runs a
 * field table built beforehand over an object or an array. Offsets become readable text only in
 * ReadStatus::text.
 */
#include "platform/json/reader.hpp"

#include <limits>

#include "platform/text/text.hpp"

namespace tavik::json {

// `source` must be the text the offset was taken from. Without a source or an offset the bare
// message is returned, which is how errors on already parsed values come out.
std::string ReadStatus::text(std::string_view source) const {
  if (offset_ == kNoOffset || source.empty()) return message_;
  return message_ + position_suffix(source, offset_);
}

// ---- Node --------------------------------------------------------------------------------------

const std::vector<KeyPosition>* Node::source_keys() const {
  // Tests the map and not `positions_`, so a node from without_positions() still yields its keys.
  // Duplicate detection and document order inside tagged and untagged unions depend on this.
  if (!map_ || !value_->is_object()) return nullptr;
  const NodePosition* p = map_->find(value_);
  return p ? &p->keys : nullptr;
}

std::size_t Node::begin_offset() const {
  // Hidden positions must read as unknown even though the map could answer; an error raised inside
  // a union trial then stays without an offset until an enclosing reader supplies one.
  if (!positions_) return kNoOffset;
  const NodePosition* p = position();
  return p ? p->begin : kNoOffset;
}

std::size_t Node::end_offset() const {
  if (!positions_) return kNoOffset;
  const NodePosition* p = position();
  return p ? p->end : kNoOffset;
}

std::size_t Node::error_offset() const { return value_->is_structured() ? begin_offset() : end_offset(); }

namespace {

std::size_t skip_json_space(std::string_view text, std::size_t i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\t' || text[i] == '\r')) ++i;
  return i;
}

}  // namespace

// For `{"a":5 }` the value ends at offset 6, the space is skipped to 7, and the brace found there
// gives 8. If a comma stood at 7 instead, the result would be 7, since a comma is not consumed
// here.
std::size_t Node::settled_member_end() const {
  const std::size_t end = end_offset();
  if (end == kNoOffset) return end;
  // `map_` cannot be null here: a known end offset was itself looked up through the map.
  const std::string_view text = map_->text();
  const std::size_t i = skip_json_space(text, end);
  return i < text.size() && text[i] == '}' ? i + 1 : i;
}

// Differs from the member form in stepping over a comma too. In `[5, 6]` the first element ends at
// 2, the comma is there, and skipping the space after it gives 4. In `[5 ]` the bracket at 3 gives
// 4.
std::size_t Node::settled_element_end() const {
  const std::size_t end = end_offset();
  if (end == kNoOffset) return end;
  const std::string_view text = map_->text();
  const std::size_t i = skip_json_space(text, end);
  if (i < text.size() && text[i] == ']') return i + 1;
  if (i < text.size() && text[i] == ',') return skip_json_space(text, i + 1);
  return i;
}

// ---- Error texts -------------------------------------------------------------------------------

namespace {

std::string backquoted(std::string_view s) {
  std::string out = "`";
  out += s;
  out += "`";
  return out;
}

}  // namespace

std::string describe(const Value& v) {
  using nlohmann::detail::value_t;
  switch (v.type()) {
    case value_t::null:
    case value_t::discarded:
      return "null";
    case value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    // The library stores signed and unsigned integers as separate types, so each is fetched at its
    // own 64-bit type; reading a large unsigned value as signed would print a negative number.
    case value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case value_t::number_float:
      return "floating point `" + format_double(v.get<double>()) + "`";
    case value_t::string:
      return "string " + text::debug_quoted(v.get_ref<const std::string&>());
    case value_t::array:
      return "sequence";
    case value_t::object:
      return "map";
    case value_t::binary:
      return "byte array";
  }
  return "value";
}

std::string one_of(const std::vector<std::string_view>& names) {
  switch (names.size()) {
    case 0:
      return "";
    case 1:
      return backquoted(names[0]);
    case 2:
      return backquoted(names[0]) + " or " + backquoted(names[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += backquoted(names[i]);
      }
      return out;
    }
  }
}

// Uses error_offset(), so a wrongly typed array or object is reported at its start and a scalar at
// its end. invalid_value() below uses the end for both.
ReadStatus invalid_type(const Node& n, std::string_view expected) {
  return ReadStatus::failure("invalid type: " + describe(n.value()) + ", expected " + std::string(expected),
                             n.error_offset());
}

ReadStatus invalid_value(const Node& n, std::string_view expected) {
  return ReadStatus::failure("invalid value: " + describe(n.value()) + ", expected " + std::string(expected),
                             n.end_offset());
}

ReadStatus missing_field(std::string_view key, std::size_t offset) {
  return ReadStatus::failure("missing field " + backquoted(key), offset);
}

ReadStatus duplicate_field(std::string_view key, std::size_t offset) {
  return ReadStatus::failure("duplicate field " + backquoted(key), offset);
}

ReadStatus unknown_field(std::string_view key, const std::vector<std::string_view>& expected, std::size_t offset) {
  if (expected.empty())
    return ReadStatus::failure("unknown field " + backquoted(key) + ", there are no fields", offset);
  return ReadStatus::failure("unknown field " + backquoted(key) + ", expected " + one_of(expected), offset);
}

ReadStatus unknown_variant(std::string_view variant, const std::vector<std::string_view>& expected,
                           std::size_t offset) {
  if (expected.empty()) {
    return ReadStatus::failure("unknown variant " + backquoted(variant) + ", there are no variants", offset);
  }
  return ReadStatus::failure("unknown variant " + backquoted(variant) + ", expected " + one_of(expected), offset);
}

ReadStatus invalid_length(std::size_t length, std::string_view expected, std::size_t offset) {
  return ReadStatus::failure("invalid length " + std::to_string(length) + ", expected " + std::string(expected),
                             offset);
}

// Carries no offset on purpose of position handling: the enclosing field or element can then
// supply its own through at_if_unset().
ReadStatus untagged_mismatch(std::string_view enum_name) {
  return ReadStatus::failure("data did not match any variant of untagged enum " + std::string(enum_name));
}

ReadStatus custom_error(const Node& n, std::string message) {
  return ReadStatus::failure(std::move(message), n.end_offset());
}

// ---- Built-in types ----------------------------------------------------------------------------

namespace {

// Accepts both integer storage types, because a non-negative number built from a signed C++
// integer is stored as signed. A float is a type error even when it is whole, such as `1.0`. `out`
// is written only on success.
template <class U>
ReadStatus read_unsigned(const Node& n, U& out, const char* name) {
  using nlohmann::detail::value_t;
  const Value& v = n.value();
  std::uint64_t x;
  if (v.type() == value_t::number_unsigned) {
    x = v.get<std::uint64_t>();
  } else if (v.type() == value_t::number_integer) {
    const std::int64_t s = v.get<std::int64_t>();
    // Must come before the cast: -1 would turn into the largest 64-bit value and pass the range
    // check for a 64-bit target.
    if (s < 0) return invalid_value(n, name);
    x = static_cast<std::uint64_t>(s);
  } else {
    return invalid_type(n, name);
  }
  // For an 8-bit target 255 passes and 300 is an invalid value, not an invalid type, as it is
  // still an integer.
  if (x > std::numeric_limits<U>::max()) return invalid_value(n, name);
  out = static_cast<U>(x);
  return {};
}

template <class S>
ReadStatus read_signed(const Node& n, S& out, const char* name) {
  using nlohmann::detail::value_t;
  const Value& v = n.value();
  if (v.type() == value_t::number_unsigned) {
    const std::uint64_t x = v.get<std::uint64_t>();
    // The limit is widened to unsigned 64 bits so that both sides compare as unsigned. With an
    // 8-bit target 127 passes and 200 is refused; checking after the narrowing cast would miss it.
    if (x > static_cast<std::uint64_t>(std::numeric_limits<S>::max())) return invalid_value(n, name);
    out = static_cast<S>(x);
    return {};
  }
  if (v.type() == value_t::number_integer) {
    const std::int64_t x = v.get<std::int64_t>();
    if (x < std::numeric_limits<S>::min() || x > std::numeric_limits<S>::max()) return invalid_value(n, name);
    out = static_cast<S>(x);
    return {};
  }
  return invalid_type(n, name);
}

}  // namespace

ReadStatus read_json(const Node& n, bool& out) {
  if (!n->is_boolean()) return invalid_type(n, "a boolean");
  out = n->get<bool>();
  return {};
}

ReadStatus read_json(const Node& n, std::string& out) {
  if (!n->is_string()) return invalid_type(n, "a string");
  out = n->get_ref<const std::string&>();
  return {};
}

ReadStatus read_json(const Node& n, std::uint8_t& out) { return read_unsigned(n, out, "u8"); }
ReadStatus read_json(const Node& n, std::uint16_t& out) { return read_unsigned(n, out, "u16"); }
ReadStatus read_json(const Node& n, std::uint32_t& out) { return read_unsigned(n, out, "u32"); }
ReadStatus read_json(const Node& n, std::uint64_t& out) { return read_unsigned(n, out, "u64"); }
ReadStatus read_usize(const Node& n, std::size_t& out) { return read_unsigned(n, out, "usize"); }
ReadStatus read_json(const Node& n, std::int8_t& out) { return read_signed(n, out, "i8"); }
ReadStatus read_json(const Node& n, std::int16_t& out) { return read_signed(n, out, "i16"); }
ReadStatus read_json(const Node& n, std::int32_t& out) { return read_signed(n, out, "i32"); }
ReadStatus read_json(const Node& n, std::int64_t& out) { return read_signed(n, out, "i64"); }

ReadStatus read_json(const Node& n, double& out) {
  // Integers are accepted as well and converted to double; the integer readers do not accept
  // floats in return.
  if (!n->is_number()) return invalid_type(n, "f64");
  out = n->get<double>();
  return {};
}

ReadStatus read_json(const Node& n, float& out) {
  if (!n->is_number()) return invalid_type(n, "f32");
  out = static_cast<float>(n->get<double>());
  return {};
}

ReadStatus read_json(const Node& n, Value& out) {
  out = n.value();
  return {};
}

// ---- Enumerations ------------------------------------------------------------------------------

ReadStatus read_variant(const Node& n, std::string& name, std::optional<Node>& payload, std::size_t& name_offset) {
  const Value& v = n.value();
  // Clears what a reused `payload` may hold. Callers tell a bare string from the object form by
  // whether it is empty.
  payload.reset();
  name_offset = kNoOffset;
  if (v.is_string()) {
    name = v.get_ref<const std::string&>();
    name_offset = n.end_offset();
    return {};
  }
  if (v.is_object()) {
    if (v.size() != 1) {
      if (!n.has_positions()) return invalid_value(n, "map with a single key");
      // Read from text: an empty object has no name where one is expected; with more keys the
      // reader expects the object to end after the first member.
      std::size_t at = n.end_offset();
      if (const auto* keys = n.source_keys(); keys && !keys->empty()) {
        // For `{"a":1,"b":2}` this is offset 6, just past the first value. An empty object keeps
        // the end of the object as its position.
        at = n.child(v.find(keys->front().key).value()).end_offset();
      }
      return ReadStatus::failure("expected value", at);
    }
    const auto it = v.begin();
    name = it.key();
    payload = n.child(it.value());
    if (n.has_positions()) {
      if (const auto* keys = n.source_keys(); keys && !keys->empty()) name_offset = keys->front().key_end;
    }
    return {};
  }
  // Read from text the reader gives up at the value's first byte; a parsed value is named.
  if (n.has_positions()) return ReadStatus::failure("expected value", n.begin_offset() + 1);
  return invalid_type(n, "string or map");
}

// The payload is checked before the caller looks the name up, so through read_enum `{"bogus":5}`
// fails with the "expected unit" error and not with "unknown variant".
ReadStatus read_variant_name(const Node& n, std::string& name, std::size_t& name_offset) {
  std::optional<Node> payload;
  ReadStatus st = read_variant(n, name, payload, name_offset);
  if (!st) return st;
  // Read from text only null stands for "no data"; parsed values (session updates) may also
  // carry an empty object.
  if (payload && !((*payload)->is_null() || (!n.has_positions() && (*payload)->is_object() && (*payload)->empty()))) {
    return invalid_type(*payload, "unit");
  }
  return {};
}

ReadStatus unit_where_data_expected(const Node& n, std::string_view expected) {
  (void)n;  // the reader reports this one without a position
  return ReadStatus::failure("invalid type: unit variant, expected " + std::string(expected));
}

// ---- Records -----------------------------------------------------------------------------------

ReadStatus Record::finish() {
  const Value& v = node_.value();
  if (v.is_object()) return read_object();
  if (v.is_array() && positional_) return read_array();
  return invalid_type(node_, expecting_);
}

// The order of the checks is the precedence: table field, ignored key, `rest`, then refusal. An
// ignored key therefore never lands in `rest`, and `rest` makes deny_unknown_fields() without
// effect.
ReadStatus Record::visit_key(const std::string& key, std::size_t key_end, const Value& value) {
  const std::size_t key_offset = node_.has_positions() ? key_end : kNoOffset;
  for (Field& f : fields_) {
    if (f.key != key) continue;
    if (f.seen) return duplicate_field(key, key_offset);
    f.seen = true;
    const Node child = node_.child(value);
    ReadStatus st = f.read(child);
    // When positions are hidden the settled end is unknown too, so this leaves the error unset and
    // an outer record that knows its positions fills it in.
    if (!st) st.at_if_unset(child.settled_member_end());
    return st;
  }
  for (std::string_view ignored : ignored_) {
    if (ignored == key) return {};
  }
  if (rest_) {
    // Happens only once an unknown key turns up; without one the target keeps its former value. A
    // target that is already an object keeps its entries, and equal keys are overwritten.
    if (!rest_->is_object()) *rest_ = Value::object();
    (*rest_)[key] = value;
    return {};
  }
  if (deny_unknown_) {
    std::vector<std::string_view> names;
    for (const Field& f : fields_) names.push_back(f.key);
    return unknown_field(key, names, key_offset);
  }
  return {};
}

ReadStatus Record::read_object() {
  const Value& v = node_.value();
  // Taken for nodes with hidden positions as well. A repeated key comes up once per occurrence,
  // which is what lets visit_key find `seen` already set.
  if (const auto* keys = node_.source_keys()) {
    // Document order, repeats included: the first fault in the text is the one reported.
    for (const KeyPosition& k : *keys) {
      ReadStatus st = visit_key(k.key, k.key_end, v.find(k.key).value());
      if (!st) return st;
    }
  } else {
    for (auto it = v.begin(); it != v.end(); ++it) {
      ReadStatus st = visit_key(it.key(), kNoOffset, it.value());
      if (!st) return st;
    }
  }
  // Runs after the keys, so a fault in a present field is reported before a missing one. Only
  // required fields count; an absent optional or defaulted target is left as it was.
  for (const Field& f : fields_) {
    if (!f.seen && f.presence == Presence::kRequired) return missing_field(f.key, node_.end_offset());
  }
  return {};
}

// Matches elements to fields by index alone, so ignored keys, `rest` and the refusal of unknown
// keys play no part.
ReadStatus Record::read_array() {
  const Value& v = node_.value();
  const std::size_t size = v.size();
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    Field& f = fields_[i];
    if (i < size) {
      const Node child = node_.child(v[i]);
      ReadStatus st = f.read(child);
      if (!st) return st.at_if_unset(child.settled_element_end());
      f.seen = true;
    } else if (f.presence != Presence::kDefaulted) {
      return invalid_length(size,
                            std::string(expecting_) + " with " + std::to_string(fields_.size()) +
                                (fields_.size() == 1 ? " element" : " elements"),
                            node_.end_offset());
    }
  }
  if (size > fields_.size()) {
    // From text the reader stops at the first value too many; a parsed value is refused whole.
    const Node extra = node_.child(v[fields_.size()]);
    // An unknown start means an already parsed value or hidden positions; the length error below
    // then goes out without an offset.
    if (extra.begin_offset() != kNoOffset) return ReadStatus::failure("trailing characters", extra.begin_offset() + 1);
    return invalid_length(size, "fewer elements in array");
  }
  return {};
}

// ---- Unions ------------------------------------------------------------------------------------

ReadStatus read_tag(const Node& n, std::string_view tag_key, std::string_view expecting, std::string& tag,
                    std::size_t& tag_offset) {
  const Value& v = n.value();
  tag_offset = kNoOffset;
  if (!v.is_object()) return invalid_type(n, expecting);
  // Counted up front because the lookup below returns a single entry and cannot show a repeat. A
  // second tag is thus reported before any complaint about the tag's type.
  if (const auto* keys = n.source_keys()) {
    int count = 0;
    for (const KeyPosition& k : *keys) {
      if (k.key == tag_key && ++count == 2) {
        return duplicate_field(tag_key, n.has_positions() ? k.key_end : kNoOffset);
      }
    }
  }
  const auto it = v.find(std::string(tag_key));
  if (it == v.end()) return missing_field(tag_key, n.end_offset());
  const Node tag_node = n.child(*it);
  if (!it->is_string()) return invalid_type(tag_node, "variant identifier");
  tag = it->get_ref<const std::string&>();
  // Kept for the caller, which looks the tag up in its table and reports an unknown name at the
  // end of the tag's value.
  tag_offset = tag_node.end_offset();
  return {};
}

}  // namespace tavik::json
