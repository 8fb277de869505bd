#pragma once
// PDF reading for the Read tool: a short document comes back whole (base64), and named pages come
// back as JPEG images rendered by `pdftoppm` (poppler-utils) into a private temporary directory
// that is removed once the images are read. `pdfinfo` gives the page count; both programs are
// optional: without `pdfinfo` a PDF is read whole whatever its length, without `pdftoppm` page
// rendering fails with an installation hint.
//
// Every outside program runs with a time-out and is killed (with its process group) when the
// call is abandoned.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/async/runtime.hpp"
#include "tool/tool.hpp"
#include "tools-core/read_tool.hpp"

namespace tavik::tools_core::pdf {

inline constexpr std::uint32_t kWholeReadPageLimit = 10;
inline constexpr std::uint64_t kWholeReadSizeLimit = 20971520;
inline constexpr std::uint64_t kRenderSizeLimit = 104857600;

// Nothing, or the error for an empty, oversized or signature-less file (codes 3 and 10).
std::optional<tool::ToolError> validate_pdf_file(const std::string& path, std::uint64_t size, std::uint64_t limit);

// The page count from `pdfinfo` output: the first "Pages:" line whose rest reads as a number.
std::optional<std::uint32_t> page_count_from_pdfinfo(std::string_view output);

// Runs `pdfinfo`; nothing when it is missing, fails or says nothing usable.
async::Task<std::optional<std::uint32_t>> read_pdf_page_count(std::string path);

// The whole-document result ({"type": "pdf", ...}) or the page-count, size and signature errors.
async::Task<tool::ToolCallOutcome> read_whole_pdf(std::string path);

// The rendered-pages result ({"type": "parts", ...}) or the rendering errors.
async::Task<tool::ToolCallOutcome> render_pdf_pages(std::string path, read::PageRange range);

// The pdftoppm arguments for a range: -jpeg -r 100 -f first [-l last] pdf prefix.
std::vector<std::string> pdftoppm_arguments(const read::PageRange& range, const std::string& pdf,
                                            const std::string& prefix);

// The invalid-input message for a failed pdftoppm run, judged from its standard error.
std::string classify_pdftoppm_failure(std::string_view stderr_text);

// (page number, stem): page-9.jpg < page-10.jpg; names without a number sort last.
std::pair<std::uint32_t, std::string> page_image_sort_key(const std::filesystem::path& image);

// <temp>/tavik-pdf-pages-<pid>-<ms>-<counter>, not yet created.
std::filesystem::path new_pdf_pages_dir();

}  // namespace tavik::tools_core::pdf
