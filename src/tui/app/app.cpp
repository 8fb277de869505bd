#include "tui/app/app.hpp"

#include <chrono>

namespace tavik::tui::app {

void set_permission_mode(App& app, permissions::PermissionMode mode) {
  app.permission_mode = mode;
  if (app.permission_mode_cell) app.permission_mode_cell->set(mode);
}

std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace tavik::tui::app
