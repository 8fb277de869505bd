// Planted: a visitor and a trim made again beside the helpers' own.
#include <string>
#include <string_view>

namespace {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

std::string trim_text(std::string_view s) {
  return std::string(s);
}

// Not planted: a member of another class, a call, a forward declaration.
struct Other {
  std::string trim_text(std::string_view s) const;
};
class Forward;

}  // namespace

std::string Other::trim_text(std::string_view s) const { return std::string(s); }
