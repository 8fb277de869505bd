/*
 * Keeps one mode behind a mutex in shared state, so a change made through one handle is seen by
 * the next read through its copies and readers.
 */
#include "permissions/mode_cell.hpp"

namespace tavik::permissions {

PermissionModeCell::PermissionModeCell(PermissionMode initial) : state_(std::make_shared<State>()) {
  state_->mode = initial;
}

PermissionMode PermissionModeCell::get() const {
  std::lock_guard lock(state_->mutex);
  return state_->mode;
}

void PermissionModeCell::set(PermissionMode mode) {
  std::lock_guard lock(state_->mutex);
  state_->mode = mode;
}

PermissionModeReader PermissionModeCell::reader() const {
  // Captures the shared state and not `this`, so the reader outlives the handle.
  return [state = state_] {
    std::lock_guard lock(state->mutex);
    return state->mode;
  };
}

}  // namespace tavik::permissions
