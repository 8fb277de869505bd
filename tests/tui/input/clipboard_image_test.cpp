// Images pasted as paths or file URLs: which texts name an image file, how the file's bytes are
// recognised whatever its name says, and bitmaps turned into PNG pixel for pixel.

#include "tui/input/clipboard_image.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/text/base64.hpp"
#include "support/temp_dir.hpp"

namespace tavik::tui::input {
namespace {

using tavik::testing::TempDir;

// Eight signature bytes and five of filler make 13. No real PNG chunks follow, so tests using this
// constant depend on the signature being enough.
const std::string kPng("\x89PNG\r\n\x1a\n rest", 13);
const std::string kJpeg = "\xFF\xD8\xFF\xE0 jfif";

// Writes the low byte first, as bitmap headers require: 54 at offset 10 becomes 36 00 00 00. The
// string must already reach past the last byte written, since nothing here grows it.
void put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}

// A bitmap header with the pixel rows after it.
std::string bitmap(std::int32_t width, std::int32_t height, std::uint16_t bits, const std::string& rows,
                   std::uint32_t compression = 0, std::uint32_t header_size = 40) {
  // 54 bytes are the 14-byte file header and the 40-byte info header. Another header_size changes
  // only the field at offset 14, not the layout, so a test can make that one field wrong.
  std::string b(54, '\0');
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 2, static_cast<std::uint32_t>(54 + rows.size()));
  // The pixel data starts right after the headers.
  put32(b, 10, 54);
  put32(b, 14, header_size);
  put32(b, 18, static_cast<std::uint32_t>(width));
  // A negative height keeps its two's complement bits through the cast: -2 is stored as FE FF FF
  // FF, which marks rows stored top first.
  put32(b, 22, static_cast<std::uint32_t>(height));
  put16(b, 26, 1);
  put16(b, 28, bits);
  put32(b, 30, compression);
  // The rows are appended untouched, so the caller supplies the padding and the row order.
  return b + rows;
}

// The RGBA pixels of a PNG, top row first.
std::string decode_png(const std::string& png, std::uint32_t* width, std::uint32_t* height) {
  png_image image;
  // libpng's simplified reader needs the structure zeroed and its version set before the first
  // call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  // On failure the result is empty and width and height keep the caller's values.
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  // The format must be chosen after the header is read and before the buffer is sized, because
  // PNG_IMAGE_SIZE depends on it. Asking for RGBA gives four bytes a pixel, with alpha FF where
  // the image has none.
  image.format = PNG_FORMAT_RGBA;
  std::string pixels(PNG_IMAGE_SIZE(image), '\0');
  // A row stride of 0 means tightly packed rows, top row first.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  *width = image.width;
  *height = image.height;
  return pixels;
}

TEST(ClipboardImage, PastedTextsThatNameAnImageFile) {
  TempDir dir("paste-path");
  // dir.write gives back the path of the new file, which serves both as pasted text and as
  // expected result.
  const std::string shot = dir.write("shot.png", kPng);
  const std::string spaced = dir.write("My Pictures/a.PNG", kPng);
  dir.write("pics.png/inner", "");  // a directory named like an image
  dir.write("notes.txt", "text");
  dir.write("two.tar.png", kPng);
  dir.write(".png", kPng);
  const std::string base = dir.path().string();
  struct Case {
    std::string text;
    std::optional<std::string> path;
  };
  const std::vector<Case> cases = {
      {shot, shot},
      {"  '" + shot + "'  ", shot},
      {"\"" + shot + "\"", shot},
      {"'" + shot + "\"", std::nullopt},  // quotes that do not match stay part of the path
      {shot + "\n\n  \n", shot},
      {"\n" + shot + "\r\n", shot},
      {shot + "\n" + shot, std::nullopt},  // two paths
      {"file://" + shot, shot},
      {"FILE://" + shot, shot},
      {"file://localhost" + shot, shot},
      {"file://" + base + "/My%20Pictures/a.PNG", spaced},
      {"file://localhost", std::nullopt},
      {"file://server/share/a.png", std::nullopt},
      {"file://" + base + "/a%2.png", std::nullopt},
      {"file://" + base + "/a%zz.png", std::nullopt},
      {"file://" + base + "/%FF.png", std::nullopt},  // not UTF-8
      {base + "/pics.png", std::nullopt},
      {base + "/missing.png", std::nullopt},
      {base + "/notes.txt", std::nullopt},
      {base + "/two.tar.png", base + "/two.tar.png"},
      {base + "/.png", std::nullopt},
      {"", std::nullopt},
      {"   \n ", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = parse_pasted_path(c.text);
    EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, c.path) << c.text;
  }
}

TEST(ClipboardImage, ContentsDecideTheMediaType) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> media_type;
  };
  // Strings with zero bytes get an explicit length, or they would end at the first zero. The WebP
  // sample is 4 bytes of RIFF, 4 of size, then WEBP and "VP8 ", 16 in all; the short one stops at
  // 11, one byte before the WEBP tag is complete.
  const std::vector<Case> cases = {
      {"png", kPng, "image/png"},
      {"jpeg", kJpeg, "image/jpeg"},
      {"gif87", "GIF87a....", "image/gif"},
      {"gif89", "GIF89a....", "image/gif"},
      {"webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"riff without webp", std::string("RIFF\x10\0\0\0WAVEfmt ", 16), std::nullopt},
      {"short riff", std::string("RIFF\x10\0\0\0WEB", 11), std::nullopt},
      {"text", "just some text", std::nullopt},
      {"broken bitmap", "BM not really", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = recognise_image(c.bytes);
    EXPECT_EQ(got ? std::optional<std::string>(got->media_type) : std::nullopt, c.media_type) << c.name;
    // Formats other than PNG must pass through unchanged, byte for byte.
    if (got && c.media_type != "image/png") EXPECT_EQ(got->bytes, c.bytes) << c.name << ": sent as it is";
  }

  TempDir dir("paste-load");
  // The name claims PNG while the bytes are JPEG; the media type has to follow the bytes and the
  // file name stays as it was.
  const std::string jpeg_named_png = dir.write("photo.png", kJpeg);
  auto image = load_image_file(jpeg_named_png);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->media_type, "image/jpeg");
  EXPECT_EQ(image->data, text::base64_encode(kJpeg));
  EXPECT_EQ(image->file_name, "photo.png");
  EXPECT_EQ(image->source_path, jpeg_named_png);
  // An image extension does not help a file whose contents are plain text.
  EXPECT_FALSE(load_image_file(dir.write("text.jpg", "hello")));
}

TEST(ClipboardImage, BitmapsBecomePngPixelForPixel) {
  // 3 pixels wide, 24-bit: rows of 9 pixel bytes and 3 of padding, bottom row first.
  const std::string rows24 = std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\0\0\0", 12) +
                             std::string("\x11\x12\x13\x14\x15\x16\x17\x18\x19\0\0\0", 12);
  // Three pixels of 3 bytes make 9, padded to the next multiple of four, 12. Two such rows fill
  // the 24 bytes of rows24.
  auto png = recognise_image(bitmap(3, 2, 24, rows24));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->media_type, "image/png");
  std::uint32_t w = 0, h = 0;
  std::string pixels = decode_png(png->bytes, &w, &h);
  ASSERT_EQ(w, 3u);
  ASSERT_EQ(h, 2u);
  // The last stored row starts 11 12 13, so the first pixel out is 13 12 11 with alpha FF. The
  // padding bytes must not show up anywhere.
  EXPECT_EQ(pixels, std::string("\x13\x12\x11\xFF\x16\x15\x14\xFF\x19\x18\x17\xFF"
                                "\x03\x02\x01\xFF\x06\x05\x04\xFF\x09\x08\x07\xFF",
                                24))
      << "the last stored row is the top one; blue, green, red become red, green, blue";

  // Height -2: stored top row first.
  png = recognise_image(bitmap(3, -2, 24, rows24));
  ASSERT_TRUE(png);
  pixels = decode_png(png->bytes, &w, &h);
  // With the same bytes stored top first, the first stored pixel 01 02 03 comes out first, as 03
  // 02 01 FF.
  EXPECT_EQ(pixels.substr(0, 4), std::string("\x03\x02\x01\xFF", 4));

  // 32-bit keeps the stored alpha, 0 included.
  const std::string rows32("\x10\x20\x30\x00\x40\x50\x60\x00", 8);
  // Two pixels of 4 bytes fill 8, already a multiple of four, so there is no padding. Both alphas
  // are 0 and must not be replaced by FF.
  png = recognise_image(bitmap(2, 1, 32, rows32));
  ASSERT_TRUE(png);
  pixels = decode_png(png->bytes, &w, &h);
  EXPECT_EQ(pixels, std::string("\x30\x20\x10\x00\x60\x50\x40\x00", 8));

  struct Bad {
    const char* name;
    std::string bytes;
  };
  // Most rows change one thing in the 3 by 2 bitmap accepted above. Only the height may be
  // negative, 20 bytes of rows fall short of the 24 needed, and the last entry has 42 bytes where
  // the headers take 54.
  const std::vector<Bad> bad = {
      {"run-length compression", bitmap(3, 2, 24, rows24, 1)},
      {"8-bit colour", bitmap(3, 2, 8, rows24)},
      {"core header", bitmap(3, 2, 24, rows24, 0, 12)},
      {"zero height", bitmap(3, 0, 24, rows24)},
      {"negative width", bitmap(-3, 2, 24, rows24)},
      {"rows cut short", bitmap(3, 2, 24, rows24.substr(0, 20))},
      {"too many pixels", bitmap(10000, 7000, 24, rows24)},
      {"shorter than a header", std::string("BM") + std::string(40, '\0')},
  };
  // A refused bitmap gives no image at all, not a partial one.
  for (const Bad& b : bad) EXPECT_FALSE(recognise_image(b.bytes)) << b.name;
}

}  // namespace
}  // namespace tavik::tui::input
