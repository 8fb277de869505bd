#include "cli/values.hpp"

#include <string>

#include "platform/text/text.hpp"

namespace tavik::cli {

Result<EffortLevel> parse_effort_arg(std::string_view value) {
  std::string v = text::ascii_lower(text::trim(value));
  for (char& c : v) {
    if (c == '-') c = '_';
  }
  if (v == "med") return EffortLevel::Medium;
  if (v == "max" || v == "x_high" || v == "extra_high") return EffortLevel::XHigh;
  if (auto level = launch::effort_level_from_name(v)) return *level;
  return Error("invalid effort level `" + v + "`; expected low, medium, high, or xhigh");
}

Result<PermissionMode> parse_permission_mode_arg(std::string_view value) {
  std::string lowered = text::ascii_lower(value);
  std::string v;
  for (char c : lowered) {
    if (c != '-' && c != '_') v += c;
  }
  if (v == "acceptedits") return PermissionMode::AcceptEdits;
  if (v == "bypass" || v == "bypasspermissions") return PermissionMode::BypassPermissions;
  if (v == "default") return PermissionMode::Default;
  if (v == "plan" || v == "planmode") return PermissionMode::Plan;
  if (v == "auto") return PermissionMode::Auto;
  return Error("invalid permission mode `" + v + "`; expected default, plan, acceptEdits, bypassPermissions, or auto");
}

Result<UiMode> parse_ui_mode_arg(std::string_view value) {
  if (value == "screen") return UiMode::Screen;
  if (value == "inline") return UiMode::Inline;
  return Error("possible values: screen, inline");
}

Result<std::uint64_t> parse_unsigned_arg(std::string_view value) {
  std::string_view digits = value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (value.empty()) return Error("cannot parse integer from empty string");
  if (digits.empty()) return Error("invalid digit found in string");
  std::uint64_t n = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return Error("invalid digit found in string");
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) overflow = true;
    n = n * 10 + d;
  }
  if (overflow) return Error("number too large to fit in target type");
  return n;
}

Result<std::uint16_t> parse_port_arg(std::string_view value) {
  auto n = parse_unsigned_arg(value);
  if (!n) return std::move(n).error();
  if (*n > 65535) return Error(std::string(value) + " is not in 0..=65535");
  return static_cast<std::uint16_t>(*n);
}

}  // namespace tavik::cli
