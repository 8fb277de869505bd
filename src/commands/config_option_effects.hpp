#pragma once
// The session options that stand for the user's configuration rather than one session:
// `sub_agents`, `fast_mode` and `update_auto_install` ("on" / "off"; any other value is off).
// A change is applied to the running process first and then written to config.json, so a failed
// write leaves the process on the new value and the file on the old one; such failures are
// logged. Both front ends apply their accepted changes through here.
//
// A change of `update_auto_install` has no effect on the running process, so when it cannot be
// stored it is lost: that one failure is returned, for the caller to undo the option's value
// and say so.

#include <atomic>
#include <memory>
#include <string_view>

#include "platform/base/error.hpp"

namespace tavik::commands {

using FastModeFlag = std::shared_ptr<std::atomic<bool>>;

// Where a change came from: the logged failures name it ("failed to persist fast mode from ACP
// config option").
enum class OptionOrigin { Interface, Protocol };

// `fast_mode` may be null (no provider built): then only the file changes. The configuration
// directory is resolved afresh at every call. Other options: nothing.
Status persist_config_option(const FastModeFlag& fast_mode, std::string_view id, std::string_view value,
                             OptionOrigin origin);

}  // namespace tavik::commands
