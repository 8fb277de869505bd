#pragma once
// A visitor built from lambdas, for std::visit over a variant with one handler per alternative:
//   std::visit(Overloaded{[](const A&) {...}, [](const B&) {...}}, value);
// A missing alternative fails to compile, so a new one cannot be ignored by accident.

namespace tavik {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace tavik
