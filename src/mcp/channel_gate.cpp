#include "mcp/channel_gate.hpp"

#include "platform/text/xml_escape.hpp"

namespace tavik::mcp {
namespace {

constexpr std::string_view kAccountHost = "tavik.ai";

std::vector<std::string_view> split_colons(std::string_view name) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const auto colon = name.find(':');
    pieces.push_back(name.substr(0, colon));
    if (colon == std::string_view::npos) break;
    name.remove_prefix(colon + 1);
  }
  return pieces;
}

const ChannelEntry* find_channel_entry(std::string_view server, const std::vector<ChannelEntry>& entries) {
  const auto pieces = split_colons(server);
  for (const auto& entry : entries) {
    if (entry.kind == ChannelEntry::Kind::Server) {
      if (entry.name == server) return &entry;
    } else if (pieces.size() >= 2 && pieces[0] == "plugin" && pieces[1] == entry.name) {
      return &entry;
    }
  }
  return nullptr;
}

bool attribute_key(std::string_view key) {
  if (key.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(key.front())) return false;
  for (char c : key) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

}  // namespace

std::string ChannelEntryError::message() const { return "invalid channel entry `" + entry + "`: " + reason; }

std::variant<ChannelEntry, ChannelEntryError> parse_channel_entry(const std::string& text) {
  std::string_view s = text;
  if (s.rfind("plugin:", 0) == 0) {
    std::string_view rest = s.substr(7);
    const size_t at = rest.find('@');
    if (at == std::string_view::npos)
      return ChannelEntryError{text, "plugin entries must be plugin:<name>@<marketplace>"};
    std::string_view name = rest.substr(0, at);
    std::string_view marketplace = rest.substr(at + 1);
    if (name.empty() || marketplace.empty() || marketplace.find('@') != std::string_view::npos) {
      return ChannelEntryError{text, "plugin entries must include exactly one non-empty name and marketplace"};
    }
    return ChannelEntry{ChannelEntry::Kind::Plugin, std::string(name), std::string(marketplace)};
  }
  if (s.rfind("server:", 0) == 0) {
    std::string_view name = s.substr(7);
    if (name.empty()) return ChannelEntryError{text, "server entries must be server:<name>"};
    return ChannelEntry{ChannelEntry::Kind::Server, std::string(name), {}};
  }
  return ChannelEntryError{text, "expected plugin:<name>@<marketplace> or server:<name>"};
}

std::variant<std::vector<ChannelEntry>, ChannelEntryError> parse_channel_entries(
    const std::vector<std::string>& entries) {
  std::vector<ChannelEntry> out;
  for (const std::string& text : entries) {
    auto parsed = parse_channel_entry(text);
    if (auto* error = std::get_if<ChannelEntryError>(&parsed)) return std::move(*error);
    out.push_back(std::get<ChannelEntry>(std::move(parsed)));
  }
  return out;
}

std::string_view to_string(ChannelGateDenialKind kind) {
  switch (kind) {
    case ChannelGateDenialKind::Capability:
      return "Capability";
    case ChannelGateDenialKind::Disabled:
      return "Disabled";
    case ChannelGateDenialKind::Auth:
      return "Auth";
    case ChannelGateDenialKind::Policy:
      return "Policy";
    case ChannelGateDenialKind::Session:
      return "Session";
    case ChannelGateDenialKind::Marketplace:
      return "Marketplace";
    case ChannelGateDenialKind::Allowlist:
      return "Allowlist";
  }
  return "";
}

std::optional<ChannelGateDenial> check_server(std::string_view server_name, bool declared,
                                              const std::optional<std::string>& plugin_id,
                                              const ChannelGateContext& context) {
  using K = ChannelGateDenialKind;
  if (!declared) return ChannelGateDenial{"server did not declare verado/channel capability", K::Capability};
  if (!context.feature_available) return ChannelGateDenial{"channels feature is not currently available", K::Disabled};
  if (!context.signed_in) {
    return ChannelGateDenial{"channels requires " + std::string(kAccountHost) + " authentication (run /login)",
                             K::Auth};
  }
  if (context.org_policy && context.channels_enabled != true) {
    return ChannelGateDenial{"channels not enabled by org policy (set channelsEnabled: true in managed settings)",
                             K::Policy};
  }
  const ChannelEntry* entry = find_channel_entry(server_name, context.entries);
  if (!entry) {
    return ChannelGateDenial{"server " + std::string(server_name) + " not in --channels list for this session",
                             K::Session};
  }
  if (entry->kind == ChannelEntry::Kind::Server) {
    if (entry->development) return std::nullopt;
    return ChannelGateDenial{"server " + entry->name +
                                 " is not on the approved channels allowlist (use "
                                 "--dangerously-load-development-channels for local dev)",
                             K::Allowlist};
  }
  std::optional<std::string> installed;
  if (plugin_id) {
    const auto at = plugin_id->rfind('@');
    if (at != std::string::npos && at + 1 < plugin_id->size()) installed = plugin_id->substr(at + 1);
  }
  if (!installed || *installed != entry->marketplace) {
    return ChannelGateDenial{"you asked for plugin:" + entry->name + "@" + entry->marketplace + " but the installed " +
                                 entry->name + " plugin is from " + installed.value_or("an unknown source"),
                             K::Marketplace};
  }
  if (entry->development) return std::nullopt;
  const bool org = context.org_policy && context.org_allowlist;
  const auto& list = org ? *context.org_allowlist : context.allowlist;
  for (const auto& allowed : list) {
    if (allowed.plugin == entry->name && allowed.marketplace == entry->marketplace) return std::nullopt;
  }
  const std::string plugin = "plugin " + entry->name + "@" + entry->marketplace;
  return ChannelGateDenial{
      org ? plugin + " is not on your org's approved channels list (set allowedChannelPlugins in managed settings)"
          : plugin +
                " is not on the approved channels allowlist (use --dangerously-load-development-channels for "
                "local dev)",
      K::Allowlist};
}

std::string format_channel_message(std::string_view server_name, std::string_view content,
                                   const std::map<std::string, std::string>& meta) {
  std::string out = "<channel source=\"" + text::escape_xml(server_name) + "\"";
  for (const auto& [key, value] : meta) {
    if (!attribute_key(key)) continue;
    out += " " + key + "=\"" + text::escape_xml(value) + "\"";
  }
  out += ">\n";
  out.append(content);
  out += "\n</channel>";
  return out;
}

}  // namespace tavik::mcp
