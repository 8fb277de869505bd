#pragma once
// The session's table of invocable skills: one entry per name, the last registration of a name
// winning. Written by the start-up loader, the built-in registration and the per-turn pass;
// read by the Skill tool, the attachments and front ends. Every read hands out copies.

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tool/services.hpp"

namespace tavik::skills {

struct SkillEntry {
  std::string name;
  std::string display_name;
  std::string description;
  std::optional<std::string> when_to_use;
  std::string content;
  std::vector<std::string> allowed_tools;
  std::vector<std::string> arguments;
  std::optional<std::string> argument_hint;
  std::optional<std::string> skill_dir;
  bool user_invocable = true;
  bool disable_model_invocation = false;
  std::uint8_t source = 0;  // 0 built-in, 1 user, 2 project
};

class SkillRegistry final : public tool::SkillRegistry {
 public:
  // Returns the entry it replaced.
  std::optional<SkillEntry> insert_skill(SkillEntry entry);
  std::optional<SkillEntry> find_skill(std::string_view name) const;
  std::vector<std::string> list_names() const;
  // Sorted by name, byte order.
  std::vector<SkillEntry> list_skills() const;
  std::size_t count_user_invocable() const;
  // Changes whenever a skill is registered, so a front end can tell, for the cost of one read,
  // that its list of commands is out of date.
  std::uint64_t change_stamp() const;

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, SkillEntry> entries_;
  std::uint64_t stamp_ = 0;
};

}  // namespace tavik::skills
