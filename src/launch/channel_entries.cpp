#include "launch/channel_entries.hpp"

#include <string_view>

namespace tavik::launch {

std::string ChannelEntryError::message() const { return "invalid channel entry `" + entry + "`: " + reason; }

std::variant<std::vector<ChannelEntry>, ChannelEntryError> parse_channel_entries(
    const std::vector<std::string>& entries) {
  std::vector<ChannelEntry> out;
  for (const std::string& text : entries) {
    std::string_view s = text;
    if (s.rfind("plugin:", 0) == 0) {
      std::string_view rest = s.substr(7);
      size_t at = rest.find('@');
      if (at == std::string_view::npos) {
        return ChannelEntryError{text, "plugin entries must be plugin:<name>@<marketplace>"};
      }
      std::string_view name = rest.substr(0, at);
      std::string_view marketplace = rest.substr(at + 1);
      if (name.empty() || marketplace.empty() || marketplace.find('@') != std::string_view::npos) {
        return ChannelEntryError{text, "plugin entries must include exactly one non-empty name and marketplace"};
      }
      out.push_back({ChannelEntry::Kind::Plugin, std::string(name), std::string(marketplace)});
    } else if (s.rfind("server:", 0) == 0) {
      std::string_view name = s.substr(7);
      if (name.empty()) return ChannelEntryError{text, "server entries must be server:<name>"};
      out.push_back({ChannelEntry::Kind::Server, std::string(name), {}});
    } else {
      return ChannelEntryError{text, "expected plugin:<name>@<marketplace> or server:<name>"};
    }
  }
  return out;
}

}  // namespace tavik::launch
