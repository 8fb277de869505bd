/*
 * Lets a test fill a registry with one short call per tool: add wraps a Spec in a shared TestTool,
 * whose description, prompt and schema title are derived from the name.
 */
#pragma once
// A tool with a fixed name, aliases and flags, for projection and prompt tests; it is never called.

#include <string>
#include <vector>

#include "tool/tool.hpp"

namespace tavik::engine::testing {

class TestTool : public tool::Tool {
 public:
  // Every field but the name has a default, so {"Read"} is enough for an enabled tool that is not
  // deferred.
  struct Spec {
    std::string name;
    std::vector<std::string> aliases = {};
    bool enabled = true;
    bool deferred = false;
    std::optional<std::string> hint = std::nullopt;
  };
  explicit TestTool(Spec spec)
      : spec_(std::move(spec)), description_(spec_.name + " short"), prompt_(spec_.name + " prompt") {}

  std::string name() const override { return spec_.name; }
  // The views point into spec_, so they are valid only as long as the tool lives.
  std::vector<std::string_view> aliases() const override { return {spec_.aliases.begin(), spec_.aliases.end()}; }
  std::string_view description() const override { return description_; }
  std::string_view prompt() const override { return prompt_; }
  json::Value input_schema() const override { return {{"type", "object"}, {"title", spec_.name}}; }
  bool is_enabled() const override { return spec_.enabled; }
  bool is_deferred() const override { return spec_.deferred; }
  std::optional<std::string_view> search_hint() const override {
    if (spec_.hint) return std::string_view(*spec_.hint);
    return std::nullopt;
  }
  async::Task<tool::ToolCallOutcome> call(json::Value, const tool::ToolContext&) const override {
    co_return json::Value();
  }

 private:
  // spec_ must stay the first member: members are initialised in declaration order, and the other
  // two are built from spec_.name.
  Spec spec_;
  std::string description_;
  std::string prompt_;
};

inline void add(tool::ToolRegistry& registry, TestTool::Spec spec) {
  registry.add(std::make_shared<TestTool>(std::move(spec)));
}

}  // namespace tavik::engine::testing
