/*
 * Turns the effects that tool hooks produced into a decision about a call: the input to run it
 * with, the reason it is blocked, or the output to show. Effects are folded in order over one
 * value, so a later replacement overrides an earlier one. Effects that a stage does not support
 * change nothing and are logged in the text form built here.
 */
#include "engine/query/hooks.hpp"

#include "platform/log/log.hpp"

namespace tavik::engine {

namespace {
constexpr std::string_view kHooksTarget = "tavik_engine::hooks";

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Quotes and backslashes are escaped; control characters such as newlines pass through as they
    // are.
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string optional_json(const std::optional<json::Value>& value) {
  // The replace handler substitutes invalid UTF-8 instead of throwing, so logging an effect cannot
  // fail the call because of bad bytes in its JSON.
  return value ? "Some(" + value->dump(-1, ' ', false, json::Value::error_handler_t::replace) + ")" : "None";
}
}  // namespace

std::string_view hook_event_name(HookEventName event) {
  switch (event) {
    case HookEventName::PreToolUse: return "PreToolUse";
    case HookEventName::PostToolUse: return "PostToolUse";
    case HookEventName::PostToolUseFailure: return "PostToolUseFailure";
  }
  return "PreToolUse";
}

std::string hook_effect_debug(const HookEffect& effect) {
  struct Visitor {
    std::string operator()(const hook_effect::BlockToolCall& e) const {
      // The debug form carries the reason alone; blocking_errors does not appear in it.
      return "BlockToolCall { reason: " + debug_quoted(e.reason) + " }";
    }
    std::string operator()(const hook_effect::AskPermission& e) const {
      return "AskPermission { reason: " + debug_quoted(e.reason) + ", updated_input: " + optional_json(e.updated_input) + " }";
    }
    std::string operator()(const hook_effect::AllowToolCall& e) const {
      return "AllowToolCall { updated_input: " + optional_json(e.updated_input) + " }";
    }
    std::string operator()(const hook_effect::UpdateToolOutput& e) const {
      return "UpdateToolOutput { output: " + e.output.dump(-1, ' ', false, json::Value::error_handler_t::replace) + " }";
    }
    std::string operator()(const hook_effect::UpdateToolInput& e) const {
      return "UpdateToolInput { input: " + e.input.dump(-1, ' ', false, json::Value::error_handler_t::replace) + " }";
    }
    std::string operator()(const hook_effect::SystemMessage& e) const {
      return "SystemMessage { text: " + debug_quoted(e.text) + " }";
    }
    std::string operator()(const hook_effect::Other& e) const { return e.debug_text; }
  };
  return std::visit(Visitor{}, effect);
}

async::Task<Result<std::vector<HookEffect>>> NoHooksConfigured::run_event_hooks(ToolHookInput /*input*/) const {
  co_return std::vector<HookEffect>{};
}

// With input {"a":1}, an UpdateToolInput of {"a":2} and then an AllowToolCall with {"a":3} give
// {"a":3}. A block anywhere in the list discards the replacements made before it and returns its
// reason.
PreToolUseOutcome apply_pre_tool_use_effects(json::Value input, const std::vector<HookEffect>& effects) {
  for (const auto& effect : effects) {
    if (const auto* block = std::get_if<hook_effect::BlockToolCall>(&effect)) {
      return PreToolUseBlock{block->reason};
    }
    // Without an updated input, an allow or ask effect matches none of the branches and ends at
    // the debug log below. It leaves the input as it was and settles no permission here.
    if (const auto* allow = std::get_if<hook_effect::AllowToolCall>(&effect); allow && allow->updated_input) {
      input = *allow->updated_input;
      continue;
    }
    if (const auto* ask = std::get_if<hook_effect::AskPermission>(&effect); ask && ask->updated_input) {
      input = *ask->updated_input;
      continue;
    }
    if (const auto* update = std::get_if<hook_effect::UpdateToolInput>(&effect)) {
      input = update->input;
      continue;
    }
    if (const auto* message = std::get_if<hook_effect::SystemMessage>(&effect)) {
      log::info(kHooksTarget, "pre-tool-use hook message", {{"message", message->text}});
      continue;
    }
    log::debug(kHooksTarget, "unsupported PreToolUse hook effect ignored", {{"effect", hook_effect_debug(effect)}});
  }
  return input;
}

// Unlike the fold before the call, this one has no early exit: a block effect is logged as
// unsupported and the later effects still apply.
json::Value apply_post_tool_use_effects(json::Value output, const std::vector<HookEffect>& effects) {
  for (const auto& effect : effects) {
    if (const auto* update = std::get_if<hook_effect::UpdateToolOutput>(&effect)) {
      output = update->output;
    } else if (const auto* message = std::get_if<hook_effect::SystemMessage>(&effect)) {
      log::info(kHooksTarget, "post-tool-use hook message", {{"message", message->text}});
    } else {
      log::debug(kHooksTarget, "unsupported PostToolUse hook effect ignored", {{"effect", hook_effect_debug(effect)}});
    }
  }
  return output;
}

}  // namespace tavik::engine
