#pragma once
// The list of commands offered under the composer while a slash command is typed: which commands
// match the text and in what order, the rows they become, and what the picker's keys do.
//
//   sync_slash_picker(picker, dismissed, {text, catalogue, providers});   // once per loop pass
//   picker::handle_key(picker, key)                   // Enter, Tab, Esc, the arrows
//   decide_enter(catalogue, text, outcome, ...)        // what an accepting Enter sends
//
// After "/provider " the list holds the provider command's own forms and one "use" entry per
// configured provider instead of the catalogue. Commands this build only answers with "not
// available yet" are never offered.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/session_offers.hpp"
#include "term/input_event.hpp"
#include "tui/screen/select_list.hpp"

namespace tavik::tui::input {

struct SlashPicker {
  // Options whose values are command names, each with its command's description.
  screen::SelectList select;
  // The commands offered in place of the catalogue (the provider command's forms after
  // "/provider "); absent while the catalogue is offered.
  std::optional<std::vector<protocol::SlashCommand>> commands;
};

// Rows shown at once.
inline constexpr std::size_t kSlashPickerRows = 8;

namespace slash_picker {

// Walks a catalogue yielding, one at a time, each command that matches a lower-cased query with
// its score.
struct ScoredMatches {
  const std::vector<protocol::SlashCommand>* catalogue = nullptr;
  std::size_t position = 0;
  std::string query;
};
std::optional<std::pair<const protocol::SlashCommand*, std::int32_t>> next_scored_match(ScoredMatches& state);

}  // namespace slash_picker

namespace picker {

// How well a command answers a lower-cased query, or nothing when neither its name, an alias nor
// its description does. Name: 1000 equal, 500 + (100 - length) prefix, 200 inside, 50 its letters
// in order; an alias the same on 900, 400 + (100 - length), 150, 25, raising the score when
// higher; a description holding the query lifts the score to at least 100.
std::optional<std::int32_t> score_command(const protocol::SlashCommand& command, std::string_view query);

// The commands matching the text after its one leading "/" (lower-cased), highest score first,
// equal scores by name; an empty query (or a text without the slash) gives every command by name.
std::vector<const protocol::SlashCommand*> filter_commands(std::string_view text,
                                                           const std::vector<protocol::SlashCommand>& commands);

}  // namespace picker

// One row per entry, in order: label "/name", value the name, the entry's description.
std::vector<screen::SelectOption> command_option_rows(const std::vector<const protocol::SlashCommand*>& entries);

// "/provider" alone, or "/provider " / "/provider:" followed by anything.
bool is_provider_text(std::string_view text);

// The provider command's forms, then "provider use <name>" for each configured provider.
std::vector<protocol::SlashCommand> provider_entries(const std::vector<std::string>& provider_names);

// Whether the text's first word names (by name or alias) a command whose argument hint is not
// blank.
bool command_expects_argument(const std::vector<protocol::SlashCommand>& catalogue, std::string_view text);

struct SlashSyncInput {
  std::string_view text;
  const std::vector<protocol::SlashCommand>* catalogue = nullptr;
  // The configured providers' names, asked only while the text is a provider command.
  std::function<std::vector<std::string>()> providers;
  // A dialog is open or an earlier prompt is recalled: no picker.
  bool blocked = false;
};

// Opens, refreshes or closes the picker for the composer's text. A refresh keeps the highlighted
// entry while it is still listed. `dismissed`: the text the picker was closed on with Esc; it
// stays closed until the text changes (then `dismissed` is cleared). True when the picker is
// open afterwards.
bool sync_slash_picker(std::optional<SlashPicker>& picker, std::optional<std::string>& dismissed,
                       const SlashSyncInput& in);

// What a key did to an open picker. The two accepting kinds carry the composer text the accepted
// command gives ("/" + its name + one space; a provider form keeps its placeholders in view, and
// the provider command refuses a line that still holds one) and the cursor at its end.
struct SlashKeyOutcome {
  enum class Kind : std::uint8_t { Handled = 0, AcceptedEnter = 1, AcceptedTab = 2, Closed = 3, NotHandled = 4 };
  Kind kind = Kind::NotHandled;
  std::string text;
  std::size_t cursor = 0;
  std::string value;  // the accepted option's value
};

struct SlashPickerRow {
  std::string name;
  std::string description;  // empty when the command does not match the text
  bool selected = false;
  std::optional<protocol::SlashCommandCategory> category;
  bool operator==(const SlashPickerRow&) const = default;
};

namespace picker {

// Up/Down/Page keys move (Handled); Enter and Tab accept the focused command (the first one when
// the focus is not listed) and close the picker, or only close it when nothing is listed; Esc
// closes. A release, or any other key, is NotHandled and leaves the picker as it is.
SlashKeyOutcome handle_key(std::optional<SlashPicker>& picker, const term::KeyEvent& key);

// The rows of the picker's window, each with its command's description and category; absent when
// the picker is closed or lists nothing.
std::optional<std::vector<SlashPickerRow>> visible_rows(const std::optional<SlashPicker>& picker,
                                                        const std::vector<protocol::SlashCommand>& catalogue,
                                                        std::string_view text);

}  // namespace picker

// What Enter on an accepted command does with the composer.
struct SlashEnter {
  enum class Kind : std::uint8_t {
    AsTyped,  // the composer already holds the whole command line: it is sent as typed
    Fill,     // the accepted text goes in the composer; the user types its argument next
    Submit,   // the accepted command goes in the composer and is sent
  };
  Kind kind = Kind::AsTyped;
  std::string text;
};

// `typed`: the composer's text when Enter came; `accepted`: the AcceptedEnter outcome; `provider_forms`:
// the picker offered the provider command's forms. A line that already names a command (by name
// or alias) followed by white space (its arguments, or the space a completion or an earlier Enter
// left) is sent as typed; otherwise an accepted form with a placeholder, or a catalogue command
// that takes an argument, waits for it ("/model" becomes "/model ", and the next Enter sends it
// bare), and anything else is sent at once.
SlashEnter decide_enter(const std::vector<protocol::SlashCommand>& catalogue, std::string_view typed,
                        const SlashKeyOutcome& accepted, bool provider_forms);

}  // namespace tavik::tui::input
