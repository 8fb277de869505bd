/*
 * Builds the model-facing name of a server tool and recognises names of that form. A generic call
 * is reduced to the same form from its input, so both roads to a tool can be compared as one
 * string.
 */
#include "permissions/mcp_names.hpp"

#include "platform/text/text.hpp"

namespace tavik::permissions::mcp_names {

std::string name_part(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto scalar = text::decode_at(text, i);
    const char32_t c = scalar.scalar;
    const bool keep =
        scalar.valid && c < 0x80 &&
        ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
    out.push_back(keep ? static_cast<char>(c) : '_');
    // Advancing by the decoded length is what gives a two-byte `é` one `_` and not two. An invalid
    // sequence also becomes `_`.
    i += scalar.length;
  }
  return out;
}

std::string server_tool_name(std::string_view server, std::string_view tool) {
  return std::string(kServerToolPrefix) + name_part(server) + "__" + name_part(tool);
}

bool is_server_tool_name(std::string_view name) {
  // The bare prefix fails, while `mcp__x` passes: a second `__` is not required.
  return name.size() > kServerToolPrefix.size() && name.starts_with(kServerToolPrefix);
}

std::optional<std::string> target_of_generic_call(const json::Value& input) {
  if (!input.is_object()) return std::nullopt;
  auto server = input.find("server");
  auto name = input.find("name");
  if (server == input.end() || !server->is_string() || name == input.end() || !name->is_string()) return std::nullopt;
  const std::string_view s = text::trim(server->get_ref<const std::string&>());
  const std::string_view n = text::trim(name->get_ref<const std::string&>());
  // Checked after trimming, so a blank name counts as missing. Server ` my.srv ` with name `run`
  // gives `mcp__my_srv__run`.
  if (s.empty() || n.empty()) return std::nullopt;
  return server_tool_name(s, n);
}

}  // namespace tavik::permissions::mcp_names
