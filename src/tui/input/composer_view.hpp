#pragma once
// The composer as the renderers draw it, rebuilt once per frame: the displayed text, the
// placeholder line, the style spans (the chip under the cursor selected, a typed slash command
// marked, a few special commands in a colour gradient) and a cursor that never sits inside a chip.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "promptinput/render_prompt_input.hpp"
#include "protocol/session_offers.hpp"

namespace tavik::tui::input {

using ByteRange = std::pair<std::size_t, std::size_t>;

struct PromptInputRecord {
  std::string text;
  std::size_t cursor = 0;
  std::string input_mode = "prompt";
  std::optional<std::string> placeholder;  // queued-message note, rotating hint, agent placeholder
  bool focused = true;
  bool picker_open = false;
  bool agent_foregrounded = false;
  std::optional<ByteRange> command_range;          // a typed slash command (slash and name)
  std::optional<ByteRange> special_command_range;  // /ulw, /ceo, /ultraplan, /ultrawork
};

// Where a slash command typed at the start of the text (after white space) stands: the slash and
// its name. `special` tells whether it is one of the commands drawn in the gradient: by its own
// name, or by the name of the `catalogue` entry it names through an alias.
struct SlashCommandRange {
  ByteRange range;
  bool special = false;
};
std::optional<SlashCommandRange> find_slash_command(std::string_view text,
                                                    const std::vector<protocol::SlashCommand>& catalogue = {});

enum class SpanCode : std::uint8_t { Suggestion = 5, SelectedPlaceholder = 8, Gradient = 10 };

struct StyleSpan {
  std::optional<std::string> class_name;  // "suggestion"
  std::optional<std::string> fg;          // gradient: "rgb(r,g,b)"
  std::optional<std::string> light;
  std::size_t start = 0;
  std::size_t end = 0;
  SpanCode code = SpanCode::Suggestion;

  friend bool operator==(const StyleSpan&, const StyleSpan&) = default;
};

struct ComposerView {
  bool cursor_moved = false;
  std::size_t cursor = 0;
  std::string display_text;
  std::vector<ByteRange> placeholder_ranges;
  std::vector<StyleSpan> spans;
  std::optional<std::string> placeholder_line;
  bool prompt_mode = false;
  bool placeholder_at_cursor = false;
};

ComposerView build_prompt_view(const PromptInputRecord& input);

// The view the prompt box draws: the spans become highlights (chips reversed, the command bold in
// the accent colour, gradient positions in their colour).
promptinput::PromptInputView to_prompt_input_view(const ComposerView& view, bool focused);

}  // namespace tavik::tui::input
