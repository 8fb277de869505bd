#include "platform/base/environment.hpp"

#include <atomic>
#include <mutex>

extern char** environ;  // NOLINT: the C library's own

namespace tavik::env {

namespace {

std::shared_ptr<const Variables> read_process_environment() {
  auto variables = std::make_shared<Variables>();
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    // The first of a name given twice is the one getenv would answer.
    variables->emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return variables;
}

struct Holder {
  std::mutex mutex;
  std::shared_ptr<const Variables> current;
};

Holder& holder() {
  static Holder h;
  return h;
}

std::shared_ptr<const Variables> current() {
  Holder& h = holder();
  std::lock_guard lock(h.mutex);
  if (!h.current) h.current = read_process_environment();
  return h.current;
}

void replace(std::shared_ptr<const Variables> next) {
  Holder& h = holder();
  std::lock_guard lock(h.mutex);
  h.current = std::move(next);
}

}  // namespace

std::shared_ptr<const Variables> snapshot() { return current(); }

std::optional<std::string> get(std::string_view name) {
  const auto variables = current();
  auto it = variables->find(name);
  if (it == variables->end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> non_empty(std::string_view name) {
  auto value = get(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

bool is_truthy(std::string_view value) {
  std::string lowered(value);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered == "1" || lowered == "on" || lowered == "yes" || lowered == "true";
}

bool flag(std::string_view name) {
  auto value = get(name);
  return value && is_truthy(*value);
}

ScopedOverride::ScopedOverride(std::initializer_list<std::pair<std::string, std::optional<std::string>>> values)
    : previous_(current()) {
  auto next = std::make_shared<Variables>(*previous_);
  for (const auto& [name, value] : values) {
    if (value) {
      (*next)[name] = *value;
    } else {
      next->erase(name);
    }
  }
  replace(std::move(next));
}

ScopedOverride::ScopedOverride(std::string name, std::optional<std::string> value)
    : ScopedOverride({{std::move(name), std::move(value)}}) {}

ScopedOverride::~ScopedOverride() { replace(std::move(previous_)); }

}  // namespace tavik::env
