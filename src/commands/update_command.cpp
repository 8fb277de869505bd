/*
 * Recognises an `/update` line and sorts it into one of its forms by splitting the rest into words
 * and checking both the first word and the word count. A line that is not this command gives
 * nullopt, whereas a wrong form of it gives Invalid.
 */
#include "commands/update_command.hpp"

#include <vector>

#include "platform/text/letter_case.hpp"
#include "platform/text/text.hpp"

namespace tavik::commands {
namespace {

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    std::size_t j = i;
    while (j < s.size() && !(s[j] == ' ' || s[j] == '\t' || s[j] == '\n' || s[j] == '\r')) ++j;
    // Blanks at the end leave j equal to i, and this check keeps them from adding an empty word.
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

std::optional<UpdateCommand> parse_update_command(std::string_view line) {
  const std::string_view t = text::trim_end(line);
  if (!t.starts_with("/update")) return std::nullopt;
  const std::string_view rest = t.substr(7);
  // Only a space may follow the 7 characters of "/update", so `/updates` is not this command.
  if (!rest.empty() && rest.front() != ' ') return std::nullopt;
  using K = UpdateCommand::Kind;
  const std::vector<std::string> w = words(rest);
  if (w.empty()) return UpdateCommand{K::Status};
  const std::string first = text::to_lower(w[0]);
  const UpdateCommand invalid{K::Invalid};
  if (first == "status") return w.size() == 1 ? UpdateCommand{K::Status} : invalid;
  if (first == "check") return w.size() == 1 ? UpdateCommand{K::Check} : invalid;
  if (first == "skip") return w.size() == 1 ? UpdateCommand{K::Skip} : invalid;
  if (first == "channel") {
    if (w.size() != 2) return invalid;
    UpdateCommand c{K::Channel};
    // The value is passed on without being compared to known channels: `/update channel BETA`
    // yields Channel with "beta".
    c.channel = text::to_lower(w[1]);
    return c;
  }
  if (first == "auto" || first == "auto-install") {
    UpdateCommand c{K::Auto};
    // A bare `auto` keeps the default mode, Status, and so changes nothing.
    if (w.size() == 1) return c;
    if (w.size() > 2) return invalid;
    const std::string mode = text::to_lower(w[1]);
    if (mode == "on") {
      c.auto_mode = UpdateCommand::AutoMode::On;
    } else if (mode == "off") {
      c.auto_mode = UpdateCommand::AutoMode::Off;
    } else if (mode == "status") {
      c.auto_mode = UpdateCommand::AutoMode::Status;
    } else {
      return invalid;
    }
    return c;
  }
  return invalid;
}

}  // namespace tavik::commands
