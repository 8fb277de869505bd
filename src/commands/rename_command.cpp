/*
 * Extracts and checks the name in a `/rename` line, and words the reply for a rename; storing the
 * name is left to the caller.
 */
#include "commands/rename_command.hpp"

#include "commands/command_words.hpp"
#include "platform/text/text.hpp"

namespace tavik::commands {
namespace {

constexpr std::string_view kUsage = "Usage: /rename <name>";

// Covers the C0 controls, DEL at 0x7F and the C1 range up to 0x9F.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

Result<std::string> session_name_from(std::string_view line) {
  const std::string_view argument = word_with_space(text::trim_end(line), "/rename").value_or("");
  if (argument.empty()) return Error(std::string(kUsage));
  // Must come before the control check: a line break or tab between words becomes a space here,
  // and would otherwise be refused as a control character.
  std::string name = text::collapse_white_space(argument);
  bool visible = false;
  for (std::size_t at = 0; at < name.size();) {
    const text::DecodedScalar d = text::decode_at(name, at);
    // Advances by the scalar's length in bytes, since one character may take several.
    at += d.length;
    const char32_t c = d.scalar;
    if (is_control(c)) return Error("A session name cannot hold control characters. " + std::string(kUsage));
    if (!text::is_format_character(c)) visible = true;
  }
  if (!visible) return Error("A session name cannot be blank: type the name after /rename. " + std::string(kUsage));
  return name;
}

std::string renamed_text(std::string_view name) { return "Session renamed to \"" + std::string(name) + "\"."; }

}  // namespace tavik::commands
