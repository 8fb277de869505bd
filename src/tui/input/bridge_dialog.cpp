/*
 * Turns the state of a bridge into the dialog's text, colours and key outcomes.
 * `remote_control_seed` fills the dialog state once from the working directory. After that,
 * drawing goes through `view_model`, which reads one snapshot, and the title, colour and notice
 * are all derived from that view. The key handler changes only the QR flag and otherwise returns
 * an outcome, so closing and disconnecting are left to the caller.
 */
#include "tui/input/bridge_dialog.hpp"

#include "config/git_toplevel.hpp"
#include "platform/fs/files.hpp"
#include "platform/text/text.hpp"
#include "term/paragraph.hpp"
#include "tui/render/dialog_palette.hpp"

namespace tavik::tui::input {

// A path ending in a slash has an empty last component, so its parent is taken first:
// "/home/u/proj/" gives "proj". The root is its own parent and still has no last component, so its
// label is the whole path.
RemoteControlDialogState remote_control_seed(const std::filesystem::path& cwd) {
  RemoteControlDialogState state;
  std::filesystem::path dir = cwd;
  if (!dir.empty() && dir.filename().empty()) dir = dir.parent_path();
  state.workspace_label = dir.filename().empty() ? fs::path_display(cwd) : fs::path_display(dir.filename());
  // Without git output the branch stays empty and `detail_suffix` leaves it out. On a detached
  // HEAD this git command prints "HEAD", which is then shown as the branch.
  if (auto out = config::git_output(cwd, {"rev-parse", "--abbrev-ref", "HEAD"})) {
    state.branch = std::string(text::trim(text::to_valid_utf8(*out)));
  }
  return state;
}

// Everything comes from a single snapshot, so the fields of one view belong to the same moment.
// The not-attached error needs both `info` and `runtime` to be absent, so it never competes with
// the runtime's own last error.
RemoteControlView view_model(const bridge::BridgeState& bridge) {
  const bridge::BridgeSnapshot snap = bridge.read_state();
  RemoteControlView v;
  if (!snap.info && !snap.runtime) v.error = std::string(kNotAttached);
  if (snap.info) {
    v.environment = snap.info->environment_id;
    v.code_url = snap.info->web_base_url + "/code?bridge=" + snap.info->environment_id;
    v.app_url = snap.info->app_base_url + "?bridge=" + snap.info->environment_id;
  }
  if (snap.runtime) {
    if (auto e = snap.runtime->last_error()) v.error = std::move(e);
    v.reconnecting = snap.runtime->status() == 0;
    v.session = snap.runtime->session_id();
  }
  v.connected = snap.attached;
  return v;
}

// An error wins over both links. The text is a fixed sentence because the dialog body prints the
// actual error on its own line.
std::optional<std::string> status_text(const RemoteControlView& view) {
  if (view.error) return std::string("Something went wrong, please try again");
  if (view.connected) {
    if (!view.app_url) return std::nullopt;
    return "Continue coding in the Verado app or " + *view.app_url;
  }
  if (!view.code_url) return std::nullopt;
  return "Code everywhere with the Verado app or " + *view.code_url;
}

std::string detail_suffix(const std::string& first, const std::string& second) {
  std::string out;
  for (const std::string* t : {&first, &second}) {
    if (!t->empty()) out += " \u00b7 " + *t;
  }
  return out;
}

// The order decides the title when several flags hold: a view that is both connected and
// reconnecting reads as reconnecting, and an error hides both.
std::string status_title(const RemoteControlView& view) {
  if (view.error) return "Remote Control failed";
  if (view.reconnecting) return "Remote Control reconnecting";
  if (view.connected) return "Remote Control active";
  return "Remote Control connecting\u2026";
}

RemoteControlKeyOutcome handle_remote_control_key(RemoteControlDialogState& state, const term::KeyEvent& key,
                                                  const bridge::BridgeState& bridge) {
  // Key releases are dropped; otherwise one tap of space would toggle the QR flag on press and
  // back again on release.
  if (!key.is_press_or_repeat()) return RemoteControlKeyOutcome::Stay;
  if (key.code == term::KeyCode::Enter || key.code == term::KeyCode::Esc) return RemoteControlKeyOutcome::Close;
  if (key.code == term::KeyCode::Char && key.ch == U' ') {
    state.show_qr = !state.show_qr;
    return RemoteControlKeyOutcome::Stay;
  }
  if (key.code == term::KeyCode::Char && (key.ch == U'd' || key.ch == U'D')) {
    // With nothing attached there is nothing to disconnect, so `d` just closes the dialog.
    return bridge.is_attached() ? RemoteControlKeyOutcome::Disconnect : RemoteControlKeyOutcome::Close;
  }
  return RemoteControlKeyOutcome::Stay;
}

void render_remote_control_dialog(const RemoteControlDialogState& state, const bridge::BridgeState& bridge,
                                  term::Buffer& buf, term::Rect area) {
  const RemoteControlView view = view_model(bridge);
  const dialog_palette::DialogColors c = dialog_palette::current();
  // Tests the flags in the same order as `status_title`, so that colour and title agree; change
  // both together.
  const term::Color status_color = view.error          ? c.error
                                   : view.reconnecting ? c.warning
                                   : view.connected    ? c.success
                                                       : c.warning;
  const term::Style secondary = term::fg(c.secondary);
  const term::Style text_style = term::fg(c.text);
  buf.reset_area(area);
  term::Block frame = term::Block::bordered()
                          .border_style(term::fg(c.border))
                          .title(term::Line::styled(" Remote Control ", text_style.bold()));
  frame.render(area, buf);
  const term::Rect inner = frame.inner(area);
  if (inner.is_empty()) return;

  std::vector<term::Line> body;
  term::Line title({term::Span(status_title(view), term::fg(status_color))});
  if (std::string suffix = detail_suffix(state.workspace_label, state.branch); !suffix.empty())
    title.push(term::Span(suffix, secondary));
  body.push_back(std::move(title));
  if (view.error) body.push_back(term::Line({term::Span(*view.error, term::fg(c.error))}));
  // Both operands are members of `view`, so this binds to one of them without a copy.
  const std::optional<std::string>& url = view.connected ? view.app_url : view.code_url;
  if (url) body.push_back(term::Line({term::Span("URL: ", secondary), term::Span(*url, text_style)}));
  if (view.environment)
    body.push_back(term::Line({term::Span("Environment: ", secondary), term::Span(*view.environment, text_style)}));
  if (view.session) body.push_back(term::Line({term::Span("Session: ", secondary), term::Span(*view.session, text_style)}));
  if (state.show_qr) body.push_back(term::Line({term::Span("QR mode is not rendered yet; open the URL above.", secondary)}));

  std::uint16_t y = inner.y;
  // The last inner row is kept for the key hint. The inner area is not empty here, so the
  // subtraction cannot go below its top: with y 10 and height 5 the footer is row 14 and the body
  // may use rows 10 to 13.
  const std::uint16_t footer_y = static_cast<std::uint16_t>(inner.y + inner.height - 1);
  for (const auto& line : body) {
    if (y >= footer_y) break;
    buf.set_line(inner.x, y++, line, inner.width);
  }
  // The notice wraps over whatever rows remain between body and footer, and is left out when the
  // body has used them all.
  if (auto notice = status_text(view); notice && y < footer_y) {
    const term::Rect area_notice{inner.x, y, inner.width, static_cast<std::uint16_t>(footer_y - y)};
    term::Paragraph(term::Text(term::Line({term::Span(*notice, secondary)}))).wrap().render(area_notice, buf);
  }
  if (inner.height >= 2) {
    buf.set_stringn(inner.x, footer_y, "d to disconnect \u00b7 space for QR code \u00b7 Enter/Esc to close", inner.width,
                    secondary);
  }
}

}  // namespace tavik::tui::input
