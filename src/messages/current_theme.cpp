#include "messages/current_theme.hpp"

#include <atomic>

namespace tavik::messages {
namespace {

// One machine word written by the drawing thread; relaxed order is enough because nothing else
// is published with it.
std::atomic<std::uint8_t> g_theme{0};

}  // namespace

protocol::ThemeName current_theme() {
  const std::uint8_t v = g_theme.load(std::memory_order_relaxed);
  return v <= static_cast<std::uint8_t>(protocol::ThemeName::DarkAnsi) ? static_cast<protocol::ThemeName>(v)
                                                                       : protocol::ThemeName::Dark;
}

void set_current_theme(protocol::ThemeName theme) {
  g_theme.store(static_cast<std::uint8_t>(theme), std::memory_order_relaxed);
}

void set_current_theme_index(std::uint8_t index) { g_theme.store(index, std::memory_order_relaxed); }

protocol::ThemeName theme_from_name(std::string_view name) {
  for (const auto& entry : protocol::kThemeName.entries) {
    if (entry.wire == name) return entry.value;
  }
  return protocol::ThemeName::Dark;
}

}  // namespace tavik::messages
