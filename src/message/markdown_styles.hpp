#pragma once
// The nine styles of markdown rendering, in their fixed slot order.
#include "term/style.hpp"

namespace tavik::message {

struct MarkdownStyles {
  term::Style text;         // ordinary text, list markers, table lines
  term::Style muted;        // link and image targets, horizontal rules
  term::Style strong;       // kept for callers; bold text is the current style plus BOLD
  term::Style emphasis;     // kept for callers; italic text is the current style plus ITALIC
  term::Style inline_code;  // inline code
  term::Style code;         // base style of code block lines
  term::Style heading1;     // level-1 headings
  term::Style heading;      // headings of levels 2 to 6
  term::Style quote_bar;    // the bars in front of block-quote lines
};

}  // namespace tavik::message
