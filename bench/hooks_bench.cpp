// Hooks: the overhead every tool call pays for a hook dispatch (settings read afresh, trust
// checked, nothing configured), hook selection over a large configuration, and reading a hook's
// JSON output.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "hooks/engine_effects.hpp"
#include "hooks/runtime.hpp"

namespace {

using namespace tavik;

std::filesystem::path bench_dir(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(dir);
  return dir;
}

// One dispatch with no hook configured: three settings files looked for, trust checked.
void BM_HookDispatchNothingConfigured(benchmark::State& state) {
  auto config = bench_dir("tavik-hooks-bench-config");
  auto project = bench_dir("tavik-hooks-bench-project");
  ::setenv("TAVIK_CONFIG_DIR", config.c_str(), 1);
  hooks::HookContext context{project, project / "t.jsonl", "sid", {}};
  async::Runtime rt;
  for (auto _ : state) {
    auto summary = rt.block_on(hooks::run_event_hooks(
        hooks::HookEventPayload::pre_tool_use("Bash", json::Value{{"command", "ls"}}, "t"), context));
    benchmark::DoNotOptimize(summary);
  }
  ::unsetenv("TAVIK_CONFIG_DIR");
}
BENCHMARK(BM_HookDispatchNothingConfigured);

// Selecting the hooks of one call among 200 configured under 50 matchers.
void BM_HookSelection200(benchmark::State& state) {
  hooks::HookConfiguration config;
  for (int i = 0; i < 200; ++i) {
    config.settings_hooks.push_back(
        hooks::ConfiguredHook{hooks::HookEvent::PreToolUse, "Tool" + std::to_string(i % 50) + "|Bash",
                              hooks::HookHandlerConfig::command_handler("check-" + std::to_string(i % 120)),
                              hooks::HookSource::UserSettings});
  }
  auto table = hooks::event_metadata({});
  auto input = hooks::HookInput::build(hooks::HookContext{"/p", "/t", "s", {}},
                                       hooks::HookEventPayload::pre_tool_use("Bash", json::Value::object(), "t"));
  for (auto _ : state) benchmark::DoNotOptimize(hooks::select_hooks(config, table, input));
}
BENCHMARK(BM_HookSelection200);

void BM_HookOutputRead(benchmark::State& state) {
  const std::string out =
      R"({"continue":true,"systemMessage":"ok","hookSpecificOutput":{"hookEventName":"PreToolUse",)"
      R"("permissionDecision":"allow","updatedInput":{"command":"ls -la","description":"list"},"additionalContext":"x"}})";
  for (auto _ : state) benchmark::DoNotOptimize(hooks::parse_command_stdout(out));
}
BENCHMARK(BM_HookOutputRead);

}  // namespace
