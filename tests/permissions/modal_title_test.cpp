/*
 * Compares the ModalTitle built by permission_modal::title_line with a hand-written one, row by
 * row, including the cases where tone or name is absent.
 */
#include "permissions/modal_title.hpp"

#include <gtest/gtest.h>

namespace tavik::permissions {
namespace {

// The last two arguments change places in the result: "src/a.rs" goes in third and comes back
// last, while "reviewer" goes in last and comes back third as the suffix.
TEST(PermissionModalTitle, ToneDefaultsToPermissionAndTheNameBecomesTheSuffix) {
  const struct {
    const char* name;
    ModalTitle got;
    ModalTitle want;
  } cases[] = {
      {"no tone is the permission tone",
       permission_modal::title_line("Allow Bash?", std::nullopt, std::nullopt, std::nullopt),
       {"Allow Bash?", TitleTone::Permission, std::nullopt, std::nullopt}},
      {"an empty title stays empty, in the permission tone",
       permission_modal::title_line("", std::nullopt, std::nullopt, std::nullopt),
       {"", TitleTone::Permission, std::nullopt, std::nullopt}},
      {"the asking agent is named after a middle dot and an at sign",
       permission_modal::title_line("Allow Edit?", TitleTone::Warning, std::string("src/a.rs"), "reviewer"),
       {"Allow Edit?", TitleTone::Warning, std::string("\u00b7 @reviewer"), std::string("src/a.rs")}},
      {"an empty name still gives the suffix",
       permission_modal::title_line("t", TitleTone::Error, std::nullopt, ""),
       {"t", TitleTone::Error, std::string("\u00b7 @"), std::nullopt}},
  };
  // The row's name is printed on a mismatch to tell which case failed.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

}  // namespace
}  // namespace tavik::permissions
