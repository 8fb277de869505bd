#pragma once
// Helpers shared by the record tests: JSON from text, compact text from JSON, and the outcome of
// a read as "" (success) or the error text.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/json/json.hpp"
#include "platform/json/reader.hpp"

namespace tavik::protocol::testing {

inline json::Value parse(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.ok()) << text << ": " << (value.ok() ? "" : value.error().message());
  return value.ok() ? std::move(*value) : json::Value();
}

inline std::string dump(const json::Value& value) { return json::dump(value); }

template <class T>
std::string outcome(const Result<T>& r) {
  return r.ok() ? std::string() : r.error().message();
}

// Reads a T from a value parsed from `text` (no positions, no duplicate detection).
template <class T>
Result<T> read_parsed(std::string_view text) {
  return json::read_value<T>(parse(text));
}

}  // namespace tavik::protocol::testing
