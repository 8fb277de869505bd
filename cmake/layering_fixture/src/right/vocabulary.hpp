#pragma once
// Not planted: a header's type is the vocabulary of its own namespace.
namespace fixture::right {
struct Kind {
  int value = 0;
};
struct Error {
  int code = 0;
};
}  // namespace fixture::right

// Planted: a generic helper made again in a header.
namespace fixture::right {
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
}  // namespace fixture::right
