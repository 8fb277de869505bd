#pragma once
// Reads the questions of an AskUserQuestion call for the permission modal. Lenient: an element
// without its required text is skipped, every other missing or mistyped field takes its default,
// nothing is trimmed and nothing fails.

#include <optional>
#include <string>
#include <vector>

#include "platform/json/json.hpp"

namespace tavik::tui::input {

struct ModalQuestionOption {
  std::string label;
  std::string description;
  std::optional<std::string> preview;

  friend bool operator==(const ModalQuestionOption&, const ModalQuestionOption&) = default;
};

struct ModalQuestion {
  std::string question;
  std::string header;
  std::vector<ModalQuestionOption> options;
  bool multi_select = false;

  friend bool operator==(const ModalQuestion&, const ModalQuestion&) = default;
};

// The questions of the `questions` array (anything else yields none).
std::vector<ModalQuestion> read_questions(const json::Value& questions);
// The options of one `options` array (anything else yields none).
std::vector<ModalQuestionOption> read_question_options(const json::Value& options);

}  // namespace tavik::tui::input
