/*
 * Checks the PDF side of `ReadTool` at two levels: the helpers in `pdf`, called directly with
 * made-up sizes, tool output and file names, and whole reads through the `PdfRead` fixture.
 * `make_pdf` builds the documents in memory, so the tests need no sample files. Reads that count
 * or render pages need the poppler programs and are skipped without them; the last test hides
 * these programs to check what happens then.
 */
#include "tools-core/pdf_pages.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>

#include "support/temp_dir.hpp"
#include "tool/tool_context.hpp"
#include "tools-core/read_tool.hpp"
#include "platform/base/environment.hpp"

namespace tavik::tools_core {
namespace {

using testing::TempDir;

// A well-formed PDF of `pages` blank pages, with a correct cross-reference table.
std::string make_pdf(int pages) {
  // The order of the pushes fixes the object numbers: 1 is the catalog, 2 the page tree, and the
  // pages start at 3. `make_pdf(2)` thus lists `3 0 R 4 0 R` as kids.
  std::vector<std::string> objects;
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(3 + i) + " 0 R ";
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  for (int i = 0; i < pages; ++i) objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 144 144] >>");
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, so it is the byte position where the object starts, as
    // the cross-reference table needs it.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  // The table has one entry more than there are objects, for the free entry 0 that opens it.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto offset : offsets) {
    char line[32];
    // A cross-reference entry is exactly 20 bytes long, so the ten padded digits and the space
    // before the line feed must stay.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

bool have_poppler() {
  return std::system("command -v pdftoppm >/dev/null 2>&1 && command -v pdfinfo >/dev/null 2>&1") == 0;
}

TEST(PdfPages, FileChecksRefuseEmptyOversizedAndForeignFiles) {
  TempDir dir;
  const std::string good = dir.write("good.pdf", make_pdf(1));
  const std::string empty = dir.write("empty.pdf", "");
  const std::string foreign = dir.write("foreign.pdf", "GIF89a and more");
  // Three bytes, fewer than the five of `%PDF-`: the read comes up short and is reported as a
  // failed execution, not as a wrong header.
  const std::string short_file = dir.write("short.pdf", "%PD");
  const struct {
    const char* label;
    std::string path;
    std::uint64_t limit;
    std::string expected;  // empty: accepted
  } cases[] = {
      {"valid", good, pdf::kWholeReadSizeLimit, ""},
      {"empty", empty, pdf::kWholeReadSizeLimit, "invalid input for tool `Read`: PDF file is empty: " + empty},
      {"over the limit", good, 10, "invalid input for tool `Read`: PDF file exceeds maximum allowed size of 10 bytes."},
      {"foreign header", foreign, pdf::kWholeReadSizeLimit,
       "invalid input for tool `Read`: File is not a valid PDF (missing %PDF- header): " + foreign},
      {"shorter than the signature", short_file, pdf::kWholeReadSizeLimit,
       "tool `Read` execution failed: failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    const auto size = std::filesystem::file_size(c.path);
    // The size is taken from the caller, not from the file: the limit case passes 11 against a
    // limit of 10, and the calls after the loop claim a size just over the limit for a tiny file,
    // so no large one has to be written.
    auto error = pdf::validate_pdf_file(c.path, c.limit == 10 ? 11 : size, c.limit);
    EXPECT_EQ(error ? error->display() : "", c.expected) << c.label;
  }
  EXPECT_EQ(pdf::validate_pdf_file(good, pdf::kWholeReadSizeLimit + 1, pdf::kWholeReadSizeLimit)->display(),
            "invalid input for tool `Read`: PDF file exceeds maximum allowed size of 20.0 MB.");
  EXPECT_EQ(pdf::validate_pdf_file(good, pdf::kWholeReadSizeLimit + 1, pdf::kRenderSizeLimit), std::nullopt);
}

TEST(PdfPages, PureRules) {
  // Lines whose count does not parse are passed over and the first that does wins: `abc` is
  // skipped, 12 is taken despite its carriage return, and 3 is not reached.
  EXPECT_EQ(pdf::page_count_from_pdfinfo("Title: x\nPages:  abc\nPages:    12\r\nPages: 3\n"), 12u);
  EXPECT_EQ(pdf::page_count_from_pdfinfo("Pages: +7"), 7u);
  // This number does not fit in 32 bits; it gives no count rather than a wrapped one.
  EXPECT_EQ(pdf::page_count_from_pdfinfo("Pages: 99999999999\nEncrypted: no"), std::nullopt);
  EXPECT_EQ(pdf::page_count_from_pdfinfo("no pages here"), std::nullopt);

  EXPECT_EQ(pdf::pdftoppm_arguments({3, 3}, "/d/x.pdf", "/t/page"),
            (std::vector<std::string>{"-jpeg", "-r", "100", "-f", "3", "-l", "3", "/d/x.pdf", "/t/page"}));
  // A range with an open end leaves `-l` out, which makes pdftoppm go on to the last page.
  EXPECT_EQ(pdf::pdftoppm_arguments({10, std::nullopt}, "/d/x.pdf", "/t/page"),
            (std::vector<std::string>{"-jpeg", "-r", "100", "-f", "10", "/d/x.pdf", "/t/page"}));

  const struct {
    const char* stderr_text;
    const char* message;
  } failures[] = {
      {"Command Line Error: Incorrect PASSWORD", "PDF is password-protected. Please provide an unprotected version."},
      {"Syntax Error: Damaged stream", "PDF file is corrupted or invalid."},
      {"xref table CORRUPT", "PDF file is corrupted or invalid."},
      {"Invalid page range", "PDF file is corrupted or invalid."},
      {"  Wrong page 9 \n", "pdftoppm failed:   Wrong page 9 \n"},
  };
  // The key words match in either case, as `PASSWORD` and `CORRUPT` show. Text without one is
  // passed on as it is, with its spaces and line feed.
  for (const auto& f : failures) EXPECT_EQ(pdf::classify_pdftoppm_failure(f.stderr_text), f.message) << f.stderr_text;

  // Compared as text, `page-10` would come before `page-9`; the key sorts by number, with or
  // without padding, and puts a name without a number last.
  std::vector<std::filesystem::path> images = {"/t/page-10.jpg", "/t/cover.jpg", "/t/page-9.jpg", "/t/page-08.jpg"};
  std::stable_sort(images.begin(), images.end(), [](const auto& a, const auto& b) {
    return pdf::page_image_sort_key(a) < pdf::page_image_sort_key(b);
  });
  EXPECT_EQ(images,
            (std::vector<std::filesystem::path>{"/t/page-08.jpg", "/t/page-9.jpg", "/t/page-10.jpg", "/t/cover.jpg"}));

  EXPECT_NE(pdf::new_pdf_pages_dir(), pdf::new_pdf_pages_dir());
  EXPECT_TRUE(pdf::new_pdf_pages_dir().filename().string().starts_with("tavik-pdf-pages-"));
}

struct PdfRead : ::testing::Test {
  TempDir dir;
  ReadTool tool;
  tool::ToolContext context = tool::ToolContext{}.with_read_state(tool::ReadStateTable{});

  tool::ToolCallOutcome read(json::Value input) {
    // The runtime lives for one read, so none exists between reads; the test that changes PATH
    // depends on this.
    async::Runtime rt;
    return rt.block_on(tool.call(std::move(input), context));
  }
};

TEST_F(PdfRead, PageRangesAreRenderedAndThePagesStayWhereTheResultSays) {
  if (!have_poppler()) GTEST_SKIP() << "poppler-utils is not installed (scripts/install-deps.sh installs it)";
  const std::string path = dir.write("doc.pdf", make_pdf(3));
  auto out = read({{"file_path", path}, {"pages", "2-3"}});
  ASSERT_TRUE(out.ok()) << out.error().display();
  const auto& file = out.value()["file"];
  EXPECT_EQ(out.value()["type"], "parts");
  EXPECT_EQ(file["count"], 2);
  EXPECT_EQ(file["filePath"], path);
  EXPECT_EQ(file["originalSize"], std::filesystem::file_size(path));
  ASSERT_EQ(file["pages"].size(), 2u);
  for (const auto& page : file["pages"]) {
    EXPECT_EQ(page["type"], "image/jpeg");
    EXPECT_TRUE(page["base64"].get<std::string>().starts_with("/9j/"));  // a JPEG's first bytes
  }
  // The file name carries the page's number in the document, so the first image of range `2-3`
  // ends in `-2`.
  EXPECT_TRUE(file["pages"][0]["filePath"].get<std::string>().ends_with("-2.jpg"));
  EXPECT_TRUE(std::filesystem::exists(file["pages"][0]["filePath"].get<std::string>()));
  // The rendered pages outlive the read, so the test removes their directory itself.
  std::filesystem::remove_all(file["outputDir"].get<std::string>());

  // A range past the last page renders nothing.
  auto beyond = read({{"file_path", path}, {"pages", "7-8"}});
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error().error_code(), 3);
}

TEST_F(PdfRead, ShortDocumentsComeWholeLongOnesAskForPages) {
  if (!have_poppler()) GTEST_SKIP() << "poppler-utils is not installed (scripts/install-deps.sh installs it)";
  const std::string short_pdf = dir.write("short.pdf", make_pdf(5));
  auto whole = read({{"file_path", short_pdf}});
  ASSERT_TRUE(whole.ok()) << whole.error().display();
  EXPECT_EQ(whole.value()["type"], "pdf");
  EXPECT_EQ(whole.value()["file"]["originalSize"], std::filesystem::file_size(short_pdf));
  EXPECT_EQ(whole.value()["file"]["base64"].get<std::string>().substr(0, 8), "JVBERi0x");  // "%PDF-1"

  const std::string long_pdf = dir.write("long.pdf", make_pdf(12));
  // Twelve pages are refused where five came whole; the test does not fix the exact limit between
  // them.
  auto refused = read({{"file_path", long_pdf}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().error_code(), 8);
  EXPECT_EQ(refused.error().display(),
            "invalid input for tool `Read`: This PDF has 12 pages, which is too many to read at once. Use the pages "
            "parameter to read specific page ranges (e.g., pages: \"1-5\"). Maximum 20 pages per request.");
}

TEST_F(PdfRead, WithoutPopplerLongDocumentsComeWholeAndPagesNameTheFix) {
  const std::string long_pdf = dir.write("long.pdf", make_pdf(12));
  TempDir empty_path;
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  // No runtime (and so no other thread) exists while PATH is changed.
  tavik::env::set_override("PATH", empty_path.path().c_str());
  // Without pdfinfo the pages cannot be counted, so the twelve-page document that is refused
  // elsewhere comes whole here. Asking for pages needs pdftoppm and fails.
  auto whole = read({{"file_path", long_pdf}});
  auto pages = read({{"file_path", long_pdf}, {"pages", "1"}});
  // Put back before the ASSERTs, which would return from the test and leave the empty PATH to
  // later ones.
  tavik::env::set_override("PATH", saved.c_str());
  ASSERT_TRUE(whole.ok()) << whole.error().display();
  EXPECT_EQ(whole.value()["type"], "pdf");
  ASSERT_FALSE(pages.ok());
  EXPECT_EQ(pages.error().display(),
            "invalid input for tool `Read`: pdftoppm is not installed. Install poppler-utils (e.g. `brew install "
            "poppler` or `apt-get install poppler-utils`) to enable PDF page rendering.");
  EXPECT_EQ(pages.error().error_code(), 3);
}

}  // namespace
}  // namespace tavik::tools_core
