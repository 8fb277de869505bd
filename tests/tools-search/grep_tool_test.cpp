#include "tools-search/grep_tool.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "search_test_support.hpp"
#include "tool/schema.hpp"
#include "support/temp_dir.hpp"

namespace tavik::tools_search {
namespace {

using tavik::testing::TempDir;
using testing::outcome_text;
using testing::run_tool;

TEST(GrepTool, InputErrorsNameTheFix) {
  struct Case {
    const char* name;
    json::Value input;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"not an object", json::Value::array(), "Grep input must be an object"},
      {"blank pattern", {{"pattern", " "}}, "Grep input requires a non-empty `pattern` string"},
      {"path a number", {{"pattern", "a"}, {"path", 1}}, "`path` must be a string when provided"},
      {"glob a bool", {{"pattern", "a"}, {"glob", true}}, "`glob` must be a string when provided"},
      {"mode with a space", {{"pattern", "a"}, {"output_mode", " count"}}, "Unsupported output_mode ` count`"},
      {"mode upper case", {{"pattern", "a"}, {"output_mode", "COUNT"}}, "Unsupported output_mode `COUNT`"},
      {"-n a string", {{"pattern", "a"}, {"-n", "yes"}}, "`-n` must be a boolean when provided"},
      {"-i a number", {{"pattern", "a"}, {"-i", 1}}, "`-i` must be a boolean when provided"},
      {"negative limit", {{"pattern", "a"}, {"head_limit", -1}}, "`head_limit` must be an integer >= 0"},
      {"fractional offset", {{"pattern", "a"}, {"offset", 1.5}}, "`offset` must be an integer >= 0"},
      {"offset a string", {{"pattern", "a"}, {"offset", "2"}}, "`offset` must be an integer when provided"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_grep_input(c.input);
    ASSERT_FALSE(parsed.ok()) << c.name;
    EXPECT_EQ(parsed.error().message(), c.message) << c.name;
    EXPECT_EQ(parsed.error().error_code(), 400) << c.name;
  }
  auto ok = parse_grep_input({{"pattern", " x "}, {"path", " "}, {"offset", 2.0}, {"-A", "ignored"}});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value().pattern, "x");
  EXPECT_FALSE(ok.value().path);
  EXPECT_EQ(ok.value().offset, 2u);
  EXPECT_TRUE(ok.value().line_numbers);
}

// The search filters by glob alone and matches within a line: the keys of a type filter, context
// lines or multiline matching are refused before the call, and the text the model reads offers
// none of them.
TEST(GrepTool, OffersOnlyWhatTheSearchDoes) {
  GrepTool grep;
  for (const char* key : {"-A", "-B", "-C", "context", "type", "multiline"}) {
    const json::Value input = {{"pattern", "x"}, {key, key == std::string("multiline") ? json::Value(true) : json::Value("js")}};
    auto report = tool::validate_against_schema("Grep", grep.input_schema(), input);
    ASSERT_TRUE(report.has_value()) << key;
    EXPECT_EQ(report->unexpected, std::vector<std::string>{key});
  }
  EXPECT_FALSE(tool::validate_against_schema("Grep", grep.input_schema(), {{"pattern", "x"}, {"-i", true}}));
  const std::string text(grep.description());
  for (const char* claim : {"multiline", "type parameter", "context"}) EXPECT_EQ(text.find(claim), std::string::npos) << claim;
}

TEST(GrepTool, PagingKeepsTheOffsetAndTheLimitThatCut) {
  std::vector<std::string> entries;
  for (int i = 0; i < 300; ++i) entries.push_back(std::to_string(i));
  struct Case {
    const char* name;
    std::optional<std::uint64_t> limit;
    std::uint64_t offset;
    std::size_t kept;
    std::optional<std::uint64_t> applied_limit;
    std::optional<std::uint64_t> applied_offset;
  };
  const std::vector<Case> cases = {
      {"default limit", std::nullopt, 0, 250, 250, std::nullopt},
      {"no limit", 0, 0, 300, std::nullopt, std::nullopt},
      {"offset near the end", std::nullopt, 290, 10, std::nullopt, 290},
      {"offset past the end", 5, 400, 0, std::nullopt, 400},
      {"exact fit", 300, 0, 300, std::nullopt, std::nullopt},
      {"limit and offset", 10, 5, 10, 10, 5},
  };
  for (const auto& c : cases) {
    Page page = apply_head_limit(entries, c.limit, c.offset);
    EXPECT_EQ(page.entries.size(), c.kept) << c.name;
    EXPECT_EQ(page.applied_limit, c.applied_limit) << c.name;
    EXPECT_EQ(page.applied_offset, c.applied_offset) << c.name;
  }
}

class GrepFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("a.txt", "error one\nfine\nERROR two\n");
    dir_.write("src/b.c", "int error;\r\nok a\r\nmore error\r\nlast error");
    dir_.write("src/c.h", "nothing here\n");
    dir_.write("bin.dat", "error \xff\xfe\n");
  }
  std::string run(json::Value input) { return outcome_text(run_tool(tool_, input, dir_.path().string())); }

  TempDir dir_{"tavik-grep"};
  tool::SharedTool tool_ = std::make_shared<GrepTool>();
};

TEST_F(GrepFixture, EachModeGivesItsExactObject) {
  struct Case {
    const char* name;
    json::Value input;
    const char* result;
  };
  const std::vector<Case> cases = {
      {"files by default",
       {{"pattern", "error"}},
       R"({"appliedLimit":null,"appliedOffset":null,"filenames":["a.txt","src/b.c"],"mode":"files_with_matches","numFiles":2})"},
      {"content with numbers",
       {{"pattern", "error"}, {"output_mode", "content"}},
       R"({"appliedLimit":null,"appliedOffset":null,"content":"a.txt:1:error one\nsrc/b.c:1:int error;\nsrc/b.c:3:more error\nsrc/b.c:4:last error","filenames":["a.txt","src/b.c"],"mode":"content","numFiles":2,"numLines":4})"},
      {"content without numbers, ignoring case, paged",
       {{"pattern", "ERROR"},
        {"output_mode", "content"},
        {"-n", false},
        {"-i", true},
        {"head_limit", 2},
        {"offset", 1}},
       R"({"appliedLimit":2,"appliedOffset":1,"content":"a.txt:ERROR two\nsrc/b.c:int error;","filenames":["a.txt","src/b.c"],"mode":"content","numFiles":2,"numLines":2})"},
      {"count",
       {{"pattern", "error"}, {"output_mode", "count"}},
       R"({"appliedLimit":null,"appliedOffset":null,"content":"a.txt:1\nsrc/b.c:3","filenames":["a.txt","src/b.c"],"mode":"count","numFiles":2,"numMatches":4})"},
      {"count with nothing found",
       {{"pattern", "absent"}, {"output_mode", "count"}},
       R"({"appliedLimit":null,"appliedOffset":null,"content":null,"filenames":[],"mode":"count","numFiles":0,"numMatches":0})"},
      {"line end before CRLF",
       {{"pattern", "a$"}, {"output_mode", "content"}},
       R"({"appliedLimit":null,"appliedOffset":null,"content":"src/b.c:2:ok a","filenames":["src/b.c"],"mode":"content","numFiles":1,"numLines":1})"},
      {"glob stays case-sensitive",
       {{"pattern", "error"}, {"glob", "*.C"}, {"-i", true}},
       R"({"appliedLimit":null,"appliedOffset":null,"filenames":[],"mode":"files_with_matches","numFiles":0})"},
      {"glob filters",
       {{"pattern", "."}, {"glob", "src/*.h"}},
       R"({"appliedLimit":null,"appliedOffset":null,"filenames":["src/c.h"],"mode":"files_with_matches","numFiles":1})"},
      {"keys the search does not offer are refused",
       {{"pattern", "error"}, {"-A", 2}, {"multiline", true}},
       "invalid input for tool `Grep`: Grep failed due to the following issues:\nAn unexpected parameter `-A` was "
       "provided\nAn unexpected parameter `multiline` was provided"},
      {"one file by relative path",
       {{"pattern", "error"}, {"path", "src/b.c"}, {"output_mode", "count"}},
       R"({"appliedLimit":null,"appliedOffset":null,"content":"src/b.c:3","filenames":["src/b.c"],"mode":"count","numFiles":1,"numMatches":3})"},
      {"blank path is the working directory",
       {{"pattern", "two"}, {"path", "  "}},
       R"({"appliedLimit":null,"appliedOffset":null,"filenames":["a.txt"],"mode":"files_with_matches","numFiles":1})"},
      {"bad regex", {{"pattern", "a("}}, "invalid input for tool `Grep`: Invalid regex pattern `a(`: missing ): a("},
      {"bad glob",
       {{"pattern", "a"}, {"glob", "{x"}},
       "invalid input for tool `Grep`: Invalid glob pattern `{x`: unclosed alternate group; missing '}' (maybe escape "
       "'{' with '[{]'?)"},
      {"missing path", {{"pattern", "a"}, {"path", "nope"}}, "invalid input for tool `Grep`: Path does not exist: "},
      // The validation checks the root before the call compiles the pattern.
      {"missing path and bad regex", {{"pattern", "a("}, {"path", "nope"}},
       "invalid input for tool `Grep`: Path does not exist: "},
  };
  for (const auto& c : cases) {
    std::string expected = c.result;
    if (std::string_view(c.name).starts_with("missing path")) expected += dir_.file("nope");
    EXPECT_EQ(run(c.input), expected) << c.name;
  }
}

// A sub-agent's scope is checked on the path first: a path out of scope is refused as such,
// whether it exists or not and whatever the pattern; one in scope goes on to the root check.
TEST_F(GrepFixture, ASubAgentsScopeIsCheckedBeforeTheRootAndThePattern) {
  auto run_scoped = [&](json::Value input) {
    async::Runtime runtime;
    tool::ToolContext context;
    context.cwd = dir_.path().string();
    context.subagent_scope = true;
    context.allowed_roots = {dir_.path() / "src"};
    return outcome_text(runtime.block_on(tool::run_found_tool(tool_, input, context, nullptr)));
  };
  const std::string out_of_scope = "invalid input for tool `Grep`: Sub-agent file access `path` is limited to "
                                   "authorized roots ";
  const std::string elsewhere = "/nonexistent-tavik-grep/x";
  struct Case {
    const char* name;
    json::Value input;
    std::string starts;
  } cases[] = {
      {"missing absolute path out of scope", {{"pattern", "a"}, {"path", elsewhere}}, out_of_scope},
      {"bad pattern, path out of scope", {{"pattern", "a("}, {"path", dir_.file("a.txt")}}, out_of_scope},
      {"relative path out of scope", {{"pattern", "a"}, {"path", "a.txt"}}, out_of_scope},
      {"missing path in scope", {{"pattern", "a("}, {"path", "src/nope"}},
       "invalid input for tool `Grep`: Path does not exist: " + dir_.file("src/nope")},
      {"in scope", {{"pattern", "error"}, {"path", "src"}},
       R"({"appliedLimit":null,"appliedOffset":null,"filenames":["src/b.c"],"mode":"files_with_matches","numFiles":1})"},
  };
  for (const auto& c : cases) {
    const std::string got = run_scoped(c.input);
    EXPECT_EQ(got.substr(0, c.starts.size()), c.starts) << c.name << ": " << got;
  }
}

TEST_F(GrepFixture, WalkedFilesOverTheSizeLimitAreSkippedButANamedOneIsRead) {
  const std::string big = std::string(2'000'000 - 7, 'x') + "\nneedle";  // 2,000,000 bytes
  dir_.write("big/at-limit.txt", big);
  dir_.write("big/over.txt", big + "!");
  EXPECT_EQ(
      run({{"pattern", "needle"}}),
      R"({"appliedLimit":null,"appliedOffset":null,"filenames":["big/at-limit.txt"],"mode":"files_with_matches","numFiles":1})");
  EXPECT_EQ(
      run({{"pattern", "needle"}, {"path", dir_.file("big/over.txt")}}),
      R"({"appliedLimit":null,"appliedOffset":null,"filenames":["big/over.txt"],"mode":"files_with_matches","numFiles":1})");
}

// A backslash is a byte of a file's name: the glob matches it only as that byte, and the path in
// each answer names the file whose line it shows.
TEST_F(GrepFixture, ABackslashInANameIsPartOfTheName) {
  dir_.write("d/a\\b.txt", "needle in a-backslash-b\n");
  dir_.write("d/a/b.txt", "needle in b inside a\n");
  struct Case {
    json::Value input;
    const char* content;
  };
  const std::vector<Case> cases = {
      {{{"pattern", "needle"}, {"glob", "d/a\\b.txt"}}, "d/a\\b.txt:1:needle in a-backslash-b"},
      {{{"pattern", "needle"}, {"glob", "d/a/b.txt"}}, "d/a/b.txt:1:needle in b inside a"},
      {{{"pattern", "needle"}, {"glob", "d/a\\*"}}, "d/a\\b.txt:1:needle in a-backslash-b"},
      {{{"pattern", "needle"}, {"path", "d/a\\b.txt"}}, "d/a\\b.txt:1:needle in a-backslash-b"},
  };
  for (auto c : cases) {
    c.input["output_mode"] = "content";
    const auto outcome = run_tool(tool_, c.input, dir_.path().string());
    ASSERT_TRUE(outcome.ok()) << outcome_text(outcome);
    EXPECT_EQ(outcome.value().at("content"), c.content) << c.input.dump();
    const std::string shown = outcome.value().at("filenames")[0].get<std::string>();
    EXPECT_EQ(TempDir::read(dir_.file(shown)), std::string(c.content).substr(shown.size() + 3) + "\n") << shown;
  }
}

TEST_F(GrepFixture, ContentModeCountsEveryFileWhileThePageShowsSome) {
  for (int i = 0; i < 3; ++i) dir_.write("many/m" + std::to_string(i) + ".txt", "hit\nhit\n");
  const auto outcome =
      run_tool(tool_, {{"pattern", "hit"}, {"output_mode", "content"}, {"head_limit", 1}}, dir_.path().string());
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome.value().at("numFiles"), 3);
  EXPECT_EQ(outcome.value().at("numLines"), 1);
  EXPECT_EQ(outcome.value().at("content"), "many/m0.txt:1:hit");
  EXPECT_EQ(outcome.value().at("appliedLimit"), 1);
}

}  // namespace
}  // namespace tavik::tools_search
