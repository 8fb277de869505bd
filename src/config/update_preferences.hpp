#pragma once
// The `updates` section of config.json: the self-updater's switches, the release channel, a
// skipped version and the last dismissed update notice.
//
// Reading tolerates a broken section: when `updates` is not an object, or one of its six members
// has the wrong type, the whole section is ignored (a debug line) and the defaults are used;
// only a config.json that cannot be read or parsed is an error. Writing works from the record:
// both switches are always written, texts are stored trimmed (blank ones removed), and members of
// the section the record does not cover are kept. A section that is not an object is replaced.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/error.hpp"
#include "platform/json/json.hpp"

namespace tavik::config {

struct UpdatePreferences {
  bool disabled = false;
  bool auto_install = false;
  std::optional<std::string> channel;            // trimmed, never blank
  std::optional<std::string> skipped_version;    // trimmed, never blank
  std::optional<std::string> dismissed_version;  // trimmed, never blank
  std::optional<std::uint64_t> dismissed_at_ms;  // ms since the Unix epoch

  friend bool operator==(const UpdatePreferences&, const UpdatePreferences&) = default;
};

Result<UpdatePreferences> read_update_preferences(const std::filesystem::path& config_dir);
// read_update_preferences on the resolved directory.
Result<UpdatePreferences> read_update_preferences_for_command();
Status write_update_preferences(const std::filesystem::path& config_dir, const UpdatePreferences& preferences);

// Records that the notice for `version` (trimmed; blank clears it) was dismissed at `at_ms`.
Status dismiss_update_version(std::string_view version, std::uint64_t at_ms);

// `text` trimmed (Unicode white space), or nullopt when nothing is left.
std::optional<std::string> non_blank_trimmed(std::string text);
// Sets `key` of `object` to the trimmed text when present and not blank, else removes it.
void set_or_remove_text(json::Value& object, const char* key, const std::optional<std::string>& text);

}  // namespace tavik::config
