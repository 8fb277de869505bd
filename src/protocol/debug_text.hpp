#pragma once
// The debug text form: the one plain-text rendering of any record, tagged union, enumeration,
// text, number, list, optional value or path, built from declared names (types and variants in
// CamelCase, fields in snake_case). It is always a single line and never fails.
//
//   text       "a \"b\"\n"      quotes, backslash escapes for \ " \t \r \n \0; other
//                               non-printable and combining characters as \u{hex}; bytes that
//                               are not UTF-8 as \xHH
//   path       as a text (a lone UTF-16 surrogate of a Windows path as \u{d800})
//   bool, int  true / false, decimal digits
//   optional   None / Some(value)
//   list       [a, b] / []
//   record     Name { field: value, other: value } / Name (no fields)
//   variant    Name / Name(value, value) / Name { field: value }
//   JSON value Null / Bool(true) / Number(1) / String("x") / Array [..] / Object {"k": ..}
//
// Every type provides `void debug_text(std::string& out, const T&)` next to it (found by ADL),
// usually in a few lines with the writers below:
//
//   void debug_text(std::string& out, const PlanCoverageResult& r) {
//     DebugStruct(out, "PlanCoverageResult")
//         .field("covered", r.covered).field("missing", r.missing).field("unknown_ids", r.unknown_ids)
//         .finish();
//   }
//
// Enumerations with an EnumTable render as their declared name with no further code.

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "protocol/enum_table.hpp"

namespace tavik::protocol {

// ---- Leaves ------------------------------------------------------------------------------------

void debug_text(std::string& out, std::string_view text);
void debug_text(std::string& out, const std::string& text);
void debug_text(std::string& out, const char* text);
void debug_text(std::string& out, const std::filesystem::path& path);
// A UTF-16 text as Windows holds paths: a lone surrogate, which is not a character, is written
// as \u{d800} like a non-printable character.
void debug_text(std::string& out, std::u16string_view text);
void debug_text(std::string& out, bool value);
void debug_text(std::string& out, double value);
void debug_text(std::string& out, float value);

template <class T>
concept DebugInteger =
    std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char8_t> &&
    !std::same_as<T, char16_t> && !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>;

void append_debug_integer(std::string& out, std::intmax_t value);
void append_debug_unsigned(std::string& out, std::uintmax_t value);

template <DebugInteger T>
void debug_text(std::string& out, T value) {
  if constexpr (std::is_signed_v<T>) {
    append_debug_integer(out, value);
  } else {
    append_debug_unsigned(out, value);
  }
}

template <NamedEnum E>
void debug_text(std::string& out, E value) {
  out += declared_name(value);
}

// A JSON value held unchanged in a record: Null, Bool(true), Number(1.5), String("x"),
// Array [..], Object {"k": ..} (keys in the value's own order).
void append_debug_json(std::string& out, const nlohmann::json& value);
void append_debug_json(std::string& out, const nlohmann::ordered_json& value);

// Only the JSON value types themselves: nothing converts into one implicitly.
template <class J>
requires std::same_as<J, nlohmann::json> || std::same_as<J, nlohmann::ordered_json>
void debug_text(std::string& out, const J& value) { append_debug_json(out, value); }

// Appends the body of a quoted text (no quotes) with its escapes; exposed for writers of
// composite forms that need the escaping alone.
void append_debug_escaped(std::string& out, std::string_view bytes);
void append_debug_escaped(std::string& out, std::u16string_view units);

// ---- Containers (declared first so that they nest in any order) --------------------------------

template <class T>
void debug_text(std::string& out, const std::optional<T>& value);
template <class T, class A>
void debug_text(std::string& out, const std::vector<T, A>& values);
template <class K, class V, class C, class A>
void debug_text(std::string& out, const std::map<K, V, C, A>& values);

// ---- Writers -----------------------------------------------------------------------------------

// Name { a: x, b: y }, or Name alone when no field is added.
class DebugStruct {
 public:
  DebugStruct(std::string& out, std::string_view name) : out_(out) { out_ += name; }

  template <class T>
  DebugStruct& field(std::string_view name, const T& value) {
    out_ += any_ ? ", " : " { ";
    any_ = true;
    out_ += name;
    out_ += ": ";
    debug_text(out_, value);
    return *this;
  }

  void finish() {
    if (any_) out_ += " }";
  }

 private:
  std::string& out_;
  bool any_ = false;
};

// Name(x, y), or Name alone when no value is added.
class DebugTuple {
 public:
  DebugTuple(std::string& out, std::string_view name) : out_(out) { out_ += name; }

  template <class T>
  DebugTuple& field(const T& value) {
    out_ += any_ ? ", " : "(";
    any_ = true;
    debug_text(out_, value);
    return *this;
  }

  void finish() {
    if (any_) out_ += ")";
  }

 private:
  std::string& out_;
  bool any_ = false;
};

// [x, y] for any sequence.
class DebugList {
 public:
  explicit DebugList(std::string& out) : out_(out) { out_ += '['; }

  template <class T>
  DebugList& entry(const T& value) {
    if (any_) out_ += ", ";
    any_ = true;
    debug_text(out_, value);
    return *this;
  }

  template <class Range>
  DebugList& entries(const Range& range) {
    for (const auto& v : range) entry(v);
    return *this;
  }

  void finish() { out_ += ']'; }

 private:
  std::string& out_;
  bool any_ = false;
};

// {k: v, k: v} for any map.
class DebugMap {
 public:
  explicit DebugMap(std::string& out) : out_(out) { out_ += '{'; }

  template <class K, class V>
  DebugMap& entry(const K& key, const V& value) {
    if (any_) out_ += ", ";
    any_ = true;
    debug_text(out_, key);
    out_ += ": ";
    debug_text(out_, value);
    return *this;
  }

  void finish() { out_ += '}'; }

 private:
  std::string& out_;
  bool any_ = false;
};

// A variant without data, or an enumeration written by hand: its name alone.
inline void debug_unit(std::string& out, std::string_view name) { out += name; }

// ---- Container definitions ---------------------------------------------------------------------

template <class T>
void debug_text(std::string& out, const std::optional<T>& value) {
  if (!value) {
    out += "None";
    return;
  }
  DebugTuple(out, "Some").field(*value).finish();
}

template <class T, class A>
void debug_text(std::string& out, const std::vector<T, A>& values) {
  DebugList(out).entries(values).finish();
}

template <class K, class V, class C, class A>
void debug_text(std::string& out, const std::map<K, V, C, A>& values) {
  DebugMap map(out);
  for (const auto& [k, v] : values) map.entry(k, v);
  map.finish();
}

// ---- Whole text --------------------------------------------------------------------------------

template <class T>
std::string to_debug_text(const T& value) {
  std::string out;
  debug_text(out, value);
  return out;
}

}  // namespace tavik::protocol
