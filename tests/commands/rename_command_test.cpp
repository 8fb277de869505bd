// `/rename` as typed: the name the session takes, or the error that says what to type instead.
#include <gtest/gtest.h>

#include "commands/rename_command.hpp"

namespace tavik::commands {
namespace {

// White space is folded before control characters are looked for, so tabs and line breaks, which
// are control characters too, end up as single blanks while an escape, DEL or a C1 control is
// refused.
TEST(RenameCommand, TypedLinesGiveTheNameOrSayWhatToType) {
  constexpr std::string_view kUsage = "Usage: /rename <name>";
  struct Row {
    const char* why;
    std::string line;
    std::string name;   // empty: an error
    std::string error;  // the whole message
  };
  const std::string blank_error = "A session name cannot be blank: type the name after /rename. " + std::string(kUsage);
  const std::string control_error = "A session name cannot hold control characters. " + std::string(kUsage);
  const Row rows[] = {
      {"a plain name", "/rename Fix login bug", "Fix login bug", ""},
      {"its case and punctuation kept", "/rename Auth: OAuth (v2) — draft", "Auth: OAuth (v2) — draft", ""},
      {"runs of white space become one space", "/rename   Fix \t login  ", "Fix login", ""},
      {"a name typed over lines stays one line", "/rename first\nsecond\r\nthird", "first second third", ""},
      {"wide white space counts as white space", "/rename \u3000名前\u00a0です", "名前 です", ""},
      {"no name", "/rename", "", std::string(kUsage)},
      {"only blanks after the word", "/rename    ", "", std::string(kUsage)},
      {"only invisible characters", "/rename \u200b\ufeff", "", blank_error},
      {"a terminal escape", "/rename bad\x1b]0;x\x07name", "", control_error},
      {"a C1 control", "/rename a\u0085b\u009bc", "", control_error},
      {"DEL", "/rename a\x7f", "", control_error},
  };
  for (const Row& r : rows) {
    auto got = session_name_from(r.line);
    if (r.name.empty()) {
      // The assertion comes first because the error may be read only when there is no value.
      ASSERT_FALSE(got) << r.why;
      EXPECT_EQ(got.error().message(), r.error) << r.why;
    } else {
      ASSERT_TRUE(got) << r.why << ": " << got.error().message();
      EXPECT_EQ(*got, r.name) << r.why;
    }
  }
  // The reply quotes the name it is given, so it should be handed the cleaned name, not the typed
  // line.
  EXPECT_EQ(renamed_text("Fix login"), "Session renamed to \"Fix login\".");
}

}  // namespace
}  // namespace tavik::commands
