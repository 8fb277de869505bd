#include "tools-core/read_tool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <filesystem>
#include <limits>
#include <system_error>

#include "platform/fs/files.hpp"
#include "platform/text/base64.hpp"
#include "platform/text/text.hpp"
#include "tool/tool_context.hpp"
#include "tools-core/file_common.hpp"
#include "tools-core/pdf_pages.hpp"

namespace tavik::tools_core {

using tool::ToolError;
using tool::ValidationResult;

namespace {

constexpr std::string_view kTool = "Read";

constexpr std::string_view kDescription =
    "Reads a file from the local filesystem. You can access any file directly by using this tool.\n"
    "Assume this tool is able to read all files on the machine. If the User provides a path to a file assume that "
    "path is valid. It is okay to read a file that does not exist; an error will be returned.\n"
    "\n"
    "Usage:\n"
    "- The file_path parameter must be an absolute path, not a relative path\n"
    "- By default, it reads up to 200 lines starting from the beginning of the file\n"
    "- When you already know which part of the file you need, only read that part\n"
    "- Results are returned using cat -n format, with line numbers starting at 1\n"
    "- `limit` counts lines, not output size: total output is capped at 16 KiB and single lines are clipped at "
    "about 4 KiB, so minified, obfuscated or generated files may be truncated even with a small `limit`. After a "
    "truncation, retry with a smaller `limit` or a narrower `offset`, or use Grep or Bash to extract what you need\n"
    "- This tool allows Tavik to read images (eg PNG, JPG, etc). When reading an image file the contents are "
    "presented visually as Tavik is a multimodal LLM.\n"
    "- This tool can read PDF files (.pdf). For large PDFs (more than 10 pages), you MUST provide the pages "
    "parameter to read specific page ranges (e.g., pages: \"1-5\"). Reading a large PDF without the pages "
    "parameter will fail. Maximum 20 pages per request.\n"
    "- This tool can read Jupyter notebooks (.ipynb files) and returns all cells with their outputs.\n"
    "- This tool can only read files, not directories. To read a directory, use an ls command via the Bash tool.\n"
    "- If the user provides a path to a screenshot, ALWAYS use this tool to view the file at the path. This tool "
    "will work with all temporary file paths.\n"
    "- If you read a file that exists but has empty contents you will receive a system reminder warning in place "
    "of file contents.";

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

ToolError input_error(std::string message) {
  return ToolError::invalid_input(std::string(kTool), std::move(message), 400);
}

// A JSON number as a whole non-negative value; nullopt for negative or fractional numbers.
std::optional<std::uint64_t> whole_non_negative(const json::Value& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(i);
  }
  const double d = v.get<double>();
  if (d < 0 || std::floor(d) != d || d >= 18446744073709551616.0) return std::nullopt;
  return static_cast<std::uint64_t>(d);
}

std::optional<std::uint32_t> parse_page_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

tool::ToolResult<ValidationResult> validate_read_target(const read::ReadInput& in) {
  if (!is_absolute_path(in.file_path)) {
    return ValidationResult::invalid(400, "Read requires an absolute `file_path`, got: " + in.file_path);
  }
  if (in.pages) {
    auto range = read::parse_page_range(*in.pages);
    if (!range) {
      return ValidationResult::invalid(7, "Invalid pages parameter: \"" + *in.pages +
                                              "\". Use formats like \"1-5\", \"3\", \"10-\", or \"10-20\". Pages "
                                              "are 1-indexed.");
    }
    if (range->last && *range->last - range->first + 1 > read::kPageSpanLimit) {
      return ValidationResult::invalid(8, "Page range \"" + *in.pages + "\" exceeds maximum of " +
                                              std::to_string(read::kPageSpanLimit) +
                                              " pages per request. Please use a smaller range.");
    }
  }
  auto st = stat_path(in.file_path);
  if (!st.ok()) return ToolError::execution_failed(std::string(kTool), st.error());
  if (!st->exists) return ValidationResult::invalid(1, "File does not exist: " + in.file_path);
  if (!st->regular) return ValidationResult::invalid(2, "Path is not a file: " + in.file_path);
  return ValidationResult::valid();
}

std::optional<ToolError> check_report_allowlist(std::string_view path, const std::vector<std::filesystem::path>& list) {
  const std::filesystem::path p{std::string(path)};
  for (const auto& entry : list) {
    std::error_code e1, e2;
    auto cp = std::filesystem::canonical(p, e1);
    auto ce = std::filesystem::canonical(entry, e2);
    if (!e1 && !e2) {
      if (cp == ce) return std::nullopt;
      continue;
    }
    if (p == entry) return std::nullopt;
  }
  return input_error("Coordinator mode may only use Read on registered worker report files; `" + std::string(path) +
                     "` is not in the current report allowlist.");
}

enum class FileKind { Text, Image, Pdf };

// The text after the last "." of the last component, that "." not being the first character.
std::optional<std::string> extension_of(std::string_view path) {
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return std::nullopt;
  std::string_view ext = name.substr(dot + 1);
  if (!text::is_valid_utf8(ext)) return std::nullopt;
  return text::ascii_lower(ext);
}

FileKind kind_of(std::string_view path) {
  if (read::image_media_type(path)) return FileKind::Image;
  if (extension_of(path) == "pdf") return FileKind::Pdf;
  return FileKind::Text;
}

}  // namespace

namespace read {

tool::ToolResult<ReadInput> parse_read_input(const json::Value& input) {
  if (!input.is_object()) return input_error("Read input must be an object");
  ReadInput out;
  auto path = input.find("file_path");
  if (path == input.end() || !path->is_string() || text::is_blank(path->get_ref<const std::string&>())) {
    return input_error("Read input requires a non-empty `file_path` string");
  }
  out.file_path = std::string(text::trim(path->get_ref<const std::string&>()));

  if (auto it = input.find("offset"); it != input.end()) {
    if (!it->is_number()) return input_error("`offset` must be an integer when provided");
    auto v = whole_non_negative(*it);
    if (!v) return input_error("`offset` must be an integer >= 0");
    out.offset = *v == 0 ? 1 : *v;
  }
  if (auto it = input.find("limit"); it != input.end()) {
    if (!it->is_number()) return input_error("`limit` must be an integer when provided");
    auto v = whole_non_negative(*it);
    if (!v || *v == 0) return input_error("`limit` must be an integer >= 1");
    out.limit = *v;
  }
  if (auto it = input.find("pages"); it != input.end() && !it->is_null()) {
    if (!it->is_string()) return input_error("`pages` must be a string when provided");
    if (!text::is_blank(it->get_ref<const std::string&>())) out.pages = it->get<std::string>();
  }
  return out;
}

std::optional<PageRange> parse_page_range(std::string_view pages) {
  const std::string_view t = text::trim(pages);
  if (t.empty()) return std::nullopt;
  if (t.size() > 1 && t.back() == '-') {
    auto first = parse_page_number(t.substr(0, t.size() - 1));
    if (!first) return std::nullopt;
    return PageRange{*first, std::nullopt};
  }
  if (auto dash = t.find('-'); dash != std::string_view::npos) {
    auto first = parse_page_number(t.substr(0, dash));
    auto last = parse_page_number(t.substr(dash + 1));
    if (!first || !last || *first > *last) return std::nullopt;
    return PageRange{*first, *last};
  }
  auto only = parse_page_number(t);
  if (!only) return std::nullopt;
  return PageRange{*only, *only};
}

std::vector<std::string_view> TextLines::lines() const {
  std::vector<std::string_view> out;
  out.reserve(spans.size());
  for (const auto& [at, size] : spans) out.push_back(std::string_view(text).substr(at, size));
  return out;
}

namespace {

// How much of `bytes` ends on a whole UTF-8 sequence: a lead byte among the last three whose
// sequence runs past the end is held back for the next piece.
std::size_t whole_sequences(std::string_view bytes) {
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((c & 0xC0) == 0x80) continue;
    if (c >= 0xC0) {
      const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      if (need > back) return bytes.size() - back;
    }
    break;
  }
  return bytes.size();
}

// The line feeds in `bytes`, sixteen bytes at a time: past the window this is what a large file's
// read spends its time on.
std::uint64_t count_line_feeds(std::string_view bytes) {
  using Block = signed char __attribute__((vector_size(16)));
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  std::uint64_t total = 0;
  std::size_t i = 0;
  while (n - i >= sizeof(Block)) {
    // Each lane counts up to 255 feeds before the lanes are added up.
    Block lanes = {};
    const std::size_t blocks = std::min<std::size_t>((n - i) / sizeof(Block), 255);
    for (std::size_t b = 0; b < blocks; ++b, i += sizeof(Block)) {
      Block block;
      std::memcpy(&block, p + i, sizeof block);
      lanes -= (block == '\n');
    }
    unsigned char counts[sizeof(Block)];
    std::memcpy(counts, &lanes, sizeof counts);
    for (unsigned char c : counts) total += c;
  }
  return total + static_cast<std::uint64_t>(std::count(p + i, p + n, '\n'));
}

}  // namespace

Result<TextLines> read_text_lines(const std::filesystem::path& path, std::uint64_t first, std::uint64_t count,
                                  std::size_t piece_bytes) {
  TextLines out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fs::io_error("read", path, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  piece_bytes = std::max<std::size_t>(piece_bytes, 1);
  // Room for the piece and up to three bytes of a sequence the last piece cut.
  const std::unique_ptr<char[]> buffer(new char[piece_bytes + 3]);
  tool::ContentHasher hasher;
  const std::uint64_t end_line = sat_add(first, count);
  std::uint64_t line = 0;       // the line the next byte belongs to
  std::size_t line_start = 0;   // where that line begins in `out.text`, when it is in the window
  std::size_t carried = 0;      // bytes of a cut sequence at the buffer's start
  char last = '\n';
  for (;;) {
    const ssize_t got = ::read(fd, buffer.get() + carried, piece_bytes);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fs::io_error("read", path, errno);
    }
    if (got == 0) break;
    const char* p = buffer.get() + carried;
    const auto n = static_cast<std::size_t>(got);
    hasher.update(std::string_view(p, n));
    const std::string_view held(buffer.get(), carried + n);
    const std::size_t whole = whole_sequences(held);
    if (!text::is_valid_utf8(held.substr(0, whole))) {
      out.valid_utf8 = false;
      return out;
    }
    for (std::size_t i = 0; i < n;) {
      if (line >= end_line) {
        line += count_line_feeds(std::string_view(p + i, n - i));
        break;
      }
      const auto* nl = static_cast<const char*>(std::memchr(p + i, '\n', n - i));
      const std::size_t stop = nl ? static_cast<std::size_t>(nl - p) : n;
      const bool shown = line >= first;
      if (shown) out.text.append(p + i, stop - i);
      if (!nl) break;
      if (shown) {
        if (out.text.size() > line_start && out.text.back() == '\r') out.text.pop_back();
        out.spans.emplace_back(line_start, out.text.size() - line_start);
        line_start = out.text.size();
      }
      ++line;
      i = stop + 1;
    }
    last = p[n - 1];
    std::memmove(buffer.get(), buffer.get() + whole, held.size() - whole);
    carried = held.size() - whole;
  }
  if (carried > 0 && !text::is_valid_utf8(std::string_view(buffer.get(), carried))) {
    out.valid_utf8 = false;
    return out;
  }
  // A last line without a line feed keeps a carriage return it ends with.
  if (last != '\n') {
    if (line >= first && line < end_line) out.spans.emplace_back(line_start, out.text.size() - line_start);
    ++line;
  }
  out.total_lines = line;
  out.digest = hasher.finish();
  return out;
}

LineWindow render_line_window(const std::vector<std::string_view>& lines, std::uint64_t first_number) {
  LineWindow out;
  std::string clipped_text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::uint64_t n = sat_add(first_number, i);
    std::string_view line = lines[i];
    if (!out.largest_line || line.size() > out.largest_line->second) out.largest_line = {n, line.size()};
    std::string_view shown = line;
    if (line.size() > kClipThreshold) {
      const std::size_t head_end = text::floor_char_boundary(line, kClipKeep);
      const std::size_t tail_begin = text::ceil_char_boundary(line, line.size() - kClipKeep);
      const std::size_t omitted = tail_begin - head_end;
      clipped_text.assign(line.substr(0, head_end));
      clipped_text += " ... [line clipped: " + std::to_string(omitted) + " bytes omitted] ... ";
      clipped_text.append(line.substr(tail_begin));
      shown = clipped_text;
      out.clipped.emplace_back(n, omitted);
    }
    if (out.lines_emitted > 0) {
      if (out.text.size() + shown.size() + 8 > kByteBudget) {
        out.budget_exceeded = true;
        break;
      }
      out.text.push_back('\n');
    }
    char number[32];
    std::snprintf(number, sizeof number, "%6llu\t", static_cast<unsigned long long>(n));
    out.text += number;
    out.text.append(shown);
    ++out.lines_emitted;
  }
  return out;
}

std::optional<std::string> build_truncation_notice(const LineWindow& window, const WindowFigures& f) {
  if (window.clipped.empty() && !f.more && !window.budget_exceeded) return std::nullopt;
  const std::uint64_t s = f.offset;
  const std::uint64_t k = window.lines_emitted;
  const std::uint64_t e = k == 0 ? s : sat_sub(sat_add(s, k), 1);
  std::vector<std::string> sentences;
  sentences.push_back("File has " + std::to_string(f.total_lines) + " total lines. Returned lines " +
                      std::to_string(s) + "-" + std::to_string(e) + " (" + std::to_string(k) + " lines).");
  if (window.budget_exceeded) {
    sentences.push_back("Output truncated: exceeded 16 KiB byte budget. Omitted requested lines " +
                        std::to_string(sat_add(e, 1)) + "-" + std::to_string(sat_sub(sat_add(s, f.window_size), 1)) +
                        " (" + std::to_string(sat_sub(f.window_size, k)) + " lines).");
    if (window.largest_line) {
      sentences.push_back("Largest line seen: line " + std::to_string(window.largest_line->first) + " (" +
                          std::to_string(window.largest_line->second) + " bytes).");
    }
    sentences.push_back("Hint: retry with a smaller range, e.g. Read offset=" + std::to_string(sat_add(e, 1)) +
                        " limit=10. If a single line is enormous, target it directly (Read offset=<line> limit=1) "
                        "or use Grep/Bash to extract specific symbols instead of reading the file.");
  } else if (f.more) {
    sentences.push_back("Use offset and limit to read more.");
  }
  if (!window.clipped.empty()) {
    std::string clip = "Long lines clipped (max 4096 bytes/line): ";
    for (std::size_t i = 0; i < window.clipped.size() && i < 3; ++i) {
      if (i) clip += ", ";
      clip += "line " + std::to_string(window.clipped[i].first) + " (" + std::to_string(window.clipped[i].second) +
              " bytes omitted)";
    }
    if (window.clipped.size() > 3) clip += " (+" + std::to_string(window.clipped.size() - 3) + " more)";
    clip += ".";
    sentences.push_back(std::move(clip));
  }
  std::string out;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    if (i) out += ' ';
    out += sentences[i];
  }
  return out;
}

std::optional<std::string_view> image_media_type(std::string_view path) {
  auto ext = extension_of(path);
  if (!ext) return std::nullopt;
  if (*ext == "png") return "image/png";
  if (*ext == "jpg" || *ext == "jpeg") return "image/jpeg";
  if (*ext == "gif") return "image/gif";
  if (*ext == "webp") return "image/webp";
  return std::nullopt;
}

std::string format_byte_size(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  if (bytes < 1048576) {
    return std::to_string(static_cast<std::uint64_t>(std::llround(static_cast<double>(bytes) / 1024.0))) + " KB";
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
  return buf;
}

}  // namespace read

std::string_view ReadTool::description() const { return kDescription; }

json::Value ReadTool::input_schema() const {
  return {
      {"type", "object"},
      {"properties",
       {{"file_path", {{"type", "string"}, {"description", "The absolute path to the file to read"}}},
        {"offset",
         {{"type", "integer"},
          {"minimum", 0},
          {"description",
           "The line number to start reading from for text files. Provide with `limit` to read a specific line "
           "range, or alone when the file is too large to read at once. Omit for image files. 0 is treated as 1."}}},
        {"limit",
         {{"type", "integer"},
          {"exclusiveMinimum", 0},
          {"description",
           "ONLY include with offset to read a specific slice. OMIT to read the whole file (harness truncates "
           "oversized files automatically)."}}},
        {"pages",
         {{"type", "string"},
          {"description",
           "Page range for PDF files (e.g., \"1-5\", \"3\", \"10-20\"). Only applicable to PDF files. Maximum 20 "
           "pages per request."}}}}},
      {"required", {"file_path"}},
      {"additionalProperties", false},
  };
}

async::Task<tool::ToolResult<ValidationResult>> ReadTool::validate_input(const json::Value& input) const {
  auto in = read::parse_read_input(input);
  if (!in.ok()) co_return ValidationResult::from_error(in.error());
  // Without a context there is no sub-agent scope; validate_in_context adds it.
  co_return validate_read_target(in.value());
}

async::Task<tool::ToolResult<ValidationResult>> ReadTool::validate_in_context(const json::Value& input,
                                                                              const tool::ToolContext& context) const {
  // The scope check comes before anything looks at the file: a sub-agent that is told "does not
  // exist" or "not a file" for a path outside its folders learns what lies there.
  auto in = read::parse_read_input(input);
  if (!in.ok()) co_return ValidationResult::from_error(in.error());
  if (auto denied = check_file_access_scope(kTool, context, in.value().file_path, "file_path")) {
    co_return ValidationResult::from_error(*denied);
  }
  co_return validate_read_target(in.value());
}

async::Task<tool::ToolCallOutcome> ReadTool::call(json::Value input, const tool::ToolContext& context) const {
  auto parsed = read::parse_read_input(input);
  if (!parsed.ok()) co_return std::move(parsed).error();
  const read::ReadInput in = std::move(parsed).value();
  if (auto e = check_file_access_scope(kTool, context, in.file_path, "file_path")) co_return *e;
  auto target = validate_read_target(in);
  if (!target.ok()) co_return std::move(target).error();
  if (!target.value().result) {
    co_return ToolError::invalid_input(std::string(kTool), target.value().message.value_or("Read input is invalid"),
                                       target.value().error_code);
  }
  if (context.is_coordinator) {
    if (auto e = check_report_allowlist(in.file_path, context.report_allowlist)) co_return *e;
  }

  const FileKind kind = kind_of(in.file_path);
  if (kind == FileKind::Pdf) {
    if (!in.pages) co_return co_await pdf::read_whole_pdf(in.file_path);
    auto range = read::parse_page_range(*in.pages);
    if (!range) {
      co_return ToolError::invalid_input(std::string(kTool),
                                         "Invalid pages parameter: \"" + *in.pages +
                                             "\". Use formats like \"1-5\", \"3\", \"10-\", or \"10-20\". Pages are "
                                             "1-indexed.",
                                         7);
    }
    co_return co_await pdf::render_pdf_pages(in.file_path, *range);
  }
  if (kind == FileKind::Image) {
    auto st = stat_path(in.file_path);
    if (!st.ok()) co_return ToolError::execution_failed(std::string(kTool), st.error());
    // An image is held whole, then again as base64 in the result and in every request that
    // carries it: a multi-gigabyte file named .png would exhaust memory and take the session down
    // with it. The bound is the one of text files, far above what any model accepts as an image.
    if (st->size > read::kHardSizeLimit) {
      co_return ToolError::invalid_input(std::string(kTool),
                                         "Image file (" + read::format_byte_size(st->size) +
                                             ") is too large to read with this tool (limit " +
                                             read::format_byte_size(read::kHardSizeLimit) + ").",
                                         10);
    }
    auto image =
        co_await async::blocking([path = std::filesystem::path(in.file_path)]() { return fs::read_file(path); });
    if (!image.ok()) co_return ToolError::execution_failed(std::string(kTool), image.error());
    json::Value file = json::Value::object();
    file["base64"] = text::base64_encode(image.value());
    file["filePath"] = display_path(in.file_path);
    file["type"] = std::string(*read::image_media_type(in.file_path));
    co_return json::Value{{"file", std::move(file)}, {"type", "image"}};
  }

  if (!in.limit) {
    auto st = stat_path(in.file_path);
    if (!st.ok()) co_return ToolError::execution_failed(std::string(kTool), st.error());
    if (st->size > read::kSizePrecheck) {
      co_return ToolError::invalid_input(
          std::string(kTool),
          "File content (" + read::format_byte_size(st->size) + ") exceeds maximum allowed size (" +
              read::format_byte_size(read::kSizePrecheck) +
              "). Use offset and limit parameters to read specific portions of the file, or search for specific "
              "content instead of reading the whole file.",
          10);
    }
  }

  // The time is taken before the bytes: a change landing between the two then shows as a newer
  // time, and Write and Edit compare the text instead of trusting a stale record.
  const std::uint64_t modified_ms = modified_time_ms(in.file_path).value_or(0);
  {
    // `limit` lets any size through, but the whole text is held twice (window and read state):
    // a multi-gigabyte log would take the process down instead of answering.
    auto st = stat_path(in.file_path);
    if (st.ok() && st->size > read::kHardSizeLimit) {
      co_return ToolError::invalid_input(
          std::string(kTool),
          "File content (" + read::format_byte_size(st->size) + ") is too large to read with this tool (limit " +
              read::format_byte_size(read::kHardSizeLimit) +
              "). Use Grep to find the lines you need, or Bash (for example sed -n '100,200p' <file>) to print a "
              "range.",
          10);
    }
  }
  // The file is read on the blocking pool so that a large file does not stall the event loop; only
  // the window's lines are kept.
  const std::uint64_t start = in.offset - 1;
  const std::uint64_t window_size = in.limit ? std::min(*in.limit, read::kLargestWindow) : read::kDefaultWindow;
  auto scanned = co_await async::blocking([path = std::filesystem::path(in.file_path), start, window_size]() {
    return read::read_text_lines(path, start, window_size);
  });
  if (!scanned.ok()) co_return ToolError::execution_failed(std::string(kTool), scanned.error());
  const read::TextLines text_lines = std::move(scanned).value();
  if (!text_lines.valid_utf8) {
    co_return ToolError::invalid_input(
        std::string(kTool),
        "Unsupported non-text file in current " + std::string(kImplementationWord) + " slice: " + in.file_path, 3);
  }
  const std::uint64_t total = text_lines.total_lines;
  const std::vector<std::string_view> window = text_lines.lines();
  const bool more = !in.limit && sat_sub(total, start) > read::kDefaultWindow;

  read::LineWindow rendered = read::render_line_window(window, in.offset);
  auto notice = read::build_truncation_notice(rendered, {in.offset, total, window.size(), more});

  json::Value file = json::Value::object();
  file["content"] = rendered.text;
  file["filePath"] = display_path(in.file_path);
  file["numLines"] = rendered.lines_emitted;
  file["startLine"] = in.offset;
  file["totalLines"] = total;
  json::Value result = json::Value::object();
  result["file"] = std::move(file);
  if (notice) result["truncation"] = *notice;
  result["type"] = "text";

  if (context.read_state) {
    tool::FileReadState state;
    const bool partial =
        in.offset != 1 || in.limit || more || rendered.budget_exceeded || rendered.lines_emitted < total;
    if (partial) {
      state.offset = in.offset;
      state.limit = rendered.lines_emitted;
    }
    state.timestamp_ms = modified_ms;
    state.content = text_lines.digest;
    context.read_state->record(in.file_path, std::move(state));
  }
  co_return result;
}

}  // namespace tavik::tools_core
