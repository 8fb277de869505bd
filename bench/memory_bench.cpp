// What the model knows, per turn: the instruction-file scan of a deep project (200 nested
// TAVIK.md files with includes and rules) and skill discovery with 500 skills, the start-up load
// against the per-turn pass that the loaded-directory record lets skip the disk.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "memory/instructions.hpp"
#include "skills/skill_loader.hpp"

namespace {

namespace stdfs = std::filesystem;

struct Tree {
  stdfs::path root;
  explicit Tree(const char* name) {
    root = stdfs::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
    stdfs::remove_all(root);
    stdfs::create_directories(root);
  }
  ~Tree() { stdfs::remove_all(root); }
  void write(const stdfs::path& p, const std::string& text) const {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
};

// 40 nested directories from the project root down to the working directory, each with
// TAVIK.md (including a guide), .tavik/TAVIK.md and two rules: 200 instruction files.
void BM_InstructionScanNestedProject(benchmark::State& state) {
  Tree tree("tavik-bench-instructions");
  const stdfs::path config = tree.root / "config";
  stdfs::path dir = tree.root / "work";
  for (int depth = 0; depth < 40; ++depth) {
    dir /= "d" + std::to_string(depth);
    tree.write(dir / "TAVIK.md", "Level " + std::to_string(depth) + " rules. @guide.md\n<!-- note -->\n");
    tree.write(dir / "guide.md", std::string(400, 'g') + "\n");
    tree.write(dir / ".tavik" / "TAVIK.md", "dot tavik " + std::to_string(depth) + "\n");
    tree.write(dir / ".tavik" / "rules" / "a.md", "rule a\n");
    tree.write(dir / ".tavik" / "rules" / "b.md", "---\npaths: src/**\n---\nrule b\n");
  }
  ::setenv("TAVIK_CONFIG_DIR", config.c_str(), 1);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto section = tavik::memory::instructions::instructions_section(dir);
    bytes = section ? section->size() : 0;
    benchmark::DoNotOptimize(section);
  }
  ::unsetenv("TAVIK_CONFIG_DIR");
  state.counters["section_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_InstructionScanNestedProject)->Unit(benchmark::kMillisecond);

struct SkillTree : Tree {
  SkillTree() : Tree("tavik-bench-skills") {
    for (int i = 0; i < 500; ++i) {
      const auto base = i % 2 ? root / "config" / "skills" : root / "work" / ".tavik" / "skills";
      write(base / ("skill" + std::to_string(i)) / "SKILL.md",
            "---\nname: Skill " + std::to_string(i) + "\ndescription: does thing " + std::to_string(i) +
                "\nallowed-tools: Read, Grep\n" + (i % 10 == 0 ? "paths: src/**/*.rs\n" : "") + "---\nBody " +
                std::string(300, 'b') + "\n");
    }
  }
};

// The start-up load: built-in skills, twelve roots, 500 SKILL.md files.
void BM_SkillStartupLoad500(benchmark::State& state) {
  SkillTree tree;
  for (auto _ : state) {
    tavik::skills::SkillRegistry registry;
    auto st = tavik::skills::skill_loader::load_skills_blocking(
        {(tree.root / "config").string(), (tree.root / "work").string(), ""}, registry);
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_SkillStartupLoad500)->Unit(benchmark::kMillisecond);

// The per-turn pass after a batch that touched files: pending conditional skills are matched in
// memory and nested directories already loaded are not read again.
void BM_SkillPerTurnPass500(benchmark::State& state) {
  SkillTree tree;
  tavik::skills::SkillRegistry registry;
  auto st = tavik::skills::skill_loader::load_skills_blocking(
      {(tree.root / "config").string(), (tree.root / "work").string(), ""}, registry);
  const std::vector<std::string> touched = {(tree.root / "work" / "docs" / "readme.md").string(),
                                            (tree.root / "work" / "lib" / "a.ts").string()};
  (void)tavik::skills::skill_loader::discover_skills_blocking(touched, *st, registry);  // records the directories
  for (auto _ : state) {
    benchmark::DoNotOptimize(tavik::skills::skill_loader::discover_skills_blocking(touched, *st, registry));
  }
}
BENCHMARK(BM_SkillPerTurnPass500)->Unit(benchmark::kMicrosecond);

}  // namespace
