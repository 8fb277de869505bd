#pragma once
// Which stdio servers may push channel messages into the session, and the text such a message
// becomes. A server is admitted only when it declared the extension and the session's approved
// entries cover it; every refusal carries a reason for the debug log.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavik::mcp {

// One approved entry of --channels or --dangerously-load-development-channels:
// `plugin:<name>@<marketplace>` or `server:<name>`. `development` is never set by parsing: the
// caller marks the entries of the development list once the user accepted its warning.
struct ChannelEntry {
  enum class Kind { Plugin, Server };
  Kind kind = Kind::Server;
  std::string name;
  std::string marketplace;  // plugin entries only
  bool development = false;
  bool operator==(const ChannelEntry&) const = default;
};

struct ChannelEntryError {
  std::string entry;   // as written
  std::string reason;  // why it was refused
  // "invalid channel entry `{entry}`: {reason}".
  std::string message() const;
};

// Prefixes are case-sensitive and nothing is trimmed.
std::variant<ChannelEntry, ChannelEntryError> parse_channel_entry(const std::string& text);
// The entries in order, or the first failure (the texts after it are not parsed).
std::variant<std::vector<ChannelEntry>, ChannelEntryError> parse_channel_entries(
    const std::vector<std::string>& entries);

struct ChannelAllowlistEntry {
  std::string marketplace;
  std::string plugin;
};

struct ChannelGateContext {
  std::vector<ChannelAllowlistEntry> allowlist;
  std::vector<ChannelEntry> entries;
  std::optional<std::vector<ChannelAllowlistEntry>> org_allowlist;
  bool feature_available = false;
  bool signed_in = false;
  bool org_policy = false;
  std::optional<bool> channels_enabled;
};

enum class ChannelGateDenialKind { Capability, Disabled, Auth, Policy, Session, Marketplace, Allowlist };
std::string_view to_string(ChannelGateDenialKind kind);

struct ChannelGateDenial {
  std::string reason;
  ChannelGateDenialKind kind;
};

// Nothing when the server is admitted.
std::optional<ChannelGateDenial> check_server(std::string_view server_name, bool declared,
                                              const std::optional<std::string>& plugin_id,
                                              const ChannelGateContext& context);

// <channel source="server" key="value" ...>\ncontent\n</channel>
std::string format_channel_message(std::string_view server_name, std::string_view content,
                                   const std::map<std::string, std::string>& meta);

}  // namespace tavik::mcp
