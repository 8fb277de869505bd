#pragma once
// Naming the agent type of a prompt dispatched from the Agent View: Tab on the dispatch line puts
// "@<name> " in front of the text, the next Tab the next name; on a blank line it opens a small
// browser that the arrows, Tab, Enter and Esc work. The names are the agent types of the view's
// directory (its directory filter, else the current one) that are not switched off, loaded on
// first use and kept while the view lives. The prefix travels with the dispatched text, where
// the dispatch reads the agent out of it.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "term/input_event.hpp"
#include "tui/agent_view/agent_rows.hpp"

namespace tavik::tui::agent_view {

// The enabled agent types of `dir` and the plugins, in catalogue order.
std::vector<std::string> enabled_agent_names(const std::filesystem::path& dir, const std::filesystem::path& config_dir,
                                             const std::vector<plugins::LocalPlugin>& plugins = {});

// Tab on the dispatch line.
void open_subagent_browser(AgentView& view);
// Moves the selection `step` places on (the count minus 1 goes back one), or to the first name
// when none is selected and the line names none.
void cycle_subagent(AgentView& view, std::size_t step);
// Selects the i-th name and rewrites the line's leading "@<name> ".
void select_subagent(AgentView& view, std::size_t index);

// While the browser is open in Dispatch mode it sees every key first; true when the key was its
// own (the caller then does nothing more with it).
bool subagent_browser_key(AgentView& view, const term::KeyEvent& key);

// Any edit of the line's text forgets the selection and closes the browser.
inline void forget_subagent(AgentView& view) {
  view.subagent_selection.reset();
  view.subagent_browser_open = false;
}

}  // namespace tavik::tui::agent_view
