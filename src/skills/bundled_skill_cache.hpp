#pragma once
// The built-in skills, put into a session's registry before anything is read from disk, so that
// a skill on disk with the same name replaces the built-in one.

#include "skills/skill_registry.hpp"

namespace tavik::skills::bundled_skill_cache {

// Inserts every built-in skill, replacing an entry of the same name.
void register_builtin_skills(SkillRegistry& registry);

}  // namespace tavik::skills::bundled_skill_cache
