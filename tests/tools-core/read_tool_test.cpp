/*
 * Drives ReadTool against real files in a temporary folder and checks the returned JSON, the exact
 * refusal texts and codes, and what is recorded in the ReadStateTable. Fixture tests call the tool
 * directly through read(), sharing one context and table within a test, while the scope test goes
 * through run_found_tool instead. Below that level, read_text_lines is compared with a plain split
 * of the whole text for many piece sizes, and the end-to-end piece test reuses the same reference
 * split. Several samples are built to exact byte sizes and positions, so changing them changes the
 * expected numbers.
 */
#include <gtest/gtest.h>

#include "platform/text/text.hpp"
#include "tool/call_road.hpp"
#include "tool/tool_context.hpp"
#include "tools-core/read_tool.hpp"
#include "platform/text/base64.hpp"
#include "support/temp_dir.hpp"

namespace tavik::tools_core {
namespace {

using testing::TempDir;
using tool::ToolCallOutcome;
using tool::ToolContext;

// Both ends are inclusive, so (1, 250) gives 250 lines, each closed by a line feed. A `from` above
// `to` gives an empty string.
std::string numbered_lines(int from, int to, std::string_view body = "line") {
  std::string out;
  for (int i = from; i <= to; ++i) out += std::string(body) + std::to_string(i) + "\n";
  return out;
}

struct ReadFixture : ::testing::Test {
  TempDir dir;
  ReadTool tool;
  // Must stay declared before `context`: members are initialised in declaration order, and the
  // context's initialiser uses this table.
  tool::ReadStateTable table;
  ToolContext context = ToolContext{}.with_read_state(table);

  // The runtime lives for one call only. What carries over between reads in a test is the table,
  // reached through `context`.
  ToolCallOutcome read(json::Value input) {
    async::Runtime rt;
    return rt.block_on(tool.call(std::move(input), context));
  }
  tool::ValidationResult validate(const json::Value& input) {
    async::Runtime rt;
    auto v = rt.block_on(tool.validate_input(input));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(v.ok());
    return v.value();
  }
};

TEST_F(ReadFixture, NumberedWindowAndResultShape) {
  const std::string path = dir.write("two.txt", "a\r\nb\rc\r\n");
  // The blanks and line feed around the path are trimmed before use, which is why filePath below
  // equals the bare path.
  auto out = read({{"file_path", "  " + path + "\n"}});
  ASSERT_TRUE(out.ok()) << out.error().display();
  const auto& r = out.value();
  EXPECT_EQ(r["type"], "text");
  EXPECT_FALSE(r.contains("truncation"));
  EXPECT_EQ(r["file"]["content"], "     1\ta\n     2\tb\rc");
  EXPECT_EQ(r["file"]["filePath"], path);
  EXPECT_EQ(r["file"]["numLines"], 2);
  EXPECT_EQ(r["file"]["startLine"], 1);
  EXPECT_EQ(r["file"]["totalLines"], 2);
  // Keys in byte order, as the model reads them.
  EXPECT_EQ(json::dump(r).substr(0, 9), "{\"file\":{");

  auto state = table.lookup(path);
  ASSERT_TRUE(state);
  // The digest covers the raw file bytes, CRs included, not the numbered text that was returned.
  EXPECT_EQ(state->content, tool::content_digest("a\r\nb\rc\r\n"));
  // No recorded offset marks a full view of the file. The window tests below expect an offset for
  // partial or explicitly requested ranges.
  EXPECT_FALSE(state->offset);
  EXPECT_GT(state->timestamp_ms, 0u);
}

TEST_F(ReadFixture, Windows) {
  const std::string p250 = dir.write("250.txt", numbered_lines(1, 250));
  struct Case {
    const char* name;
    json::Value extra;
    std::uint64_t start, emitted;
    std::optional<std::string> notice;
    // Whether the table records an offset. An explicit window counts as partial even if it covers
    // everything: offset 0 with limit 1000 returns all 250 lines and still records one.
    bool partial;
  };
  const Case cases[] = {
      {"default window", json::Value::object(), 1, 200,
       "File has 250 total lines. Returned lines 1-200 (200 lines). Use offset and limit to read more.", true},
      {"offset 201 has no notice", {{"offset", 201}}, 201, 50, std::nullopt, true},
      {"explicit limit", {{"limit", 200}}, 1, 200, std::nullopt, true},
      {"offset 0 is 1", {{"offset", 0}, {"limit", 1000}}, 1, 250, std::nullopt, true},
      {"past the end", {{"offset", 400}}, 400, 0, std::nullopt, true},
  };
  // Offsets count from 1, and 0 is read as 1. An offset past the end is not an error: 400 is
  // echoed as startLine, with no lines and the true total of 250.
  for (const auto& c : cases) {
    json::Value input = c.extra;
    input["file_path"] = p250;
    auto out = read(input);
    ASSERT_TRUE(out.ok()) << c.name;
    EXPECT_EQ(out.value()["file"]["startLine"], c.start) << c.name;
    EXPECT_EQ(out.value()["file"]["numLines"], c.emitted) << c.name;
    EXPECT_EQ(out.value()["file"]["totalLines"], 250) << c.name;
    if (c.notice) {
      EXPECT_EQ(out.value().value("truncation", ""), *c.notice) << c.name;
    } else {
      EXPECT_FALSE(out.value().contains("truncation")) << c.name;
    }
    EXPECT_EQ(table.lookup(p250)->offset.has_value(), c.partial) << c.name;
  }
  // Empty lines, so that 2000 of them fit the byte budget.
  const std::string big = dir.write("3000.txt", std::string(3000, '\n'));
  // A limit above 2000 is lowered to 2000 without a notice. An empty line costs about 8 bytes once
  // numbered (six columns, tab, line feed), so 2000 of them take about 16000 bytes, just under the
  // 16384 of the budget.
  auto out = read({{"file_path", big}, {"limit", 5000}});
  EXPECT_EQ(out.value()["file"]["numLines"], 2000);
  EXPECT_FALSE(out.value().contains("truncation"));
}

TEST_F(ReadFixture, ByteBudgetAndClippedLines) {
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += std::string(3000, 'x') + "\n";
  auto out = read({{"file_path", dir.write("wide.txt", forty)}});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.value()["file"]["numLines"], 5);
  EXPECT_EQ(out.value()["truncation"],
            "File has 40 total lines. Returned lines 1-5 (5 lines). Output truncated: exceeded 16 KiB byte budget. "
            "Omitted requested lines 6-40 (35 lines). Largest line seen: line 1 (3000 bytes). Hint: retry with a "
            "smaller range, e.g. Read offset=6 limit=10. If a single line is enormous, target it directly (Read "
            "offset=<line> limit=1) or use Grep/Bash to extract specific symbols instead of reading the file.");

  // 4096 bytes stay whole; 4097 keep 1024 + 1024; a cut inside "é" moves outward.
  std::string clip = std::string(4096, 'a') + "\n" + std::string(4097, 'b') + "\n" + std::string(1023, 'c') +
                     "\xC3\xA9" + std::string(3000, 'd') + "\xC3\xA9" + std::string(1023, 'e') + "\n";
  auto clipped = read({{"file_path", dir.write("clip.txt", clip)}});
  ASSERT_TRUE(clipped.ok());
  const std::string content = clipped.value()["file"]["content"];
  // The limit is inclusive: a line of exactly 4096 bytes is not clipped.
  EXPECT_NE(content.find(std::string(4096, 'a')), std::string::npos);
  // 4097 bytes less the 1024 kept at each end leaves 2049 omitted.
  EXPECT_NE(
      content.find(std::string(1024, 'b') + " ... [line clipped: 2049 bytes omitted] ... " + std::string(1024, 'b')),
      std::string::npos);
  // The line has 1023 + 2 + 3000 + 2 + 1023 = 5050 bytes. Keeping 1024 at each end would split
  // both two-byte letters, so each side keeps 1023 and both letters go whole: 5050 - 2046 = 3004
  // omitted.
  EXPECT_NE(
      content.find(std::string(1023, 'c') + " ... [line clipped: 3004 bytes omitted] ... " + std::string(1023, 'e')),
      std::string::npos);
  // Clipping alone is enough to set `truncation`, even though no line was left out.
  EXPECT_EQ(clipped.value()["truncation"],
            "File has 3 total lines. Returned lines 1-3 (3 lines). Long lines clipped (max 4096 bytes/line): line 2 "
            "(2049 bytes omitted), line 3 (3004 bytes omitted).");
}

TEST_F(ReadFixture, Refusals) {
  // 262144 is 256 * 1024, exactly the size still accepted without a limit. The read near the end
  // of this test relies on it.
  dir.write("exact.txt", std::string(262144, 'a'));
  dir.write("over.txt", std::string(300000, 'a'));
  // The explicit length 6 keeps the zero bytes, since a plain literal would end at the first one.
  // The leading 0xFF can never occur in UTF-8, so the file is refused as non-text.
  dir.write("utf16.txt", std::string("\xFF\xFEh\0i\0", 6));
  std::filesystem::create_directory(dir.path() / "sub");
  struct Case {
    json::Value input;
    std::int64_t code;
    std::string message;
  };
  const std::string over = dir.file("over.txt");
  // Many rows use the oversized file on purpose: getting 400, 7 or 8 instead of 10 proves that the
  // arguments are checked before the size. An explicit null offset is refused, not treated as
  // absent. An offset without a limit does not lift the size cap, and 300000 / 1024 = 292.97 is
  // shown as 293 KB.
  const Case cases[] = {
      {json::Value::array(), 400, "Read input must be an object"},
      {{{"file_path", "  "}}, 400, "Read input requires a non-empty `file_path` string"},
      {{{"file_path", over}, {"offset", -1}}, 400, "`offset` must be an integer >= 0"},
      {{{"file_path", over}, {"offset", 1.5}}, 400, "`offset` must be an integer >= 0"},
      {{{"file_path", over}, {"offset", nullptr}}, 400, "`offset` must be an integer when provided"},
      {{{"file_path", over}, {"limit", 0}}, 400, "`limit` must be an integer >= 1"},
      {{{"file_path", over}, {"limit", "5"}}, 400, "`limit` must be an integer when provided"},
      {{{"file_path", over}, {"pages", 3}}, 400, "`pages` must be a string when provided"},
      {{{"file_path", "rel/a.txt"}}, 400, "Read requires an absolute `file_path`, got: rel/a.txt"},
      {{{"file_path", "~/a.txt"}}, 400, "Read requires an absolute `file_path`, got: ~/a.txt"},
      {{{"file_path", over}, {"pages", "1 - 5"}},
       7,
       "Invalid pages parameter: \"1 - 5\". Use formats like \"1-5\", \"3\", \"10-\", or \"10-20\". Pages are "
       "1-indexed."},
      {{{"file_path", over}, {"pages", "1-21"}},
       8,
       "Page range \"1-21\" exceeds maximum of 20 pages per request. Please use a smaller range."},
      {{{"file_path", dir.file("missing.txt")}}, 1, "File does not exist: " + dir.file("missing.txt")},
      {{{"file_path", dir.file("sub")}}, 2, "Path is not a file: " + dir.file("sub")},
      {{{"file_path", over}},
       10,
       "File content (293 KB) exceeds maximum allowed size (256 KB). Use offset and limit parameters to read "
       "specific portions of the file, or search for specific content instead of reading the whole file."},
      {{{"file_path", over}, {"offset", 2}},
       10,
       "File content (293 KB) exceeds maximum allowed size (256 KB). Use offset and limit parameters to read "
       "specific portions of the file, or search for specific content instead of reading the whole file."},
      {{{"file_path", dir.file("utf16.txt")}},
       3,
       "Unsupported non-text file in current tavik slice: " + dir.file("utf16.txt")},
  };
  for (const auto& c : cases) {
    auto out = read(c.input);
    ASSERT_FALSE(out.ok()) << c.message;
    // Failures found on disk, such as a missing file or a directory, are also reported as invalid
    // input; the code tells them apart.
    EXPECT_EQ(out.error().kind(), tool::ToolError::Kind::InvalidInput);
    EXPECT_EQ(out.error().error_code(), c.code) << c.message;
    EXPECT_EQ(out.error().message(), c.message);
    EXPECT_EQ(out.error().tool_name(), "Read");
  }
  EXPECT_TRUE(read({{"file_path", dir.file("exact.txt")}}).ok());
  // A limit lifts the 256 KB cap. A well-formed `pages` is accepted on a text file too, though a
  // malformed one is refused there.
  EXPECT_TRUE(read({{"file_path", over}, {"limit", 3}, {"pages", "2-4"}}).ok());
  // A refused read must leave no state behind, or the file would count as read.
  EXPECT_FALSE(table.lookup(dir.file("utf16.txt")));

  // validate_input answers the same rejections as outcomes.
  auto v = validate({{"file_path", dir.file("missing.txt")}});
  // Here the refusal sits inside a successful result, whereas call() returns it as an error.
  EXPECT_FALSE(v.result);
  EXPECT_EQ(v.error_code, 1);
}

TEST_F(ReadFixture, HugeFilesAreRefusedEvenWithALimit) {
  const std::string path = dir.write("huge.log", "");
  std::filesystem::resize_file(path, read::kHardSizeLimit + 1);  // sparse: costs no disk
  // The limit would get past the 256 KB cap, but the hard limit holds regardless of the window.
  auto out = read({{"file_path", path}, {"limit", 10}});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().error_code(), 10);
  // The file is one byte over, which one decimal place cannot show, so both sizes read 256.0 MB.
  EXPECT_EQ(out.error().message(),
            "File content (256.0 MB) is too large to read with this tool (limit 256.0 MB). Use Grep to find the lines "
            "you need, or Bash (for example sed -n '100,200p' <file>) to print a range.");
  // An image that big would be held whole and again as base64: refused before it is read.
  const std::string picture = dir.write("huge.png", "");
  std::filesystem::resize_file(picture, read::kHardSizeLimit + 1);
  auto image = read({{"file_path", picture}});
  ASSERT_FALSE(image.ok());
  EXPECT_EQ(image.error().error_code(), 10);
  EXPECT_EQ(image.error().message(), "Image file (256.0 MB) is too large to read with this tool (limit 256.0 MB).");
  const std::string just = dir.write("just.log", "");
  // 1 MiB lies between the two caps, so it needs the limit to pass. The zero bytes that fill it
  // are valid UTF-8 and contain no line feed, hence a total of one line.
  std::filesystem::resize_file(just, 1 << 20);
  auto fine = read({{"file_path", just}, {"limit", 1}});
  ASSERT_TRUE(fine.ok());
  EXPECT_EQ(fine.value()["file"]["totalLines"], 1);
}

TEST_F(ReadFixture, ImagesComeBackAsBase64AndRecordNothing) {
  const std::string shot = dir.write("SHOT.PNG", std::string("\x89PNG\r\n", 6));
  // The upper-case extension is recognised, and offset and limit are accepted but have no effect
  // on an image. The six bytes written above encode to eight characters without padding.
  auto out = read({{"file_path", shot}, {"offset", 5}, {"limit", 1}});
  ASSERT_TRUE(out.ok()) << out.error().display();
  EXPECT_EQ(out.value(), (json::Value{{"file", {{"base64", "iVBORw0K"}, {"filePath", shot}, {"type", "image/png"}}},
                                      {"type", "image"}}));
  // Images leave no entry in the read-state table, unlike text reads.
  EXPECT_FALSE(table.lookup(shot));
  const std::string empty = dir.write("e.webp", "");
  EXPECT_EQ(read({{"file_path", empty}}).value()["file"]["base64"], "");
  // A dot-file named .png is text.
  const std::string dotfile = dir.write(".png", "plain\n");
  EXPECT_EQ(read({{"file_path", dotfile}}).value()["type"], "text");
  // A PDF whose page count cannot be learned comes back whole.
  auto pdf = read({{"file_path", dir.write("doc.pdf", "%PDF-1.4")}});
  ASSERT_TRUE(pdf.ok()) << pdf.error().display();
  EXPECT_EQ(pdf.value()["type"], "pdf");
}

TEST(ReadHelpers, MediaTypesAndBase64) {
  EXPECT_EQ(read::image_media_type("/a/x.jpeg"), "image/jpeg");
  EXPECT_EQ(read::image_media_type("/a/x.JPG"), "image/jpeg");
  EXPECT_EQ(read::image_media_type("/a/x.gif"), "image/gif");
  // Only the extension of the last path component counts, so a folder named a.png does not make
  // its contents images.
  EXPECT_EQ(read::image_media_type("/a.png/x"), std::nullopt);
  // Only the final extension counts: x.png.txt is not an image.
  EXPECT_EQ(read::image_media_type("/a/x.png.txt"), std::nullopt);
  EXPECT_EQ(text::base64_encode("Man"), "TWFu");
  // Output is padded to a multiple of four characters: two leftover bytes take one `=`, a single
  // one takes two.
  EXPECT_EQ(text::base64_encode("Ma"), "TWE=");
  EXPECT_EQ(text::base64_encode("M"), "TQ==");
  // The explicit length keeps the trailing zero byte. The slashes show the standard alphabet
  // rather than the URL-safe one.
  EXPECT_EQ(text::base64_encode(std::string("\xff\xfe\x00", 3)), "//4A");
}

TEST_F(ReadFixture, EmptyFileIsAFullView) {
  const std::string path = dir.write("empty.txt", "");
  auto out = read({{"file_path", path}});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.value()["file"]["totalLines"], 0);
  EXPECT_EQ(out.value()["file"]["content"], "");
  // Nothing was cut from the empty file, so it is recorded as a full view although no line was
  // returned.
  EXPECT_FALSE(table.lookup(path)->offset);
}

TEST_F(ReadFixture, SubAgentScopeAndCoordinatorAllowlist) {
  std::filesystem::create_directory(dir.path() / "work");
  // `workshop` starts with the letters of `work`, so a plain string-prefix test would let it
  // through. Roots have to match by whole path components.
  std::filesystem::create_directory(dir.path() / "workshop");
  const std::string inside = dir.write("work/a.md", "x\n");
  const std::string outside = dir.write("workshop/a.md", "x\n");
  context.subagent_scope = true;
  context.allowed_roots = {dir.path() / "work"};
  EXPECT_TRUE(read({{"file_path", inside}}).ok());
  auto refused = read({{"file_path", outside}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "Sub-agent file access `file_path` is limited to authorized roots [`" +
                                           (dir.path() / "work").string() + "`]; `" + outside +
                                           "` is outside that scope.");
  // The coordinator rule is tested by itself, so the sub-agent scope is switched off first. The
  // allowed roots stay set but must not matter now.
  context.subagent_scope = false;
  context.is_coordinator = true;
  // The `.` component makes the entry differ as text from the path that is read, so the comparison
  // has to normalise paths.
  context.report_allowlist = {dir.path() / "work" / "." / "a.md"};
  EXPECT_TRUE(read({{"file_path", inside}}).ok());
  auto not_listed = read({{"file_path", outside}});
  ASSERT_FALSE(not_listed.ok());
  EXPECT_EQ(not_listed.error().message(), "Coordinator mode may only use Read on registered worker report files; `" +
                                              outside + "` is not in the current report allowlist.");
}

// The scope check runs before the file is looked at, on the road the engine takes, so a sub-agent
// gets the same refusal for every path outside its folder (missing, a directory, a file, reached
// through ".." or a link) and learns nothing of what lies there. Inside, the usual answers stand.
TEST(ReadScope, ASubAgentLearnsNothingAboutPathsOutsideItsFolder) {
  TempDir dir;
  const std::string work = dir.file("work");
  dir.write("work/a.md", "x\n");
  // create_directory makes one level only, so `work` must already exist from the write above.
  std::filesystem::create_directory(dir.path() / "work" / "sub");
  dir.write("outside/secret.md", "s\n");
  std::filesystem::create_symlink(dir.file("outside/secret.md"), dir.file("work/link.md"));
  std::filesystem::create_symlink(dir.file("outside"), dir.file("work/dirlink"));
  // The target does not exist, yet the link must be judged by where it points. Otherwise the
  // answer would tell a missing file outside from an existing one.
  std::filesystem::create_symlink(dir.file("outside/nope.md"), dir.file("work/dangling.md"));
  std::filesystem::create_symlink(dir.file("work/a.md"), dir.file("work/sub/back.md"));
  auto tool = std::make_shared<ReadTool>();
  tool::ReadStateTable table;
  // Takes the engine's route rather than tool.call(), with a new context for each path and `work`
  // as both the current folder and the only root.
  auto run_scoped = [&](const std::string& path) {
    async::Runtime runtime;
    ToolContext context = ToolContext{}.with_read_state(table);
    context.cwd = work;
    context.subagent_scope = true;
    context.allowed_roots = {work};
    return runtime.block_on(tool::run_found_tool(tool, json::Value{{"file_path", path}}, context, nullptr));
  };
  // `tested` is the path as the refusal shows it: trimmed and, if relative, joined to the current
  // folder, but with `..` and links left as written. So `../outside` appears as work +
  // "/../outside".
  auto refused = [&](const std::string& tested) {
    return "invalid input for tool `Read`: Sub-agent file access `file_path` is limited to authorized roots [`" +
           work + "`]; `" + tested + "` is outside that scope.";
  };
  struct Case {
    const char* name;
    std::string path;
    std::string shown;
    std::optional<std::int64_t> code;
  };
  // The rows outside the scope share code 400 and one wording, whatever is on disk. Inside it, a
  // missing file gives 1 and a folder 2. The relative `a.md` resolves to a place inside and passes
  // the scope check, and only then fails for not being absolute.
  const std::vector<Case> cases = {
      {"missing outside", dir.file("nope.md"), refused(dir.file("nope.md")), 400},
      {"directory outside", dir.file("outside"), refused(dir.file("outside")), 400},
      {"file outside", dir.file("outside/secret.md"), refused(dir.file("outside/secret.md")), 400},
      {"trimmed path outside", "  " + dir.file("outside") + "\n", refused(dir.file("outside")), 400},
      {"absolute escape", work + "/../outside/secret.md", refused(work + "/../outside/secret.md"), 400},
      {"missing absolute escape", work + "/sub/../../nope", refused(work + "/sub/../../nope"), 400},
      {"relative escape", "../outside", refused(work + "/../outside"), 400},
      {"link inside to a file outside", dir.file("work/link.md"), refused(dir.file("work/link.md")), 400},
      {"below a link to a folder outside", dir.file("work/dirlink/secret.md"),
       refused(dir.file("work/dirlink/secret.md")), 400},
      {"missing below a link outside", dir.file("work/dirlink/none"), refused(dir.file("work/dirlink/none")), 400},
      {"dangling link leading out", dir.file("work/dangling.md"), refused(dir.file("work/dangling.md")), 400},
      {"relative inside", "a.md", "invalid input for tool `Read`: Read requires an absolute `file_path`, got: a.md",
       400},
      {"missing inside", dir.file("work/nope.md"),
       "invalid input for tool `Read`: File does not exist: " + dir.file("work/nope.md"), 1},
      {"directory inside", dir.file("work/sub"),
       "invalid input for tool `Read`: Path is not a file: " + dir.file("work/sub"), 2},
  };
  for (const auto& c : cases) {
    auto outcome = run_scoped(c.path);
    ASSERT_FALSE(outcome.ok()) << c.name;
    EXPECT_EQ(outcome.error().display(), c.shown) << c.name;
    EXPECT_EQ(outcome.error().error_code(), c.code) << c.name;
  }
  // Neither `..` nor a link is refused as such: these three spellings all end at work/a.md, inside
  // the root.
  for (const std::string& path :
       std::vector<std::string>{dir.file("work/a.md"), dir.file("work/sub/../a.md"), dir.file("work/sub/back.md")}) {
    auto outcome = run_scoped(path);
    ASSERT_TRUE(outcome.ok()) << path << ": " << outcome.error().display();
    EXPECT_EQ(outcome.value()["file"]["content"], "     1\tx") << path;
  }
}

TEST(ReadHelpers, PageRangesAndByteSizes) {
  using read::PageRange;
  // Ranges count from 1 with both ends included, so a single page is a range with equal ends. A
  // missing end, as in `10-`, means open-ended.
  EXPECT_EQ(read::parse_page_range("3"), (PageRange{3, 3}));
  EXPECT_EQ(read::parse_page_range("1-5"), (PageRange{1, 5}));
  EXPECT_EQ(read::parse_page_range("+2-4"), (PageRange{2, 4}));
  EXPECT_EQ(read::parse_page_range(" 10- "), (PageRange{10, std::nullopt}));
  // Blanks are tolerated around the range but not within it. Page 0, a reversed range and a
  // missing start fail, and so does 4294967296, which is 2^32 and one more than 32 bits can hold.
  for (const char* bad : {"0", "5-3", "-5", "1-2-3", "1 - 5", "-", "", "4294967296"}) {
    EXPECT_EQ(read::parse_page_range(bad), std::nullopt) << bad;
  }
  // Units are powers of 1024: below 1024 the count is given in bytes, KB are rounded to whole
  // numbers, and MB have one decimal place, as 20971520 / 1048576 = 20.0.
  EXPECT_EQ(read::format_byte_size(1000), "1000 bytes");
  EXPECT_EQ(read::format_byte_size(262144), "256 KB");
  EXPECT_EQ(read::format_byte_size(300000), "293 KB");
  EXPECT_EQ(read::format_byte_size(20971520), "20.0 MB");
  EXPECT_EQ(read::format_byte_size(104857600), "100.0 MB");
}

// The lines a window of the whole text holds, split at once: what the piecewise read must give.
std::vector<std::string> whole_text_window(std::string_view whole, std::uint64_t first, std::uint64_t count) {
  const auto lines = text::split_lines(whole);
  std::vector<std::string> out;
  // `first` counts from zero, unlike the tool's offset. Testing i - first against count, rather
  // than i against first + count, avoids overflow when count is the largest 64-bit value, which
  // one of the windows below uses.
  for (std::uint64_t i = first; i < lines.size() && i - first < count; ++i) out.emplace_back(lines[i]);
  return out;
}

// The size of the pieces a file is read in must never show in the result. Every text is read with
// every combination of piece size and window, and compared with a split of the whole.
TEST(ReadTextLines, PiecesOfAnySizeSplitAsTheWholeText) {
  std::string many_lines;
  // Line lengths cycle through 0 to 12 and every fifth line ends in CRLF, so line ends fall at
  // shifting positions within the pieces.
  for (int i = 0; i < 700; ++i) many_lines += std::string(std::size_t(i % 13), 'x') + (i % 5 ? "\n" : "\r\n");
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"empty file", ""},
      {"only line feeds", "\n\n\n"},
      {"CRLF endings and a lone CR", "ab\r\ncd\re\r\n\r\nf\r\n"},
      {"no final line feed", "one\ntwo\nthree"},
      {"final CR without a feed stays", "one\r\ntwo\r"},
      {"CR alone on the last line", "\r"},
      {"letters of two, three and four bytes", "caf\xC3\xA9\n\xE4\xB8\xAD\xE6\x96\x87\n\xF0\x9F\x98\x80" "x\n\xF0\x9F\x98\x80"},
      {"long line between short ones", "a\n" + std::string(100, 'x') + "\r\nb\n"},
      {"hundreds of lines, counted many at a time", many_lines},
  };
  struct Window {
    std::uint64_t first, count;
  };
  // Starts count from zero. {100, 5} lies past the end of the short texts and must give no lines,
  // while ~0ull asks for everything and would overflow if added to a start above zero.
  const Window windows[] = {{0, 1}, {0, 2000}, {1, 2}, {2, 1}, {3, 100}, {100, 5}, {0, ~0ull}};
  for (const auto& c : cases) {
    const TempDir dir;
    const std::string path = dir.write("f.txt", c.text);
    // A piece of one byte separates every CR from its LF and cuts every multi-byte letter, so the
    // reader has to carry unfinished state from piece to piece.
    for (const std::size_t piece : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(5), std::size_t(7),
                                    std::size_t(64), read::kReadPieceBytes}) {
      for (const Window& w : windows) {
        const std::string where = std::string(c.name) + ", piece " + std::to_string(piece) + ", window from " +
                                  std::to_string(w.first) + " for " + std::to_string(w.count);
        auto got = read::read_text_lines(path, w.first, w.count, piece);
        ASSERT_TRUE(got.ok()) << where;
        EXPECT_TRUE(got->valid_utf8) << where;
        // The total covers the whole file even when the window ends early, so reading cannot stop
        // once the window is full.
        EXPECT_EQ(got->total_lines, text::split_lines(c.text).size()) << where;
        const auto lines = got->lines();
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), whole_text_window(c.text, w.first, w.count))
            << where;
        // The digest too must cover the full contents, whichever lines were asked for.
        EXPECT_EQ(got->digest, tool::content_digest(c.text)) << where;
      }
    }
  }
}

TEST(ReadTextLines, InvalidUtf8AnywhereFailsWhateverThePieces) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The first literal is split after \x80 because `c` and `d` are hex digits and would otherwise
  // be taken into the escape.
  const Case cases[] = {
      {"stray continuation byte", "ab\x80" "cd\n"},
      {"sequence cut by the end of the file", "abc\n\xE4\xB8"},
      {"sequence cut by a line feed", "\xC3\nx\n"},
      {"overlong form", "\xC0\xAF\n"},
      {"surrogate", "\xED\xA0\x80\n"},
      {"above the last code point", "\xF4\x90\x80\x80\n"},
      {"far past the window", std::string(5000, 'a') + "\n\xFF"},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    const std::string path = dir.write("f.txt", c.text);
    // A UTF-8 sequence has at most four bytes, so pieces of one to four bytes cut it at its
    // possible inner positions.
    for (const std::size_t piece : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(4), read::kReadPieceBytes}) {
      // The window holds only the first line, while several samples go bad after it: validity is
      // judged over the whole file.
      auto got = read::read_text_lines(path, 0, 1, piece);
      // Bad encoding is not a read failure. The call succeeds and reports it through valid_utf8,
      // which leaves the refusal to the caller.
      ASSERT_TRUE(got.ok()) << c.name << ", piece " << piece;
      EXPECT_FALSE(got->valid_utf8) << c.name << ", piece " << piece;
    }
  }
}

// A file of a few of the reader's pieces, a CRLF ending cut by the first edge and a four-byte
// letter by the second: windows around them come back as the whole text splits them.
TEST_F(ReadFixture, OffsetAndLimitAcrossReadPiecesMatchTheWholeText) {
  constexpr std::size_t kPiece = read::kReadPieceBytes;
  std::string body;
  // Stops while there is still room for padding. A line with a seven-digit number is 21 bytes, and
  // the last one is added with at least 41 bytes free, so 20 or more remain. The padding lengths
  // computed below are unsigned and would wrap if the body ran past its target.
  const auto lines_until = [&](std::size_t size) {
    while (body.size() + 40 < size) body += "line " + std::to_string(body.size()) + " of text\n";
  };
  lines_until(kPiece);
  // Puts the CR at index kPiece - 1, the last byte of the first piece, and the LF at the start of
  // the second.
  body += std::string(kPiece - 1 - body.size(), 'p') + "\r\n";
  lines_until(2 * kPiece);
  // The letter starts two bytes before the second edge, so two of its four bytes fall on each
  // side.
  body += std::string(2 * kPiece - 2 - body.size(), 'q') + "\xF0\x9F\x98\x80 after the edge\n";
  lines_until(3 * kPiece);
  body += "last line without a feed";
  // Guards the layout: if the filler changes and the CRLF no longer straddles the edge, the test
  // stops here instead of passing without covering the case.
  ASSERT_EQ(body.substr(kPiece - 1, 2), "\r\n");
  const std::string path = dir.write("pieces.txt", body);
  // The cut-off text ends inside the line in question, which still counts as a line, so the number
  // of lines is that line's number counted from 1.
  const std::uint64_t crlf_line = text::split_lines(body.substr(0, kPiece)).size();
  const std::uint64_t letter_line = text::split_lines(body.substr(0, 2 * kPiece)).size();
  const std::uint64_t last_line = text::split_lines(body).size();
  struct Case {
    const char* name;
    std::uint64_t offset, limit;
  };
  const Case cases[] = {
      {"window ending on the cut CRLF", crlf_line - 3, 4},
      {"window across the cut CRLF", crlf_line - 1, 3},
      {"window starting right after it", crlf_line + 1, 2},
      {"window on the cut letter", letter_line, 1},
      {"window across the cut letter", letter_line - 1, 3},
      {"window on the last line", last_line, 10},
      {"window past the end", last_line + 5, 10},
  };
  for (const auto& c : cases) {
    auto out = read({{"file_path", path}, {"offset", c.offset}, {"limit", c.limit}});
    ASSERT_TRUE(out.ok()) << c.name;
    // The tool's offset counts from 1 and the helper's start from 0, hence the subtraction. No
    // case may therefore use offset 0.
    const auto expected_lines = whole_text_window(body, c.offset - 1, c.limit);
    // The expected lines go through the tool's own renderer, so numbering, clipping and budget
    // agree and only the splitting is compared. The views point into expected_lines, which has to
    // outlive them.
    const read::LineWindow expected =
        read::render_line_window(std::vector<std::string_view>(expected_lines.begin(), expected_lines.end()), c.offset);
    EXPECT_EQ(out.value()["file"]["content"], expected.text) << c.name;
    EXPECT_EQ(out.value()["file"]["numLines"], expected.lines_emitted) << c.name;
    EXPECT_EQ(out.value()["file"]["totalLines"], last_line) << c.name;
    // The digest is that of the whole body after every window, including the one past the end.
    EXPECT_EQ(table.lookup(path)->content, tool::content_digest(body)) << c.name;
  }
}

TEST(ReadHelpers, LineNumbersGrowPastTheirField) {
  // Six columns hold numbers up to 999999. A seventh digit widens the field instead of being cut
  // off, and the tab still follows.
  auto w = read::render_line_window({"a"}, 1000000);
  EXPECT_EQ(w.text, "1000000\ta");
}

}  // namespace
}  // namespace tavik::tools_core
