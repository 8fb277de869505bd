/*
 * Draws the onboarding dialog into a terminal buffer without changing it. render picks the styles
 * from the highlighted theme, draws the frame, splits the inside into a welcome line, a body and a
 * footer, and chooses the body by the current step. Most bodies are built as a list of lines and
 * handed to paint, which cuts off what doesn't fit in height; the provider panel does this for two
 * columns. Choices follow the same state that handle_key reads, so a change to cursor ranges or to
 * which panel comes first has to be made in both places.
 */
#include "tui/onboarding/onboarding_render.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "config/provider_editing.hpp"
#include "platform/text/text.hpp"
#include "term/block.hpp"
#include "term/layout.hpp"
#include "tui/render/theme.hpp"
#include "tui/screen/palette.hpp"

namespace tavik::tui::onboarding {
namespace {

using Focus = ProviderPanelFocus;
using screen::Role;

struct Styles {
  term::Style text, muted, heading, highlight, success, error, border;
};

// The styles come from the highlighted theme, not the saved one, so moving through the theme list
// recolours the whole dialog on the next draw. A name that theme_from_name doesn't know gives the
// dark theme.
Styles styles_for(const OnboardingDialog& d) {
  const auto theme = theme::theme_from_name(d.highlighted_theme().name).value_or(ThemeName::Dark);
  const screen::Palette p = screen::Palette::for_theme(static_cast<int>(theme));
  Styles s;
  s.text = p.style(Role::Text);
  s.muted = p.style(Role::Inactive);
  s.heading = p.style(Role::Accent).bold();
  s.highlight = p.style(Role::Accent).bold();
  s.success = p.style(Role::Success);
  s.error = p.style(Role::Error);
  s.border = p.style(Role::Subtle);
  return s;
}

term::Style bold(term::Style s) { return s.bold(); }

void paint(term::Buffer& buf, term::Rect area, const std::vector<term::Line>& lines) {
  for (std::size_t i = 0; i < lines.size() && i < area.height; ++i)
    buf.set_line(area.x, static_cast<std::uint16_t>(area.y + i), lines[i], area.width);
}

term::Line spans(std::initializer_list<term::Span> list) { return term::Line(std::vector<term::Span>(list)); }

std::vector<term::Line> theme_body(const OnboardingDialog& d, const Styles& s) {
  std::vector<term::Line> out;
  out.push_back(term::Line::styled("Let's get started.", bold(s.text)));
  out.push_back(term::Line::styled("Choose the text style that looks best with your terminal", s.muted));
  out.emplace_back("");
  const auto& options = theme_options();
  for (std::size_t i = 0; i < options.size(); ++i) {
    const bool on = i == d.theme_index;
    const term::Style st = on ? s.highlight : s.text;
    // The number shown is the digit key that selects the row, so index 0 is "1." and is reached
    // with '1'.
    out.push_back(spans({term::Span(on ? "> " : "  ", st),
                         term::Span(std::to_string(i + 1) + ". " + options[i].label, st)}));
  }
  out.emplace_back("");
  out.push_back(term::Line::styled("To change this later, run /theme", s.muted));
  return out;
}

std::vector<term::Line> security_body(const Styles& s) {
  const term::Style strong = bold(s.text);
  return {term::Line::styled("Security notes:", s.heading),
          term::Line(""),
          spans({term::Span("1. ", strong), term::Span("Tavik can make mistakes", strong)}),
          term::Line::styled("   You should always review Tavik's responses, especially when", s.muted),
          term::Line::styled("   running code.", s.muted),
          term::Line(""),
          spans({term::Span("2. ", strong), term::Span("Due to prompt injection risks, only use it with code you trust", strong)})};
}

std::vector<term::Line> migrate_body(const OnboardingDialog& d, const Styles& s) {
  std::vector<term::Line> out;
  out.push_back(term::Line::styled("Bring skills & agents with you", s.heading));
  out.push_back(term::Line::styled("Tavik found existing Verado / Codex content in your home directory.", s.text));
  out.push_back(term::Line::styled("Select the categories to copy into ~/.tavik/{skills,agents}.", s.muted));
  out.emplace_back("");
  for (std::size_t c = 0; c < kImportCategories; ++c) {
    const auto category = static_cast<ImportCategory>(c);
    const std::size_t n = d.import_sources[c].size();
    // Once a result is shown no row is highlighted, because handle_migrate_key then ignores the
    // cursor and waits for Enter.
    const bool selected = !d.import_result && d.import_cursor == c;
    // The cursor's highlight wins over the dimmed style of an empty category, so the cursor stays
    // visible on rows that can't be toggled.
    const term::Style row = selected ? s.highlight : n != 0 ? s.text : s.muted;
    // An empty source is tested first, so it shows "[-]" whatever its selection flag says. That
    // matches the Space key, which leaves such a row alone.
    const char* mark = n == 0 ? "[-] " : d.import_selected[c] ? "[x] " : "[ ] ";
    // The destination is named only when there is something to copy: one agent file reads "(1 item
    // → ~/.tavik/agents)", three read "3 items".
    const std::string count = n == 0 ? "  (nothing found)"
                                     : "  (" + std::to_string(n) + " item" + (n == 1 ? "" : "s") + " → ~/.tavik/" +
                                           import_destination(category) + ")";
    out.push_back(spans({term::Span(selected ? "> " : "  ", selected ? bold(row) : row),
                         term::Span(mark, selected ? bold(row) : row),
                         term::Span(import_category_label(category), bold(row)), term::Span(count, s.muted)}));
  }
  out.emplace_back("");
  // The row after the categories, cursor value 4 with four categories. The test is >= so that a
  // larger cursor still lands here, as it does in handle_migrate_key.
  const bool skip_selected = !d.import_result && d.import_cursor >= kImportCategories;
  const term::Style skip = skip_selected ? s.highlight : s.text;
  out.push_back(spans({term::Span(skip_selected ? "> " : "  ", skip), term::Span("Skip migration", bold(skip)),
                       term::Span(" — "), term::Span("leave ~/.tavik alone and continue", s.muted)}));
  out.emplace_back("");
  // The key hints and the result share this place, since Space and the cursor have no effect while
  // a result is shown. The counts are those of the import just run, with existing destinations and
  // failures counted apart.
  if (!d.import_result) {
    out.push_back(term::Line::styled("Space toggles · Enter confirms / skips · Esc closes", s.muted));
    out.push_back(term::Line::styled("Existing destinations are preserved — re-running is safe.", s.muted));
  } else {
    const ImportSummary& r = *d.import_result;
    out.push_back(term::Line::styled("Imported " + std::to_string(r.imported) + " · skipped " +
                                         std::to_string(r.skipped_existing) + " existing · " + std::to_string(r.failed) +
                                         " failed. Press Enter to continue.",
                                     s.success));
  }
  return out;
}

void status_line(std::vector<term::Line>& out, const std::optional<PanelStatus>& status, const Styles& s) {
  // Without a status no line is added, so the lines below move up by one when a message goes away.
  if (status) out.push_back(term::Line::styled(status->text, status->kind == PanelStatus::Kind::Info ? s.success : s.error));
}

std::vector<term::Line> login_list_body(const OnboardingDialog& d, const Styles& s) {
  std::vector<term::Line> out;
  out.push_back(term::Line::styled("Authentication", s.heading));
  out.push_back(term::Line::styled("Select a login method:", s.text));
  out.emplace_back("");
  const std::vector<LoginRow> rows = login_rows();
  // Headers and spacers take no cursor position, so only the other rows are counted. The list has
  // to hold at least one selectable row, or count - 1 would wrap around.
  const std::size_t count = static_cast<std::size_t>(
      std::count_if(rows.begin(), rows.end(), [](const LoginRow& r) { return r.kind != LoginRow::Kind::Header; }));
  // A cursor past the rows selects the last one, "Add custom provider".
  const std::size_t chosen = std::min(d.login_cursor, count - 1);
  // Position among the selectable rows, compared with the cursor. For the rows Header, Method,
  // Method, Header, AddCustomProvider, cursor 2 marks the last one, although its index in the list
  // is 4.
  std::size_t selectable = 0;
  for (const LoginRow& r : rows) {
    if (r.kind == LoginRow::Kind::Header) {
      out.push_back(r.text.empty() ? term::Line("") : term::Line::styled(r.text, bold(s.heading)));
      continue;
    }
    // The increment belongs to this test and must run exactly once per selectable row. Headers
    // have already left the loop body through the continue above.
    const bool on = selectable++ == chosen;
    if (r.kind == LoginRow::Kind::AddCustomProvider) {
      const term::Style st = on ? s.highlight : s.text;
      out.push_back(spans({term::Span(on ? "> " : "  ", st), term::Span("Add custom provider", bold(st)),
                           term::Span(" — "), term::Span("configure a local provider + models", s.muted)}));
      continue;
    }
    // r.method is used as an unchecked index, so login_rows has to keep it below the number of
    // login methods.
    const LoginMethod& m = login_methods()[r.method];
    if (login_method_available(d, m)) {
      const term::Style st = on ? s.highlight : s.text;
      out.push_back(spans({term::Span(on ? "> " : "  ", st), term::Span(m.label, bold(st)), term::Span(" — "),
                           term::Span(m.description, s.muted)}));
    } else {
      // An unavailable method still takes a cursor position and gets the "> " mark, but stays
      // dimmed, so the cursor doesn't seem to vanish when it passes over the row.
      out.push_back(spans({term::Span(on ? "> " : "  ", s.muted), term::Span(m.label, bold(s.muted)),
                           term::Span(" — "), term::Span(std::string(m.description) + " (temporarily unavailable)", s.muted)}));
    }
  }
  out.emplace_back("");
  const char* hint =
      d.from_slash_onboarding ? "Enter on a login method fills /login; Enter on \"Add custom provider\" opens the panel."
      : d.advance_after_login
          ? "Enter on a login method continues; Enter on \"Add custom provider\" opens the panel."
          : "Verado-related options are temporarily unavailable; Enter on \"Add custom provider\" opens the panel.";
  out.push_back(term::Line::styled(hint, s.muted));
  return out;
}

term::Line field_line(const OnboardingDialog& d, Focus control, const char* label, const TextField& field,
                      const char* placeholder, const Styles& s, bool masked = false) {
  // Focus colours the label and is handed on to push_field_spans, so label and field agree on
  // which control is active. The mask flag is off unless the caller asks for it.
  const bool focused = d.provider_focus == control;
  term::Line line;
  line.push(term::Span(std::string("  ") + label + ": ", focused ? s.highlight : s.text));
  push_field_spans(line, field, focused, placeholder, s.text, s.muted, s.highlight, masked);
  return line;
}

term::Line format_line(const OnboardingDialog& d, const Styles& s) {
  const bool focused = d.provider_focus == Focus::Format;
  const term::Style label = focused ? s.highlight : s.text;
  term::Line line;
  line.push(term::Span("  Format: ", label));
  // The order must match what format_index stands for in ProviderForm: 0 is openai, 1
  // openai-responses, 2 riradidud. A new format needs a name here, a higher limit in the clamp and
  // a longer loop.
  const char* names[] = {"openai", "openai-responses", "riradidud"};
  // Keeps an index that is too large on the last format: 7 is shown as 2.
  const std::size_t current = std::min<std::size_t>(d.provider_form.format_index, 2);
  for (std::size_t i = 0; i < 3; ++i) {
    if (i != 0) line.push(term::Span(" / ", s.muted));
    // The current format is reversed while the control has focus and only bold otherwise, so the
    // chosen value can be read when the focus is elsewhere.
    line.push(term::Span(names[i], i == current ? (focused ? label.reversed() : bold(label)) : s.muted));
  }
  if (focused) line.push(term::Span("  (Left/Right to cycle)", s.muted));
  return line;
}

term::Line button_line(const OnboardingDialog& d, Focus control, const char* label, const Styles& s) {
  if (d.provider_focus == control) {
    const term::Style st = s.highlight.reversed();
    // The two-column marker is swapped for two blanks when the button loses focus, so the label
    // doesn't shift sideways.
    return spans({term::Span("> ", st), term::Span(label, st)});
  }
  return spans({term::Span("  "), term::Span(label, bold(s.text))});
}

// A literal key is never shown; a "$NAME" reference to the environment is.
bool masked_key(const TextField& f) { return !text::trim_start(f.text).starts_with("$"); }

void provider_panel(const OnboardingDialog& d, term::Rect area, term::Buffer& buf, const Styles& s) {
  // The list gets 28 columns and the form asks for at least 32. The two columns are painted
  // separately, so a long provider list can't push the form down.
  const auto cols =
      term::Layout::horizontal({term::Constraint::length(28), term::Constraint::min(32)}).split(area);
  const bool list_focus = d.provider_focus == Focus::ProviderList;
  std::vector<term::Line> left;
  left.push_back(term::Line::styled("Providers", s.heading));
  left.push_back(term::Line::styled("Up/Down switches selection", s.muted));
  left.emplace_back("");
  // Points into d.providers, which doesn't change during drawing. It stays null when no provider
  // is selected or the selected name is not in the list, and the right column then shows the form
  // for adding one.
  const config::CustomProviderSummary* selected = nullptr;
  for (const auto& p : d.providers) {
    const bool is_selected = d.selected_provider && *d.selected_provider == p.name;
    if (is_selected) selected = &p;
    // With focus on the list the selected provider is highlighted; with focus in the form it is
    // only bold, which still tells whose fields are being edited.
    term::Style st = list_focus ? (is_selected ? s.highlight : s.text) : (is_selected ? bold(s.text) : s.text);
    left.push_back(spans({term::Span(list_focus && is_selected ? "> " : "  ", st), term::Span(p.name, bold(st))}));
    left.push_back(term::Line::styled("    " + p.model, s.muted));
  }
  if (d.providers.empty()) left.push_back(term::Line::styled("  No providers yet", s.muted));
  left.emplace_back("");
  {
    // No selected provider is itself a position in the list: it stands for the "Add new provider"
    // row.
    const bool add_selected = !d.selected_provider;
    const term::Style st = add_selected ? (list_focus ? s.highlight : bold(s.text)) : s.text;
    left.push_back(spans({term::Span(add_selected && list_focus ? "> " : "  ", st),
                          term::Span("Add new provider", bold(st))}));
  }
  left.push_back(term::Line::styled("  Fill the form on the right", s.muted));
  paint(buf, cols[0], left);

  const ProviderForm& f = d.provider_form;
  std::vector<term::Line> right;
  if (selected) {
    right.push_back(term::Line::styled("Edit provider", s.heading));
    right.push_back(term::Line::styled("Edit fields below, then save. Use New model to add extra models.", s.muted));
    right.emplace_back("");
    right.push_back(field_line(d, Focus::Name, "Provider name", f.name, "provider name", s));
    // The mask is worked out from the text at each draw. Leading blanks are skipped, so "
    // $MY_KEY" is readable, and a literal key becomes masked from its first character on.
    right.push_back(field_line(d, Focus::ApiKey, "API key", f.api_key, "$MY_KEY or literal", s, masked_key(f.api_key)));
    right.push_back(field_line(d, Focus::BaseUrl, "Base URL", f.base_url, "https://…", s));
    right.push_back(format_line(d, s));
    right.push_back(field_line(d, Focus::InitialModel, "Initial model", f.model, "active model name", s));
    right.emplace_back("");
    right.push_back(button_line(d, Focus::SaveButton, "[ Save Provider ]", s));
    // The result of saving goes under the save button and that of adding a model under its own
    // button further down, which is why the dialog keeps two statuses.
    status_line(right, d.setup_status, s);
    right.emplace_back("");
    right.push_back(term::Line::styled("Models", s.heading));
    std::vector<std::string> models = selected->models;
    // A provider with no model list still has its active model, so that one is shown in place of
    // an empty section. The list is a copy, and the addition doesn't reach the dialog.
    if (models.empty()) models.push_back(selected->model);
    for (const auto& m : models) {
      term::Line line = spans({term::Span("  • ", s.muted), term::Span(m, s.text)});
      if (m == selected->model) line.push(term::Span("  (active)", s.muted));
      right.push_back(std::move(line));
    }
    right.emplace_back("");
    right.push_back(field_line(d, Focus::NewModel, "New model", f.new_model, "additional model name", s));
    right.emplace_back("");
    right.push_back(button_line(d, Focus::AddModelButton, "[ Add Model ]", s));
    status_line(right, d.provider_status, s);
  } else {
    right.push_back(term::Line::styled("Add provider", s.heading));
    right.push_back(term::Line::styled("Pick a quick setup or Custom, then edit any field below.", s.text));
    right.emplace_back("");
    right.push_back(term::Line::styled("Quick setup:", s.text));
    const bool quick_focus = d.provider_focus == Focus::QuickSetup;
    for (std::size_t i = 0; i < f.presets.size(); ++i) {
      std::string label = "Custom";
      std::string description = "fill everything manually";
      // An entry without an id is Custom and keeps the two default texts. An id that
      // provider_preset doesn't know is shown as it is, with an empty description.
      if (f.presets[i]) {
        label = *f.presets[i];
        description.clear();
        if (auto preset = config::provider_preset(*f.presets[i])) {
          label = preset->display_name;
          description = preset->description;
        }
      }
      const bool on = i == f.preset_index;
      // As in the provider list, the current preset is highlighted only while its control has
      // focus and is bold otherwise, so it stays recognisable while the fields below are edited.
      const term::Style st = quick_focus ? (on ? s.highlight : s.text) : (on ? bold(s.text) : s.text);
      right.push_back(spans({term::Span(quick_focus && on ? "> " : "  ", st), term::Span(label, bold(st)),
                             term::Span(" — "), term::Span(description, s.muted)}));
    }
    right.emplace_back("");
    right.push_back(field_line(d, Focus::Name, "Provider name", f.name, "e.g. deepseek", s));
    right.push_back(field_line(d, Focus::ApiKey, "API key", f.api_key, "$MY_KEY or literal", s, masked_key(f.api_key)));
    right.push_back(field_line(d, Focus::BaseUrl, "Base URL", f.base_url, "https://…", s));
    right.push_back(format_line(d, s));
    right.push_back(field_line(d, Focus::InitialModel, "Initial model", f.model, "first model name", s));
    right.emplace_back("");
    right.push_back(button_line(d, Focus::SaveButton, "[ Save Provider ]", s));
    status_line(right, d.setup_status, s);
  }
  paint(buf, cols[1], right);
}

// A sign-in address is shown whole, broken into rows of `width` columns and nothing else on
// them, so it can be copied off the screen where no browser opens.
void push_wrapped(std::vector<term::Line>& out, std::string_view url, std::size_t width, term::Style style) {
  // An empty address still takes one row, so the layout around it stays the same. A width of zero
  // leaves the text unbroken; the loop below would put each character on a row of its own.
  if (width == 0 || url.empty()) {
    out.push_back(term::Line::styled(std::string(url), style));
    return;
  }
  std::size_t from = 0;
  while (from < url.size()) {
    std::size_t to = from;
    std::size_t cells = 0;
    while (to < url.size()) {
      // Steps over whole characters and measures them in terminal columns, so a multi-byte
      // character is never cut and a wide one counts as the columns it takes.
      const std::size_t next = text::next_char_boundary(url, to);
      const std::size_t w = text::display_width(url.substr(to, next - to));
      // A row takes at least one character even if it is wider than the row; without the `to >
      // from` test, `from` would stop moving and the outer loop would never end. With width 3,
      // "abcdefg" becomes "abc", "def" and "g".
      if (cells + w > width && to > from) break;
      cells += w;
      to = next;
    }
    out.push_back(term::Line::styled(std::string(url.substr(from, to - from)), style));
    from = to;
  }
}

// `width` is needed only to break the sign-in address into rows; the other lines are built whole.
// The text depends on the panel's state, and `message` means something different in each state
// that shows it.
std::vector<term::Line> login_panel_body(const LoginPanelState& p, std::size_t width, const Styles& s) {
  std::vector<term::Line> out;
  out.push_back(term::Line::styled("OpenAI account login", s.heading));
  out.emplace_back("");
  using K = LoginPanelState::Kind;
  switch (p.kind) {
    case K::OpeningBrowser:
      out.push_back(term::Line::styled("Opening your default browser…", s.text));
      out.emplace_back("");
      out.push_back(term::Line::styled("If it doesn't open, copy this URL into any browser:", s.muted));
      // The address is shown even while the browser is being opened, because a launch that does
      // nothing may leave the user with no other way to reach it.
      push_wrapped(out, p.url, width, s.text);
      out.emplace_back("");
      out.push_back(term::Line::styled("Esc cancels the login flow.", s.muted));
      break;
    case K::WaitingForRedirect:
      out.push_back(term::Line::styled("Waiting for the browser to redirect back…", s.text));
      out.push_back(term::Line::styled("(listening on " + p.message + ")", s.muted));
      out.emplace_back("");
      out.push_back(term::Line::styled("Authorization URL (if the browser didn't launch):", s.muted));
      push_wrapped(out, p.url, width, s.text);
      out.emplace_back("");
      out.push_back(term::Line::styled("Esc cancels. The listener times out after 5 minutes.", s.muted));
      break;
    case K::PasteCallback: {
      out.push_back(term::Line::styled("Port 1455 is busy — paste the redirect URL here instead.", s.text));
      out.emplace_back("");
      out.push_back(term::Line::styled("Authorization URL:", s.muted));
      push_wrapped(out, p.url, width, s.text);
      out.emplace_back("");
      out.push_back(term::Line::styled(
          "After approving, copy the full URL from the browser address bar and paste it below.", s.muted));
      out.emplace_back("");
      term::Line callback;
      callback.push(term::Span("  Callback: ", s.highlight));
      // Always drawn as focused: the callback is the only field in this panel, and
      // handle_login_panel_key sends the editing keys straight to it.
      push_field_spans(callback, p.input, true, "paste URL, ?query, or code#state", s.text, s.muted, s.highlight);
      out.push_back(std::move(callback));
      out.emplace_back("");
      out.push_back(term::Line::styled("Enter submits · Esc cancels", s.muted));
      // Added below the hints so that nothing above moves when the error appears or is cleared by
      // the next edit.
      if (p.error) out.push_back(term::Line::styled(*p.error, s.error));
      break;
    }
    case K::ExchangingCode:
      out.push_back(term::Line::styled("Exchanging authorization code for an access token…", s.text));
      out.emplace_back("");
      out.push_back(term::Line::styled("(POST " + p.message + ")", s.muted));
      out.emplace_back("");
      out.push_back(term::Line::styled("This should take a second or two.", s.muted));
      break;
    case K::Failed:
      out.push_back(term::Line::styled("Login failed.", s.error));
      out.push_back(term::Line::styled(p.message, s.text));
      out.emplace_back("");
      // The hint depends on the same flag that handle_login_panel_key tests before it lets Enter
      // start a new sign-in.
      out.push_back(term::Line::styled(p.retry_allowed ? "Enter retries · Esc goes back" : "Esc goes back", s.muted));
      break;
  }
  return out;
}

std::string footer_text(const OnboardingDialog& d) {
  // The login panel is tested before the step, in the same order as in handle_key, since an open
  // panel takes the keys away from the step below it.
  if (d.login_panel) {
    switch (d.login_panel->kind) {
      case LoginPanelState::Kind::OpeningBrowser:
      case LoginPanelState::Kind::WaitingForRedirect:
        return "Esc cancel";
      case LoginPanelState::Kind::PasteCallback:
        return "Enter submit · Esc cancel";
      case LoginPanelState::Kind::ExchangingCode:
        return "…";
      case LoginPanelState::Kind::Failed:
        return d.login_panel->retry_allowed ? "Enter retry · Esc back" : "Esc back";
    }
  }
  const std::optional<OnboardingStep> step = d.step();
  if (!step) return "Esc close";
  switch (*step) {
    case OnboardingStep::Theme:
      return "Up/Down select · Right next · Enter confirm · Esc close";
    case OnboardingStep::Setup:
      if (!d.provider_panel_open) return "Up/Down move · Left back · Right next · Enter select · Esc close";
      // The two texts differ only in the last word: Esc closes the stand-alone provider manager
      // but leads back to the login list elsewhere, which handle_key decides by the same
      // comparison of `source`.
      return d.source == "Provider" ? "Left pane: Up/Down switch · Enter/Right edit · Tab next · Esc close"
                                    : "Left pane: Up/Down switch · Enter/Right edit · Tab next · Esc back";
    case OnboardingStep::Migrate:
      return d.import_result ? "Enter/Right continue · Left back · Esc close"
                             : "Up/Down move · Space toggle · Enter confirms · Left/Right step · Esc close";
    case OnboardingStep::Security:
      return "Enter/Right continue · Left back · Esc close";
  }
  return "Esc close";
}

}  // namespace

void render(const OnboardingDialog& d, term::Rect area, term::Buffer& buf) {
  const Styles s = styles_for(d);
  // Clears the area first, because the bodies write only the rows they need and would otherwise
  // leave earlier contents of the buffer visible around them.
  buf.reset_area(area);
  const std::optional<OnboardingStep> step = d.step();
  // Steps are counted from 1 for the reader: the second of four in the wizard gives "Onboarding
  // (2/4) — setup". A dialog with no current step says "done".
  const std::string title = " " + d.source + " (" + std::to_string(d.current_step + 1) + "/" +
                            std::to_string(d.steps.size()) + ") — " + (step ? step_name(*step) : "done") + " ";
  term::Block frame = term::Block::bordered().border_style(s.border).title(term::Line(term::Span(title, bold(s.text))));
  frame.render(area, buf);
  const term::Rect inner = frame.inner(area);
  // A terminal too small to hold anything inside the border gets only the frame, and the layout
  // below is not asked to split an empty area.
  if (inner.width == 0 || inner.height == 0) return;
  // The welcome part is two rows high for one line of text, which leaves a blank row above the
  // body. With the welcome off it shrinks to zero and the body starts directly under the border.
  const auto rows = term::Layout::vertical({term::Constraint::length(d.show_welcome ? 2 : 0), term::Constraint::min(4),
                                            term::Constraint::length(1)})
                        .split(inner);
  if (d.show_welcome)
    paint(buf, rows[0], {term::Line::styled("Welcome to Tavik, your command-line coding agent", s.heading)});
  const term::Rect body = rows[1];
  // advance stays on the last index when it finishes, so a finished dialog still has a step; this
  // branch is for a current_step outside the list, as with an empty one.
  if (!step) {
    paint(buf, body, {term::Line::styled("Onboarding complete!", s.heading)});
  } else {
    switch (*step) {
      case OnboardingStep::Theme:
        paint(buf, body, theme_body(d, s));
        break;
      case OnboardingStep::Setup:
        // The login panel comes before the provider panel, and the login list is what remains when
        // neither is open. footer_text tests them in the same order, so the hints belong to the
        // body on screen.
        if (d.login_panel)
          paint(buf, body, login_panel_body(*d.login_panel, body.width, s));
        else if (d.provider_panel_open)
          provider_panel(d, body, buf, s);
        else
          paint(buf, body, login_list_body(d, s));
        break;
      case OnboardingStep::Migrate:
        paint(buf, body, migrate_body(d, s));
        break;
      case OnboardingStep::Security:
        paint(buf, body, security_body(s));
        break;
    }
  }
  paint(buf, rows[2], {term::Line::styled(footer_text(d), s.muted)});
}

}  // namespace tavik::tui::onboarding
