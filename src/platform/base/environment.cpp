/*
 * Looks variables up in two layers: a map of overrides first, then the process environment beneath
 * it. One mutex guards the map, and get, snapshot, set_override and the scoped guard each hold it
 * for their whole body. It is not recursive, so none of them may call another. The other readers
 * add a test on top of get and take no lock themselves.
 */
#include "platform/base/environment.hpp"

#include <stdlib.h>

#include <mutex>

#include "platform/text/text.hpp"

extern char** environ;  // NOLINT: the C library's own

namespace tavik::env {

namespace {

// A test's values, laid over the process environment: a name mapped to nullopt reads as unset.
using Overrides = std::map<std::string, std::optional<std::string>, std::less<>>;

struct Layer {
  std::mutex mutex;
  Overrides overrides;
};

// Built on the first call, so lookups made during another file's static initialization already
// find it ready.
Layer& layer() {
  static Layer l;
  return l;
}

}  // namespace

std::optional<std::string> get(std::string_view name) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  // An override holding nullopt also returns here, which hides the process's own value.
  if (auto it = l.overrides.find(name); it != l.overrides.end()) return it->second;
  // A string_view need not end in a null byte, so the name is copied before it goes to getenv.
  const char* value = ::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Variables snapshot() {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  Variables variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    // The first of a name given twice is the one getenv answers.
    variables.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  // Overrides go on last so that they win over the process's values, and a nullopt one removes the
  // name.
  for (const auto& [name, value] : l.overrides) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  return variables;
}

std::optional<std::string> non_empty(std::string_view name) {
  auto value = get(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::optional<std::string> utf8(std::string_view name) {
  auto value = get(name);
  if (value && !text::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

bool is_truthy(std::string_view value) {
  std::string lowered(value);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered == "1" || lowered == "on" || lowered == "yes" || lowered == "true";
}

void set_override(std::string name, std::optional<std::string> value) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  l.overrides[std::move(name)] = std::move(value);
}

ScopedOverride::ScopedOverride(std::initializer_list<std::pair<std::string, std::optional<std::string>>> values) {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  for (const auto& [name, value] : values) {
    auto it = l.overrides.find(name);
    // What this override replaces: an earlier override, or nothing (the process's own value).
    if (!previous_.contains(name)) {
      // The outer optional tells whether an override existed, the inner one what it held. With
      // none before, {A,1},{A,2} records "none" once, A reads 2, and the destructor erases A.
      previous_.emplace(name, it == l.overrides.end() ? std::optional<std::optional<std::string>>()
                                                      : std::optional<std::optional<std::string>>(it->second));
    }
    l.overrides[name] = value;
  }
}

ScopedOverride::ScopedOverride(std::string name, std::optional<std::string> value)
    : ScopedOverride({{std::move(name), std::move(value)}}) {}

// Writes back unconditionally, so guards sharing a name must end in reverse order of creation, and
// a set_override made meanwhile for such a name is lost.
ScopedOverride::~ScopedOverride() {
  Layer& l = layer();
  std::lock_guard lock(l.mutex);
  for (auto& [name, previous] : previous_) {
    if (previous) {
      l.overrides[name] = std::move(*previous);
    } else {
      l.overrides.erase(name);
    }
  }
}

}  // namespace tavik::env
