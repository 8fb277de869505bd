#include "engine/executor/session_hooks.hpp"

#include "engine-core/permission/allow_always.hpp"
#include "hooks/engine_effects.hpp"

#include "platform/log/log.hpp"

namespace tavik::engine::executor {
namespace {

constexpr std::string_view kTarget = "tavik_engine::hooks";

class NotifyingAsker final : public permissions::ClientPermissionAsker {
 public:
  NotifyingAsker(permissions::SharedClientPermissionAsker inner, SharedHookRunner hooks, std::filesystem::path cwd)
      : inner_(std::move(inner)), hooks_(std::move(hooks)), cwd_(std::move(cwd)) {}

  async::Task<Result<permissions::PermissionResponse>> ask(
      permissions::ClientPermissionRequest request) const override {
    std::string message =
        request.message ? *request.message : "Tavik needs your permission to use " + request.tool_name;
    auto ran = co_await hooks_->run_session_event(
        hooks::HookEventPayload::notification(std::move(message), std::string("Permission needed")), cwd_,
        request.session_id);
    if (!ran) log::warn(kTarget, "Notification hooks not run", {{"error", ran.error().message()}});
    co_return co_await inner_->ask(std::move(request));
  }

 private:
  permissions::SharedClientPermissionAsker inner_;
  SharedHookRunner hooks_;
  std::filesystem::path cwd_;
};

}  // namespace

async::Task<PromptSubmission> run_prompt_submit_hooks(const HookRunner& hooks, std::string prompt,
                                                      std::filesystem::path cwd, std::string session_id) {
  PromptSubmission out;
  auto effects = co_await hooks.run_session_event(hooks::HookEventPayload::user_prompt_submit(std::move(prompt)),
                                                  std::move(cwd), std::move(session_id));
  if (!effects) {
    log::warn(kTarget, "UserPromptSubmit hooks not run; the prompt goes on without them",
              {{"error", effects.error().message()}});
    co_return out;
  }
  hooks::PromptSubmitEffects read = hooks::prompt_submit_effects(*effects);
  if (read.refusal) {
    out.blocked = std::move(read.refusal);
    co_return out;
  }
  for (const auto& message : read.messages) log::info(kTarget, "user-prompt-submit hook message", {{"message", message}});
  out.added_context = std::move(read.added_context);
  co_return out;
}

async::Task<std::optional<std::string>> run_stop_hooks(const HookRunner& hooks, std::optional<std::string> stop_reason,
                                                       std::filesystem::path cwd, std::string session_id) {
  auto effects = co_await hooks.run_session_event(hooks::HookEventPayload::stop(std::move(stop_reason)), std::move(cwd),
                                                  std::move(session_id));
  if (!effects) {
    log::warn(kTarget, "Stop hooks not run", {{"error", effects.error().message()}});
    co_return std::nullopt;
  }
  co_return hooks::stop_block_reason(*effects);
}

std::string stop_hook_feedback(std::string_view reason) { return "Stop hook feedback:\n" + std::string(reason); }

void SessionStartTexts::add(const std::string& session_id, std::vector<std::string> texts) {
  if (texts.empty()) return;
  std::lock_guard lock(mutex_);
  auto& pending = pending_[session_id];
  for (auto& text : texts) pending.push_back(std::move(text));
}

std::vector<std::string> SessionStartTexts::take(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(session_id);
  if (it == pending_.end()) return {};
  std::vector<std::string> texts = std::move(it->second);
  pending_.erase(it);
  return texts;
}

permissions::SharedClientPermissionAsker notifying_asker(permissions::SharedClientPermissionAsker inner,
                                                         SharedHookRunner hooks, std::filesystem::path cwd) {
  if (!hooks) return inner;
  return std::make_shared<const NotifyingAsker>(std::move(inner), std::move(hooks), std::move(cwd));
}

permissions::SharedClientPermissionAsker front_end_asker(permissions::SharedClientPermissionAsker person,
                                                         SharedHookRunner hooks, permissions::SharedPolicyStore policy,
                                                         std::filesystem::path project_dir) {
  permissions::SharedClientPermissionAsker asker = notifying_asker(std::move(person), std::move(hooks), project_dir);
  if (!policy) return asker;
  return permissions::allow_always::remembering_asker(std::move(asker), std::move(policy), std::move(project_dir));
}

}  // namespace tavik::engine::executor
