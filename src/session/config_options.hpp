#pragma once
// The session configuration options a client can show and change (one shared list per server
// state, guarded by a mutex), their JSON form, and the context-pruning level. Every front end
// reads the same catalogue: the protocol server offers it to its client, the interface follows it.
//
// Setting a value (`apply_config_option`): the first option with the id takes the value when it
// allows it (a select option only one of its offered values, byte for byte; a text option any
// text); an unknown id or a refused value changes nothing. Either way the caller gets a copy of
// the whole list as it stands after the step.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"
#include "protocol/session_offers.hpp"

namespace tavik::session {

// The seven options, in catalogue order, with their initial values.
std::vector<protocol::ConfigOption> session_config_options();

class ConfigOptionStore {
 public:
  ConfigOptionStore() : options_(session_config_options()) {}
  explicit ConfigOptionStore(std::vector<protocol::ConfigOption> options) : options_(std::move(options)) {}

  std::vector<protocol::ConfigOption> apply(std::string_view id, std::string_view value);
  std::vector<protocol::ConfigOption> snapshot() const;
  // Takes the option with `id` out of the list (a switch that would do nothing here); from then
  // on the id is unknown, so setting it changes nothing.
  void withdraw(std::string_view id);

 private:
  mutable std::mutex mutex_;
  std::vector<protocol::ConfigOption> options_;
};

using SharedConfigOptions = std::shared_ptr<ConfigOptionStore>;

inline std::vector<protocol::ConfigOption> apply_config_option(ConfigOptionStore& store, std::string_view id,
                                                               std::string_view value) {
  return store.apply(id, value);
}

// Whether `option` allows `value` (see above).
bool config_option_allows(const protocol::ConfigOption& option, std::string_view value);

// The first option with `id`, or null.
const protocol::ConfigOption* find_config_option(const std::vector<protocol::ConfigOption>& options,
                                                 std::string_view id);

// The shared option list as one session sees it: the permission mode is each session's own, so a
// mode another session chose never shows up as this one's.
std::vector<protocol::ConfigOption> options_for_session(std::vector<protocol::ConfigOption> options,
                                                        std::string_view permission_mode);

// The `configOptions` array of the ACP results.
json::Value config_options_to_json(const std::vector<protocol::ConfigOption>& options);

}  // namespace tavik::session
