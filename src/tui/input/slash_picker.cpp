#include "tui/input/slash_picker.hpp"

#include <algorithm>
#include <array>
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

// How well a name or alias answers the query (lower is better), or nothing.
std::optional<int> match_tier(const SlashCommand& entry, std::string_view query) {
  const std::string name = text::to_lower(entry.name);
  if (name == query) return 0;
  for (const auto& alias : entry.aliases)
    if (text::to_lower(alias) == query) return 0;
  if (name.starts_with(query)) return 1;
  for (const auto& alias : entry.aliases)
    if (text::to_lower(alias).starts_with(query)) return 2;
  if (name.find(query) != std::string::npos) return 3;
  if (is_subsequence(name, query)) return 4;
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

// The composer text an accepted entry gives: "/" and its name up to the first placeholder, then
// a space; and whether a placeholder was cut (the user still has words to type).
std::pair<std::string, bool> accepted_text(std::string_view value) {
  const std::size_t placeholder = value.find(" <");
  return {"/" + std::string(value.substr(0, placeholder)) + " ", placeholder != std::string_view::npos};
}

// Whether `text` is "/" and the name or an alias of the entry `value` names.
bool names_entry(const std::vector<SlashCommand>& catalogue, std::string_view value, std::string_view text) {
  if (!text.starts_with('/')) return false;
  text.remove_prefix(1);
  if (text == value) return true;
  for (const auto& c : catalogue)
    if (c.name == value) return std::find(c.aliases.begin(), c.aliases.end(), text) != c.aliases.end();
  return false;
}

}  // namespace

std::vector<const SlashCommand*> rank_commands(std::string_view text, const std::vector<SlashCommand>& entries) {
  std::string_view rest = text;
  if (!rest.starts_with('/')) rest = {};
  else rest.remove_prefix(1);
  const std::string query = text::to_lower(rest);
  std::vector<std::pair<int, const SlashCommand*>> ranked;
  for (const auto& entry : entries) {
    if (query.empty()) {
      ranked.emplace_back(0, &entry);
    } else if (auto tier = match_tier(entry, query)) {
      ranked.emplace_back(*tier, &entry);
    }
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& l, const auto& r) {
    return l.first != r.first ? l.first < r.first : l.second->name < r.second->name;
  });
  std::vector<const SlashCommand*> out;
  out.reserve(ranked.size());
  for (const auto& [tier, entry] : ranked) out.push_back(entry);
  return out;
}

CommandRows command_option_rows(const std::vector<const SlashCommand*>& entries) {
  CommandRows rows;
  rows.options.reserve(entries.size());
  rows.descriptions.reserve(entries.size());
  for (const SlashCommand* e : entries) {
    rows.options.push_back({"/" + e->name, e->name});
    rows.descriptions.push_back(e->description);
  }
  return rows;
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
  if (dismissed && *dismissed != in.text) dismissed.reset();
  if (in.blocked || dismissed || in.text.empty() || !in.catalogue || in.catalogue->empty() ||
      !in.text.starts_with('/')) {
    picker.reset();
    return false;
  }
  const bool provider_mode = is_provider_text(in.text);
  std::vector<SlashCommand> generated;
  if (provider_mode) generated = provider_entries(in.providers ? in.providers() : std::vector<std::string>{});
  std::vector<const SlashCommand*> matches = rank_commands(in.text, provider_mode ? generated : *in.catalogue);
  if (!provider_mode) {
    // Offered only when it does its job.
    std::erase_if(matches, [](const SlashCommand* c) {
      return classify_submission("/" + c->name).route == SubmitRoute::NotAvailable;
    });
  }
  if (matches.empty()) {
    picker.reset();
    return false;
  }
  CommandRows rows = command_option_rows(matches);
  if (!picker) {
    picker = SlashPicker{screen::SelectList::with_options(std::move(rows.options), kSlashPickerRows),
                         std::move(rows.descriptions), provider_mode};
  } else {
    picker->provider_mode = provider_mode;
    picker->select.set_options(std::move(rows.options));
    picker->descriptions = std::move(rows.descriptions);
  }
  return true;
}

SlashKeyOutcome handle_slash_key(std::optional<SlashPicker>& picker, const std::vector<SlashCommand>& catalogue,
                                 std::string_view text, const term::KeyEvent& key) {
  using Kind = SlashKeyOutcome::Kind;
  if (!picker || !key.is_press_or_repeat()) return {};
  switch (key.code) {
    case term::KeyCode::Up:
      picker->select.focus_previous();
      return {Kind::Moved, {}};
    case term::KeyCode::Down:
      picker->select.focus_next();
      return {Kind::Moved, {}};
    case term::KeyCode::PageUp:
      picker->select.page_up();
      return {Kind::Moved, {}};
    case term::KeyCode::PageDown:
      picker->select.page_down();
      return {Kind::Moved, {}};
    case term::KeyCode::Esc:
      picker.reset();
      return {Kind::Closed, {}};
    case term::KeyCode::Enter:
    case term::KeyCode::Tab: {
      const std::optional<std::string> value = picker->select.focused;
      if (key.code == term::KeyCode::Enter && value && names_entry(catalogue, *value, text::trim(text))) {
        picker.reset();
        return {};
      }
      const bool provider_mode = picker->provider_mode;
      picker.reset();
      if (!value) return {Kind::Closed, {}};
      auto [text, placeholder] = accepted_text(*value);
      if (key.code == term::KeyCode::Tab || placeholder) return {Kind::Fill, std::move(text)};
      // A provider form without placeholders is complete; a catalogue command that takes an
      // argument waits for it.
      if (!provider_mode && command_expects_argument(catalogue, text)) return {Kind::Fill, std::move(text)};
      return {Kind::Submit, std::string(text::trim(text))};
    }
    default:
      return {};
  }
}

}  // namespace tavik::tui::input
