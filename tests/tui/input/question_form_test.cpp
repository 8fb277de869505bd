// The questions of an AskUserQuestion call as the modal shows them: the numbered heading among
// several questions, choice markers that follow the answers, descriptions, the "Other" row, the
// chosen option's preview cut to eight lines, and the key hint of each kind of question.

#include "tui/input/question_form.hpp"

#include <gtest/gtest.h>

namespace tavik::tui::input {
namespace {

std::string text_of(const term::Line& line) {
  std::string out;
  for (const auto& span : line.spans) out += span.content;
  return out;
}

std::vector<std::string> texts(const PermissionModal& m, std::uint16_t width = 30) {
  std::vector<std::string> out;
  for (const auto& line : question_form_lines(m, width, screen::Palette::for_theme(0))) out.push_back(text_of(line));
  return out;
}

PermissionModal modal(const char* input) {
  return question_modal(json::Value::parse(input), "AskUserQuestion", "q1");
}

term::KeyEvent key(term::KeyCode c) { return term::KeyEvent::key(c); }

TEST(QuestionForm, ShowsTheCurrentQuestionAsAForm) {
  PermissionModal m = modal(R"json({"questions": [
      {"question": "Which colour?", "header": "Colour", "options": [
        {"label": "Red", "description": "warm"}, {"label": "Blue", "preview": "1\n2\n3\n4\n5\n6\n7\n8\n9\n10"}]},
      {"question": "Extras?", "header": "Extras", "multiSelect": true, "options": [{"label": "A"}, {"label": "B"}]}
    ]})json");
  EXPECT_EQ(texts(m), (std::vector<std::string>{
                          "",
                          "─ Answer questions ───────────",
                          " [1/2] Colour",
                          " Which colour?",
                          "",
                          " › ( ) Red",
                          "     warm",
                          "   ( ) Blue",
                          "   Other: <type answer>",
                          "",
                          " Enter: select and next · type on Other · Esc: cancel",
                      }));

  // Blue chosen (its preview shows, cut to eight lines) while the form stays on the question:
  // the same form without advancing is what a chosen, unanswered state would show.
  m.questions[0].chosen = 1;
  m.questions[0].chosen_options = {1};
  const auto chosen = texts(m);
  EXPECT_EQ(chosen[7], " › (●) Blue");
  // The cursor row is a bar in the theme's own colours, not the terminal's reverse video.
  const screen::Palette dark = screen::Palette::for_theme(0);
  const auto drawn = question_form_lines(m, 30, dark);
  ASSERT_FALSE(drawn[7].spans.empty());
  EXPECT_EQ(drawn[7].spans[0].style,
            dark.style(screen::Role::InverseText).with_bg(dark.color(screen::Role::Text)).bold());
  EXPECT_EQ(chosen[10], " Preview:");
  EXPECT_EQ(chosen[11], "   1");
  EXPECT_EQ(chosen[18], "   8");
  EXPECT_EQ(chosen[19], "");

  // Enter moves to the multiple-choice question, the last one.
  handle_modal_key(m, key(term::KeyCode::Enter));
  ASSERT_EQ(m.current_question, 1u);
  handle_modal_key(m, term::KeyEvent::character(U' '));
  handle_modal_key(m, key(term::KeyCode::Down));
  handle_modal_key(m, key(term::KeyCode::Down));
  for (char32_t c : std::u32string_view(U"tea")) handle_modal_key(m, term::KeyEvent::character(c));
  EXPECT_EQ(texts(m), (std::vector<std::string>{
                          "",
                          "─ Answer questions ───────────",
                          " [2/2] Extras",
                          " Extras?",
                          "",
                          "   [x] A",
                          "   [ ] B",
                          " › Other: tea",
                          "",
                          " Space: toggle · Enter: submit · type on Other · ↓: move · Esc: cancel",
                      }));
}

TEST(QuestionForm, OneQuestionHasNoHeadingAndANarrowRuleNoTail) {
  PermissionModal m = modal(R"json({"questions": [{"question": "Go?", "header": "Go", "options": [{"label": "Yes"}]}]})json");
  const auto lines = texts(m, 10);
  EXPECT_EQ(lines[1], "─ Answer questions ");
  EXPECT_EQ(lines[2], " Go?");
  EXPECT_EQ(lines.back(), " Enter: submit answer · type on Other · Esc: cancel");
  m.current_question = 5;  // past the end: only the frame
  EXPECT_EQ(texts(m).size(), 2u);
}

}  // namespace
}  // namespace tavik::tui::input
