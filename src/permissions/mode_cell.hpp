#pragma once
// The interface's current permission mode, shared with the engine. The user can change the mode
// while a turn runs (cycling it with a key), so the permission layer never keeps a copy: it holds
// a reader and asks it each time it needs the mode.

#include <functional>
#include <memory>
#include <mutex>

#include "permissions/permission_mode.hpp"

namespace tavik::permissions {

// Returns the mode that is current at the moment of the call. Callable from any thread.
using PermissionModeReader = std::function<PermissionMode()>;

// A copyable handle to one shared cell; copies share the cell.
class PermissionModeCell {
 public:
  explicit PermissionModeCell(PermissionMode initial = PermissionMode::Default);

  PermissionMode get() const;
  void set(PermissionMode mode);

  // A reader over this cell that keeps the cell alive as long as the reader lives.
  PermissionModeReader reader() const;

 private:
  struct State {
    // Only a copy of a trivially copyable value happens under the lock, so nothing can throw
    // while it is held.
    mutable std::mutex mutex;
    PermissionMode mode;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tavik::permissions
