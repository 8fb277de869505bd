#pragma once
// The full-screen dialogs of the interface's start-up: a titled box with body text and a list of
// options, answered with Up/Down/Tab and Enter (Esc answers the request's escape choice). Each
// call takes the terminal over and gives it back before it returns; keys typed before the dialog
// appeared never answer it. They are drawn in the dialog colours of the current theme, so the
// theme must be set before the first one opens.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/project_settings.hpp"
#include "launch/launch_options.hpp"
#include "platform/base/error.hpp"
#include "term/buffer.hpp"
#include "term/input_event.hpp"

namespace tavik::tui::startup_dialog {

enum class Tone { Ordinary, Alarm };

struct Request {
  std::string title;
  Tone tone = Tone::Ordinary;
  std::vector<std::string> lines;
  std::vector<std::string> options;
  std::string hint;  // empty: no hint row
  std::size_t escape_choice = 0;
};

// The chosen option's index, or the terminal error that ended the dialog.
Result<std::size_t> render(const Request& request);

// One row of a dialog's option list and what choosing it answers.
struct DialogChoice {
  std::string label;
  std::uint64_t id = 0;

  friend bool operator==(const DialogChoice&, const DialogChoice&) = default;
};

// The option lists of the start-up's questions, in the order they are shown.
std::vector<DialogChoice> dev_channel_choices();     // 0: go on, 1: exit
std::vector<DialogChoice> config_error_choices();    // 0: exit, 1: reset the file
std::vector<DialogChoice> settings_error_choices();  // 0: exit, 1: go on without them
std::vector<DialogChoice> mcp_server_choices();      // 0: this and all future, 1: this one, 2: none

// The labels a Request shows for a list.
std::vector<std::string> labels(const std::vector<DialogChoice>& choices);

// "server:docs, plugin:alpha@tools": the channels as the development warning names them.
std::string channel_list_text(const std::vector<launch::ChannelEntry>& entries);

// The answer to the new-server question by the chosen row: 0 approves the server and every later
// one of the project, 1 this server only, anything else rejects it.
config::project_settings::McpApprovalDecision mcp_server_decision(std::uint64_t choice, std::string server);

// The answer of one key: the chosen index when the key answers, else none (the selection may
// have moved).
std::optional<std::size_t> dialog_key(const Request& request, std::size_t& selected, const term::KeyEvent& key);

// Draws the dialog into `buf` (the whole screen `area`).
void draw(const Request& request, std::size_t selected, term::Rect area, term::Buffer& buf);

// The body rows of one line at `width` columns: words joined by single spaces, wrapped greedily.
std::vector<std::string> wrap_words(std::string_view line, std::size_t width);

// "Trust Directory": true when the user declined.
Result<bool> trust_prompt(const std::string& path_text);

// Asks about one new project server from .mcp.json.
Result<config::project_settings::McpApprovalDecision> mcp_server_prompt(const std::string& name);

// Several new project servers are asked about in one list: every server starts marked, Space
// toggles the one under the cursor, Enter takes the marks, Esc rejects them all.
struct McpServerSelection {
  std::vector<std::string> enabled;   // in the given order
  std::vector<std::string> disabled;  // in the given order

  friend bool operator==(const McpServerSelection&, const McpServerSelection&) = default;
};

struct ServerChoice {
  std::vector<std::string> names;
  std::vector<bool> marked;  // one per name
  std::size_t cursor = 0;
};

ServerChoice server_choice(std::vector<std::string> names);

// The selection once a key confirms it, else none (the cursor or a mark may have changed).
std::optional<McpServerSelection> select_key(ServerChoice& choice, const term::KeyEvent& key);

void draw_select(const ServerChoice& choice, term::Rect area, term::Buffer& buf);

Result<McpServerSelection> mcp_servers_select(const std::vector<std::string>& names);

}  // namespace tavik::tui::startup_dialog
