#pragma once
// Read (alias FileReadTool): one file by absolute path. A text file comes back as numbered lines
// of a line window held to a byte budget, and is recorded in the turn's read state; an image
// (png, jpg, jpeg, gif, webp by name) comes back as base64 with its media type and records
// nothing. PDF files are refused for now.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.hpp"
#include "tool/read_state.hpp"
#include "tool/tool.hpp"

namespace tavik::tools_core {

class ReadTool final : public tool::Tool {
 public:
  std::string name() const override { return "Read"; }
  std::vector<std::string_view> aliases() const override { return {"FileReadTool"}; }
  std::string_view description() const override;
  std::string_view prompt() const override { return description(); }
  json::Value input_schema() const override;
  bool is_concurrency_safe() const override { return true; }
  bool is_read_only() const override { return true; }
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_input(const json::Value& input) const override;
  async::Task<tool::ToolResult<tool::ValidationResult>> validate_in_context(
      const json::Value& input, const tool::ToolContext& context) const override;
  async::Task<tool::ToolCallOutcome> call(json::Value input, const tool::ToolContext& context) const override;
};

namespace read {

inline constexpr std::uint64_t kDefaultWindow = 200;
inline constexpr std::uint64_t kLargestWindow = 2000;
inline constexpr std::uint64_t kSizePrecheck = 262144;
inline constexpr std::size_t kByteBudget = 16384;
inline constexpr std::size_t kClipThreshold = 4096;
inline constexpr std::size_t kClipKeep = 1024;
inline constexpr std::uint32_t kPageSpanLimit = 20;
// Above this no text file is read, `limit` or not.
inline constexpr std::uint64_t kHardSizeLimit = 256ull << 20;

struct ReadInput {
  std::string file_path;  // trimmed, never empty
  std::uint64_t offset = 1;
  std::optional<std::uint64_t> limit;
  std::optional<std::string> pages;
};
tool::ToolResult<ReadInput> parse_read_input(const json::Value& input);

struct PageRange {
  std::uint32_t first = 1;
  std::optional<std::uint32_t> last;  // absent: from `first` on
  friend bool operator==(const PageRange&, const PageRange&) = default;
};
std::optional<PageRange> parse_page_range(std::string_view pages);

// The lines of a text file from index `first` (counted from 0) on, at most `count` of them, split
// as the whole text would be: a line ends at a line feed, a carriage return right before it goes
// with the ending, and a final line feed begins no line. The file is read once, a piece of
// `piece_bytes` at a time: past the window only its lines are counted, its UTF-8 checked and its
// bytes hashed, so a small window of a large file holds no more than the window. An invalid
// UTF-8 sequence ends the read (`valid_utf8` false, the other figures unfinished).
inline constexpr std::size_t kReadPieceBytes = 256u << 10;
struct TextLines {
  std::string text;                                          // the window's lines, endings left out
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // each line's start and length in `text`
  std::uint64_t total_lines = 0;
  bool valid_utf8 = true;
  tool::ContentDigest digest;  // of the whole file

  std::vector<std::string_view> lines() const;
};
Result<TextLines> read_text_lines(const std::filesystem::path& path, std::uint64_t first, std::uint64_t count,
                                  std::size_t piece_bytes = kReadPieceBytes);

struct LineWindow {
  std::string text;
  std::uint64_t lines_emitted = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> largest_line;  // (number, bytes)
  std::vector<std::pair<std::uint64_t, std::uint64_t>> clipped;         // (number, bytes omitted)
  bool budget_exceeded = false;
};
LineWindow render_line_window(const std::vector<std::string_view>& lines, std::uint64_t first_number);

struct WindowFigures {
  std::uint64_t offset = 1;       // S
  std::uint64_t total_lines = 0;  // T
  std::uint64_t window_size = 0;  // W
  bool more = false;
};
std::optional<std::string> build_truncation_notice(const LineWindow& window, const WindowFigures& figures);

// "image/png", "image/jpeg", "image/gif" or "image/webp" by the file name's extension (ASCII case
// ignored); nullopt for any other name.
std::optional<std::string_view> image_media_type(std::string_view path);

// "1000 bytes", "293 KB", "20.0 MB".
std::string format_byte_size(std::uint64_t bytes);

}  // namespace read
}  // namespace tavik::tools_core
