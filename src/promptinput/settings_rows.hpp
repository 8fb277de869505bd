#pragma once
// The label and value rows of the settings dialog's Session and Runtime parts, and the text of a
// value. A missing session name is a hint in place of a value, which the dialog draws apart.
//
//   session_settings_rows({"1.2.0", std::nullopt, "s-1", "/work", {}, {}})
//     -> Version 1.2.0, Session name (hint) "/rename to add a name", Session ID s-1, cwd /work
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavik::promptinput {

namespace settings_value {
struct Text {
  std::string text;
  friend bool operator==(const Text&, const Text&) = default;
};
struct List {
  std::vector<std::string> items;
  friend bool operator==(const List&, const List&) = default;
};
struct Hint {
  std::string text;
  friend bool operator==(const Hint&, const Hint&) = default;
};
}  // namespace settings_value

using SettingsValue = std::variant<settings_value::Text, settings_value::List, settings_value::Hint>;

struct SettingsRow {
  SettingsValue value;
  std::optional<std::string> label;
  friend bool operator==(const SettingsRow&, const SettingsRow&) = default;
};

struct SessionSettings {
  std::string version;
  std::optional<std::string> session_name;
  std::string session_id;
  std::string cwd;
  std::vector<SettingsRow> first_extra;
  std::vector<SettingsRow> second_extra;
};

struct RuntimeSettings {
  std::string model;
  std::vector<std::vector<SettingsRow>> extra;  // up to four lists, in order
};

// Version, Session name (the hint "/rename to add a name" without a name), Session ID and cwd,
// then the two further lists.
std::vector<SettingsRow> session_settings_rows(const SessionSettings& settings);
// Model, then the further lists.
std::vector<SettingsRow> runtime_settings_rows(const RuntimeSettings& settings);
// A list's items joined by ", "; a text or a hint as it is.
std::string settings_value_text(const SettingsValue& value);

}  // namespace tavik::promptinput
