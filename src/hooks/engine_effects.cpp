/*
 * Runs the hooks configured for one event and turns the effects they return into values the engine
 * acts on. The async functions load settings, build the input and start the run; the synchronous
 * ones then walk the resulting effect list once, in order. Position therefore matters: a later
 * replacement overwrites an earlier one, and where an event can be refused, the block ends the
 * walk. No state is kept between calls.
 */
#include "hooks/engine_effects.hpp"

#include "platform/log/log.hpp"

namespace tavik::hooks {

namespace {

constexpr std::string_view kTarget = "tavik_engine::hooks";

void log_message(std::string_view message, const std::string& text) {
  log::info(kTarget, message, {{"message", text}});
}

void log_effect(std::string_view message, const HookEffect& e) {
  if (!log::enabled(log::Level::Debug, kTarget)) return;
  log::debug(kTarget, message, {{"effect", effect_debug(e)}});
}

}  // namespace

async::Task<Result<HookRunSummary>> run_hooks_with_settings(std::vector<ConfiguredHook> extra_hooks,
                                                            HookEventPayload payload, HookContext context) {
  // The files are read on the blocking pool: the loop thread serves every session of the process,
  // and one session's slow or odd settings file must not hold the others.
  auto configuration = co_await async::blocking(
      [dir = context.settings_dir.value_or(context.cwd), extra = std::move(extra_hooks)]() mutable {
        // `settings_dir` wins over `cwd` when it is set. The lambda owns both captures, and
        // `mutable` is what allows `extra` to be moved onward.
        return load_hook_settings(dir, std::move(extra));
      });
  if (!configuration) co_return std::move(configuration).error();
  // Nothing configured (the common case, paid on every tool call): nothing can be selected.
  if (configuration->settings_hooks.empty() && configuration->extra_hooks.empty()) co_return HookRunSummary{};
  // `context` is passed here without a move, since `context.metadata` is still read for the event
  // table below.
  HookInput input = HookInput::build(context, std::move(payload));
  HookRunContext run = new_hook_run_context(std::make_shared<const HookConfiguration>(std::move(*configuration)),
                                            std::make_shared<const HookEventTable>(event_metadata(context.metadata)),
                                            HookExecutorSet::standard());
  co_return co_await run_hooks_for_event(run, input);
}

async::Task<Result<HookRunSummary>> run_event_hooks(HookEventPayload payload, HookContext context) {
  co_return co_await run_hooks_with_settings({}, std::move(payload), std::move(context));
}

// UpdateToolInput A followed by AskPermission with input B gives B. A BlockToolCall after them
// returns just the block, so both inputs are lost, and messages behind the block are not logged.
PreToolUseOutcome apply_pre_tool_use_effects(json::Value input, const std::vector<HookEffect>& effects) {
  for (const auto& e : effects) {
    if (const auto* block = std::get_if<effect::BlockToolCall>(&e)) return PreToolUseBlock{block->reason};
    // An allow or ask without an updated input matches none of the branches and ends in the debug
    // log. The outcome holds either an input or a block, so a bare allow or ask leaves no trace in
    // it.
    if (const auto* allow = std::get_if<effect::AllowToolCall>(&e); allow && allow->updated_input) {
      input = *allow->updated_input;
    } else if (const auto* ask = std::get_if<effect::AskPermission>(&e); ask && ask->updated_input) {
      input = *ask->updated_input;
    } else if (const auto* update = std::get_if<effect::UpdateToolInput>(&e)) {
      input = update->input;
    } else if (const auto* message = std::get_if<effect::SystemMessage>(&e)) {
      log_message("pre-tool-use hook message", message->text);
    } else {
      log_effect("unsupported PreToolUse hook effect ignored", e);
    }
  }
  return input;
}

// Unlike in the pre-tool walk, a block does not end this one: the tool has already run, so output
// updates after the block still apply.
json::Value apply_post_tool_use_effects(json::Value output, const std::vector<HookEffect>& effects) {
  for (const auto& e : effects) {
    if (const auto* update = std::get_if<effect::UpdateToolOutput>(&e)) {
      output = update->output;
    } else if (const auto* message = std::get_if<effect::SystemMessage>(&e)) {
      log_message("post-tool-use hook message", message->text);
    } else if (std::holds_alternative<effect::BlockToolCall>(e) || std::holds_alternative<effect::InjectContext>(e)) {
      // These are not dropped: `post_tool_use_feedback` hands them to the model beside the output,
      // so the log says so rather than calling them ignored.
      log_effect("PostToolUse hook feedback passed to the model beside the tool output", e);
    } else {
      log_effect("unsupported PostToolUse hook effect ignored", e);
    }
  }
  return output;
}

// A block with reason `bad` followed by context `see log` gives the blocking paragraph, a blank
// line, then the wrapped context. Both kinds of text carry a fixed prefix, so `out` stays empty
// only when neither effect occurred; a block with an empty reason still yields feedback.
std::optional<std::string> post_tool_use_feedback(const std::vector<HookEffect>& effects) {
  std::string out;
  auto add = [&](std::string text) {
    if (!out.empty()) out += "\n\n";
    out += std::move(text);
  };
  for (const auto& e : effects) {
    if (const auto* block = std::get_if<effect::BlockToolCall>(&e)) {
      add("PostToolUse hook blocking feedback: " + block->reason);
    } else if (const auto* context = std::get_if<effect::InjectContext>(&e)) {
      add("<system-reminder>\nPostToolUse hook additional context: " + context->text + "\n</system-reminder>");
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// A denial wins wherever it stands, while an allow is provisional until the walk ends. Allow with
// input A, then UpdateToolInput B, gives Allow with B; with a deny after them the result is Deny.
PermissionRequestHookOutcome apply_permission_request_effects(json::Value tool_input,
                                                              const std::vector<HookEffect>& effects) {
  using Decision = PermissionRequestHookOutcome::Decision;
  PermissionRequestHookOutcome out;
  out.input = std::move(tool_input);
  // Builds a new outcome instead of reusing `out`, so a denial carries neither an earlier Allow
  // nor a rewritten input.
  auto deny = [](std::string message) {
    PermissionRequestHookOutcome d;
    d.decision = Decision::Deny;
    d.deny_message = std::move(message);
    return d;
  };
  for (const auto& e : effects) {
    if (const auto* block = std::get_if<effect::BlockToolCall>(&e)) return deny(block->reason);
    if (const auto* allow = std::get_if<effect::AllowToolCall>(&e)) {
      out.decision = Decision::Allow;
      if (allow->updated_input) out.input = *allow->updated_input;
    } else if (const auto* decision = std::get_if<effect::PermissionRequestDecision>(&e)) {
      if (decision->decision.behavior == PermissionRequestResult::Behavior::Deny) {
        return deny(decision->decision.message.value_or("Permission denied by hook"));
      }
      out.decision = Decision::Allow;
      if (decision->decision.updated_input) out.input = *decision->decision.updated_input;
    } else if (const auto* update = std::get_if<effect::UpdateToolInput>(&e)) {
      // Leaves the decision alone: without an allow in the list, the caller gets None together
      // with the changed input.
      out.input = update->input;
    } else if (const auto* message = std::get_if<effect::SystemMessage>(&e)) {
      log_message("permission-request hook message", message->text);
    } else {
      log_effect("unsupported PermissionRequest hook effect ignored", e);
    }
  }
  return out;
}

// The payload takes the tool input before the tool use id, unlike this parameter list. A settings
// error is returned to the caller; once the run succeeds the status is ok, whatever effects came
// back.
async::Task<Status> run_permission_denied_hooks(HookContext context, std::string tool_name, std::string tool_use_id,
                                                std::optional<std::string> message, json::Value tool_input) {
  auto summary =
      co_await run_event_hooks(HookEventPayload::permission_denied(std::move(tool_name), std::move(tool_input),
                                                                   std::move(tool_use_id), std::move(message)),
                               std::move(context));
  if (!summary) co_return std::move(summary).error();
  for (const auto& e : summary->effects) {
    if (const auto* text = std::get_if<effect::SystemMessage>(&e)) {
      log_message("permission-denied hook message", text->text);
    } else if (std::holds_alternative<effect::RetryDeniedTool>(e)) {
      log::debug(kTarget,
                 "unsupported PermissionDenied RetryDeniedTool effect ignored: retry scheduling is owned by the TUI "
                 "denial replay flow");
    } else {
      log_effect("unsupported PermissionDenied hook effect ignored", e);
    }
  }
  co_return ok_status();
}

// Texts keep the order of their effects, and the result does not say which kind each one was.
std::vector<std::string> session_lifecycle_texts(const std::vector<HookEffect>& effects) {
  std::vector<std::string> texts;
  for (const auto& e : effects) {
    if (const auto* c = std::get_if<effect::InjectContext>(&e)) {
      texts.push_back(c->text);
    } else if (const auto* s = std::get_if<effect::SeedInitialUserMessage>(&e)) {
      texts.push_back(s->text);
    } else if (const auto* m = std::get_if<effect::SystemMessage>(&e)) {
      texts.push_back(m->text);
    } else if (const auto* w = std::get_if<effect::UpdateWatchPaths>(&e)) {
      log::debug(kTarget,
                 "unsupported session lifecycle UpdateWatchPaths effect ignored: product file watcher path updates "
                 "are not exposed here yet",
                 {{"paths", text_list_debug(w->paths)}});
    } else {
      log_effect("unsupported session lifecycle hook effect ignored", e);
    }
  }
  return texts;
}

// Effects skipped here are not logged, unlike in `session_lifecycle_texts`.
std::vector<std::string> session_lifecycle_context_texts(const std::vector<HookEffect>& effects) {
  std::vector<std::string> texts;
  for (const auto& e : effects) {
    if (const auto* c = std::get_if<effect::InjectContext>(&e)) {
      texts.push_back(c->text);
    } else if (const auto* s = std::get_if<effect::SeedInitialUserMessage>(&e)) {
      texts.push_back(s->text);
    }
  }
  return texts;
}

PromptSubmitEffects prompt_submit_effects(const std::vector<HookEffect>& effects) {
  PromptSubmitEffects out;
  for (const auto& e : effects) {
    if (const auto* block = std::get_if<effect::BlockToolCall>(&e)) {
      // What was collected before the refusal stays in `out`: context `a`, block `no`, context `b`
      // gives refusal `no` with `a` still in `added_context`. Test `refusal` before using the
      // lists.
      out.refusal = block->reason;
      return out;
    }
    if (const auto* stop = std::get_if<effect::PreventContinuation>(&e)) {
      // A stop without a reason still needs a text, because an unset `refusal` reads as an
      // accepted prompt.
      out.refusal = stop->reason.value_or("a UserPromptSubmit hook stopped the prompt");
      return out;
    }
    if (const auto* context = std::get_if<effect::InjectContext>(&e)) {
      out.added_context.push_back(context->text);
    } else if (const auto* message = std::get_if<effect::SystemMessage>(&e)) {
      out.messages.push_back(message->text);
    } else if (const auto* title = std::get_if<effect::SetSessionTitle>(&e)) {
      out.titles.push_back(title->title);
    } else {
      log_effect("unsupported UserPromptSubmit hook effect ignored", e);
    }
  }
  return out;
}

// The first block decides, and messages after it are not logged. Callers should test for a value,
// not for non-empty text: a block with an empty reason is still a block.
std::optional<std::string> stop_block_reason(const std::vector<HookEffect>& effects) {
  for (const auto& e : effects) {
    if (const auto* block = std::get_if<effect::BlockStop>(&e)) return block->reason;
    if (const auto* message = std::get_if<effect::SystemMessage>(&e)) {
      log_message("stop hook message", message->text);
    } else {
      log_effect("unsupported Stop hook effect ignored", e);
    }
  }
  return std::nullopt;
}

}  // namespace tavik::hooks
