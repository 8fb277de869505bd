#pragma once
// Drawing the onboarding wizard: a frame titled with the dialog and its step, the welcome header
// of a first run, the current step's body and a key hint. It is painted in the palette of the
// theme the theme step highlights, so moving the highlight recolours it at once.

#include "term/buffer.hpp"
#include "tui/onboarding/onboarding_dialog.hpp"

namespace tavik::tui::onboarding {

void render(const OnboardingDialog& dialog, term::Rect area, term::Buffer& buf);

}  // namespace tavik::tui::onboarding
