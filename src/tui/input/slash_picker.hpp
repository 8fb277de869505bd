#pragma once
// The list of commands offered under the composer while a slash command is typed: which commands
// match the text and in what order, the rows they become, and what the picker's keys do.
//
//   sync_slash_picker(picker, {text, catalogue, providers});   // once per loop pass
//   handle_slash_key(picker, catalogue, key)                    // Enter, Tab, Esc, the arrows
//
// After "/provider " the list holds the provider command's own forms and one "use" entry per
// configured provider instead of the catalogue. Commands this build only answers with "not
// available yet" are never offered.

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
  screen::SelectList select;
  std::vector<std::string> descriptions;  // one per option of `select`, same order
  bool provider_mode = false;
};

// Rows shown at once.
inline constexpr std::size_t kSlashPickerRows = 8;

// The entries matching the text after its one leading "/": exact names and aliases first, then
// names and then aliases starting with it, names holding it, names holding its letters in order (case
// folded); each group by name. A bare "/" gives every entry by name.
std::vector<const protocol::SlashCommand*> rank_commands(std::string_view text,
                                                         const std::vector<protocol::SlashCommand>& entries);

struct CommandRows {
  std::vector<screen::SelectOption> options;
  std::vector<std::string> descriptions;
};

// One row per entry, in order: label "/name", value the name, the entry's description.
CommandRows command_option_rows(const std::vector<const protocol::SlashCommand*>& entries);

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

struct SlashKeyOutcome {
  enum class Kind {
    NotHandled,  // the key goes on to the composer
    Moved,
    Closed,
    Fill,    // put `text` in the composer, cursor at its end; the user goes on typing
    Submit,  // put `text` in the composer and send it as if Enter was pressed
  };
  Kind kind = Kind::NotHandled;
  std::string text;
};

// Up/Down/Page keys move; Enter accepts (a command that takes no argument is sent at once), Tab
// completes without sending, Esc closes. Accepting or closing resets the picker. Enter on a
// `text` that already names the highlighted command whole (by name or alias) is left to the
// composer: it is sent as typed.
SlashKeyOutcome handle_slash_key(std::optional<SlashPicker>& picker,
                                 const std::vector<protocol::SlashCommand>& catalogue, std::string_view text,
                                 const term::KeyEvent& key);

}  // namespace tavik::tui::input
