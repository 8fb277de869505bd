/*
 * Works in two steps: the parser turns a `/review` line into one variant of ReviewCommand, and the
 * builder turns that variant into the prompt text. Bad input to the parser is itself a variant
 * that carries its message, so a caller can pass the parsed result straight on and get the error
 * from the builder. A line that is not a `/review` line gives nullopt.
 */
#include "commands/review_command.hpp"

#include "commands/command_words.hpp"
#include "platform/text/text.hpp"

namespace tavik::commands {
namespace {

// The text after `flag` when the argument is the flag alone or the flag and a space; nullopt when
// the flag is followed by anything else (`--base=main` is an instruction, not the flag).
std::optional<std::string_view> flag_value(std::string_view argument, std::string_view flag) {
  if (!argument.starts_with(flag)) return std::nullopt;
  const std::string_view rest = argument.substr(flag.size());
  if (!rest.empty() && rest.front() != ' ') return std::nullopt;
  return text::trim(rest);
}

// The first word ends at the first blank, so it is shorter than the text exactly when there is
// one: for "main dev" it is 4 of 8 characters.
bool has_blank(std::string_view s) { return first_word(s).size() != s.size(); }

Error usage(std::string message) { return Error(std::move(message)); }

}  // namespace

std::optional<ReviewCommand> parse_review_command(std::string_view line) {
  const std::optional<std::string_view> argument = word_with_separator(line, "/review");
  if (!argument) return std::nullopt;
  if (argument->empty()) return ReviewUncommitted{};
  // Flags are tried before the free text, so "--base" alone is a usage error and not an
  // instruction.
  if (auto branch = flag_value(*argument, "--base")) {
    if (branch->empty()) return ReviewError{"Usage: /review --base <branch>"};
    if (has_blank(*branch)) return ReviewError{"Branch names for /review --base must not contain spaces."};
    return ReviewBase{std::string(*branch)};
  }
  if (auto target = flag_value(*argument, "--commit")) {
    if (target->empty()) return ReviewError{"Usage: /review --commit <sha> [title...]"};
    // "--commit abc123 Fix login" gives the sha "abc123" and the title "Fix login"; without
    // further words the title stays nullopt.
    const std::string_view sha = first_word(*target);
    const std::string_view title = text::trim(target->substr(sha.size()));
    ReviewCommit commit{std::string(sha), std::nullopt};
    if (!title.empty()) commit.title = std::string(title);
    return commit;
  }
  return ReviewCustom{std::string(*argument)};
}

Result<std::string> build_review_prompt(const ReviewCommand& command) {
  const std::string invalid = "Invalid /review target.";
  // The lambda names its return type because its branches return both strings and errors.
  Result<std::string> target = std::visit(
      [&](const auto& c) -> Result<std::string> {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, ReviewUncommitted>) {
          return std::string("current uncommitted changes");
        } else if constexpr (std::is_same_v<T, ReviewBase>) {
          // Trimmed and checked again because a command can also be built without the parser; a
          // blank branch would leave empty backticks in the prompt.
          const std::string_view branch = text::trim(c.branch);
          if (branch.empty()) return usage(invalid);
          return "changes compared with base branch `" + std::string(branch) + "`";
        } else if constexpr (std::is_same_v<T, ReviewCommit>) {
          const std::string_view sha = text::trim(c.sha);
          if (sha.empty()) return usage(invalid);
          const std::string_view title = c.title ? text::trim(*c.title) : std::string_view();
          // A missing title and a blank one are treated alike, so no empty parentheses appear.
          if (title.empty()) return "commit `" + std::string(sha) + "`";
          return "commit `" + std::string(sha) + "` (" + std::string(title) + ")";
        } else if constexpr (std::is_same_v<T, ReviewCustom>) {
          const std::string_view instructions = text::trim(c.instructions);
          if (instructions.empty()) return usage(invalid);
          return "current changes with these additional instructions: " + std::string(instructions);
        } else {
          // The remaining variant is the parser's error, whose message is passed on unchanged.
          return usage(c.message);
        }
      },
      command);
  if (!target) return std::move(target).error();
  return "You are performing a strict code review. Inspect the " + *target +
         ". Focus only on bugs, regressions, security issues, data loss risks, concurrency hazards, and missing or "
         "broken tests. Avoid praise, summaries, style-only nits, and other noise. If you find issues, report them as "
         "concise findings with file paths and line numbers whenever possible, explain the impact, and suggest a "
         "concrete fix. If no high-confidence issues are found, say so briefly.";
}

}  // namespace tavik::commands
