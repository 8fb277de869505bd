// Stored permission rules: the match every tool call pays before a broker decides, for a store of
// realistic size (project rules plus many remembered "allow always" answers), and parsing rule
// texts at start-up.

#include <benchmark/benchmark.h>

#include <string>

#include "permissions/policy_store.hpp"
#include "permissions/rule_value.hpp"

namespace {

using namespace tavik::permissions;

std::shared_ptr<PolicyStore> filled_store(int rules) {
  auto store = std::make_shared<PolicyStore>();
  for (int i = 0; i < rules; ++i) {
    policy::add_rule_from_text_unflagged(*store, "Bash(tool" + std::to_string(i) + " sub:*)",
                                         RuleSource::ProjectSettings);
    if (i % 10 == 0)
      policy::add_rule_from_text(*store, "Bash(danger" + std::to_string(i) + ":*)", RuleSource::ProjectSettings);
  }
  policy::add_rule_from_text_unflagged(*store, "Bash(git status:*)", RuleSource::ProjectSettings);
  policy::add_rule_from_text_unflagged(*store, "Bash(git diff:*)", RuleSource::ProjectSettings);
  policy::add_rule_from_text_unflagged(*store, "Write(/work/app/**)", RuleSource::ProjectSettings);
  return store;
}

void BM_RulesMatchShellChain(benchmark::State& state) {
  auto store = filled_store(static_cast<int>(state.range(0)));
  const tavik::json::Value input = {{"command", "cd /work/app && git status --short && git diff --stat -- src"}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(policy::match_tool_call(*store, "Bash", input, std::string_view("/work/app")));
  }
}
BENCHMARK(BM_RulesMatchShellChain)->Arg(10)->Arg(200)->Arg(2000);

// 500 rules (allow and deny, the ten programs' allow rules last) against a pipeline of ten
// commands: every command is checked against every deny rule and must find its allow rule.
void BM_RulesMatchTenCommandPipeline(benchmark::State& state) {
  auto store = std::make_shared<PolicyStore>();
  for (int i = 0; i < 490; ++i) {
    const std::string text = "Bash(tool" + std::to_string(i) + " sub:*)";
    if (i % 5 == 0) {
      policy::add_rule_from_text(*store, text, RuleSource::ProjectSettings);
    } else {
      policy::add_rule_from_text_unflagged(*store, text, RuleSource::ProjectSettings);
    }
  }
  for (const char* program : {"cat", "grep", "sort", "uniq", "head", "tail", "cut", "tr", "wc", "awk"}) {
    policy::add_rule_from_text_unflagged(*store, std::string("Bash(") + program + ":*)", RuleSource::ProjectSettings);
  }
  const tavik::json::Value input = {
      {"command",
       "cat a.txt | grep -v '^#' | sort | uniq -c | sort -rn | head -20 | tail -5 | cut -c1-10 | tr a-z A-Z | wc -l"}};
  if (policy::match_tool_call(*store, "Bash", input, std::nullopt).kind != PolicyMatch::Kind::Allowed) {
    state.SkipWithError("the pipeline should be allowed");
  }
  for (auto _ : state) benchmark::DoNotOptimize(policy::match_tool_call(*store, "Bash", input, std::nullopt));
}
BENCHMARK(BM_RulesMatchTenCommandPipeline)->Unit(benchmark::kMicrosecond);

void BM_RulesMatchFileNoMatch(benchmark::State& state) {
  auto store = filled_store(static_cast<int>(state.range(0)));
  const tavik::json::Value input = {{"file_path", "/elsewhere/notes.md"}, {"content", "x"}};
  for (auto _ : state) benchmark::DoNotOptimize(policy::match_tool_call(*store, "Write", input, std::nullopt));
}
BENCHMARK(BM_RulesMatchFileNoMatch)->Arg(200);

void BM_RuleTextParse(benchmark::State& state) {
  const std::string text = "Bash(git commit -m 'fix \\(1\\)':*)";
  for (auto _ : state) benchmark::DoNotOptimize(rule_value::parse_rule(text));
}
BENCHMARK(BM_RuleTextParse);

}  // namespace
