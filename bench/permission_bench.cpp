// The permission gate's hot paths that run on every tool call: finding the tool by name (a scan
// of the built-in registry) and the git checks of auto mode on a shell command.

#include <benchmark/benchmark.h>

#include "engine-core/permission/mode_policy.hpp"
#include "engine/policy/builtin_registry.hpp"

namespace {

void BM_RegistryLookupHit(benchmark::State& state) {
  auto registry = tavik::tool_registry::build_default_registry();
  for (auto _ : state) benchmark::DoNotOptimize(tavik::tool_registry::find_tool_by_name(*registry, "BashTool"));
}
BENCHMARK(BM_RegistryLookupHit);

void BM_RegistryLookupMiss(benchmark::State& state) {
  auto registry = tavik::tool_registry::build_default_registry();
  for (auto _ : state) benchmark::DoNotOptimize(tavik::tool_registry::find_tool_by_name(*registry, "mcp__fs__read"));
}
BENCHMARK(BM_RegistryLookupMiss);

void BM_AutoModeGitChecks(benchmark::State& state) {
  const tavik::json::Value input = {
      {"command",
       "cd build && FOO=1 cmake --build . -j8 2>&1 | tail -n 50; git status --short && git -C .. stash list && "
       "git diff --stat HEAD~3 | cat"}};
  for (auto _ : state) benchmark::DoNotOptimize(tavik::permissions::auto_mode_approves("Bash", input));
}
BENCHMARK(BM_AutoModeGitChecks);

}  // namespace
