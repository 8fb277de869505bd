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

// The scalar as a \u escape of four hex digits, or \U and eight beyond U+FFFF.
void append_hex_escape(std::string& out, char32_t c);

// `s` with every format character (category Cf: zero-width spaces and joiners, bidirectional
// overrides and isolates, the tag characters) written as `append_hex_escape` writes it, and
// every other byte as it is. Such a character draws nothing, yet can hide text or reorder what
// the eye reads ("gnp.exe" after a right-to-left override shows as "exe.png").
std::string escape_format_characters(std::string_view s);

}  // namespace tavik::text
