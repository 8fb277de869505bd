/*
 * Keeps two lists under one mutex, variables to hand to children and names to hide from them.
 * Setting or removing a name takes it out of the other list, so it is never in both.
 */
#include "platform/process/inherited_env.hpp"
#include "platform/base/environment.hpp"

#include <cstdlib>
#include <mutex>

namespace tavik::process {
namespace {

std::mutex g_mutex;
std::vector<std::pair<std::string, std::string>> g_variables;  // under g_mutex
std::vector<std::string> g_removed;                             // under g_mutex

// The caller holds g_mutex, which must not be locked again here.
void forget_removal(std::string_view name) {
  std::erase_if(g_removed, [&](const std::string& n) { return n == name; });
}

}  // namespace

void set_inherited_variable(std::string name, std::string value) {
  std::lock_guard lock(g_mutex);
  forget_removal(name);
  for (auto& [k, v] : g_variables) {
    if (k == name) {
      v = std::move(value);
      return;
    }
  }
  g_variables.emplace_back(std::move(name), std::move(value));
}

void remove_inherited_variable(std::string name) {
  std::lock_guard lock(g_mutex);
  std::erase_if(g_variables, [&](const auto& entry) { return entry.first == name; });
  // Dropped before it is added again, so removing a name twice lists it once.
  forget_removal(name);
  g_removed.push_back(std::move(name));
}

std::vector<std::string> removed_inherited_variables() {
  std::lock_guard lock(g_mutex);
  return g_removed;
}

std::optional<std::string> child_variable(std::string_view name) {
  {
    std::lock_guard lock(g_mutex);
    // Checked first: a removed name must not fall through to the process environment below.
    for (const auto& n : g_removed)
      if (n == name) return std::nullopt;
    for (const auto& [k, v] : g_variables)
      if (k == name) return v;
  }
  return env::get(name);
}

std::vector<std::pair<std::string, std::string>> inherited_variables() {
  std::lock_guard lock(g_mutex);
  return g_variables;
}

}  // namespace tavik::process
