/*
 * Guards the table with a reader-writer lock: lookups share it, while an insertion holds it alone
 * and moves the change stamp in the same step, so a reader never sees one without the other.
 */
#include "skills/skill_registry.hpp"

#include <algorithm>
#include <mutex>

namespace tavik::skills {

std::optional<SkillEntry> SkillRegistry::insert_skill(SkillEntry entry) {
  std::string key = entry.name;
  std::unique_lock lock(mutex_);
  ++stamp_;
  // try_emplace leaves its arguments untouched when the key exists, so `entry` is still whole for
  // the replacement below. The key is a separate copy because `entry` may be moved from.
  auto [it, inserted] = entries_.try_emplace(std::move(key), std::move(entry));
  if (inserted) return std::nullopt;
  std::optional<SkillEntry> old = std::move(it->second);
  it->second = std::move(entry);
  return old;
}

std::optional<SkillEntry> SkillRegistry::find_skill(std::string_view name) const {
  std::shared_lock lock(mutex_);
  auto it = entries_.find(std::string(name));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> SkillRegistry::list_names() const {
  std::shared_lock lock(mutex_);
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const auto& [name, _] : entries_) names.push_back(name);
  return names;
}

std::vector<SkillEntry> SkillRegistry::list_skills() const {
  std::vector<SkillEntry> out;
  {
    std::shared_lock lock(mutex_);
    out.reserve(entries_.size());
    for (const auto& [_, entry] : entries_) out.push_back(entry);
  }
  // The map has no useful order. Sorting works on the copies after the lock is released, so
  // writers are not held up.
  std::sort(out.begin(), out.end(), [](const SkillEntry& a, const SkillEntry& b) { return a.name < b.name; });
  return out;
}

std::size_t SkillRegistry::count_user_invocable() const {
  std::shared_lock lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return e.second.user_invocable; }));
}

std::uint64_t SkillRegistry::change_stamp() const {
  std::shared_lock lock(mutex_);
  return stamp_;
}

}  // namespace tavik::skills
