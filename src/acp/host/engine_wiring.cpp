#include "acp/host/engine_wiring.hpp"

#include <variant>

#include "config/config_dir.hpp"
#include "config/env_api_keys.hpp"
#include "config/provider_resolution.hpp"
#include "platform/log/log.hpp"

namespace tavik::acp {
namespace {

constexpr std::string_view kTarget = "tavik::acp";

// The provider this start would use: a custom provider from config.json (or its resolution
// error, passed on unchanged), else the first model key in the environment.
Status check_provider(const cli::LaunchOptions& options) {
  const auto config_dir = config::resolve_config_dir();
  auto resolution = config::resolve_custom_provider(config_dir, options.provider);
  if (auto* error = std::get_if<Error>(&resolution)) return std::move(*error);
  if (std::holds_alternative<config::ResolvedCustomProvider>(resolution)) return ok_status();
  log::debug(kTarget,
             "tavik-cli: no tavik config found, falling back to env vars (RIRADIDUD_API_KEY / DEEPSEEK_API_KEY / "
             "OPENAI_API_KEY)");
  for (std::string_view key : {"RIRADIDUD_API_KEY", "DEEPSEEK_API_KEY", "OPENAI_API_KEY"}) {
    if (config::env_key_present(key)) return ok_status();
  }
  return Error(std::string(kNoModelCredentials));
}

}  // namespace

async::Task<Result<SharedPromptExecutor>> build_prompt_engine(const cli::LaunchOptions& options,
                                                              const EngineSetup& setup) {
  (void)setup;
  if (auto st = check_provider(options); !st) co_return std::move(st).error();
  // The turn engine (query loop, tools, permission gate) is wired here once it exists; until
  // then a configured provider still cannot run a turn, and the client is told so plainly.
  co_return Error(
      "this build of tavik cannot run prompt turns yet: the turn engine is not part of it; use a build that includes "
      "the engine");
}

}  // namespace tavik::acp
