/*
 * Builds the composer's drawing data in two stages. build_prompt_view settles the cursor against
 * the chip ranges first, because the settled cursor decides which chip is selected, then adds the
 * selection, command and gradient spans in that order. to_prompt_input_view turns each span into
 * one highlight, styled by its code. The command ranges arrive in the input record;
 * find_slash_command locates such a range in a text and tells whether it is special.
 */
#include "tui/input/composer_view.hpp"

#include <algorithm>
#include <array>

#include "platform/text/text.hpp"
#include "promptinput/prompt_surface.hpp"

namespace tavik::tui::input {

namespace {

struct Rgb {
  int r, g, b;
};

constexpr std::array<Rgb, 7> kForegroundStops = {Rgb{235, 95, 87}, {245, 139, 87},  {250, 195, 95}, {145, 200, 130},
                                                 {130, 170, 220},  {155, 130, 200}, {200, 130, 180}};
constexpr std::array<Rgb, 7> kLightStops = {Rgb{250, 155, 147}, {255, 185, 137}, {255, 225, 155}, {185, 230, 180},
                                            {180, 205, 240},    {195, 180, 230}, {230, 180, 210}};

std::string rgb_text(const Rgb& c) {
  return "rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// Linear mix in whole numbers, t parts of length on the way from stop g to stop f. It needs length
// above 0 and t no greater than length, or the unsigned subtraction wraps. From 235 to 245 with
// length 4 and t 1: (235 * 3 + 245 * 1) / 4 = 237.
Rgb blend(const std::array<Rgb, 7>& stops, std::size_t g, std::size_t f, std::size_t length, std::size_t t) {
  const auto mix = [&](int a, int b) {
    return static_cast<int>((static_cast<std::size_t>(a) * (length - t) + static_cast<std::size_t>(b) * t) / length);
  };
  return Rgb{mix(stops[g].r, stops[f].r), mix(stops[g].g, stops[f].g), mix(stops[g].b, stops[f].b)};
}

// Spreads the seven stops evenly over the range and emits one span per byte. With 13 bytes d is 12
// and the stops fall on bytes 0, 2, 4 up to 12; byte 3 gets g = 18 / 12 = 1, so it lies halfway
// between stops 1 and 2. An empty or reversed range adds nothing.
void gradient_spans(const ByteRange& range, std::vector<StyleSpan>& out) {
  const std::size_t n = range.second > range.first ? range.second - range.first : 0;
  if (n == 0) return;
  const std::size_t d = n - 1;
  const auto stop = [d](std::size_t k) { return k * d / 6; };
  for (std::size_t i = 0; i < n; ++i) {
    // A single byte makes d zero, hence the guard before the division. The last byte of a longer
    // range gives g = 6, which is why f is capped at 6.
    const std::size_t g = n < 2 ? 0 : (i * 6) / d;
    const std::size_t f = std::min<std::size_t>(g + 1, 6);
    const std::size_t pg = stop(g);
    // In a short range neighbouring stops can share a byte: with 4 bytes, stops 2 and 3 both fall
    // on byte 1. The minimum of 1 keeps blend from dividing by zero.
    const std::size_t length = std::max<std::size_t>(stop(f) > pg ? stop(f) - pg : 0, 1);
    const std::size_t t = std::min(i > pg ? i - pg : 0, length);
    StyleSpan span;
    span.fg = rgb_text(blend(kForegroundStops, g, f, length, t));
    span.light = rgb_text(blend(kLightStops, g, f, length, t));
    span.start = range.first + i;
    span.end = range.first + i + 1;
    span.code = SpanCode::Gradient;
    out.push_back(std::move(span));
  }
}

constexpr std::array<std::string_view, 4> kSpecialCommands = {"ulw", "ceo", "ultraplan", "ultrawork"};

}  // namespace

std::optional<SlashCommandRange> find_slash_command(std::string_view text,
                                                    const std::vector<protocol::SlashCommand>& catalogue) {
  const std::size_t lead = text.size() - text::trim_start(text).size();
  if (lead >= text.size() || text[lead] != '/') return std::nullopt;
  std::size_t end = lead + 1;
  while (end < text.size()) {
    const text::DecodedScalar d = text::decode_at(text, end);
    if (text::is_white_space(d.scalar)) break;
    end += d.length;
  }
  // A slash with no name after it is no command. In "  /ulw x" lead is 2 and end is 6, so the name
  // is "ulw" and the range {2, 6}.
  if (end == lead + 1) return std::nullopt;
  const std::string_view name = text.substr(lead + 1, end - lead - 1);
  auto is_special = [](std::string_view n) {
    return std::find(kSpecialCommands.begin(), kSpecialCommands.end(), n) != kSpecialCommands.end();
  };
  bool special = is_special(name);
  if (!special) {
    auto named = std::find_if(catalogue.begin(), catalogue.end(), [&](const protocol::SlashCommand& c) {
      return c.name == name || std::find(c.aliases.begin(), c.aliases.end(), name) != c.aliases.end();
    });
    special = named != catalogue.end() && is_special(named->name);
  }
  // A name that neither list knows still yields its range, with special false.
  return SlashCommandRange{{lead, end}, special};
}

ComposerView build_prompt_view(const PromptInputRecord& in) {
  ComposerView v;
  v.display_text = in.text;
  v.placeholder_ranges = promptinput::placeholder_spans(v.display_text);
  v.cursor = std::min(in.cursor, v.display_text.size());
  for (const auto& [start, end] : v.placeholder_ranges) {
    if (start < v.cursor && v.cursor < end) {
      // Whichever edge is nearer; the exact middle goes to the end.
      v.cursor = (start + end) / 2 > v.cursor ? start : end;
      v.cursor_moved = true;
      break;
    }
  }
  for (const auto& [start, end] : v.placeholder_ranges) {
    // Only a cursor on the start selects the chip; one on its end leaves it unselected.
    if (start == v.cursor) {
      StyleSpan s;
      s.start = start;
      s.end = end;
      s.code = SpanCode::SelectedPlaceholder;
      v.spans.push_back(s);
      v.placeholder_at_cursor = true;
    }
  }
  if (in.command_range) {
    StyleSpan s;
    s.class_name = "suggestion";
    s.start = in.command_range->first;
    s.end = in.command_range->second;
    s.code = SpanCode::Suggestion;
    v.spans.push_back(std::move(s));
  }
  if (in.special_command_range) gradient_spans(*in.special_command_range, v.spans);
  v.prompt_mode = in.input_mode == "prompt" && !in.agent_foregrounded;
  if (v.display_text.empty()) v.placeholder_line = in.placeholder;
  return v;
}

promptinput::PromptInputView to_prompt_input_view(const ComposerView& view, bool focused) {
  promptinput::PromptInputView out;
  out.text = view.display_text;
  out.cursor = view.cursor;
  out.placeholder = view.placeholder_line;
  out.focused = focused;
  for (const StyleSpan& s : view.spans) {
    promptinput::PromptHighlight h;
    h.start = s.start;
    h.end = s.end;
    switch (s.code) {
      case SpanCode::SelectedPlaceholder:
        h.reverse = true;
        h.dim = true;  // stays while the cursor stands on it
        h.priority = 2;
        break;
      case SpanCode::Suggestion:
        h.style_name = s.class_name;
        h.priority = 0;
        break;
      case SpanCode::Gradient:
        // The colour text itself serves as the style name; the span's light colour is not carried
        // over.
        h.style_name = s.fg;
        h.dim = false;
        h.priority = 1;
        break;
    }
    out.highlights.push_back(std::move(h));
  }
  return out;
}

}  // namespace tavik::tui::input
