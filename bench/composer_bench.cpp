// Keystroke cost of the composer: mapping a key and applying the edit on a long multi-line text,
// and drawing the prompt box for it.

#include <benchmark/benchmark.h>

#include <string>

#include "promptinput/render_prompt_input.hpp"
#include "term/buffer.hpp"
#include "tui/input/composer_edit.hpp"
#include "tui/input/composer_view.hpp"
#include "tui/input/key_map.hpp"

namespace {

using namespace tavik;

std::string long_prompt(std::size_t lines) {
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) {
    text += "line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog [Pasted text #" +
            std::to_string(i + 1) + "]\n";
  }
  return text;
}

void BM_ComposerTypeKey(benchmark::State& state) {
  tui::input::ComposerState composer;
  composer.text = long_prompt(static_cast<std::size_t>(state.range(0)));
  composer.cursor = composer.text.size() / 2;
  composer.width = 100;
  const auto key = term::KeyEvent::character(U'x');
  for (auto _ : state) {
    const auto action = tui::input::map_key(key, composer, false, {});
    tui::input::apply_text_edit(composer, *action.edit);
    composer.undo_stack.clear();
    benchmark::DoNotOptimize(composer.text.data());
  }
}
BENCHMARK(BM_ComposerTypeKey)->Arg(10)->Arg(1000);

void BM_ComposerCursorUpByRow(benchmark::State& state) {
  tui::input::ComposerState composer;
  composer.text = long_prompt(static_cast<std::size_t>(state.range(0)));
  composer.width = 60;
  for (auto _ : state) {
    composer.cursor = composer.text.size();
    benchmark::DoNotOptimize(tui::input::cursor_up(composer, false));
  }
}
BENCHMARK(BM_ComposerCursorUpByRow)->Arg(10)->Arg(1000);

void BM_ComposerDrawBox(benchmark::State& state) {
  tui::input::PromptInputRecord record;
  record.text = long_prompt(static_cast<std::size_t>(state.range(0)));
  record.cursor = record.text.size();
  term::Buffer buffer = term::Buffer::empty(term::Rect{0, 0, 120, 10});
  const promptinput::PromptInputStyles styles;
  for (auto _ : state) {
    const auto view = tui::input::build_prompt_view(record);
    const auto input = tui::input::to_prompt_input_view(view, true);
    benchmark::DoNotOptimize(promptinput::render_prompt_input(input, view.cursor, buffer.area(), buffer, styles));
  }
}
BENCHMARK(BM_ComposerDrawBox)->Arg(10)->Arg(1000);

}  // namespace
