#include "tui/input/settings_dialog.hpp"

#include <algorithm>

#include "platform/text/letter_case.hpp"
#include "platform/text/text.hpp"
#include "promptinput/settings_rows.hpp"
#include "term/block.hpp"
#include "tui/render/dialog_palette.hpp"
#include "tui/screen/text_width.hpp"

namespace tavik::tui::input {
namespace {

using protocol::ConfigOption;
using protocol::ConfigOptionKind;

struct Styles {
  term::Style text;
  term::Style secondary;
  term::Style highlight;
  term::Style border;
};

Styles styles() {
  const dialog_palette::DialogColors c = dialog_palette::current();
  return {term::fg(c.text), term::fg(c.secondary), term::fg(c.highlight).bold(), term::fg(c.border)};
}

std::string_view tab_name(SettingsTab tab) {
  switch (tab) {
    case SettingsTab::Status:
      return "Status";
    case SettingsTab::Config:
      return "Config";
    case SettingsTab::Usage:
      return "Usage";
  }
  return "";
}

SettingsTab next_tab(SettingsTab t) {
  return t == SettingsTab::Status ? SettingsTab::Config : t == SettingsTab::Config ? SettingsTab::Usage : SettingsTab::Status;
}

SettingsTab previous_tab(SettingsTab t) {
  return t == SettingsTab::Status ? SettingsTab::Usage : t == SettingsTab::Config ? SettingsTab::Status : SettingsTab::Config;
}

void stop_editing(SettingsDialogState& s) {
  s.editing_id.reset();
  s.edit_buffer.clear();
}

// The value as the list shows it: the buffer while it is typed, else the allowed value's name.
std::string shown_value(const SettingsDialogState& s, const ConfigOption& o) {
  if (s.editing_id == o.id) return s.edit_buffer + "\u2588";
  for (const auto& v : o.options) {
    if (v.value == o.current_value) return text::is_blank(v.name) ? v.value : v.name;
  }
  return o.current_value;
}

void draw_lines(term::Buffer& buf, term::Rect area, const std::vector<term::Line>& lines) {
  for (std::size_t i = 0; i < lines.size() && i < area.height; ++i)
    buf.set_line(area.x, static_cast<std::uint16_t>(area.y + i), lines[i], area.width);
}

term::Line row_line(std::string_view label, std::string_view value, std::size_t width, const Styles& st) {
  term::Line line;
  line.push(term::Span(screen::text_width::truncate_with_ellipsis(std::string(label) + ":", width),
                       st.secondary.bold()));
  line.push(term::Span(" ", st.secondary));
  line.push(term::Span(screen::text_width::truncate_with_ellipsis(value, width), st.text));
  return line;
}

// Every value in the text style, a hint standing where a value is missing among them.
term::Line settings_row_line(const promptinput::SettingsRow& row, std::size_t width, const Styles& st) {
  return row_line(row.label.value_or(std::string()), promptinput::settings_value_text(row.value), width, st);
}

void draw_status(const SettingsSnapshot& snap, term::Buffer& buf, term::Rect body, const Styles& st) {
  const std::size_t w = body.width;
  std::vector<term::Line> lines;
  lines.emplace_back(term::Span(" Interface", st.secondary.bold()));
  term::Line ui;
  ui.push(term::Span("UI mode: ", st.secondary));
  ui.push(term::Span("screen / inline", st.text));
  lines.push_back(std::move(ui));
  lines.emplace_back(
      term::Span("Change it in the Config tab. The selection is saved as uiMode for the next launch.", st.secondary));
  lines.emplace_back();
  lines.emplace_back(term::Span(" Session", st.secondary.bold()));
  namespace sv = promptinput::settings_value;
  for (const auto& row : promptinput::session_settings_rows(
           {snap.version, snap.session_name, snap.session_id, snap.cwd, {{sv::Text{snap.provider}, "API provider"}}, {}}))
    lines.push_back(settings_row_line(row, w, st));
  lines.emplace_back();
  lines.emplace_back(term::Span(" Runtime", st.secondary.bold()));
  for (const auto& row :
       promptinput::runtime_settings_rows({snap.model, {{{sv::Text{snap.permission_mode}, "Permission mode"}}}}))
    lines.push_back(settings_row_line(row, w, st));
  draw_lines(buf, body, lines);
}

term::Rect draw_box(term::Buffer& buf, term::Rect area, std::string title, const Styles& st) {
  term::Block box = term::Block::bordered()
                        
                        .border_style(st.secondary)
                        .title(term::Line(term::Span(std::move(title), st.secondary)));
  box.render(area, buf);
  return box.inner(area);
}

void draw_config(const SettingsDialogState& s, const std::vector<ConfigOption>& options, term::Buffer& buf,
                 term::Rect body, const Styles& st) {
  term::Rect list_area = body;
  term::Rect details_area{};
  if (body.width < 80) {
    const std::uint16_t details_h = std::min<std::uint16_t>(7, term::sat_sub(body.height, 8));
    list_area.height = static_cast<std::uint16_t>(body.height - details_h);
    details_area = term::Rect{body.x, list_area.bottom(), body.width, details_h};
  } else {
    const std::uint16_t list_w = std::max<std::uint16_t>(body.width / 3, 34);
    list_area.width = list_w;
    const std::uint16_t rest = term::sat_sub(body.width, term::sat_add(list_w, 1));
    details_area = term::Rect{term::sat_add(body.x, term::sat_add(list_w, 1)), body.y, rest, body.height};
  }

  const term::Rect list = draw_box(buf, list_area, " Config options ", st);
  if (options.empty()) {
    buf.set_stringn(list.x, list.y, "(no config options available)", list.width, st.secondary);
  } else {
    for (std::size_t i = 0; i < options.size() && i < list.height; ++i) {
      const bool selected = i == s.selected;
      const std::string row = std::string(selected ? ">" : " ") + " " + options[i].name + ": " + shown_value(s, options[i]);
      buf.set_stringn(list.x, static_cast<std::uint16_t>(list.y + i),
                      screen::text_width::truncate_with_ellipsis(row, list.width), list.width,
                      selected ? st.highlight : st.text);
    }
  }

  if (details_area.is_empty()) return;
  const term::Rect details = draw_box(buf, details_area, " Details ", st);
  std::vector<term::Line> lines;
  if (s.selected >= options.size()) {
    lines.emplace_back(term::Span("Select an option to inspect it.", st.secondary));
  } else {
    const ConfigOption& o = options[s.selected];
    lines.emplace_back(term::Span(o.name, st.text.bold()));
    if (o.description && !o.description->empty())
      lines.emplace_back(term::Span(screen::text_width::truncate_with_ellipsis(*o.description, details.width), st.secondary));
    lines.emplace_back();
    term::Line current;
    current.push(term::Span("Current: ", st.secondary));
    current.push(term::Span(shown_value(s, o), st.text));
    lines.push_back(std::move(current));
    lines.emplace_back();
    if (o.type == ConfigOptionKind::Text) {
      lines.emplace_back(term::Span("Enter to edit, Enter to apply, Esc to cancel", st.secondary));
    } else {
      lines.emplace_back(term::Span("Available values", st.secondary));
      const std::size_t name_w = details.width > 2 ? details.width - 2 : 0;
      for (const auto& v : o.options) {
        const std::string name =
            screen::text_width::truncate_with_ellipsis(text::is_blank(v.name) ? v.value : v.name, name_w);
        const bool current_value = v.value == o.current_value;
        lines.emplace_back(term::Span((current_value ? "* " : "  ") + name, current_value ? st.highlight : st.text));
      }
    }
  }
  draw_lines(buf, details, lines);
}

// The footer's key hints: " Enter " and its meaning, joined by " · ".
term::Line hints(const std::vector<std::pair<std::string_view, std::string_view>>& pairs, const Styles& st) {
  term::Line line;
  bool first = true;
  for (const auto& [key, meaning] : pairs) {
    line.push(term::Span(std::string(first ? " " : " \u00b7 ") + std::string(key) + " ", st.highlight));
    line.push(term::Span(std::string(meaning), st.secondary));
    first = false;
  }
  return line;
}

}  // namespace

std::optional<SettingsTab> parse_settings_tab(std::string_view line) {
  line = text::trim_end(line);
  std::string_view rest;
  if (line.starts_with("/config")) {
    rest = line.substr(7);
  } else if (line.starts_with("/settings")) {
    rest = line.substr(9);
  } else {
    return std::nullopt;
  }
  if (!rest.empty() && rest.front() != ' ' && rest.front() != ':') return std::nullopt;
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == ':')) rest.remove_prefix(1);
  const std::string arg = text::to_lower(text::trim(rest));
  if (arg.empty() || arg == "config" || arg == "settings") return SettingsTab::Config;
  if (arg == "status") return SettingsTab::Status;
  if (arg == "usage") return SettingsTab::Usage;
  return std::nullopt;
}

bool begin_edit(SettingsDialogState& s, const std::vector<ConfigOption>& options) {
  if (s.selected >= options.size() || options[s.selected].type != ConfigOptionKind::Text) return false;
  s.editing_id = options[s.selected].id;
  s.edit_buffer = options[s.selected].current_value;
  return true;
}

std::optional<std::pair<std::string, std::string>> next_choice(std::size_t selected,
                                                               const std::vector<ConfigOption>& options) {
  if (selected >= options.size()) return std::nullopt;
  const ConfigOption& o = options[selected];
  if (o.type != ConfigOptionKind::Select || o.options.empty()) return std::nullopt;
  auto it = std::find_if(o.options.begin(), o.options.end(), [&](const auto& v) { return v.value == o.current_value; });
  const std::size_t next = it == o.options.end() ? 0 : (static_cast<std::size_t>(it - o.options.begin()) + 1) % o.options.size();
  return std::pair{o.id, o.options[next].value};
}

SettingsKeyOutcome handle_settings_key(SettingsDialogState& s, const std::vector<ConfigOption>& options,
                                       const term::KeyEvent& key) {
  using term::KeyCode;
  using Kind = SettingsKeyOutcome::Kind;
  if (!key.is_press_or_repeat()) return {};
  const std::size_t n = options.size();
  s.selected = n > 0 ? std::min(s.selected, n - 1) : 0;
  if (s.editing_id) {
    const bool exists = std::any_of(options.begin(), options.end(), [&](const auto& o) { return o.id == *s.editing_id; });
    if (!exists) {
      stop_editing(s);
    } else {
      switch (key.code) {
        case KeyCode::Backspace:
          if (!s.edit_buffer.empty()) s.edit_buffer.erase(text::prev_char_boundary(s.edit_buffer, s.edit_buffer.size()));
          return {};
        case KeyCode::Char:
          if ((key.modifiers & (term::mods::kControl | term::mods::kAlt)) == 0) text::append_utf8(s.edit_buffer, key.ch);
          return {};
        case KeyCode::Enter: {
          SettingsKeyOutcome out{Kind::Apply, *s.editing_id, std::move(s.edit_buffer)};
          stop_editing(s);
          return out;
        }
        case KeyCode::Esc:
          stop_editing(s);
          return {};
        default:
          return {};
      }
    }
  }
  const bool config = s.tab == SettingsTab::Config;
  auto apply_next = [&]() -> SettingsKeyOutcome {
    auto choice = next_choice(s.selected, options);
    if (!choice) return {};
    return {Kind::Apply, std::move(choice->first), std::move(choice->second)};
  };
  switch (key.code) {
    case KeyCode::Left:
    case KeyCode::BackTab:
      s.tab = previous_tab(s.tab);
      return {};
    case KeyCode::Right:
    case KeyCode::Tab:
      s.tab = next_tab(s.tab);
      return {};
    case KeyCode::Up:
      if (config && s.selected > 0) --s.selected;
      return {};
    case KeyCode::Down:
      if (config && s.selected + 1 < n) ++s.selected;
      return {};
    case KeyCode::Enter:
      if (!config || begin_edit(s, options)) return {};
      return apply_next();
    case KeyCode::Char:
      if (config && key.ch == U' ') return apply_next();
      return {};
    case KeyCode::Esc:
      return {Kind::Close, {}, {}};
    default:
      return {};
  }
}

void render_settings_dialog(const SettingsDialogState& s, const SettingsSnapshot& snapshot,
                            const std::vector<ConfigOption>& options, term::Buffer& buf, term::Rect area) {
  const Styles st = styles();
  buf.reset_area(area);  // drawn over the transcript: nothing behind may show through
  term::Block frame = term::Block::bordered()
                          
                          .border_style(st.border)
                          .title(term::Line(term::Span(" Settings ", st.text.bold())));
  frame.render(area, buf);
  const term::Rect inner = frame.inner(area);
  if (inner.is_empty()) return;

  term::Line tabs;
  for (SettingsTab t : {SettingsTab::Status, SettingsTab::Config, SettingsTab::Usage}) {
    if (t != SettingsTab::Status) tabs.push(term::Span("  ", st.secondary));
    tabs.push(term::Span(std::string(tab_name(t)), t == s.tab ? st.highlight : st.secondary));
  }
  buf.set_line(inner.x, inner.y, tabs, inner.width);
  if (inner.height < 3) return;
  const term::Rect body{inner.x, static_cast<std::uint16_t>(inner.y + 1), inner.width,
                        static_cast<std::uint16_t>(inner.height - 2)};
  switch (s.tab) {
    case SettingsTab::Status:
      draw_status(snapshot, buf, body, st);
      break;
    case SettingsTab::Config:
      draw_config(s, options, buf, body, st);
      break;
    case SettingsTab::Usage: {
      std::vector<term::Line> lines{term::Line(term::Span("Usage", st.text.bold()))};
      for (const auto& line : snapshot.usage_lines) lines.emplace_back(term::Span(line, st.secondary));
      draw_lines(buf, body, lines);
      break;
    }
  }
  term::Line footer;
  if (s.editing_id) {
    footer = hints({{"Enter", "apply"}, {"Esc", "cancel"}}, st);
  } else if (s.tab == SettingsTab::Config) {
    footer = hints({{"\u2190/\u2192", "switch tabs"}, {"\u2191/\u2193", "move"}, {"Enter", "edit/cycle"}, {"Esc", "close"}}, st);
  } else {
    footer = hints({{"\u2190/\u2192", "switch tabs"}, {"Esc", "close"}}, st);
  }
  buf.set_line(inner.x, static_cast<std::uint16_t>(inner.bottom() - 1), footer, inner.width);
}

}  // namespace tavik::tui::input
