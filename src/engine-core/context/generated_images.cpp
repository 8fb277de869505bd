/*
 * Moves inline base64 pictures out of message blocks into files. For each block without a path,
 * the name is built from id and media type, the data is decoded strictly, and the bytes are
 * written atomically before the block is changed. A failure is recorded under the image's id and
 * the loop goes on to the next block.
 */
#include "engine-core/context/generated_images.hpp"

#include <array>
#include <system_error>

#include "platform/fs/atomic_write.hpp"
#include "platform/fs/files.hpp"

namespace tavik::engine::context_prune {
namespace {

// The comparison is exact, so a type in capitals or with parameters also falls through to png.
std::string_view extension_for(std::string_view media_type) {
  if (media_type == "image/jpeg" || media_type == "image/jpg") return "jpg";
  if (media_type == "image/webp") return "webp";
  if (media_type == "image/gif") return "gif";
  if (media_type == "image/bmp") return "bmp";
  return "png";
}

// Neither "/" nor "." passes, so an id cannot add a directory or a second extension to the file
// name.
bool stem_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Bytes outside the alphabet hold -1 rather than 0, because 0 is the value of 'A'. The padding
// sign '=' is -1 too and has to be handled before the lookup.
constexpr std::array<std::int8_t, 256> kDecodeTable = [] {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}();

}  // namespace

std::string generated_image_file_name(std::string_view id, std::string_view media_type) {
  std::string stem;
  for (std::size_t i = 0; i < id.size();) {
    const auto c = static_cast<unsigned char>(id[i]);
    if (stem_char(c)) {
      stem += static_cast<char>(c);
      ++i;
      continue;
    }
    stem += '_';
    // A multi-byte character becomes one underscore.
    ++i;
    // Only a lead byte swallows the continuation bytes after it, so "é1" becomes "_1"; a stray
    // continuation byte gets an underscore of its own.
    if (c >= 0xC0) {
      while (i < id.size() && (static_cast<unsigned char>(id[i]) & 0xC0) == 0x80) ++i;
    }
  }
  if (stem.empty()) stem = "image";
  stem += '.';
  stem += extension_for(media_type);
  return stem;
}

std::optional<std::string> decode_base64(std::string_view text, std::string* error) {
  auto fail = [&](std::string why) -> std::optional<std::string> {
    if (error) *error = "invalid base64 data: " + std::move(why);
    return std::nullopt;
  };
  // This also keeps `text[i + j]` in range below. Empty text passes and decodes to an empty
  // string.
  if (text.size() % 4 != 0) return fail("length " + std::to_string(text.size()) + " is not a multiple of 4");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t bits = 0;
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const auto c = static_cast<unsigned char>(text[i + j]);
      if (c == '=' && last && j >= 2) {
        ++padding;
        // Padding still shifts, so the group always fills 24 bits and the bytes sit in the same
        // places. "QQ==" gives 0x410000, that is "A"; "QR==" gives 0x411000 and is refused for its
        // leftover bits.
        bits <<= 6;
        continue;
      }
      if (padding > 0 || kDecodeTable[c] < 0) return fail("invalid byte at offset " + std::to_string(i + j));
      bits = (bits << 6) | static_cast<std::uint32_t>(kDecodeTable[c]);
    }
    // Canonical: the bits a padded group leaves unused are zero.
    if ((padding == 1 && (bits & 0xFF) != 0) || (padding == 2 && (bits & 0xFFFF) != 0)) {
      return fail("non-canonical padding at offset " + std::to_string(i));
    }
    out += static_cast<char>((bits >> 16) & 0xFF);
    if (padding < 2) out += static_cast<char>((bits >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(bits & 0xFF);
  }
  return out;
}

ImagePersistResult persist_generated_images(std::vector<api::ContentBlock>& content,
                                            const ImagePersistOptions& options) {
  ImagePersistResult result;
  for (auto& block : content) {
    auto* image = std::get_if<api::block::GeneratedImage>(&block);
    if (!image || image->saved_path) continue;
    if (image->data.empty()) {
      result.failed.push_back({image->id, "no base64 data to persist"});
      continue;
    }
    const std::filesystem::path path = options.output_dir / generated_image_file_name(image->id, image->media_type);
    std::error_code ec;
    // Done only once there is data to write, so a pass without such images creates no directory.
    // An existing directory is no error.
    std::filesystem::create_directories(options.output_dir, ec);
    if (ec) {
      result.failed.push_back({image->id, ec.message()});
      continue;
    }
    std::string why;
    auto bytes = decode_base64(image->data, &why);
    if (!bytes) {
      result.failed.push_back({image->id, std::move(why)});
      continue;
    }
    if (auto written = fs::write_file_atomic(path, *bytes); !written) {
      result.failed.push_back({image->id, written.error().message()});
      continue;
    }
    // Path and clearing come only after a successful write, so the inline picture is never dropped
    // without a file in its place.
    image->saved_path = fs::path_display(path);
    result.saved.push_back(*image->saved_path);
    if (options.clear_data) image->data.clear();
  }
  return result;
}

}  // namespace tavik::engine::context_prune
