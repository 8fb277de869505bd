#pragma once
// A JSON value that never changes once made, shared by its copies: copying or dropping one costs
// a count, not a walk over every node. For values copied far more often than they are made, such
// as a tool's input schema, which every request of every turn carries. It reads as a
// `const Value&` wherever one is asked for; a different value is given by assigning a new one.

#include <memory>
#include <utility>

#include "platform/json/json.hpp"

namespace tavik::json {

class SharedValue {
 public:
  // A null value, as a default Value is.
  SharedValue() : value_(null_value()) {}
  SharedValue(Value value) : value_(std::make_shared<const Value>(std::move(value))) {}  // NOLINT: implicit

  const Value& get() const { return *value_; }
  operator const Value&() const { return *value_; }  // NOLINT: implicit, reads as the value
  const Value& operator*() const { return *value_; }
  const Value* operator->() const { return value_.get(); }

  // Copies made of one value are equal without a look inside.
  friend bool operator==(const SharedValue& a, const SharedValue& b) {
    return a.value_ == b.value_ || *a.value_ == *b.value_;
  }
  friend bool operator==(const SharedValue& a, const Value& b) { return *a.value_ == b; }

 private:
  static const std::shared_ptr<const Value>& null_value() {
    static const std::shared_ptr<const Value> null = std::make_shared<const Value>();
    return null;
  }

  std::shared_ptr<const Value> value_;
};

// Written into a larger value as the value it holds.
inline void to_json(Value& out, const SharedValue& value) { out = value.get(); }

}  // namespace tavik::json
