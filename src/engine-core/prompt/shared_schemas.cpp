/*
 * Keeps up to four schemas per tool name in one process-wide map, so that equal schemas come back
 * as one shared value. A call copies the name's variants under the mutex, compares them with no
 * lock held, and locks again only to store a schema that matched none. Names are never removed
 * from the map.
 */
#include "engine-core/prompt/shared_schemas.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tavik::engine::tool_projection {

namespace {

// Sessions of one process may offer one tool with a few schemas (a filtered agent list, say).
constexpr std::size_t kVariants = 4;

struct Kept {
  std::vector<json::SharedValue> variants;
  // Stays 0 until the variants are full, then names the slot to replace next.
  std::size_t oldest = 0;
};

std::mutex kept_mutex;
std::map<std::string, Kept, std::less<>> kept_schemas;

}  // namespace

bool written_alike(const json::Value& a, const json::Value& b) {
  using Type = json::Value::value_t;
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Type::object: {
      // The containers themselves: nlohmann's iterators cost more than the comparison.
      const auto& x = a.get_ref<const json::Value::object_t&>();
      const auto& y = b.get_ref<const json::Value::object_t&>();
      // The sizes are compared first because `std::equal` takes no end for `y` and would read past
      // a shorter one.
      return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](const auto& m, const auto& n) {
               return m.first == n.first && written_alike(m.second, n.second);
             });
    }
    case Type::array: {
      const auto& x = a.get_ref<const json::Value::array_t&>();
      const auto& y = b.get_ref<const json::Value::array_t&>();
      return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), written_alike);
    }
    case Type::string:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case Type::number_float: {
      const double x = a.get<double>();
      const double y = b.get<double>();
      // Comparing the bytes keeps 0.0 apart from -0.0 and lets a NaN match one with the same bits,
      // which `==` would not.
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case Type::boolean:
    case Type::number_integer:
    case Type::number_unsigned:
    case Type::binary:
      return a == b;
    case Type::null:
    case Type::discarded:
      return true;
  }
  return false;
}

json::SharedValue shared_schema(std::string_view tool_name, json::Value schema) {
  // The candidates are compared outside the lock: turns of many sessions project at once.
  std::vector<json::SharedValue> candidates;
  {
    std::lock_guard lock(kept_mutex);
    if (auto it = kept_schemas.find(tool_name); it != kept_schemas.end()) candidates = it->second.variants;
  }
  for (const auto& candidate : candidates) {
    if (written_alike(candidate, schema)) return candidate;
  }
  json::SharedValue shared(std::move(schema));
  std::lock_guard lock(kept_mutex);
  // Looked up afresh, since another thread may have added the name while the lock was released.
  auto it = kept_schemas.find(tool_name);
  if (it == kept_schemas.end()) it = kept_schemas.emplace(std::string(tool_name), Kept{}).first;
  Kept& kept = it->second;
  if (kept.variants.size() < kVariants) {
    kept.variants.push_back(shared);
  } else {
    // A fifth schema replaces slot 0 and moves `oldest` to 1; the eighth replaces slot 3 and
    // brings it back to 0.
    kept.variants[kept.oldest] = shared;
    kept.oldest = (kept.oldest + 1) % kVariants;
  }
  return shared;
}

}  // namespace tavik::engine::tool_projection
