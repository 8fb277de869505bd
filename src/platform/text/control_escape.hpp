#pragma once
// Outside input (a job id, a path) shown on a terminal line, with nothing in it that acts.

#include <string>
#include <string_view>

namespace tavik::text {

// `s` with every control character (C0, DEL, C1) written as \u{hex} and every byte that is not
// UTF-8 as \xHH; everything else stays. For texts that carry outside input (a job id, a path)
// into a line printed on a terminal, where a raw ESC or BEL would act. `keep_line_feeds` leaves
// line feeds as they are, for a message that is meant to span lines.
std::string escape_controls(std::string_view s, bool keep_line_feeds = false);

}  // namespace tavik::text
