/*
 * Turns environment variables into yes-or-no switches: one helper looks up and cleans the value,
 * and the two readers differ in which way an unrecognised word falls.
 */
#include "engine-core/prompt/env_switch.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/text/text.hpp"
#include "platform/base/environment.hpp"

namespace tavik::engine {

namespace {

std::optional<std::string> normalised(const char* name) {
  const std::optional<std::string> raw = env::get(name);
  if (!raw) return std::nullopt;
  std::string_view value(*raw);
  if (!text::is_valid_utf8(value)) return std::nullopt;
  std::string out(text::trim(value));
  for (char& c : out) {
    // Changes ASCII letters only, so the result does not depend on the process locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_falsy(std::string_view v) { return v == "0" || v == "no" || v == "off" || v == "false"; }

}  // namespace

bool is_truthy_flag(std::string_view text_value) {
  std::string v(text::trim(text_value));
  for (char& c : v) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

bool env_switch_default_off(const char* name) {
  auto v = normalised(name);
  return v && is_truthy_flag(*v);
}

bool env_switch_default_on(const char* name) {
  auto v = normalised(name);
  // A word in neither list, such as "maybe", leaves this switch on, while the default-off reader
  // takes it as off.
  return !v || !is_falsy(*v);
}

}  // namespace tavik::engine
