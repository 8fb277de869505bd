/*
 * Takes pasted text to a base64 image in steps that each give up with none: the text is parsed to
 * an existing file's path, the file is read, its first bytes decide the media type, and the bytes
 * are encoded. Bitmaps take a detour, being unpacked to RGBA rows and written as PNG through
 * libpng. The file name serves only to filter candidates and never decides the media type.
 */
#include "tui/input/clipboard_image.hpp"

#include <png.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <vector>

#include "platform/fs/files.hpp"
#include "platform/text/base64.hpp"
#include "platform/text/decimal.hpp"
#include "platform/text/text.hpp"

namespace tavik::tui::input {
namespace {

// Caps the RGBA buffer at 256,000,000 bytes, four per pixel; the header's dimensions are checked
// against it before the buffer is allocated.
constexpr std::uint64_t kMaxBitmapPixels = 64'000'000;

// Only `s` is folded to lower case, so `prefix` must already be lower case.
bool ascii_iequals_prefix(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && text::ascii_lower(s.substr(0, prefix.size())) == prefix;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The path a file:// URL names; none for another host or a malformed escape.
std::optional<std::string> path_of_file_url(std::string_view rest) {
  // A bare host names no file. Without this test it would pass the slash check below and be taken
  // as a relative path.
  if (text::ascii_lower(rest) == "localhost") return std::nullopt;
  // Only the host is removed; the slash after it stays as the start of the path.
  if (ascii_iequals_prefix(rest, "localhost/")) rest.remove_prefix(std::string_view("localhost").size());
  if (rest.find('/') != std::string_view::npos) {
    // Text before the first slash would be a host, so "server/a.png" is refused, while "C:/a.png"
    // passes as a drive path.
    const bool drive = rest.size() >= 3 && is_ascii_letter(rest[0]) && rest[1] == ':' && rest[2] == '/';
    if (!rest.starts_with('/') && !drive) return std::nullopt;
  }
  std::string decoded;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      decoded += rest[i];
      continue;
    }
    // An escape needs two hex digits after the percent sign: "%20" becomes 2 * 16 + 0 = 32, a
    // space, while a text ending in "%2" is refused.
    if (i + 2 >= rest.size()) return std::nullopt;
    const int hi = text::hex_digit_value(rest[i + 1]);
    const int lo = text::hex_digit_value(rest[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    decoded += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // Checked after decoding, since a multi-byte character may be spread over several escapes, as in
  // "%C3%A9".
  if (!text::is_valid_utf8(decoded)) return std::nullopt;
  // "/C:/x": a drive letter behind the URL's slash.
  if (decoded.size() >= 3 && decoded[0] == '/' && is_ascii_letter(decoded[1]) && decoded[2] == ':') decoded.erase(0, 1);
  return decoded;
}

// Looks at the last component only, so a dot in a folder name does not count. "shot.PNG" passes;
// ".png", which has no name before the dot, and "shot." do not.
bool accepted_extension(std::string_view path) {
  const std::size_t cut = path.find_last_of('/');
  const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return false;
  const std::string ext = text::ascii_lower(name.substr(dot + 1));
  static constexpr std::array<std::string_view, 6> kAccepted = {"png", "jpg", "jpeg", "gif", "webp", "bmp"};
  for (std::string_view a : kAccepted)
    if (ext == a) return true;
  return false;
}

// Little-endian read without a bounds check: the caller must make sure that four bytes exist at
// `at`. The casts to `uint8_t` keep bytes above 0x7F from being sign-extended.
std::uint32_t u32(std::string_view b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}
std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}

// An uncompressed 24- or 32-bit bitmap as PNG; none for any other bitmap or one cut short.
std::optional<std::string> bitmap_to_png(std::string_view b) {
  // 54 bytes are the 14-byte file header plus the 40-byte info header, so the fixed offsets read
  // below are all in range.
  if (b.size() < 54) return std::nullopt;
  const std::uint32_t header = u32(b, 14);
  const std::uint32_t compression = u32(b, 30);
  const auto width = static_cast<std::int32_t>(u32(b, 18));
  const auto height = static_cast<std::int32_t>(u32(b, 22));
  const std::uint16_t planes = u16(b, 26);
  const std::uint16_t bits = u16(b, 28);
  if (header < 40 || compression != 0 || width <= 0 || height == 0 || planes != 1) return std::nullopt;
  const std::uint64_t w = static_cast<std::uint64_t>(width);
  // A negative height marks rows stored top first. It is widened before the negation because the
  // smallest 32-bit value has no positive counterpart in 32 bits.
  const std::uint64_t h = height < 0 ? std::uint64_t(-static_cast<std::int64_t>(height)) : std::uint64_t(height);
  if (w * h > kMaxBitmapPixels || (bits != 24 && bits != 32)) return std::nullopt;
  const std::uint64_t start = u32(b, 10);
  // Bitmap rows are padded to a multiple of four bytes: 5 pixels of 24 bits take 15 bytes, and
  // (120 + 31) / 32 * 4 gives 16. Rows of 32-bit pixels need no padding.
  const std::uint64_t stride = bits == 24 ? ((w * 24 + 31) / 32) * 4 : w * 4;
  const std::uint64_t bytes_per_pixel = bits / 8;
  std::string rgba(static_cast<std::size_t>(w * h * 4), '\0');
  for (std::uint64_t row = 0; row < h; ++row) {
    const std::uint64_t stored = height > 0 ? h - 1 - row : row;  // bottom row first when positive
    const std::uint64_t at = start + stored * stride;
    // Tests the end of the row's pixels and not its padding, so a file that lacks only the last
    // row's padding is still accepted.
    if (at + w * bytes_per_pixel > b.size()) return std::nullopt;
    for (std::uint64_t x = 0; x < w; ++x) {
      const std::size_t in = static_cast<std::size_t>(at + x * bytes_per_pixel);
      char* out = rgba.data() + static_cast<std::size_t>((row * w + x) * 4);
      // Pixels are stored blue, green, red, so the first and third bytes swap places. 24-bit
      // pixels have no alpha and become opaque.
      out[0] = b[in + 2];
      out[1] = b[in + 1];
      out[2] = b[in];
      out[3] = bits == 32 ? b[in + 3] : static_cast<char>(0xFF);
    }
  }
  return encode_png_rgba(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), rgba);
}

}  // namespace

std::optional<std::filesystem::path> parse_pasted_path(std::string_view input) {
  std::optional<std::string_view> only;
  for (std::string_view line : text::split_lines(input)) {
    if (text::is_blank(line)) continue;
    if (only) return std::nullopt;  // more than one line with something on it
    only = line;
  }
  if (!only) return std::nullopt;
  std::string_view t = text::trim(*only);
  // Strips one matching pair of quotes. The size test keeps a lone quote character from counting
  // as both ends.
  if (t.size() >= 2 && (t.front() == '\'' || t.front() == '"') && t.back() == t.front()) t = t.substr(1, t.size() - 2);
  std::string path;
  if (ascii_iequals_prefix(t, "file://")) {
    auto decoded = path_of_file_url(t.substr(7));
    if (!decoded) return std::nullopt;
    path = std::move(*decoded);
  } else {
    path = std::string(t);
  }
  // The name is checked first, so ordinary pasted text seldom reaches the file system. A relative
  // path is looked up from the process's working directory.
  if (path.empty() || !accepted_extension(path)) return std::nullopt;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  return std::filesystem::path(path);
}

std::optional<ImageBytes> recognise_image(std::string_view b) {
  if (b.starts_with("BM")) {
    auto png = bitmap_to_png(b);
    if (!png) return std::nullopt;
    return ImageBytes{"image/png", std::move(*png)};
  }
  if (b.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return ImageBytes{"image/png", std::string(b)};
  if (b.starts_with("\xFF\xD8\xFF")) return ImageBytes{"image/jpeg", std::string(b)};
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return ImageBytes{"image/gif", std::string(b)};
  // RIFF is a container that other formats such as WAV share, so the form type at offset 8 must
  // match as well.
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP")
    return ImageBytes{"image/webp", std::string(b)};
  return std::nullopt;
}

std::optional<std::string> encode_png_rgba(std::uint32_t width, std::uint32_t height, std::string_view pixels) {
  // The buffer must hold exactly four bytes per pixel, 16 for a 2 by 2 image, because libpng is
  // given only the pointer and cannot check its length.
  if (width == 0 || height == 0 || pixels.size() != std::size_t(width) * height * 4) return std::nullopt;
  png_image image;
  // libpng's simplified API expects a zeroed structure with the version set.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only reports the size needed; the second call writes into a string
  // of that size. A row stride of 0 means tightly packed rows.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

// The media type follows the contents: a JPEG saved as "a.png" is sent as image/jpeg.
// `content_hash` stays unset here.
std::optional<PastedImage> load_image_file(std::string_view input) {
  auto path = parse_pasted_path(input);
  if (!path) return std::nullopt;
  auto bytes = fs::read_file(*path);
  if (!bytes) return std::nullopt;
  auto image = recognise_image(*bytes);
  if (!image) return std::nullopt;
  PastedImage out;
  out.data = text::base64_encode(image->bytes);
  out.media_type = std::move(image->media_type);
  out.file_name = path->filename().string();
  out.source_path = path->string();
  return out;
}

}  // namespace tavik::tui::input
