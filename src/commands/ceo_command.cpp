#include "commands/ceo_command.hpp"

#include "commands/command_words.hpp"
#include "platform/text/text.hpp"

namespace tavik::commands {

std::optional<CeoCommand> parse_ceo_command(std::string_view line) {
  const auto rest = word_with_space(line, "/ceo");
  if (!rest) return std::nullopt;
  const std::string word = text::ascii_lower(*rest);
  if (rest->empty() || word == "on") return CeoCommand{CeoCommand::Kind::On, {}};
  if (word == "off") return CeoCommand{CeoCommand::Kind::Off, {}};
  return CeoCommand{CeoCommand::Kind::Task, std::string(*rest)};
}

}  // namespace tavik::commands
