// The settings dialog: which tab a command opens, what each key does, and how it is laid out.

#include "tui/input/settings_dialog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::tui::input {
namespace {

using Kind = SettingsKeyOutcome::Kind;

// Checks the settings dialog by passing key events and a list of options to its handler, then
// drawing it into a buffer and searching the rows. The state holds the tab, the selected row and a
// running edit, while the options are handed in again with each call, so the two can get out of
// step when the list shrinks. A change is not made by the dialog: the handler returns an Apply
// outcome with the option's id and new value. The builders here give each option a name different
// from its id, which lets the drawing test tell the two apart.
protocol::ConfigOption select(std::string id, std::string current, std::vector<std::string> values) {
  protocol::ConfigOption o;
  o.id = id;
  o.name = id + " name";
  o.type = protocol::ConfigOptionKind::Select;
  o.current_value = std::move(current);
  for (auto& v : values) o.options.push_back(protocol::ConfigOptionValue{v, "", ""});
  return o;
}

// Leaves the list of values empty, which is why cycling finds no next choice for such an option
// and Enter opens an edit instead.
protocol::ConfigOption text_option(std::string id, std::string current) {
  protocol::ConfigOption o;
  o.id = id;
  o.name = id + " name";
  o.type = protocol::ConfigOptionKind::Text;
  o.current_value = std::move(current);
  return o;
}

term::KeyEvent key(term::KeyCode code) { return term::KeyEvent::key(code); }
term::KeyEvent ch(char32_t c, term::Modifiers m = term::mods::kNone) { return term::KeyEvent::character(c, m); }

TEST(SettingsDialog, TheCommandPicksTheTab) {
  // The tab name may follow a space or a colon, in either case and with trailing blanks. Without a
  // separator, as in "/configx", or with an unknown name, there is no tab.
  const std::vector<std::pair<std::string, std::optional<SettingsTab>>> cases = {
      {"/config", SettingsTab::Config},     {"/settings", SettingsTab::Config},
      {"/config status", SettingsTab::Status}, {"/settings:status", SettingsTab::Status},
      {"/settings USAGE", SettingsTab::Usage}, {"/config settings  ", SettingsTab::Config},
      {"/configx", std::nullopt},           {"/config foo", std::nullopt},
      {"/settingsusage", std::nullopt},     {"/help", std::nullopt},
  };
  for (const auto& [line, tab] : cases) EXPECT_EQ(parse_settings_tab(line), tab) << line;
}

TEST(SettingsDialog, TabsWrapAndOnlyTheConfigTabMovesOrApplies) {
  const std::vector<protocol::ConfigOption> options{select("a", "x", {"x", "y"})};
  SettingsDialogState s;
  s.tab = SettingsTab::Status;
  // Status is the first tab and Usage the last, so Left wraps backwards and the Right below wraps
  // forwards again; Config lies between them.
  handle_settings_key(s, options, key(term::KeyCode::Left));
  EXPECT_EQ(s.tab, SettingsTab::Usage);
  handle_settings_key(s, options, key(term::KeyCode::Right));
  EXPECT_EQ(s.tab, SettingsTab::Status);
  // The first option has a second value, so Enter or Space would return Apply on the Config tab.
  // Here the keys are consumed without effect and the selection stays at row 0.
  for (auto k : {key(term::KeyCode::Up), key(term::KeyCode::Down), key(term::KeyCode::Enter), ch(U' ')})
    EXPECT_EQ(handle_settings_key(s, options, k).kind, Kind::Handled);
  EXPECT_EQ(s.selected, 0u);
  handle_settings_key(s, options, key(term::KeyCode::Tab));
  EXPECT_EQ(s.tab, SettingsTab::Config);
  handle_settings_key(s, options, key(term::KeyCode::BackTab));
  EXPECT_EQ(s.tab, SettingsTab::Status);
  EXPECT_EQ(handle_settings_key(s, options, key(term::KeyCode::Esc)).kind, Kind::Close);
}

TEST(SettingsDialog, CyclingASelectOption) {
  const std::vector<protocol::ConfigOption> options{
      select("last", "c", {"a", "b", "c"}),
      select("unknown", "zzz", {"a", "b"}),
      select("middle", "a", {"a", "b"}),
      select("empty", "", {}),
      text_option("free", "v"),
  };
  struct Case {
    std::size_t row;
    std::optional<std::pair<std::string, std::string>> want;
  };
  // Cycling wraps, so "c" as the last value leads to "a". A current value missing from the list,
  // "zzz", starts at the first one. There is no next choice for an empty list, a text option or
  // row 9, which is past the end.
  const std::vector<Case> cases = {
      {0, std::pair<std::string, std::string>{"last", "a"}},
      {1, std::pair<std::string, std::string>{"unknown", "a"}},
      {2, std::pair<std::string, std::string>{"middle", "b"}},
      {3, std::nullopt},
      {4, std::nullopt},
      {9, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(next_choice(c.row, options), c.want) << c.row;

  // A fresh state starts on the Config tab at row 0, so Space acts on "last" and moves it from "c"
  // to "a".
  SettingsDialogState s;
  const SettingsKeyOutcome space = handle_settings_key(s, options, ch(U' '));
  EXPECT_EQ(space.kind, Kind::Apply);
  EXPECT_EQ(space.value, "a");
  // Selects "middle" directly; the Space before did not change the options, as its new value went
  // out in the outcome.
  s.selected = 2;
  const SettingsKeyOutcome enter = handle_settings_key(s, options, key(term::KeyCode::Enter));
  EXPECT_EQ(enter.kind, Kind::Apply);
  EXPECT_EQ(enter.id, "middle");
  EXPECT_EQ(enter.value, "b");
}

TEST(SettingsDialog, EditingATextOption) {
  const std::vector<protocol::ConfigOption> options{select("a", "x", {"x"}), text_option("free", "ab")};
  SettingsDialogState s;
  handle_settings_key(s, options, key(term::KeyCode::Down));
  handle_settings_key(s, options, key(term::KeyCode::Down));  // stays on the last row
  EXPECT_EQ(s.selected, 1u);
  EXPECT_EQ(handle_settings_key(s, options, ch(U' ')).kind, Kind::Handled) << "Space never edits";
  EXPECT_EQ(handle_settings_key(s, options, key(term::KeyCode::Enter)).kind, Kind::Handled);
  // Editing is tied to the option's id and not to its row, and the buffer starts with the current
  // value.
  ASSERT_EQ(s.editing_id, "free");
  EXPECT_EQ(s.edit_buffer, "ab");
  // Traced: Backspace makes "ab" into "a" and the plain c makes it "ac". Alt and Ctrl with x add
  // no text, and Left, Up and Tab are swallowed by the edit, so neither the tab nor the row moves.
  for (auto k : {key(term::KeyCode::Backspace), ch(U'c'), ch(U'x', term::mods::kAlt), ch(U'x', term::mods::kControl),
                 key(term::KeyCode::Left), key(term::KeyCode::Up), key(term::KeyCode::Tab)})
    handle_settings_key(s, options, k);
  EXPECT_EQ(s.edit_buffer, "ac");
  EXPECT_EQ(s.tab, SettingsTab::Config);
  EXPECT_EQ(s.selected, 1u);
  // Enter hands out the buffer and ends the edit in the same step.
  const SettingsKeyOutcome applied = handle_settings_key(s, options, key(term::KeyCode::Enter));
  EXPECT_EQ(applied.kind, Kind::Apply);
  EXPECT_EQ(applied.id, "free");
  EXPECT_EQ(applied.value, "ac");
  EXPECT_FALSE(s.editing_id);

  // Esc while editing cancels the edit and keeps the dialog; an edited option that left the list
  // ends the edit before the key is read.
  handle_settings_key(s, options, key(term::KeyCode::Enter));
  EXPECT_EQ(handle_settings_key(s, options, key(term::KeyCode::Esc)).kind, Kind::Handled);
  EXPECT_FALSE(s.editing_id);
  handle_settings_key(s, options, key(term::KeyCode::Enter));
  const std::vector<protocol::ConfigOption> shrunk{select("a", "x", {"x"})};
  // During a live edit this Esc would answer Handled, as it did above. With "free" gone the edit
  // is dropped first, so the same key closes the dialog, and the selection falls from row 1 to the
  // one row left.
  EXPECT_EQ(handle_settings_key(s, shrunk, key(term::KeyCode::Esc)).kind, Kind::Close);
  EXPECT_EQ(s.selected, 0u);
}

std::vector<std::string> rows_of(const term::Buffer& buf, term::Rect area) {
  std::vector<std::string> rows;
  for (std::uint16_t y = area.y; y < area.bottom(); ++y) rows.push_back(buf.row_text(y));
  return rows;
}

// Looks within single rows, so a text that wraps onto the next row is not found.
bool any_row_has(const std::vector<std::string>& rows, const std::string& needle) {
  for (const auto& r : rows)
    if (r.find(needle) != std::string::npos) return true;
  return false;
}

TEST(SettingsDialog, ListAndDetailsSideBySideFromEightyColumns) {
  const std::vector<protocol::ConfigOption> options{select("fast_mode", "on", {"on", "off"})};
  SettingsDialogState s;
  SettingsSnapshot snap;
  // One width on each side of the limit: 84 leaves a body of 82 columns and 81 leaves 79.
  for (std::uint16_t width : {84, 81}) {
    // A body of 80 columns (the frame takes 2) sits side by side; 79 stacks.
    const term::Rect area{0, 0, width, 20};
    term::Buffer buf(area);
    render_settings_dialog(s, snap, options, buf, area);
    const auto rows = rows_of(buf, area);
    EXPECT_TRUE(any_row_has(rows, " Settings ")) << width;
    EXPECT_TRUE(any_row_has(rows, "> fast_mode name: on")) << width;
    const bool side_by_side = width - 2 >= 80;
    // Stacked, the details panel keeps 7 rows: the values below its fifth line are cut.
    EXPECT_TRUE(any_row_has(rows, "Available values")) << width;
    EXPECT_EQ(any_row_has(rows, "* on"), side_by_side) << width;
    // Side by side, both panel headings are drawn on the same row; stacked, the details heading
    // sits on another one. Comparing row numbers tells the layouts apart without fixing exact
    // positions.
    std::size_t list_row = 0, details_row = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].find("Config options") != std::string::npos) list_row = i;
      if (rows[i].find("Details") != std::string::npos) details_row = i;
    }
    EXPECT_EQ(list_row == details_row, side_by_side) << width;
  }
  s.tab = SettingsTab::Status;
  snap.version = "9.9.9";
  const term::Rect area{0, 0, 90, 24};
  term::Buffer buf(area);
  render_settings_dialog(s, snap, options, buf, area);
  const auto rows = rows_of(buf, area);
  // The snapshot was given a version but no session name, so the hint takes the name's place.
  EXPECT_TRUE(any_row_has(rows, "Session name: /rename to add a name"));
  // The hint standing for a missing name is drawn as every value is, in the text colour.
  const auto colour_of = [&](std::string_view needle) -> std::optional<term::Color> {
    for (std::uint16_t y = area.y; y < area.bottom(); ++y) {
      for (std::uint16_t x = area.x; x + needle.size() <= area.right(); ++x) {
        std::string spelled;
        for (std::uint16_t i = 0; i < needle.size(); ++i) spelled += buf.at(x + i, y).symbol;
        if (spelled == needle) return buf.at(x, y).fg;
      }
    }
    return std::nullopt;
  };
  const auto hint = colour_of("/rename");
  const auto value = colour_of("9.9.9");
  // Both texts must have been found before the optionals are dereferenced in the comparison.
  ASSERT_TRUE(hint.has_value());
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*hint, *value);
}

}  // namespace
}  // namespace tavik::tui::input
