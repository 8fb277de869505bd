#pragma once
// What the paste keys (Ctrl+V, Alt+V) take from the system clipboard: an image when it holds one
// (asked for as PNG), else its text, which may itself name an image file. Read with wl-paste
// under Wayland (WAYLAND_DISPLAY set) and xclip under X (DISPLAY set), each given two seconds;
// without a display or those tools the clipboard is simply empty.

#include <optional>
#include <string>

#include "platform/async/runtime.hpp"
#include "tui/input/clipboard_image.hpp"

namespace tavik::tui::runner {

struct ClipboardContent {
  std::optional<input::PastedImage> image;
  std::optional<std::string> text;  // only when there is no image
};

// Waits on this (the interface's) thread while the tools run on the loop.
ClipboardContent read_clipboard(const async::LoopHandle& loop);

}  // namespace tavik::tui::runner
