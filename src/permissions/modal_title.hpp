#pragma once
// The first line of a permission question as the interface draws it: its text, the tone that
// picks its colour from the theme (blue for a permission, green, yellow, red), and, when an
// agent other than the session asks, "· @" and that agent's name after it.
//
//   ModalTitle t = permission_modal::title_line("Allow Bash?", std::nullopt, std::nullopt, "reviewer");
//   // t.text "Allow Bash?", t.tone Permission, t.suffix "· @reviewer"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::permissions {

enum class TitleTone : std::uint8_t { Permission = 0, Success = 1, Warning = 2, Error = 3 };

struct ModalTitle {
  std::string text;
  TitleTone tone = TitleTone::Permission;
  std::optional<std::string> suffix;  // "· @" + the asking agent's name
  std::optional<std::string> detail;
  bool operator==(const ModalTitle&) const = default;
};

namespace permission_modal {

// Copies the text; an absent tone is the permission tone; the suffix is there exactly when a
// name is given; the detail is kept as given.
ModalTitle title_line(std::string_view text, std::optional<TitleTone> tone, std::optional<std::string> detail,
                      std::optional<std::string_view> name);

}  // namespace permission_modal
}  // namespace tavik::permissions
