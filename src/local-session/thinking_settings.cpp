#include "local-session/thinking_settings.hpp"

#include <string>

namespace tavik::local_session {

session::ThinkingSettings thinking_settings(bool openai_style, std::optional<launch::EffortLevel> effort) {
  using E = launch::EffortLevel;
  if (openai_style) {
    return {16000, 32000, static_cast<std::uint8_t>(effort.value_or(E::High))};
  }
  switch (effort.value_or(E::High)) {
    case E::Low:
      return {4096, 16000, std::nullopt};
    case E::Medium:
      return {16000, 32000, std::nullopt};
    case E::High:
      return {63999, 64000, std::nullopt};
    case E::XHigh:
      return {127999, 128000, std::nullopt};
  }
  return {63999, 64000, std::nullopt};
}

bool is_openai_compatible_name(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view word : {"openai", "codex", "gpt", "deepseek"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

bool openai_style(std::string_view provider, std::string_view model) {
  return is_openai_compatible_name(provider) || is_openai_compatible_name(model);
}

}  // namespace tavik::local_session
