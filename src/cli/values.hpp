#pragma once
// Value parsers of the command line. Each returns the value or the reason it was refused; the
// command-line parser wraps the reason in its invalid-value error.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "cli/cli.hpp"
#include "platform/base/error.hpp"

namespace tavik::cli {

// Trims Unicode White_Space, lowercases ASCII, turns '-' into '_'; low, med/medium, high,
// max/xhigh/x_high/extra_high. Error: "invalid effort level `{normalised}`; expected low,
// medium, high, or xhigh".
Result<EffortLevel> parse_effort_arg(std::string_view value);

// Trims Unicode White_Space, lowercases ASCII, drops '-' and '_'; acceptedits, bypass,
// bypasspermissions, default, plan, planmode, auto. Error: "invalid permission mode
// `{normalised}`; expected default, plan, acceptEdits, bypassPermissions, or auto".
Result<PermissionMode> parse_permission_mode_arg(std::string_view value);

// Exactly "screen" or "inline".
Result<UiMode> parse_ui_mode_arg(std::string_view value);

// Decimal 0..=65535.
Result<std::uint16_t> parse_port_arg(std::string_view value);

// The standard unsigned decimal parse: optional leading '+', then digits only, within 64 bits.
// Errors: "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type".
Result<std::uint64_t> parse_unsigned_arg(std::string_view value);

}  // namespace tavik::cli
