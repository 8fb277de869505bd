/*
 * Copies each built-in skill, field by field, into a `SkillEntry` and hands it to the caller's
 * registry, then logs how many there were.
 */
#include "skills/bundled_skill_cache.hpp"

#include <string>
#include <string_view>

#include "platform/log/log.hpp"
#include "skills/built_in.hpp"

namespace tavik::skills::bundled_skill_cache {
namespace {
constexpr std::string_view kTarget = "tavik_engine::bundled_skill_cache";
}  // namespace

void register_builtin_skills(SkillRegistry& registry) {
  const auto skills = built_in::builtin_skills();
  for (const auto& s : skills) {
    // A fresh entry for each skill: fields not set below keep the defaults of `SkillEntry`, and
    // the entry is moved into the registry at the end of the pass.
    SkillEntry e;
    e.name = s.name;
    e.display_name = s.name;
    e.description = s.description;
    e.when_to_use = s.when_to_use;
    e.content = s.body;
    e.allowed_tools = s.allowed_tools;
    e.argument_hint = s.argument_hint;
    e.user_invocable = s.user_invocable;
    e.disable_model_invocation = s.disable_model_invocation;
    e.source = 0;
    registry.insert_skill(std::move(e));
  }
  log::debug(kTarget, "bundled skill cache: registered built-in skills", {{"count", std::to_string(skills.size())}});
}

}  // namespace tavik::skills::bundled_skill_cache
