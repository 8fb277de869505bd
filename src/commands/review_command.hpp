#pragma once
// `/review`: turns a short command into a strict code-review request that goes to the model as
// the user's prompt. Nothing here runs git; the model looks at the repository with its own tools.
//
//   parse_review_command("/review --base main")  -> Base{"main"}
//   build_review_prompt(Base{"main"})            -> "You are performing a strict code review. ..."

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/base/error.hpp"

namespace tavik::commands {

struct ReviewUncommitted {};
struct ReviewBase {
  std::string branch;
};
struct ReviewCommit {
  std::string sha;
  std::optional<std::string> title;
};
struct ReviewCustom {
  std::string instructions;  // as typed
};
struct ReviewError {
  std::string message;
};
using ReviewCommand = std::variant<ReviewUncommitted, ReviewBase, ReviewCommit, ReviewCustom, ReviewError>;

// "/review" alone or followed by a space or a colon; nullopt for anything else (`/reviewer`).
std::optional<ReviewCommand> parse_review_command(std::string_view line);

// The review prompt, or the text of the usage error to show instead.
Result<std::string> build_review_prompt(const ReviewCommand& command);

}  // namespace tavik::commands
