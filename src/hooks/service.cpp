#include "hooks/service.hpp"

namespace tavik::hooks {

HookContext HookService::context_for(const std::optional<std::filesystem::path>& cwd,
                                     const std::optional<std::string>& session_id) const {
  HookContext context;
  if (cwd) {
    context.cwd = *cwd;
  } else {
    std::error_code ec;
    context.cwd = std::filesystem::current_path(ec);
  }
  context.session_id = session_id.value_or(std::string());
  if (transcript_path_ && !context.session_id.empty())
    context.transcript_path = transcript_path_(context.cwd, context.session_id);
  context.metadata = metadata_;
  if (settings_dir_) context.settings_dir = settings_dir_(context.cwd);
  return context;
}

}  // namespace tavik::hooks
