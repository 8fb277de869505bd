// The sign-in's pasted-callback field: what each terminal event types into it.

#include "tui/onboarding/sign_in.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/text.hpp"

namespace tavik::tui::onboarding {
namespace {

std::string typed(const std::vector<term::KeyEvent>& keys) {
  std::string out;
  for (const term::KeyEvent& k : keys) {
    if (k.code != term::KeyCode::Char) return "<key>";
    text::append_utf8(out, k.ch);
  }
  return out;
}

// A terminal with bracketed paste on hands the redirect URL over as one paste: it is typed into
// the field, not dropped with the events the field has no use for.
TEST(SignInPasteField, APasteIsTypedAndOtherEventsAreDropped) {
  EXPECT_EQ(typed(paste_field_keys(term::PasteEvent{"http://localhost:1455/auth/callback?code=c&state=\u00e9s"})),
            "http://localhost:1455/auth/callback?code=c&state=\u00e9s");
  // Line breaks and other control characters of a paste are not typed.
  EXPECT_EQ(typed(paste_field_keys(term::PasteEvent{"code#st\tate\r\n"})), "code#state");
  EXPECT_TRUE(paste_field_keys(term::PasteEvent{""}).empty());

  const auto enter = term::KeyEvent::key(term::KeyCode::Enter);
  ASSERT_EQ(paste_field_keys(enter).size(), 1u);
  EXPECT_EQ(paste_field_keys(enter)[0].code, term::KeyCode::Enter);
  auto released = term::KeyEvent::character(U'x');
  released.kind = term::KeyKind::Release;
  EXPECT_TRUE(paste_field_keys(released).empty());
  EXPECT_TRUE(paste_field_keys(term::FocusGained{}).empty());
  EXPECT_TRUE(paste_field_keys(term::ResizeEvent{80, 24}).empty());
}

}  // namespace
}  // namespace tavik::tui::onboarding
