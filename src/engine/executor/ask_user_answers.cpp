/*
 * Renders the answers of a successful AskUserQuestion call as indented text for people. The order
 * of the questions is fixed first, then each is written with its answer and any annotations.
 * Malformed questions and annotations are passed over one by one; without a non-empty object of
 * answers there is no text.
 */
#include "engine/executor/ask_user_answers.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include "platform/text/text.hpp"

namespace tavik::engine::executor {
namespace {

bool blank(std::string_view s) { return text::trim(s).empty(); }

// Null stands for a non-object, a missing key and a value of another type alike, so callers need
// one check. The pointer refers into `object` and lasts only as long as it does.
const json::Value* string_member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &*it : nullptr;
}

// Lines split at "\n" (a "\r" before it goes with it); text after the last "\n" is a line only
// when it is not empty.
std::vector<std::string_view> preview_lines(std::string_view preview) {
  std::vector<std::string_view> lines;
  // The text "a\r\n\nb\n" gives "a", an empty line and "b". The views refer into the preview's own
  // storage.
  while (!preview.empty()) {
    const auto end = preview.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(preview);
      break;
    }
    std::string_view line = preview.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    preview.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::optional<std::string> answered_questions_text(const json::Value& output) {
  if (!output.is_object()) return std::nullopt;
  auto answers_it = output.find("answers");
  if (answers_it == output.end() || !answers_it->is_object() || answers_it->empty()) return std::nullopt;
  const json::Value& answers = *answers_it;

  std::vector<std::string> order;
  std::set<std::string> listed;
  if (auto questions = output.find("questions"); questions != output.end() && questions->is_array()) {
    for (const auto& element : *questions) {
      const json::Value* question = string_member(element, "question");
      if (question == nullptr) continue;
      const auto& q = question->get_ref<const std::string&>();
      // Only keys present in the answers enter the order, so the at() lookup below cannot fail. A
      // question listed twice is written once.
      if (blank(q) || !answers.contains(q) || listed.contains(q)) continue;
      listed.insert(q);
      order.push_back(q);
    }
  }
  std::vector<std::string> rest;
  for (const auto& [key, value] : answers.items()) {
    if (!listed.contains(key)) rest.push_back(key);
  }
  // With questions B, A and answers for A, B, C, D, the order is B, A, C, D.
  std::sort(rest.begin(), rest.end());
  order.insert(order.end(), rest.begin(), rest.end());

  const json::Value* annotations = nullptr;
  if (auto it = output.find("annotations"); it != output.end() && it->is_object()) annotations = &*it;

  std::string out = "Answered questions:";
  for (const auto& q : order) {
    const json::Value& answer = answers.at(q);
    out += "\n- " + q;
    out += "\n  Answer: ";
    // Strings are written without quotes, other values as compact JSON. The replace handler
    // substitutes invalid UTF-8, where the default one would throw.
    out += answer.is_string() ? answer.get_ref<const std::string&>()
                              : answer.dump(-1, ' ', false, json::Value::error_handler_t::replace);
    if (annotations == nullptr) continue;
    auto note = annotations->find(q);
    if (note == annotations->end() || !note->is_object() || note->empty()) continue;
    // A blank preview is dropped together with its heading.
    if (const json::Value* preview = string_member(*note, "preview");
        preview != nullptr && !blank(preview->get_ref<const std::string&>())) {
      out += "\n  Selected preview:";
      for (std::string_view line : preview_lines(preview->get_ref<const std::string&>())) {
        out += "\n    ";
        out += line;
      }
    }
    if (const json::Value* notes = string_member(*note, "notes");
        notes != nullptr && !blank(notes->get_ref<const std::string&>())) {
      out += "\n  Notes: " + notes->get_ref<const std::string&>();
    }
  }
  return out;
}

std::optional<std::string> ask_user_question_answer(std::string_view tool_name, const ToolOutcome& outcome) {
  // The value is read only once success is established.
  if (tool_name != "AskUserQuestion" || !outcome.is_success()) return std::nullopt;
  return answered_questions_text(outcome.value());
}

}  // namespace tavik::engine::executor
