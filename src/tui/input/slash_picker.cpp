#include "tui/input/slash_picker.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "platform/text/letter_case.hpp"
#include "platform/text/text.hpp"
#include "tui/input/history_search.hpp"
#include "tui/input/submit_route.hpp"

namespace tavik::tui::input {
namespace {

using protocol::SlashCommand;

struct ProviderForm {
  std::string_view name;
  std::string_view description;
};

constexpr std::array<ProviderForm, 6> kProviderForms = {{
    {"provider", "Open provider configuration panel"},
    {"provider list", "List configured providers"},
    {"provider add <preset> <apiKey>", "Quick add a provider preset"},
    {"provider remove <name>", "Remove a provider"},
    {"provider use <name>", "Switch to a provider (use default for built-in)"},
    {"provider add-model <name> <model>", "Add a model to a provider"},
}};

// The score of one name or alias, on its own scale: equal, prefix (less the name's length),
// inside, letters in order.
std::optional<std::int32_t> text_score(std::string_view text, std::string_view query, std::int32_t equal,
                                       std::int32_t prefix, std::int32_t inside, std::int32_t scattered) {
  if (text == query) return equal;
  if (text.starts_with(query)) {
    const auto length = static_cast<std::int64_t>(text.size());
    const std::int64_t score = std::int64_t{prefix} + (std::int64_t{100} - length);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(score, std::numeric_limits<std::int32_t>::min(),
                                                               std::numeric_limits<std::int32_t>::max()));
  }
  if (text.find(query) != std::string_view::npos) return inside;
  if (is_subsequence(text, query)) return scattered;
  return std::nullopt;
}

// The first word after the slash, up to white space.
std::string_view first_word(std::string_view text) {
  text.remove_prefix(1);
  std::size_t end = 0;
  while (end < text.size()) {
    const auto d = text::decode_at(text, end);
    if (text::is_white_space(d.scalar)) break;
    end += d.length;
  }
  return text.substr(0, end);
}

// Whether the text's first word names a command (by name or alias) and white space follows it.
bool names_command_with_arguments(const std::vector<SlashCommand>& catalogue, std::string_view text) {
  if (!text.starts_with('/')) return false;
  const std::string_view word = first_word(text);
  if (text.size() <= word.size() + 1) return false;
  return std::any_of(catalogue.begin(), catalogue.end(), [&](const SlashCommand& c) {
    return c.name == word || std::find(c.aliases.begin(), c.aliases.end(), word) != c.aliases.end();
  });
}

// The words of an accepted entry before its first placeholder, as typed ("/provider add " of
// "provider add <preset> <apiKey>"), and whether it has one (the user still has words to type).
std::pair<std::string, bool> typed_head(std::string_view value) {
  const std::size_t placeholder = value.find(" <");
  return {"/" + std::string(value.substr(0, placeholder)) + " ", placeholder != std::string_view::npos};
}

}  // namespace

namespace slash_picker {

std::optional<std::pair<const SlashCommand*, std::int32_t>> next_scored_match(ScoredMatches& state) {
  if (!state.catalogue) return std::nullopt;
  while (state.position < state.catalogue->size()) {
    const SlashCommand& command = (*state.catalogue)[state.position++];
    if (auto score = picker::score_command(command, state.query)) return std::pair{&command, *score};
  }
  return std::nullopt;
}

}  // namespace slash_picker

namespace picker {

std::optional<std::int32_t> score_command(const SlashCommand& command, std::string_view query) {
  std::optional<std::int32_t> score = text_score(text::to_lower(command.name), query, 1000, 500, 200, 50);
  for (const auto& alias : command.aliases) {
    const auto own = text_score(text::to_lower(alias), query, 900, 400, 150, 25);
    if (own && (!score || *own > *score)) score = own;
  }
  if (text::to_lower(command.description).find(query) != std::string::npos) score = std::max(score.value_or(100), 100);
  return score;
}

std::vector<const SlashCommand*> filter_commands(std::string_view text, const std::vector<SlashCommand>& commands) {
  std::string_view rest = text;
  if (!rest.starts_with('/')) rest = {};
  else rest.remove_prefix(1);
  const std::string query = text::to_lower(rest);
  std::vector<std::pair<std::int32_t, const SlashCommand*>> ranked;
  if (query.empty()) {
    for (const auto& c : commands) ranked.emplace_back(0, &c);
  } else {
    slash_picker::ScoredMatches state{&commands, 0, query};
    while (auto match = slash_picker::next_scored_match(state)) ranked.emplace_back(match->second, match->first);
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& l, const auto& r) {
    return l.first != r.first ? l.first > r.first : l.second->name < r.second->name;
  });
  std::vector<const SlashCommand*> out;
  out.reserve(ranked.size());
  for (const auto& [score, entry] : ranked) out.push_back(entry);
  return out;
}

}  // namespace picker

std::vector<screen::SelectOption> command_option_rows(const std::vector<const SlashCommand*>& entries) {
  std::vector<screen::SelectOption> options;
  options.reserve(entries.size());
  for (const SlashCommand* e : entries) options.push_back({"/" + e->name, e->name, e->description});
  return options;
}

bool is_provider_text(std::string_view text) {
  return text == "/provider" ||
         (text.size() >= 10 && (text.starts_with("/provider ") || text.starts_with("/provider:")));
}

std::vector<SlashCommand> provider_entries(const std::vector<std::string>& provider_names) {
  std::vector<SlashCommand> out;
  for (const ProviderForm& f : kProviderForms) {
    SlashCommand c;
    c.name = std::string(f.name);
    c.description = std::string(f.description);
    out.push_back(std::move(c));
  }
  for (const auto& name : provider_names) {
    SlashCommand c;
    c.name = "provider use " + name;
    c.description = "Switch to " + name;
    out.push_back(std::move(c));
  }
  return out;
}

bool command_expects_argument(const std::vector<SlashCommand>& catalogue, std::string_view text) {
  if (!text.starts_with('/')) return false;
  const std::string_view word = first_word(text);
  for (const auto& c : catalogue) {
    if (c.name != word && std::find(c.aliases.begin(), c.aliases.end(), word) == c.aliases.end()) continue;
    return c.input && c.input->hint && !text::is_blank(*c.input->hint);
  }
  return false;
}

bool sync_slash_picker(std::optional<SlashPicker>& picker, std::optional<std::string>& dismissed,
                       const SlashSyncInput& in) {
  // A list closed with Esc stays closed until the text changes. Opened again on the next pass, it
  // would take the next Enter, and a prompt that merely starts with "/" (a path, say) could never
  // be sent: Enter would put the highlighted command in place of the text typed.
  if (dismissed && *dismissed != in.text) dismissed.reset();
  if (in.blocked || dismissed || in.text.empty() || !in.catalogue || in.catalogue->empty() ||
      !in.text.starts_with('/')) {
    picker.reset();
    return false;
  }
  std::optional<std::vector<SlashCommand>> generated;
  if (is_provider_text(in.text)) {
    generated = provider_entries(in.providers ? in.providers() : std::vector<std::string>{});
  }
  std::vector<const SlashCommand*> matches = picker::filter_commands(in.text, generated ? *generated : *in.catalogue);
  if (!generated) {
    // Offered only when it does its job: a command this build answers with "not available yet"
    // is no completion of anything.
    std::erase_if(matches, [](const SlashCommand* c) {
      return classify_submission("/" + c->name).route == SubmitRoute::NotAvailable;
    });
  }
  if (matches.empty()) {
    picker.reset();
    return false;
  }
  std::vector<screen::SelectOption> options = command_option_rows(matches);
  if (!picker) {
    picker = SlashPicker{screen::SelectList::build(kSlashPickerRows, std::move(options), std::nullopt, std::nullopt),
                         std::move(generated)};
  } else {
    // The highlighted command and the window stay while the command is still listed.
    picker->select.apply(screen::select_action::Reset<std::string>{kSlashPickerRows, std::move(options), std::nullopt});
    picker->commands = std::move(generated);
  }
  return true;
}

namespace picker {

SlashKeyOutcome handle_key(std::optional<SlashPicker>& picker, const term::KeyEvent& key) {
  using Kind = SlashKeyOutcome::Kind;
  if (!picker || key.kind == term::KeyKind::Release) return {};
  namespace act = screen::select_action;
  switch (key.code) {
    case term::KeyCode::Up:
      picker->select.apply(act::FocusPreviousOption{});
      return {Kind::Handled, {}, 0, {}};
    case term::KeyCode::Down:
      picker->select.apply(act::FocusNextOption{});
      return {Kind::Handled, {}, 0, {}};
    case term::KeyCode::PageUp:
      picker->select.apply(act::FocusPreviousPage{});
      return {Kind::Handled, {}, 0, {}};
    case term::KeyCode::PageDown:
      picker->select.apply(act::FocusNextPage{});
      return {Kind::Handled, {}, 0, {}};
    case term::KeyCode::Esc:
      picker.reset();
      return {Kind::Closed, {}, 0, {}};
    case term::KeyCode::Enter:
    case term::KeyCode::Tab: {
      const screen::SelectOption* option = picker->select.accepted_option();
      std::optional<std::string> value;
      if (option) value = option->value;
      picker.reset();
      if (!value) return {Kind::Closed, {}, 0, {}};
      std::string text = "/" + *value + " ";
      const std::size_t cursor = text.size();
      return {key.code == term::KeyCode::Enter ? Kind::AcceptedEnter : Kind::AcceptedTab, std::move(text), cursor,
              std::move(*value)};
    }
    default:
      return {};
  }
}

std::optional<std::vector<SlashPickerRow>> visible_rows(const std::optional<SlashPicker>& picker,
                                                        const std::vector<SlashCommand>& catalogue,
                                                        std::string_view text) {
  if (!picker) return std::nullopt;
  const screen::SelectOption* selected = picker->select.accepted_option();
  const auto visible = picker->select.visible_options();
  if (visible.empty()) return std::nullopt;
  const auto matching = filter_commands(text, picker->commands ? *picker->commands : catalogue);
  std::vector<SlashPickerRow> rows;
  rows.reserve(visible.size());
  for (const auto& v : visible) {
    SlashPickerRow row;
    row.name = v.option.value;
    const auto found = std::find_if(matching.begin(), matching.end(),
                                    [&](const SlashCommand* c) { return c->name == row.name; });
    if (found != matching.end()) {
      row.description = (*found)->description;
      row.category = (*found)->category;
    }
    row.selected = selected && row.name == selected->value;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace picker

SlashEnter decide_enter(const std::vector<SlashCommand>& catalogue, std::string_view typed,
                        const SlashKeyOutcome& accepted, bool provider_forms) {
  using Kind = SlashEnter::Kind;
  const std::string_view line = text::trim(typed);
  // The accepted form is already typed out (up to its placeholders), and its arguments after it:
  // putting the accepted form in its place would throw the typed arguments away.
  const auto [head, placeholder] = typed_head(accepted.value);
  if (line.size() > head.size() && line.starts_with(head)) return {Kind::AsTyped, {}};
  // A command named whole and followed by white space (its arguments, or only the space a
  // completion or an earlier Enter left) is the command typed: the list stays open on such a
  // line, as its words still match, and Enter must neither swap the command typed for the one
  // the list happens to highlight, drop its arguments, nor fill in the same "/model " again,
  // which would leave no Enter that sends a command that may go without its argument.
  if (!provider_forms && names_command_with_arguments(catalogue, text::trim_start(typed))) return {Kind::AsTyped, {}};
  if (placeholder || (!provider_forms && command_expects_argument(catalogue, accepted.text)))
    return {Kind::Fill, accepted.text};
  return {Kind::Submit, std::string(text::trim(accepted.text))};
}

}  // namespace tavik::tui::input
