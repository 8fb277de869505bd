#pragma once
// `/model`: shows the active custom provider's model and its known models, or makes another
// model the provider's current one in config.json. The reply is one text for the transcript; a
// change also asks the running interface to switch to the provider and model now configured.

#include <optional>
#include <string>
#include <string_view>

namespace tavik::commands {

// The provider (a custom provider's stored name, or "env") and model a reply asks the running
// session to switch to.
struct RuntimeSwitchRequest {
  std::string provider;
  std::string model;

  friend bool operator==(const RuntimeSwitchRequest&, const RuntimeSwitchRequest&) = default;
};

struct ProviderCommandResult {
  std::string message;
  bool is_error = false;
  std::optional<RuntimeSwitchRequest> switch_request;  // only on success
};

// "/model", "/model <model>" or "/model:<model>"; anything after "/model" counts, leading blanks
// and colons skipped. config.json of the configuration directory is read (and written on a
// change) whole.
ProviderCommandResult handle_model_command(std::string_view line);

}  // namespace tavik::commands
