#pragma once
// Images that reach a prompt by paste: a pasted (or dropped) path of an image file, plain or
// quoted or as a file:// URL, and an image on the system clipboard (read in
// tui/runner/clipboard_paste.hpp). Either becomes a `PastedImage`: base64 data and a media type.
// A bitmap (BMP) is turned into a PNG first. Nothing here reports an error: what is not an image
// gives none, and the caller takes the paste as text.
//
//   if (auto image = load_image_file("'/home/me/shot.png'")) attach(*image);

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::tui::input {

struct PastedImage {
  std::string data;        // standard base64 with "=" padding
  std::string media_type;  // "image/png", "image/jpeg", "image/gif" or "image/webp"
  std::optional<std::string> file_name;
  std::optional<std::string> source_path;
  std::optional<std::string> content_hash;  // where the paste cache keeps the data, when it does
};

// The existing image file (png, jpg, jpeg, gif, webp or bmp by its extension, any ASCII case) a
// pasted text names: one non-blank line, maybe in matching quotes, a path or a file:// URL
// (percent escapes decoded, "localhost" allowed as its host, no other host).
std::optional<std::filesystem::path> parse_pasted_path(std::string_view text);

// The media type and the bytes to send for an image file's contents, recognised by their first
// bytes (not the name); a bitmap comes back as PNG. None for anything else.
struct ImageBytes {
  std::string media_type;
  std::string bytes;
};
std::optional<ImageBytes> recognise_image(std::string_view file_bytes);

// 8-bit RGBA rows, top row first, as a PNG file; none when encoding fails.
std::optional<std::string> encode_png_rgba(std::uint32_t width, std::uint32_t height, std::string_view pixels);

// `parse_pasted_path`, then the file read and recognised.
std::optional<PastedImage> load_image_file(std::string_view text);

}  // namespace tavik::tui::input
