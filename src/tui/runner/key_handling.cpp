#include "tui/runner/key_handling.hpp"

#include "platform/text/text.hpp"

namespace tavik::tui::runner {
namespace {

bool ctrl(const term::KeyEvent& key, char32_t c) {
  return key.code == term::KeyCode::Char && (key.modifiers & term::mods::kControl) != 0 &&
         (key.ch == c || key.ch == c - 32);
}

// The byte offset of the character boundary before / after `pos`.
std::size_t prev_boundary(const std::string& s, std::size_t pos) {
  if (pos == 0) return 0;
  --pos;
  while (pos > 0 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}

std::size_t next_boundary(const std::string& s, std::size_t pos) {
  if (pos >= s.size()) return s.size();
  ++pos;
  while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

void clamp_cursor(App& app) {
  if (app.composer_cursor > app.composer_text.size()) app.composer_cursor = app.composer_text.size();
  while (app.composer_cursor > 0 && (static_cast<unsigned char>(app.composer_text[app.composer_cursor]) & 0xC0) == 0x80)
    --app.composer_cursor;
}

void insert_text(App& app, std::string_view text) {
  clamp_cursor(app);
  app.composer_text.insert(app.composer_cursor, text);
  app.composer_cursor += text.size();
}

}  // namespace

void insert_paste(App& app, std::string_view text) {
  std::string clean;
  for (char c : text) {
    if (c == '\r') continue;
    clean.push_back(c);
  }
  insert_text(app, text::to_valid_utf8(clean));
}

KeyAction handle_composer_key(App& app, const term::KeyEvent& key, bool turn_running, std::uint64_t now_ms) {
  using K = term::KeyCode;
  if (!key.is_press_or_repeat()) return {};
  clamp_cursor(app);
  if (ctrl(key, U'c')) {
    if (turn_running) return {KeyAction::Kind::Interrupt, {}};
    if (!app.composer_text.empty()) {
      app.composer_text.clear();
      app.composer_cursor = 0;
      app.notice.reset();
      return {};
    }
    if (app.last_ctrl_c_ms != 0 && now_ms >= app.last_ctrl_c_ms && now_ms - app.last_ctrl_c_ms <= kDoubleCtrlCMs)
      return {KeyAction::Kind::Quit, {}};
    app.last_ctrl_c_ms = now_ms;
    app.notice = "Press Ctrl+C again to exit";
    return {};
  }
  app.last_ctrl_c_ms = 0;
  if (app.notice && *app.notice == "Press Ctrl+C again to exit") app.notice.reset();
  if (ctrl(key, U'd')) {
    if (app.composer_text.empty() && !turn_running) return {KeyAction::Kind::Quit, {}};
    return {};
  }
  switch (key.code) {
    case K::Esc:
      if (turn_running) return {KeyAction::Kind::Interrupt, {}};
      return {};
    case K::Enter: {
      if ((key.modifiers & (term::mods::kShift | term::mods::kAlt)) != 0) {
        insert_text(app, "\n");
        return {};
      }
      // A trailing backslash continues the prompt on a new line.
      if (!app.composer_text.empty() && app.composer_cursor == app.composer_text.size() &&
          app.composer_text.back() == '\\') {
        app.composer_text.back() = '\n';
        return {};
      }
      std::string text(text::trim(app.composer_text));
      if (text.empty()) return {};
      app.composer_text.clear();
      app.composer_cursor = 0;
      app.input_mode = "prompt";
      return {KeyAction::Kind::Submit, std::move(text)};
    }
    case K::Backspace: {
      if (app.composer_cursor == 0) return {};
      auto from = prev_boundary(app.composer_text, app.composer_cursor);
      app.composer_text.erase(from, app.composer_cursor - from);
      app.composer_cursor = from;
      return {};
    }
    case K::Delete: {
      if (app.composer_cursor >= app.composer_text.size()) return {};
      auto to = next_boundary(app.composer_text, app.composer_cursor);
      app.composer_text.erase(app.composer_cursor, to - app.composer_cursor);
      return {};
    }
    case K::Left:
      app.composer_cursor = prev_boundary(app.composer_text, app.composer_cursor);
      return {};
    case K::Right:
      app.composer_cursor = next_boundary(app.composer_text, app.composer_cursor);
      return {};
    case K::Home:
      app.composer_cursor = 0;
      return {};
    case K::End:
      app.composer_cursor = app.composer_text.size();
      return {};
    case K::Up:
      return {KeyAction::Kind::ScrollUp, {}};
    case K::Down:
      return {KeyAction::Kind::ScrollDown, {}};
    case K::PageUp:
      return {KeyAction::Kind::ScrollTop, {}};
    case K::PageDown:
      return {KeyAction::Kind::ScrollBottom, {}};
    case K::Char: {
      if ((key.modifiers & (term::mods::kControl | term::mods::kAlt | term::mods::kSuper)) != 0) return {};
      std::string piece;
      text::append_utf8(piece, key.ch);
      insert_text(app, piece);
      return {};
    }
    default:
      return {};
  }
}

std::optional<std::string> dismiss_option(const PermissionModal& modal) {
  for (const auto& option : modal.request.options) {
    if (option.kind == permissions::PermissionOptionKind::RejectOnce) return option.id;
  }
  for (const auto& option : modal.request.options) {
    if (option.kind == permissions::PermissionOptionKind::RejectAlways) return option.id;
  }
  return std::nullopt;
}

std::optional<std::string> handle_permission_key(PermissionModal& modal, const term::KeyEvent& key) {
  using K = term::KeyCode;
  if (!key.is_press_or_repeat()) return std::nullopt;
  const auto& options = modal.request.options;
  if (key.code == K::Esc || ctrl(key, U'c')) return std::string();
  if (options.empty()) return std::nullopt;
  if (modal.selected >= options.size()) modal.selected = 0;
  switch (key.code) {
    case K::Up:
      modal.selected = modal.selected == 0 ? options.size() - 1 : modal.selected - 1;
      return std::nullopt;
    case K::Down:
    case K::Tab:
      modal.selected = (modal.selected + 1) % options.size();
      return std::nullopt;
    case K::Enter:
      return options[modal.selected].id;
    case K::Char:
      if (key.modifiers == term::mods::kNone && key.ch >= U'1' && key.ch <= U'9') {
        const std::size_t index = static_cast<std::size_t>(key.ch - U'1');
        if (index < options.size()) return options[index].id;
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace tavik::tui::runner
