#pragma once
// Generated images out of the conversation: an image a model generated arrives inline as base64
// in its answer; it is written to a file in the generated-images directory and the block keeps
// the file's path instead of the picture, so later requests and the stored transcript stay small.
//
// The file is "<stem>.<extension>": the image id with every character but ASCII letters, digits,
// "-" and "_" replaced by "_" ("image" for an empty id), and the extension of its media type
// (jpg, webp, gif, bmp; png for anything else). Each image succeeds or fails on its own; a failed
// one keeps its data and no path, so a later pass tries again.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/content.hpp"

namespace tavik::engine::context_prune {

struct ImagePersistOptions {
  std::filesystem::path output_dir;
  bool clear_data = true;  // empty the inline data once the file is written
};

struct ImagePersistFailure {
  std::string image_id;
  std::string error;
};

struct ImagePersistResult {
  std::vector<std::string> saved;  // the paths written, in block order
  std::vector<ImagePersistFailure> failed;
};

// Writes every GeneratedImage block of `content` that has no saved path yet.
ImagePersistResult persist_generated_images(std::vector<api::ContentBlock>& content,
                                            const ImagePersistOptions& options);

// "<stem>.<extension>" for an image (see above).
std::string generated_image_file_name(std::string_view id, std::string_view media_type);

// Standard-alphabet base64 with required, canonical padding; the error names what is wrong.
std::optional<std::string> decode_base64(std::string_view text, std::string* error);

}  // namespace tavik::engine::context_prune
