#pragma once
// Channel entries given with --channels and --dangerously-load-development-channels:
// `plugin:<name>@<marketplace>` or `server:<name>`. Prefixes are case-sensitive and nothing is
// trimmed.

#include <string>
#include <variant>
#include <vector>

namespace tavik::launch {

struct ChannelEntry {
  enum class Kind { Plugin, Server };
  Kind kind = Kind::Server;
  std::string name;
  std::string marketplace;  // plugin entries only
  bool operator==(const ChannelEntry&) const = default;
};

struct ChannelEntryError {
  std::string entry;   // as written
  std::string reason;  // why it was refused
  // "invalid channel entry `{entry}`: {reason}".
  std::string message() const;
};

// The entries in order, or the first failure (which ends the scan).
std::variant<std::vector<ChannelEntry>, ChannelEntryError> parse_channel_entries(
    const std::vector<std::string>& entries);

}  // namespace tavik::launch
