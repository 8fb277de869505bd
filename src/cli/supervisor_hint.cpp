#include "cli/supervisor_hint.hpp"

#include "config/config_dir.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/files.hpp"
#include "platform/log/log.hpp"

namespace tavik::cli {

namespace {
constexpr std::string_view kLogTarget = "tavik::cli";
}

std::filesystem::path supervisor_hint_marker(const std::filesystem::path& config_dir) {
  return config_dir / "daemon" / "supervisor-service-hint-shown";
}

std::optional<std::string> supervisor_hint_after_query(const std::filesystem::path& config_dir,
                                                       const SchedulerStatus& status) {
  if (status.state != SchedulerState::NotRegistered) return std::nullopt;
  std::filesystem::path marker = supervisor_hint_marker(config_dir);
  std::string shown_path = fs::path_display(marker);
  if (auto st = fs::create_dir_all(marker.parent_path(), 0700); !st) {
    log::debug(kLogTarget, "failed to create supervisor hint marker directory",
               {{"err", st.error().debug_string()}, {"path", shown_path}});
  } else {
    fs::WriteOptions options;
    options.mode = 0600;
    if (auto w = fs::write_file_atomic(marker, "shown\n", options); !w) {
      log::debug(kLogTarget, "failed to write supervisor hint marker",
                 {{"err", w.error().debug_string()}, {"path", shown_path}});
    }
  }
  return std::string(kSupervisorHint);
}

async::Task<std::optional<std::string>> supervisor_service_hint() {
  std::filesystem::path dir = config::resolve_config_dir();
  std::error_code ec;
  if (std::filesystem::symlink_status(supervisor_hint_marker(dir), ec).type() !=
      std::filesystem::file_type::not_found) {
    co_return std::nullopt;
  }
  SchedulerStatus status = co_await systemd_user_unit_status(std::string(kSupervisorTimerUnit));
  co_return supervisor_hint_after_query(dir, status);
}

}  // namespace tavik::cli
