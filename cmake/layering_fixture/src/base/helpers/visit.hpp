/*
 * Overloaded inherits from several callables and exposes each one's call operator as one overload
 * set.
 */
#pragma once
#include <string>
#include <string_view>

namespace fixture {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

std::string trim_text(std::string_view s);

class Forward;

}  // namespace fixture

namespace fixture {
struct Error {
  int code = 0;
};
}  // namespace fixture
