#include "config/env_api_keys.hpp"

#include <cstdlib>
#include <variant>

#include "config/config_dir.hpp"
#include "config/provider_resolution.hpp"
#include "platform/text/text.hpp"
#include "platform/base/environment.hpp"

namespace tavik::config {

bool env_key_present(std::string_view name) {
  const std::optional<std::string> value = env::non_empty(name);
  return value && text::is_valid_utf8(*value);
}

namespace startup {
bool detect_env_api_keys(const std::filesystem::path& config_dir, const std::optional<std::string>& requested_name) {
  const ProviderResolution resolution = resolve_custom_provider(config_dir, requested_name);
  if (!std::holds_alternative<NotConfigured>(resolution)) return true;
  return env_key_present("RIRADIDUD_API_KEY") || env_key_present("OPENAI_API_KEY");
}
}  // namespace startup

namespace credentials {
bool detect_env_api_keys() {
  if (env_key_present("RIRADIDUD_API_KEY") || env_key_present("OPENAI_API_KEY")) return true;
  return !list_custom_providers(resolve_config_dir()).empty();
}
}  // namespace credentials

}  // namespace tavik::config
