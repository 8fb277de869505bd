#include "promptinput/settings_rows.hpp"

namespace tavik::promptinput {

namespace sv = settings_value;

std::vector<SettingsRow> session_settings_rows(const SessionSettings& s) {
  std::vector<SettingsRow> rows;
  rows.push_back({sv::Text{s.version}, "Version"});
  rows.push_back({s.session_name ? SettingsValue(sv::Text{*s.session_name}) : SettingsValue(sv::Hint{"/rename to add a name"}),
                  "Session name"});
  rows.push_back({sv::Text{s.session_id}, "Session ID"});
  rows.push_back({sv::Text{s.cwd}, "cwd"});
  rows.insert(rows.end(), s.first_extra.begin(), s.first_extra.end());
  rows.insert(rows.end(), s.second_extra.begin(), s.second_extra.end());
  return rows;
}

std::vector<SettingsRow> runtime_settings_rows(const RuntimeSettings& s) {
  std::vector<SettingsRow> rows;
  rows.push_back({sv::Text{s.model}, "Model"});
  for (const auto& list : s.extra) rows.insert(rows.end(), list.begin(), list.end());
  return rows;
}

std::string settings_value_text(const SettingsValue& value) {
  if (const auto* list = std::get_if<sv::List>(&value)) {
    std::string out;
    for (std::size_t i = 0; i < list->items.size(); ++i) out += (i > 0 ? ", " : "") + list->items[i];
    return out;
  }
  if (const auto* text = std::get_if<sv::Text>(&value)) return text->text;
  return std::get<sv::Hint>(value).text;
}

}  // namespace tavik::promptinput
