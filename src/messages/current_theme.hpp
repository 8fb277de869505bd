#pragma once
// The process-wide current theme that message, markdown and diff rendering read on every call.
// The terminal interface sets it at start-up from the configured theme name and again when the
// user picks a theme; renderers only read it. A raw index outside the six themes reads as dark,
// so a stale or corrupt value can never select a missing colour table.
#include <cstdint>
#include <string_view>

#include "protocol/enums.hpp"

namespace tavik::messages {

protocol::ThemeName current_theme();
void set_current_theme(protocol::ThemeName theme);
// Stores a raw index as it came (any value; 6 and above read back as dark).
void set_current_theme_index(std::uint8_t index);
// The theme for a configured name: one of the six names, anything else dark.
protocol::ThemeName theme_from_name(std::string_view name);

}  // namespace tavik::messages
