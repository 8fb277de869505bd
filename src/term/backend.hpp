#pragma once
// The console back end as the terminal object sees it: a byte sink with a size.
//
// The terminal object (terminal.hpp) produces every escape sequence it needs itself and hands
// bytes to `write`; a back end only moves them to the console (standard output, a pty, a test
// recorder). `write` may buffer; `flush` makes everything written so far reach the terminal.
// Errors are I/O errors of the console; the terminal object returns them to its caller.

#include <string_view>

#include "platform/base/error.hpp"
#include "term/geometry.hpp"

namespace tavik::term {

class Backend {
 public:
  virtual ~Backend() = default;

  virtual Status write(std::string_view bytes) = 0;
  virtual Status flush() = 0;

  // The screen size in cells (columns, rows).
  virtual Result<Size> size() = 0;

  // Where the cursor is now, 0-based. Used only to place an inline viewport below what the
  // shell printed last. Back ends that cannot ask the terminal keep this default; the terminal
  // object then places the viewport at the bottom of the screen.
  virtual Result<Position> cursor_position() {
    return Error("this console back end cannot report the cursor position");
  }
};

}  // namespace tavik::term
