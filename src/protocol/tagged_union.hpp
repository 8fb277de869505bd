#pragma once
// The in-memory shape of a tagged record: one of several kind records, held in a variant whose
// alternatives stand in the order of the tag enumeration, so that the position of the held
// alternative is the kind. A kind record converts implicitly into the union:
//
//   SessionUpdate u = ThinkingDelta{"..."};
//   if (const auto* call = u.get_if<ToolCall>()) ...

#include <concepts>
#include <type_traits>
#include <utility>
#include <variant>
#include "platform/base/overloaded.hpp"

namespace tavik::protocol {

template <class Kind, class... Alternatives>
struct TaggedUnion {
  using Variant = std::variant<Alternatives...>;
  Variant value;

  TaggedUnion() = default;

  template <class T>
  requires(!std::is_base_of_v<TaggedUnion, std::remove_cvref_t<T>>) &&
      std::constructible_from<Variant, T&&> TaggedUnion(T&& alternative)
      : value(std::forward<T>(alternative)) {}  // NOLINT: implicit by design

  Kind kind() const { return static_cast<Kind>(value.index()); }

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&value);
  }

  friend bool operator==(const TaggedUnion&, const TaggedUnion&) = default;
};

// Visitors over a union's `value` are written as protocol::Overloaded{...} across the front ends.
using tavik::Overloaded;

}  // namespace tavik::protocol
