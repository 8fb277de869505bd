#pragma once
// Which stdio servers may push channel messages into the session, and the text such a message
// becomes. A server is admitted only when it declared the extension and the session's approved
// entries cover it; every refusal carries a reason for the debug log.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::mcp {

struct ChannelEntry {
  enum class Kind { Plugin, Server };
  Kind kind = Kind::Server;
  std::string name;
  std::string marketplace;  // plugin entries only
  bool development = false;
};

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
