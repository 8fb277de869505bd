/*
 * Backs PDF reading with two paths that both end in a JSON `file` object. The whole-document path
 * asks `pdfinfo` for a page count, refuses long documents, then checks size and signature before
 * encoding the bytes. The page path checks the file first, probes for `pdftoppm`, renders into a
 * fresh directory, then sorts and encodes the JPEGs found there. Child processes run through one
 * helper that sets their time-outs, and failures become either invalid-input errors with a code or
 * execution errors.
 */
#include "tools-core/pdf_pages.hpp"
#include "platform/text/base64.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "platform/fs/files.hpp"
#include "platform/process/process.hpp"
#include "platform/text/text.hpp"
#include "tools-core/file_common.hpp"

namespace tavik::tools_core::pdf {

namespace {

constexpr std::string_view kTool = "Read";
constexpr auto kPdfinfoTimeout = std::chrono::seconds(10);
constexpr auto kProbeTimeout = std::chrono::seconds(5);
constexpr auto kRenderTimeout = std::chrono::seconds(120);

// Shared by all calls in the process, so two renders that start in the same millisecond still get
// different directory names.
std::atomic<std::uint64_t> g_dir_counter{0};

// For refusals the caller can act on, such as a wrong file, too many pages or a missing program;
// `code` tells them apart.
tool::ToolError invalid(std::string message, std::int64_t code) {
  return tool::ToolError::invalid_input(std::string(kTool), std::move(message), code);
}

// For system failures such as a failed stat, read or process start, which carry their text but no
// code.
tool::ToolError failed(std::string text) {
  return tool::ToolError::execution_failed(std::string(kTool), std::move(text));
}

// An unsigned 32-bit decimal: an optional "+" and digits only, no overflow.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  // "+7" reads as 7, while "+" alone is left empty and refused by the next check.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so `value` is at most UINT32_MAX before the next multiplication
    // and the 64-bit sum cannot wrap. "4294967295" passes; "4294967296" is refused at its last
    // digit.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The extension by the Read tool's rule: after the last "." of the name, that "." not first.
std::optional<std::string> extension_of(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  // ".jpg" has its only dot first and so has no extension, while "page." has an empty one.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!text::is_valid_utf8(ext)) return std::nullopt;
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

// Either `bytes` is set and `error` is empty, or `bytes` is empty and `error` says why.
struct FirstBytes {
  std::optional<std::string> bytes;
  std::string error;
};

// Gives exactly `count` bytes or an error, never a shorter string. The loop is needed because one
// read may return fewer bytes than asked for.
FirstBytes read_first_bytes(const std::string& path, std::size_t count) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {std::nullopt, std::system_category().message(errno)};
  std::string bytes(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::read(fd, bytes.data() + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The message is taken before close(), which may overwrite errno.
      const std::string error = std::system_category().message(errno);
      ::close(fd);
      return {std::nullopt, error};
    }
    // End of file before `count` bytes: a 3-byte file asked for 5 fails here.
    if (n == 0) {
      ::close(fd);
      return {std::nullopt, "failed to fill whole buffer"};
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return {std::move(bytes), {}};
}

// Takes its strings by value because a coroutine can outlive the caller's temporaries. Callers
// must look at time-out, wait error and exit status themselves: an ok Result alone does not mean
// the program succeeded.
async::Task<Result<process::Outcome>> run_child(std::string program, std::vector<std::string> args,
                                                std::chrono::milliseconds timeout) {
  process::Command command;
  command.program = std::move(program);
  command.args = std::move(args);
  command.timeout = timeout;
  command.kill_grace = std::chrono::milliseconds(500);
  co_return co_await process::run(std::move(command));
}

}  // namespace

// The two size checks come first, so an empty or oversized file is refused without being opened.
// `size` is the caller's earlier stat result, and a file of exactly `limit` bytes passes.
std::optional<tool::ToolError> validate_pdf_file(const std::string& path, std::uint64_t size, std::uint64_t limit) {
  if (size == 0) return invalid("PDF file is empty: " + path, 3);
  if (size > limit)
    return invalid("PDF file exceeds maximum allowed size of " + read::format_byte_size(limit) + ".", 10);
  auto first = read_first_bytes(path, 5);
  if (!first.bytes) return failed(first.error);
  // The signature must sit at byte 0; a PDF with anything before it is refused. A file of 1 to 4
  // bytes never gets here, since the read above already failed.
  if (*first.bytes != "%PDF-") return invalid("File is not a valid PDF (missing %PDF- header): " + path, 3);
  return std::nullopt;
}

std::optional<std::uint32_t> page_count_from_pdfinfo(std::string_view output) {
  const std::string decoded = text::to_valid_utf8(output);
  for (std::string_view line : text::split_lines(decoded)) {
    if (!line.starts_with("Pages:")) continue;
    // `substr(6)` drops "Pages:", so "Pages:          12" trims to "12" and gives 12. A line whose
    // rest is not a number is passed over and the search goes on.
    if (auto count = parse_u32(text::trim(line.substr(6)))) return count;
  }
  return std::nullopt;
}

async::Task<std::optional<std::uint32_t>> read_pdf_page_count(std::string path) {
  auto run = co_await run_child("pdfinfo", {path}, kPdfinfoTimeout);
  // Every kind of failure becomes "unknown", so a caller cannot tell a missing program from a
  // broken PDF.
  if (!run.ok() || run.value().timed_out || run.value().wait_error || run.value().status != 0) co_return std::nullopt;
  co_return page_count_from_pdfinfo(run.value().out.bytes);
}

async::Task<tool::ToolCallOutcome> read_whole_pdf(std::string path) {
  // An unknown count skips this limit and leaves only the size limit below. A known count of 10
  // passes, 11 is refused.
  if (auto pages = co_await read_pdf_page_count(path); pages && *pages > kWholeReadPageLimit) {
    co_return invalid("This PDF has " + std::to_string(*pages) +
                          " pages, which is too many to read at once. Use the pages parameter to read specific page "
                          "ranges (e.g., pages: \"1-5\"). Maximum " +
                          std::to_string(read::kPageSpanLimit) + " pages per request.",
                      8);
  }
  auto st = stat_path(path);
  if (!st.ok()) co_return failed(st.error().message());
  const std::uint64_t size = st.value().size;
  // The lambda copies `path` and `size`, so the blocking work holds no reference into this
  // coroutine's frame.
  auto checked = co_await async::blocking([path, size] { return validate_pdf_file(path, size, kWholeReadSizeLimit); });
  if (checked) co_return std::move(*checked);
  auto bytes = co_await async::blocking([path] { return fs::read_file(path); });
  if (!bytes.ok()) co_return failed(bytes.error().message());
  json::Value file = json::Value::object();
  file["base64"] = text::base64_encode(bytes.value());
  file["filePath"] = display_path(path);
  // The size from the stat above, not a count of the bytes just encoded.
  file["originalSize"] = size;
  co_return json::Value{{"file", std::move(file)}, {"type", "pdf"}};
}

std::vector<std::string> pdftoppm_arguments(const read::PageRange& range, const std::string& pdf,
                                            const std::string& prefix) {
  std::vector<std::string> args = {"-jpeg", "-r", "100", "-f", std::to_string(range.first)};
  // Without a last page, -l is left out and pdftoppm renders through to the document's end. Pages
  // 3 to 5 give "-f 3 -l 5".
  if (range.last) {
    args.emplace_back("-l");
    args.push_back(std::to_string(*range.last));
  }
  args.push_back(pdf);
  args.push_back(prefix);
  return args;
}

std::string classify_pdftoppm_failure(std::string_view stderr_text) {
  const std::string decoded = text::to_valid_utf8(stderr_text);
  std::string lowered = decoded;
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Tested before the damage words, so an error text that mentions a password as well as "invalid"
  // is reported as protection. Matching uses the lowered copy; the fallback message keeps the
  // original case.
  if (lowered.find("password") != std::string::npos) {
    return "PDF is password-protected. Please provide an unprotected version.";
  }
  for (const char* word : {"damaged", "corrupt", "invalid"}) {
    if (lowered.find(word) != std::string::npos) return "PDF file is corrupted or invalid.";
  }
  return "pdftoppm failed: " + decoded;
}

// "page-09.jpg" gives (9, "page-09") and "page-10.jpg" gives (10, "page-10"), so order follows the
// number whether or not pdftoppm pads it with zeros. The stem breaks ties.
std::pair<std::uint32_t, std::string> page_image_sort_key(const std::filesystem::path& image) {
  const std::string name = image.filename().string();
  const std::size_t dot = name.rfind('.');
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  // An emptied stem has no dash, so such a name keeps UINT32_MAX and sorts among the unnumbered
  // ones.
  if (!text::is_valid_utf8(stem)) stem.clear();
  std::uint32_t page = UINT32_MAX;
  if (const std::size_t dash = stem.rfind('-'); dash != std::string::npos) {
    if (auto n = parse_u32(std::string_view(stem).substr(dash + 1))) page = *n;
  }
  return {page, std::move(stem)};
}

// The pid separates running processes, the time separates a later process that reuses a pid, and
// the counter separates calls within one process.
std::filesystem::path new_pdf_pages_dir() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 would give a negative number; it counts as 0.
  const auto ms = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  const std::uint64_t counter = g_dir_counter.fetch_add(1);
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return temp /
         ("tavik-pdf-pages-" + std::to_string(::getpid()) + "-" + std::to_string(ms) + "-" + std::to_string(counter));
}

async::Task<tool::ToolCallOutcome> render_pdf_pages(std::string path, read::PageRange range) {
  auto st = stat_path(path);
  if (!st.ok()) co_return failed(st.error().message());
  const std::uint64_t size = st.value().size;
  auto checked = co_await async::blocking([path, size] { return validate_pdf_file(path, size, kRenderSizeLimit); });
  if (checked) co_return std::move(*checked);

  // Probed before the directory is made, so a missing program leaves nothing behind on disk.
  auto probe = co_await run_child("pdftoppm", {"-v"}, kProbeTimeout);
  // Output on standard error counts as a sign of life, so a build that prints its version there
  // and exits nonzero is still accepted.
  const bool available =
      probe.ok() && !probe.value().timed_out && (probe.value().status == 0 || !probe.value().err.bytes.empty());
  if (!available) {
    co_return invalid(
        "pdftoppm is not installed. Install poppler-utils (e.g. `brew install poppler` or `apt-get install "
        "poppler-utils`) to enable PDF page rendering.",
        3);
  }

  const std::filesystem::path dir = new_pdf_pages_dir();
  {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) co_return failed(ec.message());
    // Rendered pages of a private document: only this user may read them while they exist.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
  }
  // The pages stay where the result says they are: the model may read one again by its path.

  auto render =
      co_await run_child("pdftoppm", pdftoppm_arguments(range, path, (dir / "page").string()), kRenderTimeout);
  if (!render.ok()) co_return failed(render.error().message());
  if (render.value().timed_out) co_return invalid("pdftoppm timed out while rendering PDF pages.", 3);
  // Its -1 would read as a failed render, and a cut-short error output as a wrong reason.
  if (render.value().wait_error) co_return failed(*render.value().wait_error);
  // Reached only for a run that ended by itself within its time, so the error text is complete
  // enough to classify.
  if (render.value().status != 0) co_return invalid(classify_pdftoppm_failure(render.value().err.bytes), 3);

  std::vector<std::filesystem::path> images;
  {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) co_return failed(ec.message());
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (extension_of(it->path()) == std::optional<std::string>("jpg")) images.push_back(it->path());
    }
  }
  // Directory iteration has no defined order, so the page order in the result comes from this sort
  // alone.
  std::stable_sort(images.begin(), images.end(),
                   [](const auto& a, const auto& b) { return page_image_sort_key(a) < page_image_sort_key(b); });
  // A zero exit status does not prove that pages were written, so the directory's content decides.
  if (images.empty()) co_return invalid("pdftoppm produced no output pages. The PDF may be invalid.", 3);

  json::Value pages = json::Value::array();
  for (const auto& image : images) {
    auto bytes = co_await async::blocking([image] { return fs::read_file(image); });
    // One unreadable page fails the whole call rather than returning a list with a gap.
    if (!bytes.ok()) co_return failed(bytes.error().message());
    pages.push_back({{"base64", text::base64_encode(bytes.value())},
                     {"filePath", display_path(image.string())},
                     {"type", "image/jpeg"}});
  }
  json::Value file = json::Value::object();
  file["count"] = images.size();
  file["filePath"] = display_path(path);
  file["originalSize"] = size;
  file["outputDir"] = display_path(dir.string());
  file["pages"] = std::move(pages);
  co_return json::Value{{"file", std::move(file)}, {"type", "parts"}};
}

}  // namespace tavik::tools_core::pdf
