#pragma once
// The text-to-cell sanitizer. Every text that reaches a cell passes through here, so that text
// from outside (model output, tool output, file contents, titles) can never move the cursor,
// change modes, set the window title, write the clipboard or otherwise talk to the terminal:
// the only escape sequences ever written are the kit's own.
//
// Removed: whole escape sequences, in their 7-bit (ESC ...) and 8-bit (C1) forms: control
// sequences (ESC [ / U+009B, to the final byte), control strings (OSC ESC ] / U+009D, DCS ESC P /
// U+0090, SOS ESC X / U+0098, PM ESC ^ / U+009E, APC ESC _ / U+009F, to ST, BEL, CAN or SUB; an
// unterminated one runs to the end of the text), other ESC sequences (ESC, intermediates, final
// byte); then every remaining C0 control, DEL and C1 control. A stray byte 0x9B/0x9D... that is
// not valid UTF-8 counts as its C1 introducer; any other invalid UTF-8 becomes U+FFFD.
// Kept, in `Layout` mode only: tab, and line feed (a carriage return directly before a line feed
// goes with it); layout turns them into columns and rows.

#include <string>
#include <string_view>

namespace tavik::term {

enum class SanitizeMode { SingleLine, Layout };

// True when `s` is valid UTF-8 without any control character (tab and line feed allowed in
// `Layout` mode): sanitizing would return it unchanged. Fast; the render path calls it on every
// string to skip the copy.
bool is_clean(std::string_view s, SanitizeMode mode);

// Appends the sanitized form of `s` to `out`.
void sanitize_into(std::string_view s, SanitizeMode mode, std::string& out);

std::string sanitize(std::string_view s, SanitizeMode mode = SanitizeMode::SingleLine);

// Gives a view of `s` when it is clean, else of its sanitized copy kept in `storage`.
std::string_view sanitized_view(std::string_view s, SanitizeMode mode, std::string& storage);

}  // namespace tavik::term
