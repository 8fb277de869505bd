#pragma once
// `tavik update status` and `tavik update service status|run-once|install|uninstall`: the update
// preferences and how the program was installed, the update runner's unattended pass, and its
// per-user scheduler registration.

#include "cli/cli.hpp"
#include "platform/async/runtime.hpp"
#include "platform/base/error.hpp"

namespace tavik::cli {

async::Task<Status> run_update_command(UpdateCommand command);

}  // namespace tavik::cli
