/*
 * Builds the text rows of the help browser and draws them in a bordered box. The category table
 * drives both halves: help_lines chooses a tab's content by its key, and the renderer draws the
 * titles in the same order. The caller holds the tab index and the scroll offset, and has to pass
 * the same tab to both steps, since the rows don't say which tab they belong to. The last row made
 * is the closing hint, which the renderer relies on when it pins the final line.
 */
#include "tui/input/help_overlay.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "term/block.hpp"
#include "tui/input/submit_route.hpp"
#include "tui/screen/text_width.hpp"

namespace tavik::tui::input {

namespace {

struct Entry {
  std::string_view names;
  std::string_view what;
};

// Shown as written, without the available() check the other tabs apply, so a change to one of
// these commands has to be repeated here.
constexpr std::array<Entry, 7> kCommands = {{
    {"/help", "show this help"},
    {"/new, /clear", "start a new session"},
    {"/resume", "continue an earlier session of this project"},
    {"/compact [notes]", "summarise the conversation to free context"},
    {"/prune", "drop old tool output from the context"},
    {"/model [name]", "show or switch the active provider's model"},
    {"/exit, /quit", "leave tavik"},
}};

// The composer's keys, each in the words of what it does.
constexpr std::array<Entry, 10> kKeys = {{
    {"Enter", "send the prompt (queued while a turn runs)"},
    {"\\ then Enter", "new line in the prompt"},
    {"Up / Down", "earlier and later prompts"},
    {"Ctrl+V / Alt+V", "paste the clipboard's image or text / only an image"},
    {"Shift+Tab", "switch the permission mode"},
    {"Ctrl+O / Ctrl+E", "expanded or compact transcript"},
    {"Ctrl+B", "move the running tasks to the background"},
    {"Esc", "interrupt the running turn"},
    {"Ctrl+C", "stop the turn or clear the prompt; twice to quit"},
    {"PgUp / PgDn", "scroll the transcript"},
}};

// Descriptions start at column 22, or two spaces after longer names. "/help" makes a row of 7,
// padded to 22; names of 30 characters make 32, padded to 34. The padding counts bytes, so names
// line up as long as they are ASCII.
void add(std::vector<std::string>& out, std::string_view names, std::string_view what) {
  std::string row = "  " + std::string(names);
  row.resize(std::max<std::size_t>(row.size() + 2, 22), ' ');
  out.push_back(row + std::string(what));
}

// Asks the submission router about the bare command, so the list follows the routing instead of a
// second table kept here.
bool available(const protocol::SlashCommand& c) {
  return classify_submission("/" + c.name).route != SubmitRoute::NotAvailable;
}

// Has to be added last: render_help_overlay keeps lines.back() in view as the way out.
void add_tail(std::vector<std::string>& out) {
  out.emplace_back("");
  out.emplace_back("Tab switches tabs. Press Enter or Esc to close.");
}

// help_lines compares the key, not the title or the position, so renaming a key here means
// changing the comparison there.
constexpr std::array<CommandBrowserCategory, 3> kCategories = {{
    {"general", "general", std::nullopt, std::nullopt},
    {"commands", "commands", "Browse default commands:", std::nullopt},
    {"custom", "custom-commands", "Browse custom commands:", "No custom commands found"},
}};

}  // namespace

const std::array<CommandBrowserCategory, 3>& command_browser_categories() { return kCategories; }

std::size_t next_help_tab(std::size_t tab, bool forward) {
  const std::size_t n = kCategories.size();
  tab %= n;
  // Going back adds n - 1 rather than subtracting 1, which would wrap below zero on an unsigned
  // index: from tab 0 of 3, (0 + 2) % 3 gives 2.
  return forward ? (tab + 1) % n : (tab + n - 1) % n;
}

std::vector<std::string> help_lines(const std::vector<protocol::SlashCommand>& catalogue,
                                    const std::vector<protocol::SlashCommand>& custom, std::size_t tab) {
  const CommandBrowserCategory& category = kCategories[tab % kCategories.size()];
  std::vector<std::string> out;
  if (category.heading) out.emplace_back(*category.heading);
  if (category.key == "general") {
    out.emplace_back("Commands");
    for (const Entry& e : kCommands) add(out, e.names, e.what);
    out.emplace_back("");
    out.emplace_back("Keys");
    for (const Entry& e : kKeys) add(out, e.names, e.what);
  } else {
    const bool custom_tab = category.key == "custom-commands";
    // Counts the rows really added, since the filters below can skip each command of a list that
    // isn't empty, and the empty text is still wanted then.
    std::size_t listed = 0;
    for (const protocol::SlashCommand& c : custom_tab ? custom : catalogue) {
      // Skills have their own tab (the custom ones) and /skills (all of them).
      if (!custom_tab && c.category == protocol::SlashCommandCategory::Skill) continue;
      if (!available(c)) continue;
      std::string names = "/" + c.name;
      for (const std::string& alias : c.aliases) names += ", /" + alias;
      add(out, names, c.description);
      ++listed;
    }
    if (listed == 0 && category.empty_text) out.emplace_back(*category.empty_text);
  }
  add_tail(out);
  return out;
}

// The scroll is both read and corrected: the clamped value goes back to the caller, so scrolling
// past the end doesn't build up an offset that must be undone before the list moves again.
void render_help_overlay(const std::vector<std::string>& lines, std::uint16_t& scroll, term::Buffer& buf,
                         term::Rect area, std::size_t tab) {
  buf.reset_area(area);  // drawn over the transcript: nothing behind may show through
  term::Block frame = term::Block::bordered().border_type(term::BorderType::Rounded).title(term::Line(" Help "));
  frame.render(area, buf);
  term::Rect inner = frame.inner(area);
  if (inner.is_empty()) return;
  // The tab row: the shown tab reversed, the others dim.
  std::uint16_t x = inner.x;
  for (std::size_t i = 0; i < kCategories.size(); ++i) {
    const std::string label = " " + std::string(kCategories[i].title) + " ";
    const term::Style style = i == tab % kCategories.size() ? term::Style{}.reversed().bold() : term::Style{}.dim();
    // Compares before subtracting, so a start at or past the right edge gives 0 and ends the row
    // instead of wrapping to a huge width.
    const std::uint16_t room = static_cast<std::uint16_t>(inner.right() > x ? inner.right() - x : 0);
    if (room == 0) break;
    buf.set_stringn(x, inner.y, label, room, style);
    // Moves past the label and one blank column, but no further than the room left. " general " is
    // 9 wide, so the next label starts 10 columns on.
    x = static_cast<std::uint16_t>(x + std::min<std::size_t>(label.size() + 1, room));
  }
  // The tab row takes one line off the top. The height is at least 1 after the check above, so the
  // subtraction can't wrap, but it may leave nothing for the list.
  inner.y = static_cast<std::uint16_t>(inner.y + 1);
  inner.height = static_cast<std::uint16_t>(inner.height - 1);
  if (inner.is_empty()) return;
  // When the list is taller than the box, its last line (how to close the box) stays on the bottom
  // row while the rest scrolls: a user who cannot see it has no way to learn how to leave.
  const bool pin_last = lines.size() > inner.height && inner.height >= 2;
  const std::size_t body_lines = pin_last ? lines.size() - 1 : lines.size();
  const std::uint16_t body_height = pin_last ? static_cast<std::uint16_t>(inner.height - 1) : inner.height;
  const std::size_t last_top = body_lines > body_height ? body_lines - body_height : 0;
  scroll = static_cast<std::uint16_t>(std::min<std::size_t>(scroll, last_top));
  auto draw_row = [&](std::uint16_t row_index, const std::string& text) {
    // A description wider than the box ends in "…", so it reads as cut rather than as the whole text.
    const std::string row = screen::text_width::truncate_end(text, inner.width);
    buf.set_stringn(inner.x, static_cast<std::uint16_t>(inner.y + row_index), row, inner.width, term::Style{});
  };
  // With a height of 1 nothing is pinned, and the hint scrolls like the other rows.
  for (std::uint16_t i = 0; i < body_height && scroll + i < body_lines; ++i) draw_row(i, lines[scroll + i]);
  if (pin_last) draw_row(body_height, lines.back());
}

}  // namespace tavik::tui::input
