/*
 * Lets the user pick an agent type by cycling through names and writing the choice into the
 * dispatch line as a leading "@name". Opening loads the names if needed and steps to the next one;
 * each step ends in select_subagent, which rewrites the text, cursor, selection and status message
 * together. The view holds all the state, and the open flag decides both which keys are taken here
 * and how the status message is worded.
 */
#include "tui/agent_view/subagent_browser.hpp"

#include <system_error>

#include "agents/catalogue.hpp"
#include "config/config_dir.hpp"
#include "platform/text/text.hpp"

namespace tavik::tui::agent_view {
namespace {

using term::KeyCode;

// The word after a leading "@" (up to the first white space), or empty.
std::string_view leading_mention(std::string_view input) {
  const std::string_view text = text::trim_start(input);
  if (!text.starts_with('@')) return {};
  std::string_view word = text.substr(1);
  const std::vector<std::string_view> words = text::split_white_space(word);
  // In "@ foo" the first word is "foo", but the text after the "@" starts with a space, so the
  // starts_with test rejects it. The result points into `input` and must not be used after that
  // string changes.
  return words.empty() || word.empty() || !word.starts_with(words.front()) ? std::string_view() : words.front();
}

}  // namespace

std::vector<std::string> enabled_agent_names(const std::filesystem::path& dir, const std::filesystem::path& config_dir,
                                             const std::vector<plugins::LocalPlugin>& plugins) {
  std::vector<std::string> names;
  for (const auto& definition : agents::load_agent_definitions(dir, config_dir, plugins).enabled())
    names.push_back(definition.name);
  return names;
}

void open_subagent_browser(AgentView& view) {
  // An empty list doubles as "not loaded yet", so a directory that yields no names is looked up
  // again at the next call.
  if (view.subagents.empty()) {
    std::filesystem::path dir;
    if (view.directory_filter) {
      dir = *view.directory_filter;
    } else {
      std::error_code ec;
      // The error_code overload reports a vanished working directory without throwing; "." then
      // stands in.
      dir = std::filesystem::current_path(ec);
      if (ec) dir = ".";
    }
    view.subagents = enabled_agent_names(dir, config::resolve_config_dir(), view.plugins);
  }
  if (view.subagents.empty()) {
    view.status_message = "no subagents are configured for this directory";
    return;
  }
  // The flag is set before cycling because select_subagent reads it to word the status message. A
  // line with text or images still gets a name, but no browser.
  if (text::trim(view.input).empty() && view.input_images.empty()) view.subagent_browser_open = true;
  cycle_subagent(view, 1);
}

void cycle_subagent(AgentView& view, std::size_t step) {
  const std::size_t n = view.subagents.size();
  if (n == 0) return;
  std::size_t next = 0;
  if (view.subagent_selection) {
    // The modulo wraps at both ends: with three names, step 1 from index 2 gives 0, and step 2
    // from index 0 gives 2, which is one back.
    next = (*view.subagent_selection + step) % n;
  } else if (const std::string_view named = leading_mention(view.input); !named.empty()) {
    // With no selection, a name already typed on the line is the starting point; an unknown name
    // leaves `next` at 0.
    for (std::size_t i = 0; i < n; ++i) {
      if (view.subagents[i] == named) {
        next = (i + step) % n;
        break;
      }
    }
  }
  select_subagent(view, next);
}

void select_subagent(AgentView& view, std::size_t index) {
  const std::size_t n = view.subagents.size();
  if (index >= n) return;
  std::string_view rest = text::trim_start(view.input);
  // The extra 1 skips the "@", so an earlier name is replaced, not stacked: "@old fix it" becomes
  // "@new fix it".
  if (const std::string_view word = leading_mention(view.input); !word.empty())
    rest = text::trim_start(rest.substr(1 + word.size()));
  const std::string& name = view.subagents[index];
  // `rest` still points into the old input; the new string is built in full before the assignment
  // replaces it.
  view.input = rest.empty() ? "@" + name + " " : "@" + name + " " + std::string(rest);
  view.input_cursor = view.input.size();
  view.subagent_selection = index;
  const std::string position = " (" + std::to_string(index + 1) + "/" + std::to_string(n) + ")";
  view.status_message = view.subagent_browser_open
                            ? "subagents: @" + name + position +
                                  " \u00b7 Enter select \u00b7 Tab/\u2193 next \u00b7 \u2191 previous \u00b7 Esc close"
                            : "subagent: @" + name + position + " \u00b7 Tab to cycle";
}

bool subagent_browser_key(AgentView& view, const term::KeyEvent& key) {
  if (!view.subagent_browser_open || view.input_mode != InputMode::Dispatch) return false;
  switch (key.code) {
    case KeyCode::Down:
    case KeyCode::Tab:
      cycle_subagent(view, 1);
      return true;
    case KeyCode::Up:
      if (!view.subagents.empty()) cycle_subagent(view, view.subagents.size() - 1);
      return true;
    case KeyCode::Enter:
      // Closed first, then a name is filled in if none is selected; the message that
      // select_subagent writes is replaced by the one below.
      view.subagent_browser_open = false;
      if (!view.subagent_selection) select_subagent(view, 0);
      view.status_message = "subagent selected; type a prompt to dispatch";
      return true;
    case KeyCode::Esc:
      // Clears the selection and closes the browser, but the "@name" text stays on the line.
      forget_subagent(view);
      view.status_message = "subagent browser closed";
      return true;
    case KeyCode::Backspace:
    case KeyCode::Delete:
    case KeyCode::Char:
      // An edit closes the browser yet returns false, so the caller still applies the key to the
      // text.
      view.subagent_browser_open = false;
      return false;
    default:
      return false;
  }
}

}  // namespace tavik::tui::agent_view
