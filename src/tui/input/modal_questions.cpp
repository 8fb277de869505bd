#include "tui/input/modal_questions.hpp"

namespace tavik::tui::input {

namespace {

const json::Value* string_at(const json::Value& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

std::vector<ModalQuestionOption> read_question_options(const json::Value& options) {
  std::vector<ModalQuestionOption> out;
  if (!options.is_array()) return out;
  for (const json::Value& element : options) {
    if (!element.is_object()) continue;
    const json::Value* label = string_at(element, "label");
    if (!label) continue;
    ModalQuestionOption option;
    option.label = label->get<std::string>();
    if (const json::Value* d = string_at(element, "description")) option.description = d->get<std::string>();
    if (const json::Value* p = string_at(element, "preview")) option.preview = p->get<std::string>();
    out.push_back(std::move(option));
  }
  return out;
}

std::vector<ModalQuestion> read_questions(const json::Value& questions) {
  std::vector<ModalQuestion> out;
  if (!questions.is_array()) return out;
  for (const json::Value& element : questions) {
    if (!element.is_object()) continue;
    const json::Value* text = string_at(element, "question");
    if (!text) continue;
    ModalQuestion q;
    q.question = text->get<std::string>();
    if (const json::Value* h = string_at(element, "header")) q.header = h->get<std::string>();
    if (auto it = element.find("multiSelect"); it != element.end() && it->is_boolean())
      q.multi_select = it->get<bool>();
    if (auto it = element.find("options"); it != element.end()) q.options = read_question_options(*it);
    out.push_back(std::move(q));
  }
  return out;
}

}  // namespace tavik::tui::input
